// The JPEG library reports errors by a long jump out of its calls. Each function below that arms the
// jump holds only plain C state in its own frame, so the jump skips no destructor.
#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "quillmarsh/tools/image_codec.hpp"

namespace quillmarsh::tools {
namespace {

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are dropped, except a stream that ends early: the library would fill the missing rows
// with grey and call it a success.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

JpegErrors* init_errors(JpegErrors* errors) {
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = on_error;
  errors->mgr.emit_message = on_message;
  errors->message[0] = '\0';
  return errors;
}

struct Decoder {
  jpeg_decompress_struct info;
  JpegErrors errors;
};

bool read_header(Decoder& d, const std::uint8_t* data, std::size_t size) {
  d.info.err = &init_errors(&d.errors)->mgr;
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.info);
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  d.info.out_color_space = JCS_EXT_RGBA;
  return true;
}

bool read_pixels(Decoder& d, std::uint8_t* rgba) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_start_decompress(&d.info);
  const std::size_t stride = std::size_t{d.info.output_width} * 4;
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW row = rgba + d.info.output_scanline * stride;
    jpeg_read_scanlines(&d.info, &row, 1);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

struct Encoder {
  jpeg_compress_struct info;
  JpegErrors errors;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
};

bool write_jpeg(Encoder& e, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, int quality) {
  e.info.err = &init_errors(&e.errors)->mgr;
  if (setjmp(e.errors.jump)) return false;
  jpeg_create_compress(&e.info);
  jpeg_mem_dest(&e.info, &e.out, &e.out_size);
  e.info.image_width = width;
  e.info.image_height = height;
  e.info.input_components = 4;
  e.info.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgba) + std::size_t{e.info.next_scanline} * width * 4;
    jpeg_write_scanlines(&e.info, &row, 1);
  }
  jpeg_finish_compress(&e.info);
  return true;
}

// The most RGBA bytes a JPEG stream of `size` bytes may decode to. Every 8 x 8 block costs at least
// a bit or two of entropy-coded data, so a real stream stays far below this; a stream that claims
// more is trying to make the decoder allocate.
constexpr std::uint64_t MAX_OUTPUT_PER_INPUT_BYTE = 4096;
constexpr std::uint64_t MIN_OUTPUT_ALLOWANCE = std::uint64_t{1} << 20;

}  // namespace

tl::expected<RgbaImage, std::string> decode_jpeg(ByteView jpeg, std::uint32_t expected_width,
                                                 std::uint32_t expected_height) {
  Decoder d{};
  if (!read_header(d, jpeg.data(), jpeg.size())) {
    std::string text = d.errors.message;
    jpeg_destroy_decompress(&d.info);
    return tl::unexpected(text);
  }
  const std::uint32_t width = d.info.image_width, height = d.info.image_height;
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  std::string problem;
  if (width != expected_width || height != expected_height) {
    problem = fmt::format("the stream holds {} x {} pixels, the texture says {} x {}", width, height, expected_width,
                          expected_height);
  } else if (bytes > std::max(MIN_OUTPUT_ALLOWANCE, jpeg.size() * MAX_OUTPUT_PER_INPUT_BYTE)) {
    problem = fmt::format("{} x {} pixels from only {} bytes", width, height, jpeg.size());
  }
  if (!problem.empty()) {
    jpeg_destroy_decompress(&d.info);
    return tl::unexpected(problem);
  }
  RgbaImage image{width, height, Bytes(static_cast<std::size_t>(bytes))};
  const bool ok = read_pixels(d, image.pixels.data());
  std::string text = d.errors.message;
  jpeg_destroy_decompress(&d.info);
  if (!ok) return tl::unexpected(text);
  return image;
}

ToolResult<Bytes> encode_jpeg(const RgbaImage& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return tool_fail(ToolError::Validation{"a JPEG image needs 1 to 65500 pixels a side and width x height RGBA"});
  }
  Encoder e{};
  const bool ok = write_jpeg(e, image.pixels.data(), image.width, image.height, quality);
  std::string text = e.errors.message;
  Bytes out;
  if (ok) out.assign(e.out, e.out + e.out_size);
  jpeg_destroy_compress(&e.info);
  std::free(e.out);
  if (!ok) return tool_fail(ToolError::Validation{"JPEG encoding failed: " + text});
  return out;
}

}  // namespace quillmarsh::tools
