// Extracting an archive (or a client DAT file) into a tree. Every path below the extraction directory is reached
// through descriptors opened with O_NOFOLLOW (see extract.hpp).
#include "quillmarsh/tools/extract.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "common/internal/fd_io.hpp"
#include "common/internal/regular_file.hpp"
#include "common/internal/text.hpp"
#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/image_codec.hpp"
#include "quillmarsh/tools/texture_image.hpp"
#include "quillmarsh/tools/whole_file.hpp"
#include "tools/tree/extracted_tree.hpp"

namespace quillmarsh::tools {

namespace {

using internal::printable_text;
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

// Writes `name` inside `dir` atomically: a fresh temporary file, then a rename over the name. The
// temporary file is reported to the program's observer (see set_temp_file_observer) as
// `real_dir`/<temporary name>, so that a program killed meanwhile removes it.
ToolResult<void> write_file_at(int dir, const std::string& name, ByteView data, const std::filesystem::path& real_dir,
                               const std::filesystem::path& shown) {
  static unsigned counter = 0;
  std::string temp;
  Fd fd;
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temp = fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter++);
    fd = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0 && (errno != EEXIST || attempt > 100)) return tool_fail(os_error("create", shown, errno));
  }
  TempFileObserver* const observer = temp_file_observer();
  const std::filesystem::path temp_path = real_dir / temp;
  if (observer != nullptr) observer->temp_file_created(temp_path);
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
  if (observer != nullptr) observer->temp_file_finished(temp_path);
  return written;
}

bool holds(const std::vector<std::uint32_t>& sorted_ids, std::uint32_t id) {
  return std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
}

// The type manifest already in the directory, without the rows of the namespaces extracted now (or,
// when only some of their entries are, without the rows of those entries: `ids` holds each label's).
// A manifest that exists but cannot be read or parsed is an error: dropping it would lose the other
// namespaces' rows. Only a regular file is read (never through a link, never a FIFO or a device).
ToolResult<tree::TypeOverrides> kept_overrides(int root, const std::filesystem::path& dir,
                                               const std::vector<std::string>& labels,
                                               const std::vector<std::vector<std::uint32_t>>& ids,
                                               bool whole_namespaces) {
  const std::filesystem::path shown = dir / TYPE_MANIFEST_NAME;
  auto existing = internal::read_regular_file(root, std::string(TYPE_MANIFEST_NAME).c_str(),
                                              TYPE_MANIFEST_FILE.max_bytes, TYPE_MANIFEST_FILE.what, O_NOFOLLOW);
  if (!existing) {
    const int err = existing.error().os_errno;
    if (err == ENOENT) return tree::TypeOverrides{};
    if (err == ELOOP) return tool_fail(os_error("read", shown, err));
    return tool_fail(failure(fmt::format("cannot read {}: {}", shown.string(), existing.error().message)));
  }
  auto parsed = tree::parse_type_manifest(*existing);
  if (!parsed) return tool_fail(failure(fmt::format("{}: {}", shown.string(), parsed.error())));
  for (std::size_t s = 0; s < labels.size(); ++s) {
    std::erase_if(*parsed, [&](const auto& kv) {
      return kv.first.first == labels[s] && (whole_namespaces || holds(ids[s], kv.first.second));
    });
  }
  return std::move(*parsed);
}

// The name extract gives an entry's file: its id as eight upper-case hex digits.
std::string entry_file_name(std::uint32_t file_id) { return fmt::format("{:08X}", file_id); }

// The id of a name extract writes for an entry ("0E000002"), or nothing for any other name.
std::optional<std::uint32_t> entry_file_id(std::string_view name) {
  if (name.size() != 8 || name.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) return std::nullopt;
  return tree::content_file_id(name);
}

// The id of a texture's picture as extract --png names it ("06000001.png"), or nothing.
std::optional<std::uint32_t> picture_file_id(std::string_view name) {
  if (!name.ends_with(tree::PICTURE_EXTENSION)) return std::nullopt;
  const auto id = entry_file_id(name.substr(0, name.size() - tree::PICTURE_EXTENSION.size()));
  if (!id || *id >> 24 != TEXTURE_ID_PREFIX) return std::nullopt;
  return id;
}

// The sorted ids of one namespace's index records that `filter` selects. Two records with one id would
// be written to one file, the second silently replacing the first: an error naming both records.
ToolResult<std::vector<std::uint32_t>> span_ids(const dat::QmaReader& reader, const dat::QmaNamespaceIndexEntry& span,
                                                const EntryFilter& filter, const std::filesystem::path& archive) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;  // (id, index position)
  auto scanned = dat::scan_index_records(reader, span.start_index, span.entry_count,
                                         [&](std::uint32_t position, const dat::QmaEntry& entry) {
                                           if (filter.selects_id(entry.file_id) && filter.selects_kind(entry.type_id)) {
                                             records.emplace_back(entry.file_id, position);
                                           }
                                           return true;
                                         });
  if (!scanned) {
    return tool_fail(
        failure(fmt::format("cannot read the index of {}: {}", archive.string(), scanned.error().to_string())));
  }
  std::sort(records.begin(), records.end());
  const auto dup = std::adjacent_find(records.begin(), records.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; });
  if (dup != records.end()) {
    return tool_fail(
        failure(fmt::format("{}: index records {} and {} are both {}:0x{:08X}; nothing was extracted", archive.string(),
                            dup->second, std::next(dup)->second, printable_text(span.namespace_.label()), dup->first)));
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(records.size());
  for (const auto& record : records) ids.push_back(record.first);
  return ids;
}

// A namespace whose directory would be the file of another namespace's entry ("a" holds 0x0E000002
// and "a/0E000002" is a namespace): the two cannot both be written. An error naming both, or nothing.
std::optional<ToolError> path_collision(const std::vector<std::string>& labels,
                                        const std::vector<std::vector<std::string>>& paths,
                                        const std::vector<std::vector<std::uint32_t>>& ids, bool png,
                                        const std::filesystem::path& dir) {
  std::unordered_map<std::string_view, std::size_t> by_label;
  for (std::size_t s = 0; s < labels.size(); ++s) by_label.emplace(labels[s], s);
  for (std::size_t s = 0; s < labels.size(); ++s) {
    std::size_t prefix_end = 0;  // the label's components 0..j span [0, prefix_end)
    for (std::size_t j = 0; j + 1 < paths[s].size(); ++j) {
      prefix_end += (j == 0 ? 0 : 1) + paths[s][j].size();
      const auto owner = by_label.find(std::string_view(labels[s]).substr(0, prefix_end));
      if (owner == by_label.end()) continue;
      const std::string& name = paths[s][j + 1];
      std::optional<std::uint32_t> id = entry_file_id(name);
      if (!id && png) id = picture_file_id(name);
      if (!id || !holds(ids[owner->second], *id)) continue;
      std::filesystem::path shown = dir;
      for (std::size_t k = 0; k <= j + 1; ++k) shown /= printable_text(paths[s][k]);
      return failure(fmt::format(
          "{}:0x{:08X} and namespace '{}' cannot both be extracted: {} would be a file and a directory; nothing "
          "was extracted",
          printable_text(labels[owner->second]), *id, printable_text(labels[s]), shown.string()));
    }
  }
  return std::nullopt;
}

// An entry, other than a directory, in a directory below the extraction directory.
struct TreeEntry {
  int dir_fd;                // its directory
  const std::string& label;  // the namespace that directory stands for
  const char* name;
  unsigned char type;  // as d_type: DT_REG, DT_LNK, ...; DT_UNKNOWN when it could not be told
};

// Calls visit(entry, shown path) for every entry but a directory in each directory below `dir_fd`
// that could stand for a namespace: its path relative to the extraction directory (`label`, "" for
// the extraction directory itself, whose own entries are not visited) is at most NAMESPACE_SIZE bytes,
// which also bounds the depth. Directories are opened relative to their parent with O_NOFOLLOW: a
// symbolic link is visited as an entry, never followed. The first error ends the walk.
template <class Visit>
ToolResult<void> walk_namespace_dirs(int dir_fd, const std::string& label, const std::filesystem::path& shown,
                                     Visit& visit) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tool_fail(os_error("read", shown, errno));
  DIR* const listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    return tool_fail(os_error("read", shown, err));
  }
  std::vector<std::string> subdirs;
  std::vector<std::pair<std::string, unsigned char>> files;
  ToolResult<void> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) result = tool_fail(os_error("read", shown, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
    }
    if (type == DT_DIR) {
      const std::size_t sub_label_size = label.empty() ? name.size() : label.size() + 1 + name.size();
      if (sub_label_size <= dat::NAMESPACE_SIZE) subdirs.emplace_back(name);
    } else if (!label.empty()) {
      files.emplace_back(name, type);
    }
  }
  // Visited once the listing is complete, so that removing names cannot disturb it.
  for (std::size_t i = 0; result && i < files.size(); ++i) {
    result =
        visit(TreeEntry{fd, label, files[i].first.c_str(), files[i].second}, shown / printable_text(files[i].first));
  }
  for (std::size_t i = 0; result && i < subdirs.size(); ++i) {
    const std::filesystem::path sub_shown = shown / printable_text(subdirs[i]);
    const int sub = ::openat(fd, subdirs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) continue;  // no longer a directory
      result = tool_fail(os_error("read", sub_shown, errno));
      break;
    }
    const std::string sub_label = label.empty() ? subdirs[i] : label + "/" + subdirs[i];
    result = walk_namespace_dirs(sub, sub_label, sub_shown, visit);
    ::close(sub);
  }
  ::closedir(listing);
  return result;
}

// Removes what an earlier extract left in the directory: the type manifest, and every content file
// and texture picture in the namespace directories. Other files and the directories stay. Returns
// the number of files removed.
ToolResult<std::uint64_t> remove_earlier_tree(int root, const std::filesystem::path& dir) {
  std::uint64_t removed = 0;
  auto remove_one = [&](const TreeEntry& entry, const std::filesystem::path& shown) -> ToolResult<void> {
    if (!tree::content_file_id(entry.name) && !picture_file_id(entry.name)) return {};
    if (::unlinkat(entry.dir_fd, entry.name, 0) != 0) {
      if (errno == ENOENT) return {};
      return tool_fail(os_error("remove", shown, errno));
    }
    ++removed;
    return {};
  };
  if (auto walked = walk_namespace_dirs(root, std::string(), dir, remove_one); !walked) {
    return tl::unexpected(std::move(walked.error()));
  }
  if (::unlinkat(root, std::string(TYPE_MANIFEST_NAME).c_str(), 0) == 0) {
    ++removed;
  } else if (errno != ENOENT) {
    return tool_fail(os_error("remove", dir / TYPE_MANIFEST_NAME, errno));
  }
  return removed;
}

// The content files in the tree, as pack --tree takes them (a content file name, a regular file or a
// link to one, in a namespace directory), that this extract did not write.
ToolResult<std::uint64_t> count_unwritten(int root, const std::filesystem::path& dir,
                                          const std::vector<std::string>& labels,
                                          const std::vector<std::vector<std::uint32_t>>& ids) {
  std::unordered_map<std::string_view, std::size_t> by_label;
  for (std::size_t s = 0; s < labels.size(); ++s) by_label.emplace(labels[s], s);
  std::uint64_t count = 0;
  auto visit = [&](const TreeEntry& entry, const std::filesystem::path&) -> ToolResult<void> {
    const auto id = tree::content_file_id(entry.name);
    if (!id) return {};
    const auto written = by_label.find(entry.label);
    if (written != by_label.end() && entry_file_id(entry.name) == id && holds(ids[written->second], *id)) return {};
    if (entry.type != DT_REG) {
      struct stat st {};
      if (::fstatat(entry.dir_fd, entry.name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
    }
    ++count;
    return {};
  };
  auto walked = walk_namespace_dirs(root, std::string(), dir, visit);
  if (!walked) return tl::unexpected(std::move(walked.error()));
  return count;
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
  std::vector<std::vector<std::uint32_t>> ids;  // the sorted ids of each label's entries
  std::optional<dat::ContentDigests> digests;   // archives, with `check`, when they have one
  std::uint64_t total = 0;
  if (dat_input) {
    if (options.filter.selects_namespace(dat_input->namespace_)) {
      auto entries = dat_input->container->entries();
      if (!entries)
        return tool_fail(failure(fmt::format("{}: {}", options.archive.string(), entries.error().to_string())));
      std::erase_if(*entries, [&](const dat::DatEntry& e) {
        return !options.filter.selects_id(e.file_id) ||
               !options.filter.selects_kind(tree::default_type_id(dat_input->namespace_, e.file_id));
      });
      total = entries->size();
      dat_entries = std::move(*entries);
      labels.push_back(dat_input->namespace_);
      auto& dat_ids = ids.emplace_back();
      dat_ids.reserve(dat_entries->size());
      for (const dat::DatEntry& entry : *dat_entries) dat_ids.push_back(entry.file_id);
      std::sort(dat_ids.begin(), dat_ids.end());  // the container keeps them unique
    }
  } else {
    auto opened = dat::QmaReader::open(options.archive);
    if (!opened) return tool_fail(archive_open_error(options.archive, opened.error()));
    reader.emplace(std::move(*opened));
    if (options.check) {
      auto loaded = dat::ContentDigests::load(*reader);
      if (!loaded) {
        return tool_fail(failure(fmt::format("cannot check the content of {}: {}; nothing was extracted",
                                             options.archive.string(), loaded.error().to_string())));
      }
      digests = std::move(*loaded);
    }
    for (const auto& span : reader->namespaces()) {
      if (options.filter.selects_namespace(span.namespace_.label())) {
        spans.push_back(span);
        labels.emplace_back(span.namespace_.label());
      }
    }
  }

  // Choose the namespaces and check every label, and that every entry has a path of its own, before
  // anything is written. Labels come from the archive: messages show them escaped.
  for (const std::string& wanted : options.filter.namespaces) {
    if (std::find(labels.begin(), labels.end(), wanted) == labels.end()) {
      return tool_fail(failure(fmt::format("{} {} has no namespace '{}'", dat_input ? "DAT file" : "archive",
                                           options.archive.string(), printable_text(wanted))));
    }
  }
  std::vector<std::vector<std::string>> paths;
  for (const auto& label : labels) {
    auto parts = tree::namespace_path_components(label);
    if (!parts) return tool_fail(failure(parts.error()));  // the refusal shows the label escaped already
    paths.push_back(std::move(*parts));
  }
  for (const auto& span : spans) {
    auto span_entry_ids = span_ids(*reader, span, options.filter, options.archive);
    if (!span_entry_ids) return tl::unexpected(std::move(span_entry_ids.error()));
    total += span_entry_ids->size();
    ids.push_back(std::move(*span_entry_ids));
  }
  if (!options.filter.ids.empty() || !options.filter.kinds.empty()) {
    // A namespace none of whose entries is chosen gets no directory.
    for (std::size_t s = labels.size(); s-- > 0;) {
      if (!ids[s].empty()) continue;
      labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(s));
      paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(s));
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(s));
      if (!spans.empty()) spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(s));
    }
  }
  if (auto collision = path_collision(labels, paths, ids, options.png, options.dir)) {
    return tl::unexpected(std::move(*collision));
  }

  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec) return tool_fail(failure(fmt::format("cannot create {}: {}", options.dir.string(), ec.message())));
  const Fd root(::open(options.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return tool_fail(os_error("open", options.dir, errno));

  ExtractSummary summary;
  // Type ids that the file name does not imply, merged with the rows kept from an existing manifest
  // (none when the earlier tree is removed first).
  tree::TypeOverrides overrides;
  if (options.clean) {
    auto removed = remove_earlier_tree(root.get(), options.dir);
    if (!removed) return tl::unexpected(std::move(removed.error()));
    summary.removed_files = *removed;
  } else {
    auto kept = kept_overrides(root.get(), options.dir, labels, ids,
                               options.filter.ids.empty() && options.filter.kinds.empty());
    if (!kept) return tl::unexpected(std::move(kept.error()));
    overrides = std::move(*kept);
  }

  std::optional<ReaderSource> reader_palettes;
  if (reader) reader_palettes.emplace(*reader);
  const dat::ResourceSource& palettes =
      dat_input ? *dat_input->source : static_cast<const dat::ResourceSource&>(*reader_palettes);
  summary.namespaces = labels.size();
  // Entries whose content differs from the digest, not written: the first few named in the error, all counted.
  constexpr std::size_t DAMAGED_NAMED = 10;
  std::vector<std::string> damaged;
  std::uint64_t damaged_count = 0;
  shown_progress.start(total);
  for (std::size_t s = 0; s < labels.size(); ++s) {
    const std::string& label = labels[s];
    Fd dir;
    int parent = root.get();
    std::filesystem::path real = options.dir;   // for the temporary-file observer
    std::filesystem::path shown = options.dir;  // for messages
    for (const std::string& part : paths[s]) {
      real /= part;
      shown /= printable_text(part);
      auto sub = open_subdir(parent, part, shown);
      if (!sub) return tl::unexpected(std::move(sub.error()));
      dir = std::move(*sub);
      parent = dir.get();
    }
    auto write_one = [&](std::uint32_t file_id, std::uint32_t type_id,
                         const dat::DatResult<Bytes>& data) -> ToolResult<void> {
      const std::string name = entry_file_name(file_id);
      if (!data) {
        return tool_fail(
            failure(fmt::format("{}:0x{:08X}: {}", printable_text(label), file_id, data.error().to_string())));
      }
      if (auto written = write_file_at(parent, name, *data, real, shown / name); !written) return written;
      if (options.png && file_id >> 24 == TEXTURE_ID_PREFIX) {
        const std::string picture = name + std::string(tree::PICTURE_EXTENSION);
        auto png = texture_png(*data, palettes, label, file_id);
        if (!png) {
          summary.picture_failures.push_back(std::move(png.error()));
        } else if (auto drawn = write_file_at(parent, picture, *png, real, shown / picture); !drawn) {
          return drawn;
        } else {
          ++summary.pictures;
        }
      }
      if (type_id != tree::default_type_id(label, file_id)) overrides[{label, file_id}] = type_id;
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
          if (!options.filter.selects_id(entry.file_id) || !options.filter.selects_kind(entry.type_id)) return true;
          auto data = reader->read_entry_data(entry);
          if (data && digests && !dat::is_content_digest_key(entry.namespace_, entry.file_id)) {
            if (auto checked = digests->check(entry, *data); !checked) {
              const auto* corrupt = checked.error().get_if<dat::DatError::Corruption>();
              if (++damaged_count <= DAMAGED_NAMED) {
                damaged.push_back(corrupt != nullptr ? corrupt->reason : checked.error().to_string());
              }
              shown_progress.advance(1, data->size());
              return true;
            }
          }
          auto done = write_one(entry.file_id, entry.type_id, data);
          if (!done) error = std::move(done.error());
          return done.has_value();
        });
    if (!scanned) {
      return tool_fail(failure(
          fmt::format("cannot read the index of {}: {}", options.archive.string(), scanned.error().to_string())));
    }
    if (error) return tl::unexpected(std::move(*error));
  }
  const std::string manifest = tree::type_manifest_json(overrides);
  auto written = write_file_at(root.get(), std::string(TYPE_MANIFEST_NAME),
                               ByteView(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()),
                               options.dir, options.dir / TYPE_MANIFEST_NAME);
  if (!written) return tl::unexpected(std::move(written.error()));
  auto unwritten = count_unwritten(root.get(), options.dir, labels, ids);
  if (!unwritten) return tl::unexpected(std::move(unwritten.error()));
  summary.unwritten_files = *unwritten;
  shown_progress.finish();
  if (damaged_count > 0) {
    std::string text =
        fmt::format("{} entr{} of {} differ{} from its content digest and {} not extracted: ", damaged_count,
                    damaged_count == 1 ? "y" : "ies", options.archive.string(), damaged_count == 1 ? "s" : "",
                    damaged_count == 1 ? "was" : "were");
    for (std::size_t i = 0; i < damaged.size(); ++i) text += (i == 0 ? "" : "; ") + damaged[i];
    if (damaged_count > damaged.size()) text += fmt::format("; and {} more", damaged_count - damaged.size());
    return tool_fail(failure(std::move(text)));
  }
  return summary;
}

}  // namespace quillmarsh::tools
