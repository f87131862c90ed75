// Which input's copy of a file pack writes when several inputs hold the same (namespace, id) and later
// inputs replace earlier ones: decided from the listings and indexes alone, before any content is read,
// so that a replaced file is never read at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmarsh/tools/error.hpp"
#include "tools/pack/kinematics_gatherer.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools::packing {

// The copy of a shared file that is written: the last input's.
struct OverlayWinner {
  std::size_t input = 0;
  FileLocation location;  // the input's file, or its archive entry
  std::uint32_t type_id = 0;
};

class OverlayPlan {
 public:
  enum class Action {
    Keep,            // no other input holds the file: pack it as usual
    WriteWinner,     // the first input that holds it: write the winner's copy here, in its place
    Replaced,        // an earlier input's copy that a later input replaces: not read
    AlreadyWritten,  // the winner itself, already written in the first holder's place: not read
  };
  struct Decision {
    Action action = Action::Keep;
    const OverlayWinner* winner = nullptr;  // WriteWinner
  };

  // Whether a (namespace, id) keeps a rule of its own (the derived kinematics asset) and stays out of the plan.
  using OwnRule = std::function<bool(std::string_view namespace_, std::uint32_t id)>;

  OverlayPlan() = default;
  // Finds every (namespace, id) that more than one of `inputs` holds. The largest input is searched
  // (by binary search in its index or listing) for the others' keys rather than listed, so that a
  // large archive with a small overlay costs a few lookups. Inputs must outlive the plan.
  static ToolResult<OverlayPlan> build(const std::vector<PackInput>& inputs, const OwnRule& own_rule);

  // What to do with input `input`'s file (namespace, id). Safe to call from several threads.
  Decision decide(std::size_t input, std::string_view namespace_, std::uint32_t id) const;
  bool empty() const { return shared_.empty(); }

 private:
  struct Shared {
    std::string_view namespace_;  // borrowed from the inputs
    std::uint32_t id = 0;
    std::size_t first = 0;  // the first input that holds it
    OverlayWinner winner;
  };
  std::vector<Shared> shared_;  // sorted by (namespace, id)
};

}  // namespace quillmarsh::tools::packing
