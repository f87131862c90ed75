// Texture decoding from arbitrary bytes: the input is a bundle (see bundle_split.hpp) whose first
// piece is the texture or surface texture to decode and whose other pieces are further files, such
// as palettes. A decoded image holds exactly width x height RGBA pixels and is bounded by the input:
// at most 8 bytes out per byte in (a DXT1 block), or the JPEG allowance. Small images also go
// through the PNG writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bundle_split.hpp"
#include "fuzz_check.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/image_codec.hpp"
#include "quillmarsh/tools/texture_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qt = quillmarsh::tools;
  const auto pieces = quillmarsh::fuzz::split_bundle(quillmarsh::ByteView(data, size));
  if (pieces.empty()) return 0;
  qt::BundleSource source;
  const std::string ns(quillmarsh::dat::EOR_PORTAL_NAMESPACE);
  for (const auto& piece : pieces) {
    source.files[{ns, piece.file_id}] = quillmarsh::Bytes(piece.bytes.begin(), piece.bytes.end());
  }
  auto image = qt::texture_image_from_source(source, ns, pieces.front().file_id);
  if (!image) {
    (void)image.error().to_string();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  QM_FUZZ_CHECK(image->pixels.size() == pixels * 4);
  QM_FUZZ_CHECK(image->pixels.size() <= std::max<std::uint64_t>(std::uint64_t{1} << 20, std::uint64_t{size} * 4096));
  if (pixels > 0 && pixels <= 4096) {
    auto png = qt::encode_png(*image);
    QM_FUZZ_CHECK(png.has_value());
  }
  return 0;
}
