// Listing content inputs from their directories and indexes alone.
#include "quillmarsh/tools/content_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "dat/container/layout.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/content_kind.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {

namespace {

// The first position in [first, end) of an archive's namespace span whose id is not below `id`: the
// span is sorted by id. One index record is read a probe.
ToolResult<std::uint32_t> first_position_from(const dat::QmaReader& reader, std::uint32_t first, std::uint32_t end,
                                              std::uint32_t id, const std::filesystem::path& path) {
  // A lower-bound binary search. Positions before `first` hold ids below `id`, and positions at or
  // after `end` hold ids at or above it. For example, ids [3, 5, 5, 9] at positions 0..3 with id
  // 5: mid 2 (5) sets end 2, mid 1 (5) sets end 1, mid 0 (3) sets first 1, and 1 is returned.
  while (first < end) {
    // Adding half the width to `first`, rather than halving `first + end`, keeps the sum from
    // overflowing a u32.
    const std::uint32_t mid = first + (end - first) / 2;
    auto entry = reader.entry_at(mid);
    // A record that cannot be read ends the search with the archive's path and the reader's error.
    if (!entry) {
      return tool_fail(ToolError::Operation{
          fmt::format("cannot read the index of {}: {}", path.string(), entry.error().to_string())});
    }
    if (entry->file_id < id) {
      first = mid + 1;
    } else {
      end = mid;
    }
  }
  // When every id in the range is below `id`, this is the original `end`; when the range is empty,
  // it is `first` unchanged.
  return first;
}

// Narrows each namespace span of the archive index by binary search, then scans only those records
// and hands every row the filter accepts to `visit` until it returns false.
ToolResult<void> list_archive_content(const ContentInput& input, const EntryFilter& filter,
                                      const std::function<bool(const ContentListingRow&)>& visit) {
  const dat::QmaReader& reader = *input.archive;
  std::vector<dat::ResourceNamespace> wanted;
  // Each label is parsed before any index record is read, so an invalid namespace name fails as a
  // validation error.
  for (const std::string& label : filter.namespaces) {
    auto ns = dat::ResourceNamespace::create(label);
    if (!ns) return tool_fail(ToolError::Validation{ns.error().to_string()});
    wanted.push_back(*ns);
  }
  const IdRange bounds = filter.id_bounds();
  // The parts of the index to read: the whole of it at once when no namespace or id is chosen, else of
  // each chosen namespace's span (a whole namespace the filter leaves out is never read) only the
  // records from the lowest selected id to the highest.
  const dat::QmaNamespaceIndexEntry everything{{}, 0, reader.header().entry_count};
  // With no namespace and no id chosen, a single made-up span covers positions 0 up to the index's
  // entry count. Its namespace is never compared, because `wanted` is empty.
  const auto spans = wanted.empty() && filter.ids.empty() ? std::span(&everything, 1) : reader.namespaces();
  std::string label;
  bool stopped = false;
  for (const dat::QmaNamespaceIndexEntry& span : spans) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), span.namespace_) == wanted.end()) continue;
    std::uint32_t first = span.start_index;
    std::uint32_t end = span.start_index + span.entry_count;  // checked against the index at open
    // The upper search runs only when `last` is below the u32 maximum, where `last + 1` cannot
    // wrap to 0. For example, last = 7 moves `end` to the first position whose id is 8 or more.
    if (bounds.last < 0xFFFFFFFFU) {
      auto to = first_position_from(reader, first, end, bounds.last + 1, input.path);
      if (!to) return tl::unexpected(std::move(to.error()));
      end = *to;
    }
    // This search runs on the range already cut by the upper bound. A lower bound of 0 needs no
    // search.
    if (bounds.first > 0) {
      auto from = first_position_from(reader, first, end, bounds.first, input.path);
      if (!from) return tl::unexpected(std::move(from.error()));
      first = *from;
    }
    auto scanned = dat::scan_index_records(reader, first, end - first, [&](std::uint32_t, const dat::QmaEntry& e) {
      // The bounds only cut the span to the lowest and highest selected ids, so ids between them
      // still need the filter's own check. Records left out return true and the scan goes on.
      if (!filter.selects_id(e.file_id) || !filter.selects_kind(e.type_id)) return true;
      label = dat::printable_namespace(e.namespace_.bytes());
      // A false from `visit` stops this scan; `stopped` then also ends the loop over the remaining
      // namespaces.
      stopped = !visit(ContentListingRow{label, e.file_id, e.type_id, e.size, e.comp_size, e.compressed(), &e});
      return !stopped;
    });
    if (!scanned) {
      return tool_fail(ToolError::Operation{
          fmt::format("cannot read the index of {}: {}", input.path.string(), scanned.error().to_string())});
    }
    if (stopped) break;
  }
  return {};
}

}  // namespace

ToolResult<void> list_content(const ContentInput& input, const EntryFilter& filter,
                              const std::function<bool(const ContentListingRow&)>& visit) {
  // Archives are listed from their index. A container or a directory holds a single namespace, so
  // the namespace filter is checked once for the whole input.
  if (input.archive) return list_archive_content(input, filter, visit);
  if (!filter.selects_namespace(input.namespace_)) return {};
  if (input.container) {
    auto entries = input.container->entries();
    if (!entries) return tool_fail(ToolError::DatOpen{input.path, entries.error().to_string()});
    for (const dat::DatEntry& e : *entries) {
      // The kind of a container entry is computed from the input's namespace and the file id.
      const std::uint32_t kind = content_kind_code(input.namespace_, e.file_id);
      if (!filter.selects_id(e.file_id) || !filter.selects_kind(kind)) continue;
      // Container rows report the stored size equal to the size and are never marked compressed.
      if (!visit(ContentListingRow{input.namespace_, e.file_id, kind, e.size, e.size, false})) break;
    }
    return {};
  }
  // Directories are listed afresh on each call. A selected file whose size cannot be read fails
  // the whole listing, even after earlier rows were visited.
  auto listing = packing::list_directory_input(input.path, input.namespace_);
  if (!listing) return tl::unexpected(std::move(listing.error()));
  for (const packing::InputFile& file : listing->files) {
    if (!filter.selects_id(file.id) || !filter.selects_kind(file.type_id)) continue;
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file.path, ec);
    if (ec) return tool_fail(ToolError::DatOpen{file.path, ec.message()});
    if (!visit(ContentListingRow{file.namespace_, file.id, file.type_id, size, size, false})) break;
  }
  return {};
}

void ListingSummary::add(const ContentListingRow& row) {
  total.add(row);
  // The key is looked up by the row's namespace first, so a std::string key is built only for a
  // namespace seen for the first time.
  auto ns = namespaces.find(row.namespace_);
  if (ns == namespaces.end()) ns = namespaces.emplace(std::string(row.namespace_), ListingTotals{}).first;
  ns->second.add(row);
  // operator[] starts a kind's totals at their defaults the first time that kind appears.
  kinds[row.kind].add(row);
}

namespace {

// The header as the file holds it, none of its fields checked.
std::optional<dat::DatHeader> raw_dat_header(const std::filesystem::path& path) {
  // Any failure (open, short read, header decode) gives nullopt, and the caller then leaves the
  // header out.
  auto file = dat::File::open(path);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, dat::DatHeader::SIZE> bytes{};
  if (!file->read_exact_at_compat(bytes, dat::DatHeader::OFFSET)) return std::nullopt;
  ByteReader reader(bytes);
  auto header = dat::detail::read_dat_header(reader);
  if (!header) return std::nullopt;
  return *header;
}

}  // namespace

ToolResult<ContentFileInfo> describe_content_file(const std::filesystem::path& path) {
  auto format = detect_content_format(path);
  if (!format) return tl::unexpected(std::move(format.error()));
  // Directories and other files are refused here; only the two file formats have headers to
  // describe.
  if (*format != ContentFormat::DatContainer && *format != ContentFormat::QmaArchive) {
    return tool_fail(
        ToolError::DatOpen{path, fmt::format("not a DAT file or a QMA archive (a {})", content_format_name(*format))});
  }
  ContentFileInfo info;
  info.path = path;
  info.format = *format;
  std::error_code ec;
  // The error code is not checked: on failure the non-throwing file_size returns
  // static_cast<std::uintmax_t>(-1).
  info.file_size = std::filesystem::file_size(path, ec);
  auto input = open_content_input(path);
  // A DAT file that fails to open is still described, with the open error and, when readable, its
  // unchecked header. An archive that fails to open fails the call.
  if (!input && *format == ContentFormat::DatContainer) {
    info.error = input.error().to_string();
    if (auto header = raw_dat_header(path)) info.dat_header = *header;
    return info;
  }
  if (!input) return tl::unexpected(std::move(input.error()));
  if (input->container) {
    info.dat_header = input->container->header();
    info.namespace_ = input->namespace_;
  } else {
    info.qma_header = input->archive->header();
  }
  // Every entry is listed with a default filter. Totals are kept per (namespace, kind) pair and
  // overall.
  auto listed = list_content(*input, EntryFilter{}, [&](const ContentListingRow& row) {
    KindTotals& kind = info.kinds[{std::string(row.namespace_), row.kind}];
    for (KindTotals* t : {&kind, &info.total}) {
      ++t->files;
      t->size += row.size;
      t->stored_size += row.stored_size;
    }
    return true;
  });
  if (!listed) return tl::unexpected(std::move(listed.error()));
  return info;
}

}  // namespace quillmarsh::tools
