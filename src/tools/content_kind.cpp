#include "quillmarsh/tools/content_kind.hpp"

#include "quillmarsh/dat/resource.hpp"

namespace quillmarsh::tools {

std::uint32_t content_kind_code(std::string_view namespace_, std::uint32_t file_id) {
  if (namespace_ == dat::EOR_CELL_NAMESPACE) {
    switch (file_id & 0xFFFFU) {
      case 0xFFFFU:
        return 255;
      case 0xFFFEU:
        return 254;
      default:
        return 253;
    }
  }
  return file_id >> 24;
}

}  // namespace quillmarsh::tools
