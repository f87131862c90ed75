// The content digest decoder over arbitrary bytes. Whatever it accepts must be exactly what the
// encoder makes of the records it decoded (the layout has one encoding per set of records), and every
// record must be found again by its key. Counts that claim more records than the bytes hold must be
// refused before anything is allocated (fuzz/run_all.sh runs with a small -malloc_limit_mb).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "quillmarsh/dat/archive_digest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmarsh::dat;
  const quillmarsh::ByteView bytes(data, size);
  const auto decoded = ContentDigests::decode(bytes);
  if (!decoded) return 0;
  const auto records = decoded->records();
  QM_FUZZ_CHECK(records.size() == decoded->size());
  for (const ContentDigestRecord& record : records) {
    const auto found = decoded->find(record.namespace_, record.file_id);
    QM_FUZZ_CHECK(found && found->hash == record.hash && found->stored_hash == record.stored_hash);
  }
  const quillmarsh::Bytes again = encode_content_digests(records);
  QM_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), bytes.begin()));
  return 0;
}
