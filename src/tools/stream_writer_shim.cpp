/*
 * Creates a QMA stream writer through /proc/self/fd for descriptor fd, ignoring the path.
 */
#include "tools/stream_writer_shim.hpp"

#include <fmt/format.h>

namespace quillmarsh::tools::detail {

dat::DatResult<dat::QmaStreamWriter> stream_writer_on_descriptor(int fd, const std::filesystem::path& /*path*/) {
  return dat::QmaStreamWriter::create(fmt::format("/proc/self/fd/{}", fd));
}

}  // namespace quillmarsh::tools::detail
