// The spell table file against its size: decoding, encoding and exporting S spells at a quarter, half
// and the whole of the nominal 10,000, so that a flat time per spell shows linear cost. The table is
// the sample table (accented texts, every meta-spell body, one spell set per 8 spells).
//   - decode: SpellTable::unpack of the binary file;
//   - encode: SpellTable::pack;
//   - export: decode, then export every field of every spell and write the JSON document as text
//     (what `quillmarsh spells` does with a binary table).
#include <benchmark/benchmark.h>

#include <map>

#include "quillmarsh/dat/file_type/spell_table.hpp"
#include "quillmarsh/tools/spell_export.hpp"
#include "quillmarsh/tools/spell_table_sample.hpp"

namespace quillmarsh::bench {
namespace {

const Bytes& table_file(std::uint32_t spells) {
  static std::map<std::uint32_t, Bytes> cache;
  Bytes& file = cache[spells];
  if (file.empty()) file = tools::make_sample_spell_table(spells).pack().value();
  return file;
}

void BM_SpellTable_Decode(benchmark::State& state) {
  const Bytes& file = table_file(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto table = dat::SpellTable::unpack(file);
    if (!table) state.SkipWithError(table.error().to_string().c_str());
    benchmark::DoNotOptimize(table->spells.size());
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(file.size()) * state.iterations());
}
BENCHMARK(BM_SpellTable_Decode)->ArgName("spells")->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SpellTable_Encode(benchmark::State& state) {
  const dat::SpellTable table = dat::SpellTable::unpack(table_file(static_cast<std::uint32_t>(state.range(0)))).value();
  for (auto _ : state) {
    auto file = table.pack();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_SpellTable_Encode)->ArgName("spells")->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SpellTable_DecodeAndExport(benchmark::State& state) {
  const Bytes& file = table_file(static_cast<std::uint32_t>(state.range(0)));
  const tools::SpellExportRequest request;  // every field, no filter
  for (auto _ : state) {
    auto table = dat::SpellTable::unpack(file);
    if (!table) state.SkipWithError(table.error().to_string().c_str());
    auto text = tools::to_json(tools::export_spells(*table, request))
                    .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_SpellTable_DecodeAndExport)
    ->ArgName("spells")
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmarsh::bench
BENCHMARK_MAIN();
