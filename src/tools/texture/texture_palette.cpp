#include <fmt/format.h>

#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::tools {

dat::DatResult<TexturePalette> TexturePalette::unpack(ByteView bytes) {
  ByteReader reader(bytes);
  TexturePalette palette;
  QM_TRY_ASSIGN(palette.id, reader.read_u32());
  QM_TRY_ASSIGN(const std::uint32_t count, reader.read_u32());
  // The count is checked against the bytes present before anything is sized by it.
  if (reader.remaining() / 4 < count) {
    return dat::dat_fail(
        BinError(BinError::Assert{reader.position(), fmt::format("palette count {} needs {} bytes, {} remain", count,
                                                                 std::uint64_t{count} * 4, reader.remaining())}));
  }
  palette.colors.resize(count);
  for (auto& color : palette.colors) color = *reader.read_u32();
  return palette;
}

}  // namespace quillmarsh::tools
