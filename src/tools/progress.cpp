/*
 * Gives callers a progress sink even when they pass null: a single shared sink whose start,
 * advance and finish do nothing.
 */
#include "quillmarsh/tools/progress.hpp"

namespace quillmarsh::tools {

namespace {
class NoProgress final : public OperationProgress {
 public:
  void start(std::uint64_t) override {}
  void advance(std::uint64_t, std::uint64_t) override {}
  void finish() override {}
};
}  // namespace

OperationProgress& progress_or_none(OperationProgress* progress) {
  static NoProgress none;
  return progress != nullptr ? *progress : none;
}

}  // namespace quillmarsh::tools
