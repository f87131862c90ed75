/*
 * Error values and the little-endian cursors that binary parsing is built on. IoError carries a
 * kind, the errno and a message. BinError is a variant of Io, Assert, Custom or Context, and a
 * Context holds the inner error plus the frames added as the error goes up through record parsers
 * via RecordReader::frame. ByteReader walks a view and fails without moving its position.
 * ByteWriter writes into a buffer at its position and grows the buffer as needed. Values are
 * copied in native byte order, which the assert below pins to little-endian.
 */
#include "quillmarsh/common/binary.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "common/internal/fd_io.hpp"

namespace quillmarsh {

// The readers and writers memcpy values in native order, so on a big-endian host every multi-byte
// field would come out reversed; the build refuses such hosts instead.
static_assert(std::endian::native == std::endian::little, "quillmarsh reads little-endian data in place");

IoError IoError::unexpected_eof() { return {IoErrorKind::UnexpectedEof, 0, "failed to fill whole buffer"}; }
IoError IoError::write_zero() { return {IoErrorKind::WriteZero, 0, "failed to write whole buffer"}; }
IoError IoError::from_errno(int err) {
  // EINTR gets its own kind so a caller can tell an interrupted call apart and retry it; every
  // other errno is Os, with the thread-safe system message.
  return {err == EINTR ? IoErrorKind::Interrupted : IoErrorKind::Os, err, internal::errno_message(err)};
}

std::string IoError::debug_string() const {
  // Indexed by the enum's value, so this list must keep the order of IoErrorKind.
  static constexpr const char* kinds[] = {"UnexpectedEof", "WriteZero", "Interrupted", "Os"};
  return fmt::format("IoError {{ kind: {}, os_errno: {}, message: \"{}\" }}", kinds[static_cast<int>(kind)], os_errno,
                     message);
}

BinError BinError::with_context(std::string message, const char* file, int line) && {
  // Framing an error that already has context appends to its frame list instead of wrapping again,
  // so a Context never holds another Context as its inner error.
  if (auto* ctx = std::get_if<Context>(&v_)) {
    ctx->frames.push_back({std::move(message), file, line});
    return std::move(*this);
  }
  // The first frame moves the plain error into a shared pointer, so copying a framed error copies
  // only the frames.
  Context c{std::make_shared<const BinError>(std::move(*this)), {}};
  c.frames.push_back({std::move(message), file, line});
  return BinError(std::move(c));
}

const BinError& BinError::root_cause() const {
  // Because contexts never nest (see with_context), one step down always reaches the root.
  if (const auto* ctx = std::get_if<Context>(&v_)) return *ctx->inner;
  return *this;
}

const IoError* BinError::io_error() const {
  const auto* io = root_cause().get_if<Io>();
  return io != nullptr ? &io->error : nullptr;
}

std::vector<std::string> BinError::context_messages() const {
  std::vector<std::string> out;
  if (const auto* ctx = std::get_if<Context>(&v_)) {
    // Frames come in the order they were added, innermost parser first.
    for (const auto& f : ctx->frames) out.push_back(f.message);
  }
  return out;
}

std::string BinError::to_string() const {
  struct Visitor {
    std::string operator()(const Io& v) const { return v.error.message; }
    std::string operator()(const Assert& v) const {
      return fmt::format("assertion failed at position {}: {}", v.position, v.message);
    }
    std::string operator()(const Custom& v) const { return fmt::format("{} (at position {})", v.message, v.position); }
    std::string operator()(const Context& v) const {
      std::string out = v.inner->to_string();
      // For example, a Custom error framed once prints "bad count (at position 12)", then a new
      // line with "  While parsing field 'count' in ...".
      for (const auto& f : v.frames) out += "\n  " + f.message;
      return out;
    }
  };
  return std::visit(Visitor{}, v_);
}

std::string BinError::debug_string() const {
  struct Visitor {
    std::string operator()(const Io& v) const { return fmt::format("Io({})", v.error.debug_string()); }
    std::string operator()(const Assert& v) const {
      return fmt::format("Assert {{ position: {}, message: \"{}\" }}", v.position, v.message);
    }
    std::string operator()(const Custom& v) const {
      return fmt::format("Custom {{ position: {}, message: \"{}\" }}", v.position, v.message);
    }
    std::string operator()(const Context& v) const {
      std::string out = fmt::format("Context {{ error: {}, frames: [", v.inner->debug_string());
      for (std::size_t i = 0; i < v.frames.size(); ++i) {
        out += fmt::format("{}\"{}\" at {}:{}", i == 0 ? "" : ", ", v.frames[i].message, v.frames[i].file,
                           v.frames[i].line);
      }
      return out + "] }";
    }
  };
  return std::visit(Visitor{}, v_);
}

BinResult<ByteView> ByteReader::read_bytes(std::size_t n) {
  // A short read fails before pos_ moves, so a failed read consumes nothing.
  if (!has(n)) return bin_fail(BinError::eof());
  ByteView out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

namespace {
template <class T>
BinResult<T> read_le(ByteReader& r) {
  auto view = r.read_bytes(sizeof(T));
  if (!view) return bin_fail(std::move(view.error()));
  T v;
  // memcpy rather than a pointer cast, since the view's bytes may not be aligned for T.
  std::memcpy(&v, view->data(), sizeof(T));
  return v;
}
}  // namespace

BinResult<std::uint8_t> ByteReader::read_u8() { return read_le<std::uint8_t>(*this); }
BinResult<std::uint16_t> ByteReader::read_u16() { return read_le<std::uint16_t>(*this); }
BinResult<std::uint32_t> ByteReader::read_u32() { return read_le<std::uint32_t>(*this); }
BinResult<std::int32_t> ByteReader::read_i32() { return read_le<std::int32_t>(*this); }
BinResult<std::uint64_t> ByteReader::read_u64() { return read_le<std::uint64_t>(*this); }
BinResult<float> ByteReader::read_f32() { return read_le<float>(*this); }

void ByteWriter::write_bytes(ByteView bytes) {
  const std::size_t end = pos_ + bytes.size();
  // A write inside the buffer overwrites in place; only a write reaching past the end grows it,
  // and pos_ then ends just after the written bytes.
  if (buf_->size() < end) buf_->resize(end, 0);  // also zero-fills a gap before pos_
  if (!bytes.empty()) std::memcpy(buf_->data() + pos_, bytes.data(), bytes.size());
  pos_ = end;
}

namespace {
template <class T>
void write_le(ByteWriter& w, T v) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &v, sizeof(T));
  w.write_bytes(ByteView(raw, sizeof(T)));
}
}  // namespace

void ByteWriter::write_u16(std::uint16_t v) { write_le(*this, v); }
void ByteWriter::write_u32(std::uint32_t v) { write_le(*this, v); }
void ByteWriter::write_u64(std::uint64_t v) { write_le(*this, v); }
void ByteWriter::write_f32(float v) { write_le(*this, v); }

BinError RecordReader::frame(BinError error, const char* name, const char* file, int line) const {
  // With a field named count and a reader built for Setup, the frame reads "While parsing field
  // 'count' in Setup".
  return std::move(error).with_context(fmt::format("While parsing field '{}' in {}", name, record_), file, line);
}

}  // namespace quillmarsh
