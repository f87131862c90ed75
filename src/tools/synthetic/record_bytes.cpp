/*
 * Lays out frames, surfaces, surface textures and textures as byte sequences through ByteWriter,
 * field by field in write order; each builder returns a new buffer. Counts are written before the
 * lists they size.
 */
#include "quillmarsh/tools/record_bytes.hpp"

namespace quillmarsh::tools::records {

namespace {
// Writes three floats in the order translucency, luminosity, diffuse.
void write_light(ByteWriter& w, const SurfaceLight& light) {
  w.write_f32(light.translucency);
  w.write_f32(light.luminosity);
  w.write_f32(light.diffuse);
}
}  // namespace

// Writes seven floats: the origin as x, y, z, then the quaternion with w first.
void write_frame(ByteWriter& w, const dat::Frame& frame) {
  w.write_f32(frame.origin.x);
  w.write_f32(frame.origin.y);
  w.write_f32(frame.origin.z);
  w.write_f32(frame.orientation.w);
  w.write_f32(frame.orientation.x);
  w.write_f32(frame.orientation.y);
  w.write_f32(frame.orientation.z);
}

Bytes textured_surface(std::uint32_t surface_texture_id, std::uint32_t palette_id, const SurfaceLight& light) {
  Bytes out;
  ByteWriter w(out);
  // The leading word 0x2 marks a textured surface, against 0x1 for a coloured one.
  w.write_u32(0x2);
  w.write_u32(surface_texture_id);
  w.write_u32(palette_id);
  write_light(w, light);
  return out;
}

Bytes coloured_surface(std::uint32_t argb, const SurfaceLight& light) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(0x1);
  w.write_u32(argb);
  write_light(w, light);
  return out;
}

Bytes surface_texture(std::uint32_t id, std::uint32_t unknown_int, std::uint8_t unknown_byte,
                      std::span<const std::uint32_t> textures) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(id);
  w.write_u32(unknown_int);
  w.write_u8(unknown_byte);
  // The texture count precedes the ids, so an empty span writes just a zero count.
  w.write_u32(static_cast<std::uint32_t>(textures.size()));
  for (const auto t : textures) w.write_u32(t);
  return out;
}

Bytes texture(const TextureHead& head, ByteView pixels, std::optional<std::uint32_t> palette_id) {
  Bytes out;
  ByteWriter w(out);
  w.write_u32(head.id);
  w.write_u32(head.unknown);
  w.write_u32(head.width);
  w.write_u32(head.height);
  w.write_u32(head.format);
  // The pixel byte count precedes the pixels; the palette id is appended only when given, so
  // paletted records are four bytes longer.
  w.write_u32(static_cast<std::uint32_t>(pixels.size()));
  w.write_bytes(pixels);
  if (palette_id) w.write_u32(*palette_id);
  return out;
}

}  // namespace quillmarsh::tools::records
