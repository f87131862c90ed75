// Writes an archive through the installed library, reads it back and checks the bytes; writes a PNG.
#include <cstdio>
#include <filesystem>
#include <string>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/image_codec.hpp"

int main(int argc, char** argv) {
  using namespace quillmarsh;
  // Exit code 2 is for bad usage; 1 is for any failure of the library calls below.
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer <archive path>\n");
    return 2;
  }
  const std::filesystem::path path = argv[1];
  // 4096 bytes, all 0x2A, so the read-back comparison is byte for byte against a known pattern.
  const Bytes asset(4096, 0x2A);

  auto writer = dat::QmaStreamWriter::create(path);
  if (!writer) {
    std::fprintf(stderr, "create: %s\n", writer.error().to_string().c_str());
    return 1;
  }
  if (auto r = writer->add(dat::CORE_NAMESPACE, 0x4D4F544B, 0xFFFFFF01, asset); !r) {
    std::fprintf(stderr, "add: %s\n", r.error().to_string().c_str());
    return 1;
  }
  // finish consumes the writer, so it is moved and not used afterwards; the archive must be
  // finished before it is opened.
  if (auto r = std::move(*writer).finish(); !r) {
    std::fprintf(stderr, "finish: %s\n", r.error().to_string().c_str());
    return 1;
  }

  auto reader = dat::QmaReader::open(path);
  if (!reader) {
    std::fprintf(stderr, "open: %s\n", reader.error().to_string().c_str());
    return 1;
  }
  // The lookup uses only the namespace and the first id passed to add.
  auto data = reader->get_file_in_namespace(dat::CORE_NAMESPACE, 0x4D4F544B);
  // The comparison is only reached when the read succeeded, so *data is never dereferenced on an
  // error.
  if (!data || *data != asset) {
    std::fprintf(stderr, "read back: %s\n", data ? "bytes differ" : data.error().to_string().c_str());
    return 1;
  }
  std::printf("installed quillmarsh: wrote and read back %zu bytes\n", data->size());

  // The tools library brings its image libraries along: a one-pixel PNG starts with the PNG signature.
  auto png = tools::encode_png(tools::RgbaImage{1, 1, Bytes{0x10, 0x20, 0x30, 0xFF}});
  // The size check guards the indexing; bytes 1 to 3 of the PNG signature spell "PNG".
  if (!png || png->size() < 8 || (*png)[1] != 'P' || (*png)[2] != 'N' || (*png)[3] != 'G') {
    std::fprintf(stderr, "encode_png: %s\n", png ? "not a PNG" : png.error().to_string().c_str());
    return 1;
  }
  std::printf("installed quillmarsh: wrote a %zu-byte PNG\n", png->size());
  return 0;
}
