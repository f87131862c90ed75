// Objects stored as chains of blocks: each block is a u32 `next` and block_size - 4 payload bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.hpp"
#include "quillmarsh/dat/file.hpp"

namespace quillmarsh::dat::detail {

// What a chain holds, for error texts: a file (by id) or a directory node (by offset).
struct ObjectRef {
  enum class Kind { File, Node } kind = Kind::File;
  std::uint32_t value = 0;
  static ObjectRef file(std::uint32_t file_id) { return {Kind::File, file_id}; }
  static ObjectRef node(std::uint32_t offset) { return {Kind::Node, offset}; }
  std::string describe() const;  // "file 0x0E000002" or "directory node at offset 0x400"
};

class ChainReader {
 public:
  // `mapped`: the whole file when the source is a mapping of it (blocks are then read in place), else empty.
  ChainReader(const FileExtPolyfill& source, ByteView mapped, const std::string& name, Geometry geometry)
      : source_(source), mapped_(mapped), name_(name), g_(geometry) {}

  // The first `read_size` bytes of an object of `object_size` bytes whose chain starts at `offset`.
  // Only the blocks that hold those bytes are visited; the object as a whole must fit the file.
  DatResult<Bytes> read(ObjectRef what, std::uint32_t offset, std::uint64_t object_size, std::uint64_t read_size) const;
  DatResult<Bytes> read(ObjectRef what, std::uint32_t offset, std::uint64_t size) const {
    return read(what, offset, size, size);
  }

  // Appends the offset of every block of the object's chain, reading only the blocks' next words.
  DatResult<void> blocks(ObjectRef what, std::uint32_t offset, std::uint64_t object_size,
                         std::vector<std::uint32_t>& out) const;

  // An error about this container: "<name>: <text>".
  DatError corrupt(std::string_view text) const;
  const Geometry& geometry() const { return g_; }

 private:
  DatResult<void> check_length(ObjectRef what, std::uint64_t object_size) const;
  DatResult<void> check_block(ObjectRef what, std::uint64_t index, std::uint32_t block) const;
  DatResult<void> read_at(ObjectRef what, std::span<std::uint8_t> buf, std::uint32_t block) const;
  // A chain that visits a block twice loops: named by the first repeated offset.
  DatResult<void> check_no_repeat(ObjectRef what, std::vector<std::uint32_t> offsets) const;

  const FileExtPolyfill& source_;
  ByteView mapped_;
  const std::string& name_;
  Geometry g_;
};

}  // namespace quillmarsh::dat::detail
