// Opening content inputs by what they hold. The first bytes decide: the archive magic at 0, or the
// container's file type at 0x140; a directory is a directory of `<ID>.bin` files.
#include "quillmarsh/tools/content_source.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <unordered_map>

#include "common/internal/fd_io.hpp"
#include "quillmarsh/dat/archive_source.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/tools/dat2qma.hpp"
#include "tools/pack/pack_inputs.hpp"

namespace quillmarsh::tools {

namespace {

// Compared with the little-endian u32 read at DatHeader::OFFSET by detect_content_format.
constexpr std::uint32_t DAT_FILE_TYPE = 0x5442;

ToolError open_error(const std::filesystem::path& path, std::string text) {
  return ToolError::DatOpen{path, std::move(text)};
}

// An archive shared with the caller, as a source.
class SharedArchiveSource final : public dat::ResourceSource {
 public:
  explicit SharedArchiveSource(std::shared_ptr<const dat::QmaReader> reader) : reader_(std::move(reader)) {}
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    return reader_->get_file_in_namespace(key.namespace_, key.file_id);
  }

 private:
  std::shared_ptr<const dat::QmaReader> reader_;
};

// A directory of content files in one namespace; files are read when asked for.
class DirectorySource final : public dat::ResourceSource {
 public:
  // by_id_ points into listing_.files. The listing is moved into the member before the map is
  // built, and the vector is not changed afterwards. For a duplicate id, emplace keeps the first
  // file.
  explicit DirectorySource(packing::PackInput listing) : listing_(std::move(listing)) {
    by_id_.reserve(listing_.files.size());
    for (const auto& file : listing_.files) by_id_.emplace(file.id, &file);
  }
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    const auto found = by_id_.find(key.file_id);
    // A known id under another namespace is also NotFound, so ContentSource::get_file_by_key moves
    // on to the next input.
    if (found == by_id_.end() || key.namespace_ != found->second->namespace_) {
      return dat::dat_fail(dat::DatError::NotFound{key.file_id});
    }
    auto bytes = packing::read_input_file(*found->second);
    if (!bytes) {
      // A DatRead tool error passes its underlying DAT error through; any other error becomes
      // DatError::Other with its text.
      if (const auto* read = bytes.error().get_if<ToolError::DatRead>()) return dat::dat_fail(read->source);
      return dat::dat_fail(dat::DatError::Other{bytes.error().to_string()});
    }
    return std::move(*bytes);
  }

 private:
  packing::PackInput listing_;
  std::unordered_map<std::uint32_t, const packing::InputFile*> by_id_;
};

}  // namespace

std::string_view content_format_name(ContentFormat format) {
  // ContentFormat::Other, and any value outside the listed cases, falls through to "other file".
  switch (format) {
    case ContentFormat::Directory:
      return "directory";
    case ContentFormat::QmaArchive:
      return "QMA archive";
    case ContentFormat::DatContainer:
      return "DAT file";
    case ContentFormat::Other:
      break;
  }
  return "other file";
}

// Checks in order: stat, directory, not a regular file (refused without opening, so a FIFO is
// never read), archive magic at 0, then the container file type at DatHeader::OFFSET. The magic
// check wins when both could match.
ToolResult<ContentFormat> detect_content_format(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tool_fail(open_error(path, internal::errno_message(errno)));
  if (S_ISDIR(info.st_mode)) return ContentFormat::Directory;
  if (!S_ISREG(info.st_mode)) return tool_fail(open_error(path, "not a regular file or a directory"));
  auto file = dat::File::open(path);
  if (!file) return tool_fail(open_error(path, file.error().to_string()));
  auto len = file->len_compat();
  if (!len) return tool_fail(open_error(path, len.error().to_string()));
  std::array<std::uint8_t, 4> head{};
  // Files shorter than 4 bytes skip the magic check.
  if (*len >= head.size()) {
    if (auto read = file->read_exact_at_compat(head, 0); !read)
      return tool_fail(open_error(path, read.error().to_string()));
    if (head == dat::QMA_MAGIC) return ContentFormat::QmaArchive;
  }
  // The container check needs the whole header to lie inside the file, not just the 4 bytes read.
  if (*len >= dat::DatHeader::OFFSET + dat::DatHeader::SIZE) {
    if (auto read = file->read_exact_at_compat(head, dat::DatHeader::OFFSET); !read) {
      return tool_fail(open_error(path, read.error().to_string()));
    }
    // Little-endian assembly. head[3] is widened to u32 before the 24-bit shift because, as a
    // promoted int, a top byte of 0x80 or more would shift into the sign bit.
    const std::uint32_t file_type = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t{head[3]} << 24);
    if (file_type == DAT_FILE_TYPE) return ContentFormat::DatContainer;
  }
  return ContentFormat::Other;
}

// An explicit namespace wins, then the header's portal or cell data set, then a namespace inferred
// from the path.
std::string dat_input_namespace(const dat::DatHeader& header, const std::filesystem::path& path,
                                std::optional<std::string_view> explicit_) {
  if (explicit_) return std::string(*explicit_);
  if (header.data_set == dat::DatHeader::PORTAL_DATA_SET) return std::string(dat::EOR_PORTAL_NAMESPACE);
  if (header.data_set == dat::DatHeader::CELL_DATA_SET) return std::string(dat::EOR_CELL_NAMESPACE);
  return std::string(infer_input_namespace_fallback(path));
}

ToolResult<ContentInput> open_content_input(const std::filesystem::path& path,
                                            std::optional<std::string_view> namespace_) {
  auto format = detect_content_format(path);
  if (!format) return tl::unexpected(std::move(format.error()));
  ContentInput input;
  input.path = path;
  input.format = *format;
  switch (*format) {
    case ContentFormat::QmaArchive: {
      auto reader = dat::QmaReader::open(path);
      if (!reader) return tool_fail(archive_open_error(path, reader.error()));
      // The reader moves into a shared_ptr that both `archive` and the source hold.
      input.archive = std::make_shared<const dat::QmaReader>(std::move(*reader));
      input.source = std::make_shared<const SharedArchiveSource>(input.archive);
      return input;
    }
    case ContentFormat::DatContainer: {
      auto container = dat::DatContainer::open(path);
      if (!container) return tool_fail(open_error(path, container.error().to_string()));
      input.container = std::make_shared<const dat::DatContainer>(std::move(*container));
      // The namespace is chosen only after opening, because the header's data set decides it when
      // none is given.
      input.namespace_ = dat_input_namespace(input.container->header(), path, namespace_);
      input.source = std::make_shared<const dat::DatContainerSource>(input.container, input.namespace_);
      return input;
    }
    case ContentFormat::Directory: {
      // The trailing separator is removed from the path before the namespace is inferred from it.
      input.namespace_ = namespace_
                             ? std::string(*namespace_)
                             : std::string(infer_input_namespace_fallback(packing::without_trailing_separator(path)));
      auto listing = packing::list_directory_input(path, input.namespace_);
      if (!listing) return tl::unexpected(std::move(listing.error()));
      input.source = std::make_shared<const DirectorySource>(std::move(*listing));
      return input;
    }
    case ContentFormat::Other:
      break;
  }
  return tool_fail(open_error(path, "not a DAT file, a QMA archive or a directory"));
}

// Paths detected as a known format open as usual. An unrecognised regular file, or a path that
// does not exist, is handed to the archive reader, so its error is the one reported.
ToolResult<ContentInput> open_content_or_archive(const std::filesystem::path& path,
                                                 std::optional<std::string_view> namespace_) {
  auto format = detect_content_format(path);
  if (format && *format != ContentFormat::Other) return open_content_input(path, namespace_);
  std::error_code ec;
  // Detection errors for paths that do exist are returned unchanged.
  if (!format && std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    return tl::unexpected(std::move(format.error()));  // e.g. a FIFO: never opened for reading
  }
  auto reader = dat::QmaReader::open(path);
  if (!reader) return tool_fail(archive_open_error(path, reader.error()));
  ContentInput input;
  input.path = path;
  input.format = ContentFormat::QmaArchive;
  input.archive = std::make_shared<const dat::QmaReader>(std::move(*reader));
  input.source = std::make_shared<const SharedArchiveSource>(input.archive);
  return input;
}

ToolResult<CheckedContentReader> CheckedContentReader::open(ContentInput input, bool check) {
  std::shared_ptr<const dat::ContentDigests> digests;
  // Digests are loaded only for archives and only when checking is asked for. An archive whose
  // load gives an empty optional leaves `digests` null, and its reads go unchecked.
  if (check && input.archive) {
    auto loaded = dat::ContentDigests::load(*input.archive);
    if (!loaded) {
      return tool_fail(ToolError::Operation{
          fmt::format("cannot check the content of {}: {}", input.path.string(), loaded.error().to_string())});
    }
    // The outer result has succeeded; the inner optional holds the digests when the archive has
    // them.
    if (*loaded) digests = std::make_shared<const dat::ContentDigests>(std::move(**loaded));
  }
  return CheckedContentReader(std::move(input), std::move(digests));
}

dat::DatResult<Bytes> CheckedContentReader::read(const dat::ResourceKey& key) const {
  // Without digests, reads go through the input's own source, whatever its format.
  if (!digests_) return input_.source->get_file_by_key(key);
  // With digests, which exist only for archives, the entry is found first so its data can be
  // hashed in read_entry.
  QM_TRY_ASSIGN(const dat::QmaEntry entry, input_.archive->find_entry_in_namespace(key.namespace_, key.file_id));
  return read_entry(entry);
}

dat::DatResult<Bytes> CheckedContentReader::read_entry(const dat::QmaEntry& entry) const {
  QM_TRY_ASSIGN(Bytes bytes, input_.archive->read_entry_data(entry));
  // The digest entry checks itself as it is decoded.
  if (!digests_ || dat::is_content_digest_key(entry.namespace_, entry.file_id)) return bytes;
  // An entry missing from the digest is reported as corruption rather than returned unchecked.
  const auto recorded = digests_->find(entry.namespace_, entry.file_id);
  if (!recorded) return dat::dat_fail(dat::DatError::Corruption{"the archive's content digest has no hash of it"});
  // The 64-bit content hash of the bytes read must equal the recorded one; the message shows both
  // as 16 hex digits.
  const std::uint64_t actual = dat::content_hash(bytes);
  if (actual != recorded->hash) {
    return dat::dat_fail(dat::DatError::Corruption{fmt::format(
        "content hash 0x{:016X} differs from the archive's content digest, 0x{:016X}", actual, recorded->hash)});
  }
  return bytes;
}

ToolResult<ContentSource> ContentSource::open(const std::vector<std::filesystem::path>& paths,
                                              std::optional<std::string_view> namespace_) {
  std::vector<ContentInput> inputs;
  inputs.reserve(paths.size());
  // Paths open in the given order, which becomes the lookup order of get_file_by_key. The first
  // failure aborts the whole open.
  for (const auto& path : paths) {
    auto input = open_content_or_archive(path, namespace_);
    if (!input) return tl::unexpected(std::move(input.error()));
    inputs.push_back(std::move(*input));
  }
  return ContentSource(std::move(inputs));
}

dat::DatResult<Bytes> ContentSource::get_file_by_key(const dat::ResourceKey& key) const {
  for (const ContentInput& input : inputs_) {
    auto bytes = input.source->get_file_by_key(key);
    // The first input with the key wins. Any error other than NotFound stops the search, so a
    // failing earlier input is not masked by a later one. For example, with a key only in the
    // second input, the first gives NotFound and the second's bytes are returned.
    if (bytes || bytes.error().get_if<dat::DatError::NotFound>() == nullptr) return bytes;
  }
  // Reached only when every input reported NotFound, or when there are no inputs.
  return dat::dat_fail(dat::DatError::NotFound{key.file_id});
}

}  // namespace quillmarsh::tools
