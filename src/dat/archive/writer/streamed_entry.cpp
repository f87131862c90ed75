// The whole input's address range is reserved up front but filled a piece at a time, and the pieces
// the compressor's window has left behind are given back at once. zstd's stable-input mode, which
// compresses straight out of that range, then makes the same frame as one call over the whole input
// (its buffered streaming mode does not), while only the window and a piece or two are resident.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_c_stableInBuffer, ZSTD_getCParams
#include "dat/archive/writer/streamed_entry.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "common/internal/fd_io.hpp"
#include "dat/archive/writer/entry_compressor.hpp"
#include "quillmarsh/dat/archive_digest.hpp"

namespace quillmarsh::dat::detail {

namespace {

constexpr std::size_t PIECE = std::size_t{1} << 20;  // bytes read, and frame bytes collected per write

struct CCtxFree {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

// An anonymous mapping of the input's length; its pages cost memory only between being filled and
// being given back.
class InputRange {
 public:
  static std::optional<InputRange> reserve(std::uint64_t size) {
    if (size == 0 || size > SIZE_MAX) return std::nullopt;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return std::nullopt;
    return InputRange(static_cast<std::uint8_t*>(base), size);
  }
  InputRange(InputRange&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), size_(other.size_), released_(other.released_) {}
  InputRange& operator=(InputRange&&) = delete;
  ~InputRange() {
    if (base_ != nullptr) ::munmap(base_, size_);
  }

  std::uint8_t* data() const { return base_; }
  // Gives back the whole pages below `end`; they read as zeros afterwards.
  void release_below(std::uint64_t end) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    end -= end % page;
    if (end <= released_) return;
    ::madvise(base_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  InputRange(std::uint8_t* base, std::uint64_t size) : base_(base), size_(size) {}
  std::uint8_t* base_;
  std::uint64_t size_;
  std::uint64_t released_ = 0;
};

DatResult<void> write_piece(int fd, ByteView bytes, std::uint64_t& pos, ContentHasher* hash) {
  if (hash != nullptr) hash->update(bytes);
  if (auto written = internal::write_all(fd, bytes, pos); !written) return dat_fail(std::move(written.error()));
  return {};
}

// Copies the input as it is, from the start.
DatResult<StoredBlob> write_raw(int fd, std::uint64_t& pos, std::uint64_t size, const EntryReader& read,
                                ContentHasher* hash) {
  Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, PIECE)));
  for (std::uint64_t done = 0; done < size;) {
    const std::span<std::uint8_t> part(piece.data(),
                                       static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - done)));
    QM_TRY(read(done, part));
    QM_TRY(write_piece(fd, part, pos, hash));
    done += part.size();
  }
  return StoredBlob{size, false};
}

enum class Outcome { Compressed, NotShorter, Failed };

// Compresses the input into the file at `pos`; stops writing as soon as the frame cannot come out
// shorter than the input. `produced` is what reached the file.
DatResult<Outcome> write_frame(int fd, std::uint64_t& pos, std::uint64_t size, const EntryReader& read, int level,
                               InputRange& input, std::string& failure, ContentHasher* hash) {
  const std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  auto failed = [&failure](std::string text) {
    failure = std::move(text);
    return Outcome::Failed;
  };
  if (!cctx) return failed("failed to allocate a compression context");
  for (const auto& [param, value] : {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_stableInBuffer, 1}}) {
    const std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), param, value);
    if (ZSTD_isError(rc)) return failed(ZSTD_getErrorName(rc));
  }
  if (const std::size_t rc = ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size); ZSTD_isError(rc)) {
    return failed(ZSTD_getErrorName(rc));
  }
  // What the match finder may still look back at: its window, with room to spare for the block being
  // gathered.
  const unsigned window_log = ZSTD_getCParams(level, size, 0).windowLog;
  const std::uint64_t keep = std::max<std::uint64_t>(std::uint64_t{2} << window_log, 8 * PIECE) + PIECE;

  Bytes out(PIECE);
  std::size_t out_len = 0;
  std::uint64_t produced = 0;
  ZSTD_inBuffer in{input.data(), 0, 0};
  for (;;) {
    if (in.size < size) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size - in.size));
      QM_TRY(read(in.size, std::span<std::uint8_t>(input.data() + in.size, n)));
      in.size += n;
    }
    const bool last = in.size == size;
    for (;;) {
      ZSTD_outBuffer output{out.data() + out_len, out.size() - out_len, 0};
      const std::size_t rc = ZSTD_compressStream2(cctx.get(), &output, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(rc)) return failed(ZSTD_getErrorName(rc));
      out_len += output.pos;
      if (produced + out_len >= size) return Outcome::NotShorter;
      const bool out_full = out_len == out.size();
      if (out_full) {
        QM_TRY(write_piece(fd, ByteView(out.data(), out_len), pos, hash));
        produced += out_len;
        out_len = 0;
      }
      // With room left over, zstd has taken all the input it can use until more arrives.
      if (last ? rc == 0 : !out_full) break;
    }
    if (last) break;
    if (in.pos > keep) input.release_below(in.pos - keep);
  }
  QM_TRY(write_piece(fd, ByteView(out.data(), out_len), pos, hash));
  return Outcome::Compressed;
}

}  // namespace

DatResult<StoredBlob> write_streamed_entry(int fd, std::uint64_t& pos, std::uint64_t size, const EntryReader& read,
                                           bool compress, int level, std::string_view namespace_, std::uint32_t file_id,
                                           ContentHasher* stored_hash) {
  if (!compress || size == 0) return write_raw(fd, pos, size, read, stored_hash);
  const std::uint64_t start = pos;
  std::string failure;
  Outcome outcome = Outcome::Failed;
  {
    auto input = InputRange::reserve(size);
    if (!input) {
      failure = "cannot reserve address space for the input";
    } else {
      QM_TRY_ASSIGN(outcome, write_frame(fd, pos, size, read, level, *input, failure, stored_hash));
    }
  }
  if (outcome == Outcome::Compressed) return StoredBlob{pos - start, true};
  if (outcome == Outcome::Failed) warn_compression_failed(namespace_, file_id, failure);
  // The raw bytes are at least as long as what was written of the frame, and overwrite all of it.
  if (pos != start) {
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return dat_fail(IoError::from_errno(errno));
    pos = start;
  }
  if (stored_hash != nullptr) stored_hash->reset();
  return write_raw(fd, pos, size, read, stored_hash);
}

}  // namespace quillmarsh::dat::detail
