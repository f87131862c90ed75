/*
 * Creates a uniquely named temporary directory and deletes it again, without throwing.
 */
#include "test_support.hpp"

#include <random>
#include <system_error>

namespace quillmarsh::testing {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("quillmarsh-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the name already exists, so the loop retries with new random digits.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quillmarsh::testing
