// What content digests cost: the writer packing the corpus with and without them (inline compression
// and with two workers, write buffer on, as `pack` runs it), and verify_archive_contents over an
// archive with and without a digest entry. Throughput is MB/s of content.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "corpus_benchmark.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"

namespace quillmarsh::bench {
namespace {

std::filesystem::path archive_path(bool digests) {
  return bench_work_dir() / (digests ? "digest-on.qma" : "digest-off.qma");
}

// Writes the corpus to `path`; false on any failure. The input copies `add` consumes are made by the
// caller, outside the timed region.
bool write_archive(const std::filesystem::path& path, std::vector<Bytes> inputs, unsigned workers, bool digests) {
  const auto& files = corpus();
  auto writer = dat::QmaStreamWriter::create(path);
  if (!writer || !writer->set_content_digests(digests) || !writer->set_compression_workers(workers) ||
      !writer->set_write_buffer_size(std::size_t{1} << 20)) {
    return false;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!writer->add(files[i].namespace_, files[i].file_id, files[i].type_id, std::move(inputs[i]))) return false;
  }
  return std::move(*writer).finish().has_value();
}

std::vector<Bytes> input_copies() {
  std::vector<Bytes> inputs;
  inputs.reserve(corpus().size());
  for (const auto& f : corpus()) inputs.push_back(f.data);
  return inputs;
}

// range(0) compression workers (0: inline in add), range(1) 1 with digests, 0 without.
void BM_Pack_Digest(benchmark::State& state) {
  const bool digests = state.range(1) == 1;
  const auto path = archive_path(digests);
  for (auto _ : state) {
    state.PauseTiming();
    auto inputs = input_copies();
    std::filesystem::remove(path);
    state.ResumeTiming();
    if (!write_archive(path, std::move(inputs), static_cast<unsigned>(state.range(0)), digests)) {
      state.SkipWithError("writing the archive failed");
      break;
    }
  }
  set_throughput(state);
  state.counters["output_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
// Interleaved, so that a slower stretch of a shared machine does not fall on one side only.
BENCHMARK(BM_Pack_Digest)
    ->ArgNames({"workers", "digests"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The work a digest adds to packing, alone: XXH3 over every file's content and over bytes as many
// again (an upper bound of the stored bytes, which a compressed entry has fewer of), as the writer
// hashes them. Measured on its own, it does not drown in the noise of a shared machine as a difference
// of two pack times does.
void BM_Hash_Corpus(benchmark::State& state) {
  const auto& files = corpus();
  std::uint64_t sink = 0;
  for (auto _ : state) {
    for (const auto& f : files) sink ^= dat::content_hash(f.data) + dat::content_hash(f.data);
  }
  benchmark::DoNotOptimize(sink);
  set_throughput(state);
}
BENCHMARK(BM_Hash_Corpus)->Unit(benchmark::kMillisecond);

// verify_archive_contents over the archive written with (range(0) 1) or without a digest entry;
// the archive is written once per process, untimed, and the page cache is warm.
void BM_Verify_Digest(benchmark::State& state) {
  const bool digests = state.range(0) == 1;
  const auto path = archive_path(digests);
  static bool written[2] = {false, false};  // once per process: a file left by an earlier run may differ
  if (!written[digests ? 1 : 0] && !write_archive(path, input_copies(), 2, digests)) {
    state.SkipWithError("writing the archive failed");
    return;
  }
  written[digests ? 1 : 0] = true;
  for (auto _ : state) {
    auto reader = dat::QmaReader::open(path);
    if (!reader) {
      state.SkipWithError("open failed");
      break;
    }
    const auto verified = dat::verify_archive_contents(*reader);
    if (!verified.problems.empty() || verified.content_hashes_checked != digests) {
      state.SkipWithError("the archive does not verify as expected");
      break;
    }
  }
  set_throughput(state);
}
BENCHMARK(BM_Verify_Digest)->ArgName("digests")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillmarsh::bench

BENCHMARK_MAIN();
