// Listing content inputs from their directories and indexes alone.
#include "quillmarsh/tools/content_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "dat/container/layout.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/content_kind.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {

ToolResult<void> list_content(const ContentInput& input, std::optional<std::string_view> namespace_,
                              const std::function<bool(const ContentListingRow&)>& visit) {
  if (input.archive) {
    const dat::QmaReader& reader = *input.archive;
    // The span to list: the whole index, or the one namespace's span (empty when it has none).
    std::uint32_t first = 0;
    std::uint32_t count = reader.header().entry_count;
    if (namespace_) {
      auto ns = dat::ResourceNamespace::create(*namespace_);
      if (!ns) return tool_fail(ToolError::Validation{ns.error().to_string()});
      const auto spans = reader.namespaces();
      const auto it = std::find_if(spans.begin(), spans.end(), [&](const auto& s) { return s.namespace_ == *ns; });
      first = it == spans.end() ? 0 : it->start_index;
      count = it == spans.end() ? 0 : it->entry_count;
    }
    std::string label;
    auto scanned = dat::scan_index_records(reader, first, count, [&](std::uint32_t, const dat::QmaEntry& e) {
      label = dat::printable_namespace(e.namespace_.bytes());
      return visit(ContentListingRow{label, e.file_id, e.type_id, e.size, e.comp_size, e.compressed()});
    });
    if (!scanned) {
      return tool_fail(ToolError::Operation{
          fmt::format("cannot read the index of {}: {}", input.path.string(), scanned.error().to_string())});
    }
    return {};
  }
  if (namespace_ && *namespace_ != input.namespace_) return {};
  if (input.container) {
    auto entries = input.container->entries();
    if (!entries) return tool_fail(ToolError::DatOpen{input.path, entries.error().to_string()});
    for (const dat::DatEntry& e : *entries) {
      const ContentListingRow row{input.namespace_, e.file_id, content_kind_code(input.namespace_, e.file_id),
                                  e.size,           e.size,    false};
      if (!visit(row)) break;
    }
    return {};
  }
  auto listing = packing::list_directory_input(input.path, input.namespace_);
  if (!listing) return tl::unexpected(std::move(listing.error()));
  for (const packing::InputFile& file : listing->files) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file.path, ec);
    if (ec) return tool_fail(ToolError::DatOpen{file.path, ec.message()});
    if (!visit(ContentListingRow{file.namespace_, file.id, file.type_id, size, size, false})) break;
  }
  return {};
}

namespace {

// The header as the file holds it, none of its fields checked.
std::optional<dat::DatHeader> raw_dat_header(const std::filesystem::path& path) {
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
  if (*format != ContentFormat::DatContainer && *format != ContentFormat::QmaArchive) {
    return tool_fail(
        ToolError::DatOpen{path, fmt::format("not a DAT file or a QMA archive (a {})", content_format_name(*format))});
  }
  ContentFileInfo info;
  info.path = path;
  info.format = *format;
  std::error_code ec;
  info.file_size = std::filesystem::file_size(path, ec);
  auto input = open_content_input(path);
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
  auto listed = list_content(*input, std::nullopt, [&](const ContentListingRow& row) {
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
