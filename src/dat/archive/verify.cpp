// Verification beyond open: index order and uniqueness, span membership, stored ranges, sizes, the
// fields the writer always leaves zero, compressed frames, and the layout of the stored bytes (back to
// back from the header to the namespace metadata, the index ending the file). The index is streamed in
// chunks so that an archive of millions of entries costs a few hundred large reads, not one read per
// record; compressed entries are decompressed piece by piece without being held.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/internal/text.hpp"
#include "quillmarsh/dat/archive_digest.hpp"
#include "quillmarsh/dat/archive_verify.hpp"

namespace quillmarsh::dat {

namespace {

// Progress is reported, and an unreadable stretch of the index reported once, per scan chunk.
constexpr std::uint32_t CHUNK_ENTRIES = QMA_INDEX_SCAN_RECORDS;

std::string byte_count(std::uint64_t n) { return fmt::format("{} byte{}", n, n == 1 ? "" : "s"); }

// The stored range must lie in the data area, between the header and the namespace metadata.
std::optional<std::string> range_problem(const QmaEntry& entry, std::uint64_t data_end) {
  const bool overflow = entry.offset > std::numeric_limits<std::uint64_t>::max() - entry.comp_size;
  if (entry.offset < QMA_HEADER_SIZE || overflow || entry.offset + entry.comp_size > data_end) {
    return fmt::format("stored range out of bounds: offset {} + comp_size {} is not within the data area {}..{}",
                       entry.offset, entry.comp_size, QMA_HEADER_SIZE, data_end);
  }
  return std::nullopt;
}

std::optional<std::string> sizes_problem(const QmaEntry& entry) {
  if (!entry.compressed() && entry.comp_size != entry.size) {
    return fmt::format("uncompressed entry has comp_size {} but size {}", entry.comp_size, entry.size);
  }
  if (entry.compressed() && entry.comp_size >= entry.size) {
    return fmt::format("compressed entry is not smaller than its data: comp_size {}, size {}", entry.comp_size,
                       entry.size);
  }
  return std::nullopt;
}

class Verifier {
 public:
  explicit Verifier(const QmaReader& reader)
      : reader_(reader),
        spans_(reader.namespaces()),
        data_end_(reader.header().index_offset - reader.header().metadata_size) {
    auto loaded = ContentDigests::load(reader);
    if (!loaded) {
      digest_error_ = loaded.error().to_string();
    } else if (*loaded) {
      digests_ = std::move(*loaded);
    }
  }

  bool content_hashes_checked() const { return digests_.has_value(); }

  void check(std::uint32_t position, const QmaEntry& entry) {
    check_span(position, entry);
    check_order(position, entry);
    if (auto problem = range_problem(entry, data_end_)) {
      report(position, &entry, std::move(*problem));
    } else {
      if (entry.comp_size != 0) blobs_.push_back(Blob{entry.offset, entry.comp_size, position});
      if (auto sizes = sizes_problem(entry)) {
        report(position, &entry, std::move(*sizes));
      } else if (digests_ && !is_content_digest_key(entry.namespace_, entry.file_id)) {
        check_content(position, entry);
      } else if (entry.compressed()) {
        check_frame(position, entry);
      }
    }
    if (digest_error_ && is_content_digest_key(entry.namespace_, entry.file_id)) {
      report(position, &entry, *std::exchange(digest_error_, std::nullopt));
    }
    check_fields(position, entry);
    previous_ = entry;
  }

  // The stored bytes lie back to back from the end of the header to the namespace metadata, and the
  // index ends the file. Each gap or overlap is reported on the entry whose bytes follow it (or, for
  // bytes left at the end of the data area, on the entry whose bytes precede them). `complete` is
  // false when the index scan stopped early: then only what follows the index is checked.
  void check_layout(bool complete) {
    if (complete) {
      std::sort(blobs_.begin(), blobs_.end(), [](const Blob& a, const Blob& b) {
        return std::tie(a.offset, a.size, a.position) < std::tie(b.offset, b.size, b.position);
      });
      std::uint64_t end = QMA_HEADER_SIZE;  // where the bytes so far end
      std::optional<Blob> furthest;         // the blob that reaches `end`
      for (const Blob& blob : blobs_) {
        if (blob.offset > end) {
          report_at(blob.position, fmt::format("no entry owns the {} at offset {}, before its stored bytes (offset {})",
                                               byte_count(blob.offset - end), end, blob.offset));
        } else if (blob.offset < end) {
          report_at(blob.position,
                    fmt::format("stored bytes at offset {} + comp_size {} overlap those of index {} (offset {} + "
                                "comp_size {})",
                                blob.offset, blob.size, furthest->position, furthest->offset, furthest->size));
        }
        if (blob.end() > end || !furthest) {
          end = std::max(end, blob.end());
          furthest = blob;
        }
      }
      if (end < data_end_) {
        const std::string unused = fmt::format("no entry owns the {} at offset {}, ", byte_count(data_end_ - end), end);
        const std::string metadata = fmt::format("the namespace metadata (offset {})", data_end_);
        if (furthest) {
          report_at(furthest->position, unused + "after its stored bytes and before " + metadata);
        } else {
          report_file(unused + "between the header and " + metadata);
        }
      }
    }
    const std::uint64_t index_end =
        reader_.header().index_offset + std::uint64_t{QMA_ENTRY_SIZE} * reader_.header().entry_count;
    if (reader_.file_len() > index_end) {
      report_file(fmt::format("the index does not end the file: {} more from offset {}",
                              byte_count(reader_.file_len() - index_end), index_end));
    }
  }

  void report(std::uint32_t position, const QmaEntry* entry, std::string message) {
    ArchiveProblem problem;
    problem.index_position = position;
    if (entry != nullptr) {
      problem.namespace_ = printable_namespace(entry->namespace_.bytes());
      problem.file_id = entry->file_id;
    }
    problem.message = std::move(message);
    problems_.push_back(std::move(problem));
  }

  std::vector<ArchiveProblem> take() { return std::move(problems_); }

 private:
  // A non-empty stored range that lies in the data area.
  struct Blob {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t position;
    std::uint64_t end() const { return offset + size; }
  };

  // A problem of the record at `position`, read again to name it (layout problems are rare; the
  // scan keeps only offsets and sizes).
  void report_at(std::uint32_t position, std::string message) {
    auto entry = reader_.entry_at(position);
    report(position, entry ? &*entry : nullptr, std::move(message));
  }

  void report_file(std::string message) {
    report(reader_.header().entry_count, nullptr, std::move(message));
    problems_.back().whole_file = true;
  }

  void check_span(std::uint32_t position, const QmaEntry& entry) {
    // Open guaranteed the spans are contiguous from 0 and cover the index, so they advance in step.
    while (span_ < spans_.size() && position >= spans_[span_].start_index + spans_[span_].entry_count) ++span_;
    if (span_ == spans_.size()) return;
    const QmaNamespaceIndexEntry& span = spans_[span_];
    if (entry.namespace_ != span.namespace_) {
      report(position, &entry,
             fmt::format("namespace differs from that of its span '{}' (index {}..{})",
                         printable_namespace(span.namespace_.bytes()), span.start_index,
                         span.start_index + span.entry_count - 1));
    }
  }

  void check_order(std::uint32_t position, const QmaEntry& entry) {
    if (!previous_) return;
    const auto prev_key = std::tie(previous_->namespace_, previous_->file_id);
    const auto key = std::tie(entry.namespace_, entry.file_id);
    if (key == prev_key) {
      report(position, &entry, fmt::format("duplicate of index {}", position - 1));
    } else if (key < prev_key) {
      report(position, &entry,
             fmt::format("index out of order: sorts before index {} ({}:0x{:08X})", position - 1,
                         printable_namespace(previous_->namespace_.bytes()), previous_->file_id));
    }
  }

  // Fields every writer leaves at zero: flag bits other than the compressed bit, storage_id, reserved.
  void check_fields(std::uint32_t position, const QmaEntry& entry) {
    if ((entry.flags & ~FLAG_COMPRESSED) != 0) {
      report(
          position, &entry,
          fmt::format("flags 0x{:02X} set bits other than bit 0 (compressed), which the writer leaves 0", entry.flags));
    }
    if (entry.storage_id != 0) {
      report(position, &entry, fmt::format("storage_id is {}, where the writer writes 0", entry.storage_id));
    }
    if (entry.reserved != 0) {
      report(position, &entry, fmt::format("reserved is 0x{:04X}, where the writer writes 0", entry.reserved));
    }
  }

  // Hashes the entry's content as check_frame decompresses it (and reads stored bytes as well).
  void check_content(std::uint32_t position, const QmaEntry& entry) {
    const auto recorded = digests_->find(entry.namespace_, entry.file_id);
    if (!recorded) {
      report(position, &entry, "the content digest has no hash of this entry");
      if (entry.compressed()) check_frame(position, entry);
      return;
    }
    ++hashes_matched_;
    auto hashed = reader_.hash_entry_data(entry);
    if (!hashed) {
      report(position, &entry, hashed.error().to_string());
    } else if (hashed->content != recorded->hash) {
      report(position, &entry,
             fmt::format("content differs from the content digest: hash 0x{:016X}, recorded 0x{:016X}", hashed->content,
                         recorded->hash));
    } else if (hashed->stored != recorded->stored_hash) {
      report(position, &entry,
             fmt::format("stored bytes differ from the content digest: hash 0x{:016X}, recorded 0x{:016X}",
                         hashed->stored, recorded->stored_hash));
    }
  }

 public:
  // Digest records that no index record matched: reported as whole-file problems (each is looked up
  // once; only when some record went unmatched). `complete` as for check_layout. A digest entry the
  // scan never met (an index that lost it) is reported here too.
  void check_digest_coverage(bool complete) {
    if (digest_error_) report_file(*std::exchange(digest_error_, std::nullopt));
    if (!complete || !digests_ || hashes_matched_ == digests_->size()) return;
    for (const ContentDigestRecord& record : digests_->records()) {
      auto found = reader_.find_entry_in_namespace(record.namespace_.label(), record.file_id);
      if (!found) {
        report_file(fmt::format("the content digest has a hash of {}:0x{:08X}, which the index does not list",
                                printable_namespace(record.namespace_.bytes()), record.file_id));
      }
    }
  }

 private:
  void check_frame(std::uint32_t position, const QmaEntry& entry) {
    auto checked = reader_.check_entry_data(entry);
    if (!checked) report(position, &entry, checked.error().to_string());
  }

  const QmaReader& reader_;
  std::span<const QmaNamespaceIndexEntry> spans_;
  std::uint64_t data_end_;
  std::size_t span_ = 0;
  std::optional<QmaEntry> previous_;
  std::vector<Blob> blobs_;  // 16 bytes a record; the index itself is 60
  std::vector<ArchiveProblem> problems_;
  std::optional<ContentDigests> digests_;
  std::optional<std::string> digest_error_;  // the digest entry exists but cannot be used
  std::size_t hashes_matched_ = 0;
};

}  // namespace

std::string printable_namespace(const ResourceNamespace::Raw& bytes) {
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  return internal::printable_text(std::string_view(text, std::find(text, text + bytes.size(), '\0') - text));
}

std::string ArchiveProblem::to_string() const {
  if (whole_file) return "archive: " + message;
  if (!namespace_) return fmt::format("index {}: {}", index_position, message);
  return fmt::format("index {} ({}:0x{:08X}): {}", index_position, *namespace_, file_id, message);
}

DatResult<void> check_index_record(const QmaReader& reader, const QmaEntry& entry) {
  const std::uint64_t data_end = reader.header().index_offset - reader.header().metadata_size;
  if (auto problem = range_problem(entry, data_end)) return dat_fail(DatError::Corruption{std::move(*problem)});
  if (auto problem = sizes_problem(entry)) return dat_fail(DatError::Corruption{std::move(*problem)});
  return {};
}

DatResult<void> scan_index_records(const QmaReader& reader, std::uint32_t first, std::uint32_t count,
                                   const IndexVisitor& visit) {
  return reader.for_each_index_record(first, count, visit);
}

std::vector<ArchiveProblem> verify_archive(const QmaReader& reader, const VerifyProgress& progress) {
  return verify_archive_contents(reader, progress).problems;
}

ArchiveVerification verify_archive_contents(const QmaReader& reader, const VerifyProgress& progress) {
  Verifier verifier(reader);
  const std::uint32_t total = reader.header().entry_count;
  bool complete = true;
  for (std::uint32_t first = 0; first < total;) {
    const std::uint32_t count = std::min(CHUNK_ENTRIES, total - first);
    auto scanned = reader.for_each_index_record(first, count, [&](std::uint32_t position, const QmaEntry& entry) {
      verifier.check(position, entry);
      return true;
    });
    if (!scanned) {
      verifier.report(first, nullptr, fmt::format("index records unreadable: {}", scanned.error().to_string()));
      complete = false;
      break;
    }
    first += count;
    if (progress) progress(first, total);
  }
  verifier.check_layout(complete);
  verifier.check_digest_coverage(complete);
  ArchiveVerification result;
  result.content_hashes_checked = verifier.content_hashes_checked();
  result.problems = verifier.take();
  return result;
}

}  // namespace quillmarsh::dat
