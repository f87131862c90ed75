/*
 * Reads and writes Vector3, Quaternion and Sphere as little records. Each read opens a
 * RecordReader named after its type, reads the fields in a fixed order and returns at the first
 * field that fails. Vector3 and Quaternion write their fields in the same order their reads
 * consume them.
 */
#include "quillmarsh/common/math.hpp"

namespace quillmarsh {

BinResult<Vector3> Vector3::read(ByteReader& reader) {
  RecordReader rec(reader, "Vector3");
  Vector3 v;
  QM_TRY_ASSIGN(v.x, rec.f32("x"));
  QM_TRY_ASSIGN(v.y, rec.f32("y"));
  QM_TRY_ASSIGN(v.z, rec.f32("z"));
  return v;
}

void Vector3::write(ByteWriter& writer) const {
  writer.write_f32(x);
  writer.write_f32(y);
  writer.write_f32(z);
}

// The order is w first and then x, y, z, both here and in write.
BinResult<Quaternion> Quaternion::read(ByteReader& reader) {
  RecordReader rec(reader, "Quaternion");
  Quaternion q;
  QM_TRY_ASSIGN(q.w, rec.f32("w"));
  QM_TRY_ASSIGN(q.x, rec.f32("x"));
  QM_TRY_ASSIGN(q.y, rec.f32("y"));
  QM_TRY_ASSIGN(q.z, rec.f32("z"));
  return q;
}

void Quaternion::write(ByteWriter& writer) const {
  writer.write_f32(w);
  writer.write_f32(x);
  writer.write_f32(y);
  writer.write_f32(z);
}

BinResult<Sphere> Sphere::read(ByteReader& reader) {
  RecordReader rec(reader, "Sphere");
  Sphere s;
  // The center is read as a nested Vector3 record, followed by one float.
  QM_TRY_ASSIGN(s.center, rec.record<Vector3>("center"));
  QM_TRY_ASSIGN(s.radius, rec.f32("radius"));
  return s;
}

}  // namespace quillmarsh
