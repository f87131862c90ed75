// A library user outside the tree: packs one file into an archive with tools::pack (zstd-compressed),
// reads it back with QmaReader and prints the version from quillmarsh/version.hpp. Built by
// packaging/check_install.sh against an installed prefix, through pkg-config and through find_package.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmarsh/dat/archive.hpp"
#include "quillmarsh/tools/pack.hpp"
#include "quillmarsh/version.hpp"

static_assert(QUILLMARSH_VERSION_MAJOR >= 0 && QUILLMARSH_VERSION_MINOR >= 0 && QUILLMARSH_VERSION_PATCH >= 0);

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer WORK_DIR\n");
    return 2;
  }
  const std::filesystem::path work = argv[1];
  std::filesystem::create_directories(work / "portal");
  // Compressible content, so the entry is stored compressed and zstd is really linked and used.
  const std::string content(4096, 'q');
  std::ofstream(work / "portal" / "0E000002.bin", std::ios::binary) << content;

  quillmarsh::tools::PackOptions options;
  options.output = work / "one.qma";
  options.inputs = {work / "portal"};
  auto summary = quillmarsh::tools::pack(options);
  if (!summary) {
    std::fprintf(stderr, "pack: %s\n", summary.error().to_string().c_str());
    return 1;
  }
  auto reader = quillmarsh::dat::QmaReader::open(options.output.string());
  if (!reader) {
    std::fprintf(stderr, "open: %s\n", reader.error().to_string().c_str());
    return 1;
  }
  auto bytes = reader->get_file_in_namespace("eor/portal", 0x0E000002);
  if (!bytes) {
    std::fprintf(stderr, "read: %s\n", bytes.error().to_string().c_str());
    return 1;
  }
  if (bytes->size() != content.size() || std::memcmp(bytes->data(), content.data(), content.size()) != 0) {
    std::fprintf(stderr, "read back %zu bytes that differ from the %zu packed\n", bytes->size(), content.size());
    return 1;
  }
  std::printf("quillmarsh %s\n", QUILLMARSH_VERSION_STRING);
  return 0;
}
