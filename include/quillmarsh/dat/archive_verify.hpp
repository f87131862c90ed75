// Sequential index scans and full verification of an opened archive: every invariant of the format
// that QmaReader::open does not check itself, entry by entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillmarsh/dat/archive.hpp"

namespace quillmarsh::dat {

// One violation, tied to the index record it concerns.
struct ArchiveProblem {
  std::uint32_t index_position = 0;
  // The entry's namespace as stored (bytes up to the first zero; control and non-ASCII bytes shown as
  // \xNN) and its file id. Absent when the record itself could not be read.
  std::optional<std::string> namespace_;
  std::uint32_t file_id = 0;
  std::string message;
  // A problem of the file that no index record owns (bytes after the index, or stored bytes of an
  // archive without entries); index_position is then the entry count, and namespace_ absent.
  bool whole_file = false;

  // "index 3 (eor/portal:0x0E000002): <message>", or "archive: <message>" for a whole-file problem.
  std::string to_string() const;
  friend bool operator==(const ArchiveProblem&, const ArchiveProblem&) = default;
};

// reader.for_each_index_record(first, count, visit), kept for existing callers.
DatResult<void> scan_index_records(const QmaReader& reader, std::uint32_t first, std::uint32_t count,
                                   const IndexVisitor& visit);

// What makes one index record's stored bytes unusable, found from the record alone: a stored range
// outside the data area (between the header and the namespace metadata: offset 0, say, would hand out
// the header as content), an uncompressed entry whose comp_size is not its size, or a compressed one
// not smaller than its size. A Corruption error whose reason is the problem verify_archive reports.
// read_entry_data is what then finds a damaged frame. The reader itself accepts such records.
DatResult<void> check_index_record(const QmaReader& reader, const QmaEntry& entry);

// Called after each chunk of index records: records checked so far, and the header's entry count.
using VerifyProgress = std::function<void(std::uint32_t checked, std::uint32_t total)>;

// Checks, for each index record in order:
//   - the record's namespace equals the namespace of the span that covers it;
//   - the whole index is strictly ascending by (namespace bytes, file id): no record sorts before or
//     equals its predecessor (equal is a duplicate);
//   - check_index_record: its stored range lies in the data area, an uncompressed entry stores exactly
//     `size` bytes, a compressed one fewer than `size`;
//   - a compressed entry's frames decompress to exactly `size` bytes (QmaReader::check_entry_data);
//   - flag bits other than bit 0, storage_id and reserved are 0, as the writer leaves them;
// then, once the whole index is read, the layout: the stored bytes lie back to back from the end of
// the header to the namespace metadata, with no gap and no overlap, and nothing follows the index.
// Problems come in that order: records in index order, layout in file order, then the whole file.
// The index is read sequentially in large chunks; only compressed entries' bytes are read, one at a
// time and piece by piece. Memory: 16 bytes per entry for the layout check, plus fixed buffers. An
// unreadable chunk of the index is reported once and ends the scan (and the layout check).
// With a content digest entry (archive_digest.hpp), also, per record other than the digest's own:
//   - the entry's content (stored bytes, or what its frames decompress to) hashes to what the digest
//     recorded for it, and the digest has a record of it;
// and after the scan, every digest record names an entry of the index. A digest entry that does not
// decode is reported on its own index record. The digest is held decoded (24 bytes per entry); each
// entry is read piece by piece, never held.
std::vector<ArchiveProblem> verify_archive(const QmaReader& reader, const VerifyProgress& progress = {});

// verify_archive's problems, and whether content was checked against a content digest: false when
// the archive has no digest entry (its content cannot be checked; callers say so) or it is unusable.
struct ArchiveVerification {
  std::vector<ArchiveProblem> problems;
  bool content_hashes_checked = false;
};
ArchiveVerification verify_archive_contents(const QmaReader& reader, const VerifyProgress& progress = {});

// The display form of a stored 32-byte namespace, as in ArchiveProblem::namespace_.
std::string printable_namespace(const ResourceNamespace::Raw& bytes);

}  // namespace quillmarsh::dat
