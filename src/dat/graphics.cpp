/*
 * Decodes and encodes a Frame as an origin vector followed by an orientation quaternion, with each
 * read failure framed by member name.
 */
#include "quillmarsh/dat/graphics.hpp"

namespace quillmarsh::dat {

BinResult<Frame> Frame::read(ByteReader& reader) {
  RecordReader rec(reader, "Frame");
  Frame f;
  QM_TRY_ASSIGN(f.origin, rec.record<Vector3>("origin"));
  QM_TRY_ASSIGN(f.orientation, rec.record<Quaternion>("orientation"));
  return f;
}

void Frame::write(ByteWriter& writer) const {
  origin.write(writer);
  orientation.write(writer);
}

}  // namespace quillmarsh::dat
