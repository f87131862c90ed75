// The comparison walks both inputs' files in (namespace, id) order at once, as a merge: an archive's
// index is read a chunk at a time, a DAT file's directory and a content directory's listing are held.
#include "quillmarsh/tools/content_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/tools/content_listing.hpp"

namespace quillmarsh::tools {

namespace {

// One file as a cursor shows it.
struct Item {
  std::string_view namespace_;  // valid until the cursor moves
  std::uint32_t id = 0;
  std::uint32_t type_id = 0;
  std::uint64_t size = 0;
  const dat::QmaEntry* entry = nullptr;  // archives
};

// The files of one input in ascending (namespace, id) order.
class Cursor {
 public:
  explicit Cursor(const ContentInput& input) : input_(input) {}

  ToolResult<void> start() {
    if (input_.archive) {
      digests_ = load_digests();
      remaining_ = input_.archive->header().entry_count;
      return fill();
    }
    // A DAT file or directory has one namespace, and lists its files in ascending id order.
    auto listed = list_content(input_, EntryFilter{}, [&](const ContentListingRow& row) {
      rows_.push_back(Item{input_.namespace_, row.id, row.kind, row.size});
      return true;
    });
    if (!listed) return tl::unexpected(std::move(listed.error()));
    return {};
  }

  // The current file; nullptr at the end.
  const Item* current() const { return at_ < rows_.size() ? &rows_[at_] : nullptr; }

  ToolResult<void> advance() {
    ++at_;
    if (input_.archive && at_ == rows_.size()) return fill();
    return {};
  }

  bool has_digest() const { return digests_.has_value(); }

  // The hash of the current file's content, and whether the digest gave it.
  ToolResult<std::pair<std::uint64_t, bool>> hash(const Item& item) const {
    if (item.entry != nullptr) {
      if (digests_) {
        if (auto record = digests_->find(item.entry->namespace_, item.id)) return std::make_pair(record->hash, true);
      }
      auto hashes = input_.archive->hash_entry_data(*item.entry);
      if (!hashes) return tool_fail(read_error(item, hashes.error().to_string()));
      return std::make_pair(hashes->content, false);
    }
    auto bytes = input_.source->get_file_by_key(dat::ResourceKey{item.namespace_, item.id});
    if (!bytes) return tool_fail(read_error(item, bytes.error().to_string()));
    return std::make_pair(dat::content_hash(*bytes), false);
  }

  // The label as messages and reports show it.
  std::string shown_namespace(const Item& item) const {
    return item.entry != nullptr ? dat::printable_namespace(item.entry->namespace_.bytes())
                                 : std::string(item.namespace_);
  }

 private:
  std::optional<dat::ContentDigests> load_digests() const {
    auto loaded = dat::ContentDigests::load(*input_.archive);
    if (!loaded || !*loaded) return std::nullopt;
    return std::move(**loaded);
  }

  // Reads the next chunk of the index, leaving out the digest entry. An index out of order would
  // make the merge report files that are there as missing: it is refused.
  ToolResult<void> fill() {
    rows_.clear();
    entries_.clear();
    at_ = 0;
    while (entries_.empty() && remaining_ > 0) {
      const std::uint32_t count = std::min(remaining_, dat::QMA_INDEX_SCAN_RECORDS);
      std::optional<ToolError> error;
      auto scanned = input_.archive->for_each_index_record(next_, count, [&](std::uint32_t, const dat::QmaEntry& e) {
        if (previous_ && std::make_pair(e.namespace_, e.file_id) <= *previous_) {
          error = ToolError::Operation{
              fmt::format("cannot compare {}: its index is not in ascending order at {}:0x{:08X} (run verify)",
                          input_.path.string(), dat::printable_namespace(e.namespace_.bytes()), e.file_id)};
          return false;
        }
        previous_ = std::make_pair(e.namespace_, e.file_id);
        if (!dat::is_content_digest_key(e.namespace_, e.file_id)) entries_.push_back(e);
        return true;
      });
      if (error) return tl::unexpected(std::move(*error));
      if (!scanned) {
        return tool_fail(ToolError::Operation{
            fmt::format("cannot read the index of {}: {}", input_.path.string(), scanned.error().to_string())});
      }
      next_ += count;
      remaining_ -= count;
    }
    rows_.reserve(entries_.size());
    for (const dat::QmaEntry& e : entries_)
      rows_.push_back(Item{e.namespace_.label(), e.file_id, e.type_id, e.size, &e});
    return {};
  }

  ToolError read_error(const Item& item, const std::string& reason) const {
    return ToolError::Operation{
        fmt::format("cannot read {}:0x{:08X} of {}: {}", shown_namespace(item), item.id, input_.path.string(), reason)};
  }

  const ContentInput& input_;
  std::vector<Item> rows_;
  std::size_t at_ = 0;
  // Archives: the chunk of index records the rows point into, and where the next chunk starts.
  std::vector<dat::QmaEntry> entries_;
  std::uint32_t next_ = 0;
  std::uint32_t remaining_ = 0;
  std::optional<std::pair<dat::ResourceNamespace, std::uint32_t>> previous_;
  std::optional<dat::ContentDigests> digests_;
};

int compare_keys(const Item& a, const Item& b) {
  if (const int by_namespace = a.namespace_.compare(b.namespace_); by_namespace != 0) return by_namespace;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

}  // namespace

ToolResult<ContentDiffSummary> diff_content(const ContentInput& a, const ContentInput& b,
                                            const DifferenceVisitor& visit) {
  Cursor left(a);
  Cursor right(b);
  QM_TRY(left.start());
  QM_TRY(right.start());
  ContentDiffSummary summary;
  summary.digest_a = left.has_digest();
  summary.digest_b = right.has_digest();
  for (;;) {
    const Item* x = left.current();
    const Item* y = right.current();
    if (x == nullptr && y == nullptr) break;
    const int order = x == nullptr ? 1 : y == nullptr ? -1 : compare_keys(*x, *y);
    if (order < 0) {
      ++summary.removed;
      visit(ContentDifference{DifferenceKind::Removed, left.shown_namespace(*x), x->id, x->type_id, std::nullopt});
      QM_TRY(left.advance());
      continue;
    }
    if (order > 0) {
      ++summary.added;
      visit(ContentDifference{DifferenceKind::Added, right.shown_namespace(*y), y->id, std::nullopt, y->type_id});
      QM_TRY(right.advance());
      continue;
    }
    ++summary.common;
    bool content_differs = x->size != y->size;
    if (!content_differs) {
      auto hash_a = left.hash(*x);
      if (!hash_a) return tl::unexpected(std::move(hash_a.error()));
      auto hash_b = right.hash(*y);
      if (!hash_b) return tl::unexpected(std::move(hash_b.error()));
      content_differs = hash_a->first != hash_b->first;
      if (hash_a->second && hash_b->second) ++summary.by_digest;
    }
    if (content_differs || x->type_id != y->type_id) {
      ++summary.changed;
      visit(ContentDifference{DifferenceKind::Changed, left.shown_namespace(*x), x->id, x->type_id, y->type_id,
                              content_differs});
    }
    QM_TRY(left.advance());
    QM_TRY(right.advance());
  }
  return summary;
}

ToolResult<ContentDiffSummary> diff_content(const std::filesystem::path& a, const std::filesystem::path& b,
                                            const DifferenceVisitor& visit) {
  auto left = open_content_or_archive(a);
  if (!left) return tl::unexpected(std::move(left.error()));
  auto right = open_content_or_archive(b);
  if (!right) return tl::unexpected(std::move(right.error()));
  return diff_content(*left, *right, visit);
}

}  // namespace quillmarsh::tools
