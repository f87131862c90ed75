// Storing an entry too large to hold: its bytes are read in pieces, compressed on their way to the
// file, and stored raw instead (read a second time) when compression does not make them shorter.
#pragma once

#include <cstdint>
#include <string_view>

#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::dat::detail {

struct StoredBlob {
  std::uint64_t stored_size = 0;
  bool compressed = false;
};

// Writes the entry's stored bytes with write() at the file's current offset, `pos`, which it advances
// past them (a frame given up half-way is overwritten by the raw bytes). The frame is byte for byte the
// one EntryCompressor at `level` makes of the whole input. A failed compression stores the bytes raw with the
// usual warning; a failed read or write is returned.
// `stored_hash`, when given, ends up hashing exactly the stored bytes.
DatResult<StoredBlob> write_streamed_entry(int fd, std::uint64_t& pos, std::uint64_t size, const EntryReader& read,
                                           bool compress, int level, std::string_view namespace_, std::uint32_t file_id,
                                           ContentHasher* stored_hash = nullptr);

}  // namespace quillmarsh::dat::detail
