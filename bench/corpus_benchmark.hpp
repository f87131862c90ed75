// The generated corpus as the archive benchmarks use it: built once per program (its size from
// QUILLMARSH_BENCH_FILES), and the throughput counters every benchmark over it reports.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "corpus.hpp"

namespace quillmarsh::bench {

inline const std::vector<CorpusFile>& corpus() {
  static const std::vector<CorpusFile> files = generate_corpus({corpus_files_from_env()});
  return files;
}

inline void set_throughput(benchmark::State& state) {
  const auto bytes = corpus_bytes(corpus());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(corpus().size());
  state.counters["input_MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace quillmarsh::bench
