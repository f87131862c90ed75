// An archive writer on an open descriptor. Until the archive writer can be created on a descriptor
// itself, this opens the very file behind `fd` through /proc/self/fd, never through its name, so a
// name swapped in the directory cannot redirect the output.
// TODO(merge): replace with dat::QmaStreamWriter::create_on_descriptor(fd, path).
#pragma once

#include <filesystem>

#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::tools::detail {

dat::DatResult<dat::QmaStreamWriter> stream_writer_on_descriptor(int fd, const std::filesystem::path& path);

}  // namespace quillmarsh::tools::detail
