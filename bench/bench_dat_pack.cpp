// pack from the client's DAT file against pack from a directory of the same files: the corpus's files
// (QM_BENCH_FILES of them, each id once) written once as a portal container (1,024-byte blocks,
// every file's blocks scattered) and once as a directory of <ID>.bin files, then packed by the library
// (read-ahead, derivation, compression in the packing thread). Bytes per second are the content read.
#include <benchmark/benchmark.h>

#include <map>

#include "corpus.hpp"
#include "quillmarsh/dat/container.hpp"
#include "quillmarsh/tools/pack.hpp"

namespace quillmarsh::bench {
namespace {

struct DatPackInputs {
  std::filesystem::path dat;
  std::filesystem::path dir;
  std::uint64_t bytes = 0;
  std::string error;
};

const DatPackInputs& inputs() {
  static const DatPackInputs made = [] {
    DatPackInputs in;
    const std::uint32_t count = corpus_files_from_env();
    const auto work = bench_work_dir() / ("dat-pack-" + std::to_string(count));
    in.dat = work / "client_portal.dat";
    in.dir = work / "portal";
    std::map<std::uint32_t, Bytes> files;
    for (auto& file : generate_corpus({count})) files.emplace(file.file_id, std::move(file.data));
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(in.dir, ec);
    std::vector<CorpusFile> flat;
    for (const auto& [id, bytes] : files) {
      in.bytes += bytes.size();
      flat.push_back(CorpusFile{"portal", id, id >> 24, bytes});
    }
    if (!write_corpus_tree(flat, work)) in.error = "cannot write the directory";
    dat::DatWriteOptions options;
    options.block_size = 1024;
    options.scatter_seed = 0xB10C5;
    if (auto written = dat::write_dat_container(in.dat, files, options); !written) {
      in.error = written.error().to_string();
    }
    return in;
  }();
  return made;
}

// Arg 0: from the directory; 1: from the DAT file.
void BM_PackFrom(benchmark::State& state) {
  const DatPackInputs& in = inputs();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  tools::PackOptions pack;
  pack.output = in.dir.parent_path() / "bundle.qma";
  pack.inputs = {state.range(0) == 0 ? in.dir : in.dat};
  pack.namespace_ = "eor/portal";
  for (auto _ : state) {
    auto packed = tools::pack(pack);
    if (!packed) {
      state.SkipWithError(packed.error().to_string().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes));
}
BENCHMARK(BM_PackFrom)->ArgName("from_dat")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmarsh::bench

BENCHMARK_MAIN();
