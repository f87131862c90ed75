// Helpers every record codec needs: room for a list read from a declared count, bounded by the bytes
// still unread (a corrupt count cannot size an allocation), and element counts written as u32.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "quillmarsh/common/binary.hpp"

namespace quillmarsh::dat::detail {

// Reserves room in a vector or hash map for min(declared_count, elements the unread bytes can hold).
template <class Container>
void reserve_bounded(Container& container, std::uint64_t declared_count, const ByteReader& reader,
                     std::uint64_t min_encoded_size) {
  const std::uint64_t fits = reader.remaining() / min_encoded_size;
  container.reserve(static_cast<std::size_t>(std::min(declared_count, fits)));
}

// Writes `count` as a u32; a larger count cannot be encoded and fails, naming `what`.
inline BinResult<void> write_count(ByteWriter& w, std::size_t count, const char* what) {
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return bin_fail(
        BinError::Assert{w.position(), fmt::format("{} has {} entries; at most 2^32 - 1 fit", what, count)});
  }
  w.write_u32(static_cast<std::uint32_t>(count));
  return {};
}

}  // namespace quillmarsh::dat::detail
