// The client's DAT container: a file cut into blocks of one size, holding a B-tree directory (file id
// → first block and length) and the files themselves, each a chain of blocks. Nothing in it is
// trusted: every value is checked against the file's own size before it is followed or sizes
// anything, and a value that does not fit is an error naming the file, the field or node, and the
// offset, never a guess.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/dat/error.hpp"
#include "quillmarsh/dat/file.hpp"
#include "quillmarsh/dat/resource.hpp"

namespace quillmarsh::dat {

namespace detail {
class TopNodes;
}

struct DatHeader {  // the 80 bytes at DatHeader::OFFSET
  static constexpr std::uint64_t OFFSET = 0x140;
  static constexpr std::size_t SIZE = 80;
  static constexpr std::uint32_t PORTAL_DATA_SET = 1, CELL_DATA_SET = 2;
  std::uint32_t file_type = 0, block_size = 0, file_size = 0, data_set = 0, data_subset = 0, free_head = 0,
                free_tail = 0, free_count = 0, btree_root = 0, new_lru = 0, old_lru = 0, use_lru = 0, master_map_id = 0,
                engine_pack_version = 0, game_pack_version = 0;
  std::array<std::uint8_t, 16> version_major{};
  std::uint32_t version_minor = 0;
};

struct DatEntry {  // one directory entry
  std::uint32_t flags = 0, file_id = 0, offset = 0, size = 0, date = 0, iteration = 0;
  friend bool operator==(const DatEntry&, const DatEntry&) = default;
};

// Immutable after open; every read is positional, so one container serves many threads at once. Open
// checks the header and keeps the top of the directory (at most 512 nodes), so lookups start near
// the leaves; a damaged node there is not an open error but the error of the lookups that reach it.
class DatContainer {
 public:
  static DatResult<DatContainer> open(const std::filesystem::path& path);
  // The same over a memory mapping of the file: blocks are read in place, without system calls. As with
  // MappedFile, map only a file that no one rewrites while it is open.
  static DatResult<DatContainer> open_mapped(const std::filesystem::path& path);
  // Any positional source (bytes in memory for tests and fuzzing); `name` stands for the file in errors.
  static DatResult<DatContainer> from_source(std::unique_ptr<FileExtPolyfill> source, std::string name);

  DatContainer(DatContainer&&) noexcept;
  DatContainer& operator=(DatContainer&&) noexcept;
  ~DatContainer();

  const DatHeader& header() const { return header_; }
  // The file's name as errors show it.
  const std::string& name() const { return name_; }

  DatResult<std::vector<DatEntry>> entries() const;                      // every file, ascending id
  DatResult<std::optional<DatEntry>> find(std::uint32_t file_id) const;  // B-tree descent
  DatResult<Bytes> read(const DatEntry& entry) const;                    // the file's bytes from its chain
  DatResult<Bytes> read_file(std::uint32_t file_id) const;               // DatError::NotFound when absent

  const FileExtPolyfill& source() const { return *source_; }
  // The whole file when the container was opened mapped; empty otherwise.
  ByteView mapped() const { return mapped_; }

 private:
  DatContainer(std::unique_ptr<FileExtPolyfill> source, ByteView mapped, std::string name, DatHeader header);
  static DatResult<DatContainer> from_checked_source(std::unique_ptr<FileExtPolyfill> source, ByteView mapped,
                                                     std::string name);

  std::unique_ptr<FileExtPolyfill> source_;
  ByteView mapped_;
  std::string name_;
  DatHeader header_;
  std::unique_ptr<const detail::TopNodes> top_;  // the top levels of the directory, read at open
};

// Every problem of a container, walked in full: each directory node and each file's chain readable,
// ids ascending over the whole directory, no block owned by two objects, every entry inside the file.
// An empty list means the container is sound. At most `max_problems` are listed; a last line then
// says how many more were found.
std::vector<std::string> verify_dat_container(const DatContainer& container, std::size_t max_problems = 1000);

class DatContainerSource final : public ResourceSource {  // one container as one namespace
 public:
  DatContainerSource(std::shared_ptr<const DatContainer> container, std::string namespace_);
  DatResult<Bytes> get_file_by_key(const ResourceKey& key) const override;  // other namespace: NotFound

  const DatContainer& container() const { return *container_; }
  const std::string& namespace_label() const { return namespace_; }

 private:
  std::shared_ptr<const DatContainer> container_;
  std::string namespace_;
};

struct DatWriteOptions {
  std::uint32_t block_size = 1024;
  std::uint32_t data_set = DatHeader::PORTAL_DATA_SET;
  std::uint64_t scatter_seed = 0;  // 0: blocks in file order; else every object's blocks in a seeded random order
  std::uint32_t entry_flags = 0x00020000, date = 0, iteration = 1;  // written into every entry
};

// Writes a container holding `files` (a valid B-tree, nodes of 1,740 bytes, header as read above).
DatResult<void> write_dat_container(const std::filesystem::path& path, const std::map<std::uint32_t, Bytes>& files,
                                    const DatWriteOptions& options);

}  // namespace quillmarsh::dat
