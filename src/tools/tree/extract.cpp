// Extracting an archive into a tree. Every path below the extraction directory is reached through
// descriptors opened with O_NOFOLLOW (see extract.hpp).
#include "quillmarsh/tools/extract.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/internal/fd_io.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/tools/image_codec.hpp"
#include "quillmarsh/tools/texture_image.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools {

namespace {

using tree::TYPE_MANIFEST_NAME;

ToolError failure(std::string text) { return ToolError::Operation{std::move(text)}; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

ToolError os_error(std::string_view what, const std::filesystem::path& path, int err) {
  if (err == ELOOP || err == ENOTDIR) {
    return failure(fmt::format("refusing to {} {}: it is a symbolic link or not a directory", what, path.string()));
  }
  return failure(fmt::format("cannot {} {}: {}", what, path.string(), internal::errno_message(err)));
}

// Opens (creating when missing) the directory `name` inside `parent`, never through a symbolic link.
ToolResult<Fd> open_subdir(int parent, const std::string& name, const std::filesystem::path& shown) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return tool_fail(os_error("create", shown, errno));
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return tool_fail(os_error("enter", shown, errno));
  return Fd(fd);
}

// Writes `name` inside `dir` atomically: a fresh temporary file, then a rename over the name.
ToolResult<void> write_file_at(int dir, const std::string& name, ByteView data, const std::filesystem::path& shown) {
  static unsigned counter = 0;
  std::string temp;
  Fd fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter++);
    fd = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0 && (errno != EEXIST || attempt > 100)) return tool_fail(os_error("create", shown, errno));
  }
  ToolResult<void> written;
  std::uint64_t written_bytes = 0;
  if (auto write = internal::write_all(fd.get(), data, written_bytes); !write) {
    written = tool_fail(os_error("write", shown, write.error().os_errno != 0 ? write.error().os_errno : EIO));
  }
  if (::close(fd.release()) != 0 && written) written = tool_fail(os_error("write", shown, errno));
  if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    written = tool_fail(os_error("write", shown, errno));
  }
  if (!written) ::unlinkat(dir, temp.c_str(), 0);
  return written;
}

// The whole file `name` inside `dir`, or the errno of the failure (ENOENT: there is none).
tl::expected<std::string, int> read_file_at(int dir, const std::string& name) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(errno);
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The type manifest already in the directory, without the rows of the namespaces extracted now. A
// manifest that exists but cannot be read or parsed is an error: dropping it would lose the other
// namespaces' rows.
ToolResult<tree::TypeOverrides> kept_overrides(int root, const std::filesystem::path& dir,
                                               const std::vector<dat::QmaNamespaceIndexEntry>& spans) {
  const std::filesystem::path shown = dir / TYPE_MANIFEST_NAME;
  auto existing = read_file_at(root, std::string(TYPE_MANIFEST_NAME));
  if (!existing) {
    if (existing.error() == ENOENT) return tree::TypeOverrides{};
    return tool_fail(os_error("read", shown, existing.error()));
  }
  auto parsed = tree::parse_type_manifest(*existing);
  if (!parsed) return tool_fail(failure(fmt::format("{}: {}", shown.string(), parsed.error())));
  for (const auto& span : spans) {
    std::erase_if(*parsed, [&](const auto& kv) { return kv.first.first == span.namespace_.label(); });
  }
  return std::move(*parsed);
}

// The archive as a source of palettes for its textures.
class ReaderSource final : public dat::ResourceSource {
 public:
  explicit ReaderSource(const dat::QmaReader& reader) : reader_(reader) {}
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    return reader_.get_file_in_namespace(key.namespace_, key.file_id);
  }

 private:
  const dat::QmaReader& reader_;
};

// The PNG of a texture file's bytes.
ToolResult<Bytes> texture_png(ByteView file, const dat::ResourceSource& palettes, std::string_view namespace_,
                              std::uint32_t id) {
  auto texture = dat::Texture::unpack(file);
  if (!texture) return tool_fail(ToolError::DatRead{id, std::move(texture.error())});
  auto image = texture_to_rgba(*texture, &palettes, std::nullopt, namespace_);
  if (!image) return tl::unexpected(std::move(image.error()));
  return encode_png(*image);
}

}  // namespace

ToolResult<ExtractSummary> extract(const ExtractOptions& options, OperationProgress* progress) {
  OperationProgress& shown_progress = progress_or_none(progress);
  auto reader = dat::QmaReader::open(options.archive);
  if (!reader) return tool_fail(archive_open_error(options.archive, reader.error()));

  // Choose the namespaces and check every label before anything is written.
  std::vector<dat::QmaNamespaceIndexEntry> spans;
  for (const auto& span : reader->namespaces()) {
    if (!options.namespace_ || span.namespace_.label() == *options.namespace_) spans.push_back(span);
  }
  if (options.namespace_ && spans.empty()) {
    return tool_fail(
        failure(fmt::format("archive {} has no namespace '{}'", options.archive.string(), *options.namespace_)));
  }
  std::vector<std::vector<std::string>> paths;
  std::uint64_t total = 0;
  for (const auto& span : spans) {
    auto parts = tree::namespace_path_components(span.namespace_.label());
    if (!parts) return tool_fail(failure(std::move(parts.error())));
    paths.push_back(std::move(*parts));
    total += span.entry_count;
  }

  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec) return tool_fail(failure(fmt::format("cannot create {}: {}", options.dir.string(), ec.message())));
  const Fd root(::open(options.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return tool_fail(os_error("open", options.dir, errno));

  // Type ids that the file name does not imply, merged with the rows kept from an existing manifest.
  auto overrides = kept_overrides(root.get(), options.dir, spans);
  if (!overrides) return tl::unexpected(std::move(overrides.error()));

  const ReaderSource palettes(*reader);
  ExtractSummary summary;
  summary.namespaces = spans.size();
  shown_progress.start(total);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string label(spans[s].namespace_.label());
    Fd dir;
    int parent = root.get();
    std::filesystem::path shown = options.dir;
    for (const std::string& part : paths[s]) {
      shown /= part;
      auto sub = open_subdir(parent, part, shown);
      if (!sub) return tl::unexpected(std::move(sub.error()));
      dir = std::move(*sub);
      parent = dir.get();
    }
    std::optional<ToolError> error;
    auto scanned = dat::scan_index_records(
        *reader, spans[s].start_index, spans[s].entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
          const std::string name = fmt::format("{:08X}", entry.file_id);
          auto data = reader->read_entry_data(entry);
          if (!data) {
            error = failure(fmt::format("{}:0x{:08X}: {}", label, entry.file_id, data.error().to_string()));
            return false;
          }
          if (auto written = write_file_at(parent, name, *data, shown / name); !written) {
            error = std::move(written.error());
            return false;
          }
          if (options.png && entry.file_id >> 24 == TEXTURE_ID_PREFIX) {
            auto png = texture_png(*data, palettes, label, entry.file_id);
            if (!png) {
              summary.picture_failures.push_back(std::move(png.error()));
            } else if (auto drawn = write_file_at(parent, name + std::string(tree::PICTURE_EXTENSION), *png,
                                                  shown / (name + std::string(tree::PICTURE_EXTENSION)));
                       !drawn) {
              error = std::move(drawn.error());
              return false;
            } else {
              ++summary.pictures;
            }
          }
          if (entry.type_id != tree::default_type_id(entry.file_id))
            (*overrides)[{label, entry.file_id}] = entry.type_id;
          ++summary.files;
          summary.bytes += data->size();
          shown_progress.advance(1, data->size());
          return true;
        });
    if (!scanned) {
      return tool_fail(failure(
          fmt::format("cannot read the index of {}: {}", options.archive.string(), scanned.error().to_string())));
    }
    if (error) return tl::unexpected(std::move(*error));
  }
  const std::string manifest = tree::type_manifest_json(*overrides);
  auto written = write_file_at(root.get(), std::string(TYPE_MANIFEST_NAME),
                               ByteView(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()),
                               options.dir / TYPE_MANIFEST_NAME);
  if (!written) return tl::unexpected(std::move(written.error()));
  shown_progress.finish();
  return summary;
}

}  // namespace quillmarsh::tools
