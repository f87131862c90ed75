// Chains are followed block by block; every offset is checked before it is read, and a chain may
// not be longer than the blocks the file can hold, so a hostile chain costs at most one pass over
// the file and allocates no more than the file's size.
#include "chain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace quillmarsh::dat::detail {

namespace {
std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

std::string ObjectRef::describe() const {
  return kind == Kind::File ? fmt::format("file 0x{:08X}", value)
                            : fmt::format("directory node at offset 0x{:X}", value);
}

DatError ChainReader::corrupt(std::string_view text) const {
  return DatError::Corruption{fmt::format("{}: {}", name_, text)};
}

DatResult<void> ChainReader::check_length(ObjectRef what, std::uint64_t object_size) const {
  const std::uint64_t needed = g_.blocks_for(object_size);
  if (needed > g_.max_blocks()) {
    return dat_fail(corrupt(fmt::format("{}: size {} needs {} blocks of {} bytes, more than the {} the file holds",
                                        what.describe(), object_size, needed, g_.block_size, g_.max_blocks())));
  }
  return {};
}

DatResult<void> ChainReader::check_block(ObjectRef what, std::uint64_t index, std::uint32_t block) const {
  if (!g_.valid_block(block)) {
    return dat_fail(
        corrupt(fmt::format("{}: block {} of its chain is at offset 0x{:X}, not a block of the file "
                            "(from 0x{:X}, whole blocks of {} bytes within file_size {})",
                            what.describe(), index, block, DAT_HEADER_END, g_.block_size, g_.file_size)));
  }
  return {};
}

DatResult<void> ChainReader::read_at(ObjectRef what, std::span<std::uint8_t> buf, std::uint32_t block) const {
  auto done = source_.read_exact_at_compat(buf, block);
  if (!done) {
    return dat_fail(DatError::Other{fmt::format("{}: {}: reading the block at offset 0x{:X}: {}", name_,
                                                what.describe(), block, done.error().message)});
  }
  return {};
}

DatResult<void> ChainReader::check_no_repeat(ObjectRef what, std::vector<std::uint32_t> offsets) const {
  std::sort(offsets.begin(), offsets.end());
  const auto repeat = std::adjacent_find(offsets.begin(), offsets.end());
  if (repeat != offsets.end()) {
    return dat_fail(corrupt(
        fmt::format("{}: its chain visits the block at offset 0x{:X} twice (a loop)", what.describe(), *repeat)));
  }
  return {};
}

DatResult<Bytes> ChainReader::read(ObjectRef what, std::uint32_t offset, std::uint64_t object_size,
                                   std::uint64_t read_size) const {
  QM_TRY(check_length(what, object_size));
  read_size = std::min(read_size, object_size);
  const std::uint64_t count = g_.blocks_for(read_size);
  Bytes out(static_cast<std::size_t>(read_size));
  if (count == 0) return out;

  // Blocks come from a window of the file. From a mapping the window is the whole file. Otherwise one
  // read covers as many of the blocks still needed as lie back to back from the block at hand, so a
  // chain laid out in order costs a single read; once a chain jumps out of such a run, single blocks
  // are read until it runs on again.
  constexpr std::uint64_t MAX_RUN_BYTES = std::uint64_t{1} << 20;
  Bytes buffer;
  ByteView window = mapped_;
  std::uint64_t window_start = 0;
  bool runs = true;
  std::vector<std::uint32_t> visited;
  if (count > 1) visited.reserve(static_cast<std::size_t>(count));
  std::uint32_t block = offset;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    QM_TRY(check_block(what, i, block));
    const std::size_t take = std::min<std::size_t>(g_.payload(), out.size() - pos);
    const std::uint64_t window_end = window_start + window.size();
    if (block < window_start || block + BLOCK_NEXT_SIZE + take > window_end) {
      if (!window.empty() && block != window_end) runs = false;  // the chain left the run just read
      const std::uint64_t run = runs ? std::min<std::uint64_t>({count - i, (g_.file_size - block) / g_.block_size,
                                                                MAX_RUN_BYTES / g_.block_size})
                                     : 1;
      buffer.resize(static_cast<std::size_t>(run > 1 ? run * g_.block_size : BLOCK_NEXT_SIZE + take));
      QM_TRY(read_at(what, buffer, block));
      window = buffer;
      window_start = block;
    }
    const std::uint8_t* bytes = window.data() + (block - window_start);
    std::memcpy(out.data() + pos, bytes + BLOCK_NEXT_SIZE, take);
    pos += take;
    if (count > 1) visited.push_back(block);
    const std::uint32_t next = load_u32(bytes);
    if (!runs && next == std::uint64_t{block} + g_.block_size) runs = true;
    block = next;
  }
  if (count > 1) QM_TRY(check_no_repeat(what, std::move(visited)));
  return out;
}

DatResult<void> ChainReader::blocks(ObjectRef what, std::uint32_t offset, std::uint64_t object_size,
                                    std::vector<std::uint32_t>& out) const {
  QM_TRY(check_length(what, object_size));
  const std::uint64_t count = g_.blocks_for(object_size);
  std::vector<std::uint32_t> chain;
  chain.reserve(static_cast<std::size_t>(count));
  std::uint32_t block = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    QM_TRY(check_block(what, i, block));
    chain.push_back(block);
    if (i + 1 == count) break;  // the last block's next is not consulted
    std::array<std::uint8_t, BLOCK_NEXT_SIZE> next{};
    QM_TRY(read_at(what, next, block));
    block = load_u32(next.data());
  }
  QM_TRY(check_no_repeat(what, chain));
  out.insert(out.end(), chain.begin(), chain.end());
  return {};
}

}  // namespace quillmarsh::dat::detail
