// Opening a container checks its header against the file; lookups and reads then follow the
// directory and the chains with positional reads only, so a container can be shared by threads.
#include "quillmarsh/dat/container.hpp"

#include <fmt/format.h>

#include "chain.hpp"
#include "layout.hpp"
#include "quillmarsh/dat/mapped_file.hpp"
#include "tree.hpp"

namespace quillmarsh::dat {

namespace {

// Each public read builds its own reader from the container's source, mapping and checked header,
// so the reader keeps no state from one call to the next.
detail::ChainReader chains_of(const DatContainer& c) {
  return detail::ChainReader(c.source(), c.mapped(), c.name(), {c.header().block_size, c.header().file_size});
}

// A wrong length or file type is reported as Other, not Corruption, because the bytes are not
// taken to be a DAT file at all; header_field covers a DAT file whose fields are damaged.
DatError not_a_dat_file(const std::string& name, std::string_view why) {
  return DatError::Other{fmt::format("{}: not a DAT file: {}", name, why)};
}

// For example, a block_size of 66 gives "header field block_size (byte offset 0x144) is 66 (0x42):
// ...", with the value in both decimal and hex.
DatError header_field(const std::string& name, const char* field, std::uint64_t at, std::uint32_t value,
                      std::string_view why) {
  return DatError::Corruption{
      fmt::format("{}: header field {} (byte offset 0x{:X}) is {} (0x{:X}): {}", name, field, at, value, value, why)};
}

}  // namespace

DatContainer::DatContainer(std::unique_ptr<FileExtPolyfill> source, ByteView mapped, std::string name, DatHeader header)
    : source_(std::move(source)), mapped_(mapped), name_(std::move(name)), header_(header) {
  // The top of the directory is read once, here, after every other member is set. TopNodes::read
  // skips nodes it cannot read, so a damaged tree does not stop construction; the damage is
  // reported later, by the lookup that reaches it.
  top_ = std::make_unique<const detail::TopNodes>(detail::TopNodes::read(chains_of(*this), header_.btree_root));
}
// The source and the top nodes are held through unique_ptr, so a move relocates neither; the
// mapped view keeps pointing into the same mapping.
DatContainer::DatContainer(DatContainer&&) noexcept = default;
DatContainer& DatContainer::operator=(DatContainer&&) noexcept = default;
DatContainer::~DatContainer() = default;

DatResult<DatContainer> DatContainer::open(const std::filesystem::path& path) {
  auto file = File::open(path);
  if (!file) return dat_fail(DatError::PathError{path, std::move(file.error())});
  // A plain file has no mapping, so blocks are fetched with positional reads.
  return from_source(std::make_unique<File>(std::move(*file)), path.string());
}

DatResult<DatContainer> DatContainer::open_mapped(const std::filesystem::path& path) {
  auto file = MappedFile::open(path);
  if (!file) return dat_fail(DatError::PathError{path, std::move(file.error())});
  auto mapping = std::make_unique<MappedFile>(std::move(*file));
  const ByteView bytes = mapping->bytes();  // stays where it is when the owner moves
  return from_checked_source(std::move(mapping), bytes, path.string());
}

DatResult<DatContainer> DatContainer::from_source(std::unique_ptr<FileExtPolyfill> source, std::string name) {
  // An empty view tells the chain reader to read every block through the source.
  return from_checked_source(std::move(source), {}, std::move(name));
}

// Each check relies on the ones before it. The length check guards the header read, block_size
// bounds keep payload above zero for blocks_for, file_size bounds the blocks a chain may name, and
// btree_root is checked so that the constructor's first node read lies inside the file.
DatResult<DatContainer> DatContainer::from_checked_source(std::unique_ptr<FileExtPolyfill> source, ByteView mapped,
                                                          std::string name) {
  QM_TRY_ASSIGN(const std::uint64_t length, source->len_compat());
  // The header occupies bytes 0x140 to 0x190. For example, a 0x150-byte file is refused before
  // anything is read.
  if (length < detail::DAT_HEADER_END) {
    return dat_fail(not_a_dat_file(name, fmt::format("{} bytes, shorter than the header that ends at byte 0x{:X}",
                                                     length, detail::DAT_HEADER_END)));
  }
  std::array<std::uint8_t, DatHeader::SIZE> raw{};
  QM_TRY(source->read_exact_at_compat(raw, DatHeader::OFFSET));
  ByteReader reader(raw);
  QM_TRY_ASSIGN(const DatHeader h, detail::read_dat_header(reader));

  if (h.file_type != detail::DAT_FILE_TYPE) {
    return dat_fail(not_a_dat_file(
        name, fmt::format("file_type (byte offset 0x140) is 0x{:X}, not 0x{:X}", h.file_type, detail::DAT_FILE_TYPE)));
  }
  // With at least 64 bytes a block has at least 60 payload bytes, so the division in blocks_for
  // never has a zero divisor.
  if (h.block_size < detail::MIN_BLOCK_SIZE || h.block_size > detail::MAX_BLOCK_SIZE || h.block_size % 4 != 0) {
    return dat_fail(
        header_field(name, "block_size", 0x144, h.block_size, "not a block size (64 to 65,536, a multiple of 4)"));
  }
  // A file_size below the real length leaves the trailing bytes unused. A file_size above it is
  // refused, so every valid block can be read.
  if (h.file_size > length) {
    return dat_fail(header_field(name, "file_size", 0x148, h.file_size,
                                 fmt::format("more than the file's length of {} bytes", length)));
  }
  if (h.file_size < detail::DAT_HEADER_END) {
    return dat_fail(header_field(name, "file_size", 0x148, h.file_size,
                                 fmt::format("less than the header's end at byte 0x{:X}", detail::DAT_HEADER_END)));
  }
  const detail::Geometry g{h.block_size, h.file_size};
  // A root of 0 means an empty directory: the tree functions return at once for it.
  if (h.btree_root != 0 && !g.valid_block(h.btree_root)) {
    return dat_fail(
        header_field(name, "btree_root", 0x160, h.btree_root,
                     fmt::format("neither 0 nor a block of the file (from 0x{:X}, whole blocks within file_size {})",
                                 detail::DAT_HEADER_END, h.file_size)));
  }
  if (h.use_lru > 1) return dat_fail(header_field(name, "use_lru", 0x16C, h.use_lru, "neither 0 nor 1"));
  return DatContainer(std::move(source), mapped, std::move(name), h);
}

// Lists the entries in ascending id order, as the in-order walk yields them. Placeholders with
// flags 0 are left out and are not checked.
DatResult<std::vector<DatEntry>> DatContainer::entries() const {
  const detail::ChainReader chains = chains_of(*this);
  // The count is bounded by the nodes the file has room for, so reserving it is bounded by the
  // file's size; the list then never grows past what it holds.
  QM_TRY_ASSIGN(const std::uint64_t stored, detail::count_tree_entries(chains, header_.btree_root));
  // The count comes from head reads only and includes placeholders, so it is an upper bound on the
  // entries kept.
  std::vector<DatEntry> out;
  out.reserve(static_cast<std::size_t>(stored));
  detail::TreeVisitor visit;
  // Refusing every problem makes any loop, excess depth, read failure or out-of-order id fail the
  // whole listing.
  visit.problem = [](const DatError&) { return false; };
  visit.entry = [&](const DatEntry& e, const detail::DirNode& node) -> DatResult<void> {
    if (e.flags == 0) return {};  // a placeholder, not a file
    QM_TRY(detail::check_entry(chains, e, node.offset));
    out.push_back(e);
    return {};
  };
  QM_TRY(detail::walk_tree_in_order(chains, header_.btree_root, visit));
  return out;
}

DatResult<std::optional<DatEntry>> DatContainer::find(std::uint32_t file_id) const {
  QM_TRY_ASSIGN(auto found, detail::find_in_tree(chains_of(*this), header_.btree_root, file_id, top_.get()));
  // A placeholder is reported as absent, the same as in entries().
  if (found && found->flags == 0) return std::nullopt;
  return found;
}

DatResult<Bytes> DatContainer::read(const DatEntry& entry) const {
  const detail::ChainReader chains = chains_of(*this);
  // The entry's size is used as both the object size and the read size, so the whole object is
  // returned.
  return chains.read(detail::ObjectRef::file(entry.file_id), entry.offset, entry.size);
}

DatResult<Bytes> DatContainer::read_file(std::uint32_t file_id) const {
  QM_TRY_ASSIGN(const auto found, find(file_id));
  // NotFound covers an id with no entry and an id that has only a placeholder.
  if (!found) return dat_fail(DatError::NotFound{file_id});
  return read(*found);
}

}  // namespace quillmarsh::dat
