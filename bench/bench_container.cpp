// The client's cell container at its real scale: 1,000,000 small files (QM_BENCH_DAT_FILES) in
// 256-byte blocks, scattered as in a file patched for years (and once more laid out in order). Listing the directory
// (entries()), and 10,000 random find+read lookups against the same lookups in a QMA archive of the same files, each
// over the plain file and over a memory mapping. Page cache warm. The container and the archive are
// written once per size and kept in the work directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "corpus.hpp"
#include "quillmarsh/common/splitmix64.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/container.hpp"

namespace quillmarsh::bench {
namespace {

constexpr std::size_t LOOKUPS = 10000;

std::uint32_t files_from_env() {
  const char* v = std::getenv("QM_BENCH_DAT_FILES");
  return v != nullptr ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : 1000000U;
}

struct Fixture {
  std::filesystem::path dat;           // blocks scattered
  std::filesystem::path dat_in_order;  // every chain's blocks back to back
  std::filesystem::path qma;
  std::vector<std::uint32_t> keys;  // LOOKUPS random ids of the container
  std::uint64_t bytes_read = 0;
  std::size_t files = 0;
};

// Cell-file ids: per landblock its landblock (0xFFFF) and info (0xFFFE) files and 0 to 40 cells
// from 0x0100; 60 to 700 bytes each, the first half noise and the rest a repeating pattern.
std::map<std::uint32_t, Bytes> cell_files(std::uint32_t count) {
  SplitMix64 rng(0xCE11);
  std::map<std::uint32_t, Bytes> files;
  const auto add = [&](std::uint32_t id) {
    Bytes b(60 + rng.next() % 641);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i < b.size() / 2 ? rng.next() : i % 13);
    files.emplace(id, std::move(b));
  };
  for (std::uint32_t landblock = 0; files.size() < count && landblock < 0x10000; ++landblock) {
    const std::uint32_t base = landblock << 16;
    add(base | 0xFFFFU);
    add(base | 0xFFFEU);
    const std::uint64_t cells = rng.next() % 41;
    for (std::uint32_t c = 0; c < cells && files.size() < count; ++c) add(base | (0x0100U + c));
  }
  return files;
}

const Fixture& fixture() {
  static const Fixture fx = [] {
    Fixture f;
    const std::uint32_t n = files_from_env();
    f.dat = bench_work_dir() / ("cells-" + std::to_string(n) + ".dat");
    f.dat_in_order = bench_work_dir() / ("cells-" + std::to_string(n) + "-in-order.dat");
    f.qma = bench_work_dir() / ("cells-" + std::to_string(n) + ".qma");
    std::vector<std::pair<std::uint32_t, std::size_t>> ids;
    {
      const auto files = cell_files(n);
      for (const auto& [id, bytes] : files) ids.emplace_back(id, bytes.size());
      for (const auto& [path, seed] : {std::pair{f.dat, 0xD47ULL}, std::pair{f.dat_in_order, 0ULL}}) {
        if (std::filesystem::exists(path)) continue;
        dat::DatWriteOptions options;
        options.block_size = 256;
        options.data_set = dat::DatHeader::CELL_DATA_SET;
        options.scatter_seed = seed;
        const auto temp = path.string() + ".tmp";
        if (dat::write_dat_container(temp, files, options)) std::filesystem::rename(temp, path);
      }
      if (!std::filesystem::exists(f.qma)) {
        const auto temp = f.qma.string() + ".tmp";
        auto writer = dat::QmaStreamWriter::create(temp);
        (void)writer->set_compression_workers(2);
        (void)writer->set_write_buffer_size(1 << 20);
        for (const auto& [id, bytes] : files) (void)writer->add(dat::EOR_CELL_NAMESPACE, id, 253, bytes);
        if (std::move(*writer).finish()) std::filesystem::rename(temp, f.qma);
      }
    }
    f.files = ids.size();
    SplitMix64 rng(0x5EED);
    for (std::size_t i = 0; i < LOOKUPS; ++i) {
      const auto& [id, size] = ids[rng.next() % ids.size()];
      f.keys.push_back(id);
      f.bytes_read += size;
    }
    return f;
  }();
  return fx;
}

using Open = dat::DatResult<dat::DatContainer> (*)(const std::filesystem::path&);

// Open and list every file; the heap the list holds afterwards against 24 bytes an entry.
void entries(benchmark::State& state, Open open) {
  std::size_t listed = 0, held = 0;
  for (auto _ : state) {
    auto container = open(fixture().dat);
    if (!container) return state.SkipWithError("open failed");
    const std::size_t before = heap_in_use();
    auto list = container->entries();
    if (!list) return state.SkipWithError(list.error().to_string().c_str());
    held = heap_in_use() - before;
    listed = list->size();
    benchmark::DoNotOptimize(list->data());
  }
  state.counters["entries"] = static_cast<double>(listed);
  state.counters["heap_held_per_entry"] = listed == 0 ? 0.0 : static_cast<double>(held) / static_cast<double>(listed);
  state.SetItemsProcessed(static_cast<std::int64_t>(listed * state.iterations()));
}
void BM_Entries_Dat_File(benchmark::State& state) { entries(state, &dat::DatContainer::open); }
void BM_Entries_Dat_Mapped(benchmark::State& state) { entries(state, &dat::DatContainer::open_mapped); }
BENCHMARK(BM_Entries_Dat_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Entries_Dat_Mapped)->Unit(benchmark::kMillisecond);

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(fixture().keys.size() * state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(fixture().bytes_read * state.iterations()));
}

void dat_lookups(benchmark::State& state, Open open, const std::filesystem::path& path) {
  auto container = open(path);
  if (!container) return state.SkipWithError("open failed");
  for (auto _ : state) {
    for (std::uint32_t id : fixture().keys) {
      auto data = container->read_file(id);
      if (!data) return state.SkipWithError(data.error().to_string().c_str());
      benchmark::DoNotOptimize(data->data());
    }
  }
  report(state);
}
void BM_FindRead_Dat_File(benchmark::State& state) { dat_lookups(state, &dat::DatContainer::open, fixture().dat); }
void BM_FindRead_Dat_Mapped(benchmark::State& state) {
  dat_lookups(state, &dat::DatContainer::open_mapped, fixture().dat);
}
void BM_FindRead_DatInOrder_File(benchmark::State& state) {
  dat_lookups(state, &dat::DatContainer::open, fixture().dat_in_order);
}
void BM_FindRead_DatInOrder_Mapped(benchmark::State& state) {
  dat_lookups(state, &dat::DatContainer::open_mapped, fixture().dat_in_order);
}
BENCHMARK(BM_FindRead_Dat_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRead_Dat_Mapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRead_DatInOrder_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRead_DatInOrder_Mapped)->Unit(benchmark::kMillisecond);

void qma_lookups(benchmark::State& state, dat::DatResult<dat::QmaReader> reader) {
  if (!reader) return state.SkipWithError("open failed");
  for (auto _ : state) {
    for (std::uint32_t id : fixture().keys) {
      auto data = reader->get_file_in_namespace(dat::EOR_CELL_NAMESPACE, id);
      if (!data) return state.SkipWithError("lookup failed");
      benchmark::DoNotOptimize(data->data());
    }
  }
  report(state);
}
void BM_FindRead_Qma_File(benchmark::State& state) { qma_lookups(state, dat::QmaReader::open(fixture().qma)); }
void BM_FindRead_Qma_Mapped(benchmark::State& state) { qma_lookups(state, dat::QmaReader::open_mapped(fixture().qma)); }
BENCHMARK(BM_FindRead_Qma_File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRead_Qma_Mapped)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmarsh::bench

BENCHMARK_MAIN();
