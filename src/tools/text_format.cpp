#include "quillmarsh/tools/text_format.hpp"

#include <fmt/format.h>

#include <iterator>

namespace quillmarsh::tools {

std::string human_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string hex_id(std::uint32_t id) { return fmt::format("0x{:08X}", id); }

}  // namespace quillmarsh::tools
