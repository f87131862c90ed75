// Progress of a long operation (pack, extract, shard), reported to whoever draws it: the program's
// progress line, or a library user's own display. Calls come from the thread that runs the operation.
#pragma once

#include <cstdint>

namespace quillmarsh::tools {

class OperationProgress {
 public:
  virtual ~OperationProgress() = default;
  // The number of files the operation will go through, once known (before the first `advance`).
  virtual void start(std::uint64_t total_files) = 0;
  // `files` more files done, `bytes` more content bytes read.
  virtual void advance(std::uint64_t files, std::uint64_t bytes) = 0;
  // The files are done (what remains is finishing the output).
  virtual void finish() = 0;
};

// `progress`, or a progress that reports nowhere when it is null.
OperationProgress& progress_or_none(OperationProgress* progress);

}  // namespace quillmarsh::tools
