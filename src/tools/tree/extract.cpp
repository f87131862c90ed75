// Extracting an archive (or a client DAT file) into a tree. Every path below the extraction directory is reached
// through descriptors opened with O_NOFOLLOW (see extract.hpp).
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
#include "quillmarsh/tools/content_source.hpp"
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
                                               const std::vector<std::string>& labels) {
  const std::filesystem::path shown = dir / TYPE_MANIFEST_NAME;
  auto existing = read_file_at(root, std::string(TYPE_MANIFEST_NAME));
  if (!existing) {
    if (existing.error() == ENOENT) return tree::TypeOverrides{};
    return tool_fail(os_error("read", shown, existing.error()));
  }
  auto parsed = tree::parse_type_manifest(*existing);
  if (!parsed) return tool_fail(failure(fmt::format("{}: {}", shown.string(), parsed.error())));
  for (const auto& label : labels) {
    std::erase_if(*parsed, [&](const auto& kv) { return kv.first.first == label; });
  }
  return std::move(*parsed);
}

// An archive as a source of palettes for its textures.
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
  // A DAT file is one namespace (see dat_input_namespace); anything else is opened as an archive.
  std::optional<ContentInput> dat_input;
  if (auto format = detect_content_format(options.archive); format && *format == ContentFormat::DatContainer) {
    auto opened = open_content_input(options.archive);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    dat_input = std::move(*opened);
  }
  std::optional<dat::QmaReader> reader;
  std::vector<std::string> labels;
  std::vector<dat::QmaNamespaceIndexEntry> spans;  // archives: the span of each label
  std::optional<std::vector<dat::DatEntry>> dat_entries;
  std::uint64_t total = 0;
  if (dat_input) {
    if (!options.namespace_ || dat_input->namespace_ == *options.namespace_) {
      auto entries = dat_input->container->entries();
      if (!entries)
        return tool_fail(failure(fmt::format("{}: {}", options.archive.string(), entries.error().to_string())));
      total = entries->size();
      dat_entries = std::move(*entries);
      labels.push_back(dat_input->namespace_);
    }
  } else {
    auto opened = dat::QmaReader::open(options.archive);
    if (!opened) return tool_fail(archive_open_error(options.archive, opened.error()));
    reader.emplace(std::move(*opened));
    for (const auto& span : reader->namespaces()) {
      if (!options.namespace_ || span.namespace_.label() == *options.namespace_) {
        spans.push_back(span);
        labels.emplace_back(span.namespace_.label());
        total += span.entry_count;
      }
    }
  }

  // Choose the namespaces and check every label before anything is written.
  if (options.namespace_ && labels.empty()) {
    return tool_fail(failure(fmt::format("{} {} has no namespace '{}'", dat_input ? "DAT file" : "archive",
                                         options.archive.string(), *options.namespace_)));
  }
  std::vector<std::vector<std::string>> paths;
  for (const auto& label : labels) {
    auto parts = tree::namespace_path_components(label);
    if (!parts) return tool_fail(failure(std::move(parts.error())));
    paths.push_back(std::move(*parts));
  }

  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec) return tool_fail(failure(fmt::format("cannot create {}: {}", options.dir.string(), ec.message())));
  const Fd root(::open(options.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return tool_fail(os_error("open", options.dir, errno));

  // Type ids that the file name does not imply, merged with the rows kept from an existing manifest.
  auto overrides = kept_overrides(root.get(), options.dir, labels);
  if (!overrides) return tl::unexpected(std::move(overrides.error()));

  std::optional<ReaderSource> reader_palettes;
  if (reader) reader_palettes.emplace(*reader);
  const dat::ResourceSource& palettes =
      dat_input ? *dat_input->source : static_cast<const dat::ResourceSource&>(*reader_palettes);
  ExtractSummary summary;
  summary.namespaces = labels.size();
  shown_progress.start(total);
  for (std::size_t s = 0; s < labels.size(); ++s) {
    const std::string& label = labels[s];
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
    auto write_one = [&](std::uint32_t file_id, std::uint32_t type_id,
                         const dat::DatResult<Bytes>& data) -> ToolResult<void> {
      const std::string name = fmt::format("{:08X}", file_id);
      if (!data) return tool_fail(failure(fmt::format("{}:0x{:08X}: {}", label, file_id, data.error().to_string())));
      if (auto written = write_file_at(parent, name, *data, shown / name); !written) return written;
      if (options.png && file_id >> 24 == TEXTURE_ID_PREFIX) {
        const std::string picture = name + std::string(tree::PICTURE_EXTENSION);
        auto png = texture_png(*data, palettes, label, file_id);
        if (!png) {
          summary.picture_failures.push_back(std::move(png.error()));
        } else if (auto drawn = write_file_at(parent, picture, *png, shown / picture); !drawn) {
          return drawn;
        } else {
          ++summary.pictures;
        }
      }
      if (type_id != tree::default_type_id(label, file_id)) (*overrides)[{label, file_id}] = type_id;
      ++summary.files;
      summary.bytes += data->size();
      shown_progress.advance(1, data->size());
      return {};
    };
    if (dat_entries) {
      for (const dat::DatEntry& entry : *dat_entries) {
        auto done =
            write_one(entry.file_id, tree::default_type_id(label, entry.file_id), dat_input->container->read(entry));
        if (!done) return tl::unexpected(std::move(done.error()));
      }
      continue;
    }
    std::optional<ToolError> error;
    auto scanned = dat::scan_index_records(
        *reader, spans[s].start_index, spans[s].entry_count, [&](std::uint32_t, const dat::QmaEntry& entry) {
          auto done = write_one(entry.file_id, entry.type_id, reader->read_entry_data(entry));
          if (!done) error = std::move(done.error());
          return done.has_value();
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
