// The DAT container reader over arbitrary bytes: header, directory nodes and chains all come from
// the input. Everything the directory lists is read and looked up again, ids next to each listed id
// are looked up, and the whole container is verified. Every error must name the container. The same
// bytes opened as a memory mapping of a file (blocks read in place) must list the same entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "quillmarsh/dat/container.hpp"

namespace {

using quillmarsh::Bytes;
using quillmarsh::dat::DatContainer;
using quillmarsh::dat::DatError;

constexpr const char* kName = "fuzz.dat";

void named(const DatError& e) { QM_FUZZ_CHECK(e.to_string().find(kName) != std::string::npos); }

void look_up(const DatContainer& container, std::uint32_t file_id) {
  auto found = container.find(file_id);
  if (!found) return named(found.error());
  if (!*found) {
    auto absent = container.read_file(file_id);
    QM_FUZZ_CHECK(!absent && absent.error().get_if<DatError::NotFound>() != nullptr);
    return;
  }
  QM_FUZZ_CHECK((*found)->file_id == file_id && (*found)->flags != 0);
  auto bytes = container.read(**found);
  if (bytes) QM_FUZZ_CHECK(bytes->size() == (*found)->size);
}

// The listing through a mapping of a file holding the input, with every entry's bytes.
void same_when_mapped(const std::uint8_t* data, std::size_t size, const DatContainer& memory,
                      const quillmarsh::dat::DatResult<std::vector<quillmarsh::dat::DatEntry>>& entries) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quillmarsh-fuzz-dat-" + std::to_string(::getpid()) + ".dat");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    QM_FUZZ_CHECK(static_cast<bool>(out));
  }
  auto mapped = DatContainer::open_mapped(path);
  std::filesystem::remove(path);  // the mapping outlives the name
  QM_FUZZ_CHECK(mapped.has_value());
  auto listed = mapped->entries();
  QM_FUZZ_CHECK(listed.has_value() == entries.has_value());
  if (!entries) return;
  QM_FUZZ_CHECK(*listed == *entries);
  for (const auto& e : *entries) {
    auto a = memory.read(e);
    auto b = mapped->read(e);
    QM_FUZZ_CHECK(a.has_value() == b.has_value());
    if (a) QM_FUZZ_CHECK(*a == *b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto container =
      DatContainer::from_source(std::make_unique<quillmarsh::dat::MemoryFile>(Bytes(data, data + size)), kName);
  if (!container) {
    if (container.error().get_if<DatError::Io>() == nullptr) named(container.error());
    return 0;
  }
  QM_FUZZ_CHECK(container->header().file_size <= size);

  auto entries = container->entries();
  if (entries) {
    // Nothing listed may claim more than the file: the list itself is bounded by the input.
    QM_FUZZ_CHECK(entries->size() * 24 <= size);
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const auto& e = (*entries)[i];
      QM_FUZZ_CHECK(e.flags != 0);
      if (i > 0) QM_FUZZ_CHECK(e.file_id > (*entries)[i - 1].file_id);
      auto bytes = container->read(e);
      if (bytes) {
        QM_FUZZ_CHECK(bytes->size() == e.size);
      } else {
        named(bytes.error());
      }
      auto found = container->find(e.file_id);
      QM_FUZZ_CHECK(found && *found && **found == e);  // the descent finds what the walk listed
      look_up(*container, e.file_id + 1);
    }
  } else {
    named(entries.error());
  }
  same_when_mapped(data, size, *container, entries);
  look_up(*container, 0);
  look_up(*container, 0xFFFFFFFFU);
  for (const auto& problem : quillmarsh::dat::verify_dat_container(*container)) QM_FUZZ_CHECK(!problem.empty());
  return 0;
}
