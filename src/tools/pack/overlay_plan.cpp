// The overlay plan: keys of the inputs, sorted and grouped, the largest input searched instead of listed.
#include "tools/pack/overlay_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace quillmarsh::tools::packing {

namespace {

// One input's copy of a file, as its listing or index names it.
struct Held {
  std::string_view namespace_;
  std::uint32_t id = 0;
  std::uint32_t type_id = 0;
  std::size_t input = 0;
  const InputFile* file = nullptr;  // listed inputs
  std::uint32_t position = 0;       // archive inputs: the index record
};

// The largest input is searched instead of listed while the others hold fewer keys than this share of it.
constexpr std::uint64_t SEARCH_RATIO = 16;

ToolError index_error(const PackInput& input, const dat::DatError& error) {
  return ToolError::Operation{fmt::format("cannot read the index of {}: {}", input.path.string(), error.to_string())};
}

// Appends a Held for each key of the input that own_rule does not claim; for an archive it walks
// every namespace's index records without reading any entry data.
ToolResult<void> collect(const PackInput& input, std::size_t index, const OverlayPlan::OwnRule& own_rule,
                         std::vector<Held>& out) {
  if (!input.archive) {
    for (const InputFile& file : input.files) {
      if (!own_rule(file.namespace_, file.id))
        out.push_back(Held{file.namespace_, file.id, file.type_id, index, &file});
    }
    return {};
  }
  const dat::QmaReader& reader = *input.archive;
  // Labels are borrowed from the reader's namespace records, which live as long as the reader.
  for (const auto& span : reader.namespaces()) {
    const std::string_view label = span.namespace_.label();
    auto scanned = reader.for_each_index_record(
        span.start_index, span.entry_count, [&](std::uint32_t position, const dat::QmaEntry& entry) {
          if (!own_rule(label, entry.file_id)) {
            out.push_back(Held{label, entry.file_id, entry.type_id, index, nullptr, position});
          }
          // Returning true keeps the scan going through every record.
          return true;
        });
    if (!scanned) return tool_fail(index_error(input, scanned.error()));
  }
  return {};
}

// The input's copy of (namespace, id) as a winner would be written from; nullopt when it has none.
ToolResult<std::optional<OverlayWinner>> search(const PackInput& input, std::size_t index, std::string_view namespace_,
                                                std::uint32_t id) {
  if (input.archive) {
    auto entry = input.archive->find_entry_in_namespace(namespace_, id);
    if (!entry) {
      // Only NotFound means the archive lacks the key; any other lookup error fails the whole
      // plan.
      if (entry.error().get_if<dat::DatError::NotFound>() != nullptr) return std::nullopt;
      return tool_fail(index_error(input, entry.error()));
    }
    return OverlayWinner{index, std::make_pair(&*input.archive, *entry), entry->type_id};
  }
  // The binary search over (namespace, id) requires the listed files to be sorted in that order.
  const auto found = std::lower_bound(
      input.files.begin(), input.files.end(), std::make_pair(namespace_, id),
      [](const InputFile& f, const auto& key) { return std::make_pair(std::string_view(f.namespace_), f.id) < key; });
  if (found == input.files.end() || found->namespace_ != namespace_ || found->id != id) return std::nullopt;
  return OverlayWinner{index, &*found, found->type_id};
}

ToolResult<OverlayWinner> winner_of(const std::vector<PackInput>& inputs, const Held& held) {
  // A listed file is already its own location; an archive copy is fetched from the index again by
  // its recorded position.
  if (held.file != nullptr) return OverlayWinner{held.input, held.file, held.type_id};
  const PackInput& input = inputs[held.input];
  auto entry = input.archive->entry_at(held.position);
  if (!entry) return tool_fail(index_error(input, entry.error()));
  return OverlayWinner{held.input, std::make_pair(&*input.archive, *entry), held.type_id};
}

}  // namespace

// Finds every key that more than one input holds, records for it the lowest holding input (which
// writes) and the highest (whose copy wins), and keeps the results sorted by key so that decide
// can binary-search them.
ToolResult<OverlayPlan> OverlayPlan::build(const std::vector<PackInput>& inputs, const OwnRule& own_rule) {
  OverlayPlan plan;
  // With fewer than two inputs nothing can be shared, so the plan stays empty and decide returns
  // the default Decision for every key.
  if (inputs.size() < 2) return plan;
  const auto largest = static_cast<std::size_t>(
      std::max_element(inputs.begin(), inputs.end(),
                       [](const PackInput& a, const PackInput& b) { return a.file_count() < b.file_count(); }) -
      inputs.begin());
  std::vector<Held> held;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i != largest) QM_TRY(collect(inputs[i], i, own_rule, held));
  }
  // Many keys are cheaper merged with the largest input's listing than searched for in it one by one.
  const bool search_largest = held.size() * SEARCH_RATIO < inputs[largest].file_count();
  if (!search_largest) QM_TRY(collect(inputs[largest], largest, own_rule, held));
  // Putting the input last orders each key's holders by input, so group->input is the first holder
  // and the group's last element is the last one.
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return std::tie(a.namespace_, a.id, a.input) < std::tie(b.namespace_, b.id, b.input);
  });

  for (auto group = held.begin(); group != held.end();) {
    const auto end = std::find_if(
        group, held.end(), [&](const Held& h) { return h.id != group->id || h.namespace_ != group->namespace_; });
    std::size_t holders = static_cast<std::size_t>(end - group);
    std::optional<OverlayWinner> in_largest;
    if (search_largest) {
      auto found = search(inputs[largest], largest, group->namespace_, group->id);
      if (!found) return tl::unexpected(std::move(found.error()));
      in_largest = std::move(*found);
      // The largest input's copy counts as a holder even though it was never collected.
      if (in_largest) ++holders;
    }
    if (holders > 1) {
      const Held& last = *std::prev(end);
      Shared shared{group->namespace_, group->id, group->input, {}};
      if (in_largest) shared.first = std::min(shared.first, largest);
      // The highest-index holder wins, and the largest input wins only when it comes after every
      // collected holder. Example: holders 0 and 2, with largest input 1 found by the search, give
      // first 0 and input 2's copy as the winner.
      if (in_largest && largest > last.input) {
        shared.winner = std::move(*in_largest);
      } else {
        auto winner = winner_of(inputs, last);
        if (!winner) return tl::unexpected(std::move(winner.error()));
        shared.winner = std::move(*winner);
      }
      // Groups are visited in sorted key order, so shared_ stays sorted for decide's lower_bound.
      plan.shared_.push_back(std::move(shared));
    }
    group = end;
  }
  return plan;
}

// For a shared key, the first holder writes the winner's bytes in its own place, the winning input
// then skips its copy as already written, and any other holder's copy is dropped as replaced. A
// key that is not shared gets the default Decision.
OverlayPlan::Decision OverlayPlan::decide(std::size_t input, std::string_view namespace_, std::uint32_t id) const {
  if (shared_.empty()) return {};
  const auto found =
      std::lower_bound(shared_.begin(), shared_.end(), std::make_pair(namespace_, id),
                       [](const Shared& s, const auto& key) { return std::make_pair(s.namespace_, s.id) < key; });
  if (found == shared_.end() || found->namespace_ != namespace_ || found->id != id) return {};
  if (input == found->first) return {Action::WriteWinner, &found->winner};
  if (input == found->winner.input) return {Action::AlreadyWritten, nullptr};
  return {Action::Replaced, nullptr};
}

}  // namespace quillmarsh::tools::packing
