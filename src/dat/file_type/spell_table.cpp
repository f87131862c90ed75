/*
 * Decodes and encodes a spell table. The table is a u32 id, a u16-counted map of spells keyed by
 * u32 id, and a u16-counted map of spell sets, where each set is a u16-counted map of lists of u32
 * spell ids. Each count is followed by a bucket word and is checked against the bytes left before
 * anything is reserved. Texts are nibble-swapped Windows-1252 padded to 4 bytes, repeated keys
 * fail, and unpack refuses any bytes after the last set. FieldReader wraps each failure in a frame
 * naming the field, record and byte offset, and pack writes each map in sorted key order, with
 * write_count, write_text and write_spell mirroring the readers field for field.
 */
#include "quillmarsh/dat/file_type/spell_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "cp1252.hpp"
#include "quillmarsh/common/sorted_keys.hpp"

namespace quillmarsh::dat {
namespace {

// The fewest bytes an entry can take, used to refuse a count that the rest of the file cannot hold
// before anything is allocated for it. A spell: its id, two empty texts (a 2-byte length each, the
// padding not counted) and 120 bytes of fixed fields.
constexpr std::size_t MIN_SPELL_SIZE = 4 + 2 + 2 + 120;
constexpr std::size_t MIN_SET_SIZE = 4 + 4;   // set id, list count and bucket count
constexpr std::size_t MIN_LIST_SIZE = 4 + 4;  // key and spell id count
// The largest count or text length a u16 field can store, 65535.
constexpr std::size_t MAX_U16 = std::numeric_limits<std::uint16_t>::max();

// The id shown in decimal and as eight hex digits, for example spell 10 (0x0000000A).
std::string spell_label(std::uint32_t id) { return fmt::format("spell {} (0x{:08X})", id, id); }

// Wraps a position and a message as a custom error; the position widens to the 64-bit field.
BinError custom(std::size_t position, std::string message) {
  return BinError::Custom{static_cast<std::uint64_t>(position), std::move(message)};
}

// Reads the named fields of one record. A failing field adds the frame
// "While parsing field '<field>' in <Record> at byte offset <where the field starts>".
class FieldReader {
 public:
  // Holds references only: the reader and the record name must outlive the FieldReader.
  FieldReader(ByteReader& reader, const char* record) : r_(reader), record_(record) {}

  // Runs any reader callable and returns its result type unchanged. The default arguments take the
  // file and line of the call site, so a frame points at the field being parsed, not at this
  // class.
  template <class F>
  auto field(const char* name, F&& read, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      -> decltype(read(std::declval<ByteReader&>())) {
    const std::size_t at = r_.position();
    auto result = read(r_);
    if (!result) {
      return bin_fail(
          std::move(result.error())
              .with_context(fmt::format("While parsing field '{}' in {} at byte offset {}", name, record_, at), file,
                            line));
    }
    return result;
  }
  // Each helper passes its own caller's file and line on to field, so the frame does not show
  // lines inside FieldReader.
  BinResult<std::uint32_t> u32(const char* name, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return field(
        name, [](ByteReader& r) { return r.read_u32(); }, file, line);
  }
  BinResult<float> f32(const char* name, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return field(
        name, [](ByteReader& r) { return r.read_f32(); }, file, line);
  }
  BinResult<double> f64(const char* name, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return field(
        name,
        [](ByteReader& r) -> BinResult<double> {
          // A double is stored as its 8 raw bytes; bit_cast keeps every bit pattern, NaN payloads
          // included.
          QM_TRY_ASSIGN(const std::uint64_t bits, r.read_u64());
          return std::bit_cast<double>(bits);
        },
        file, line);
  }

 private:
  ByteReader& r_;
  const char* record_;
};

// A u16 entry count and its u16 bucket count (a sizing hint, not checked). A count whose entries
// cannot fit in the bytes left fails here, before anything is read or allocated for them.
BinResult<std::uint16_t> read_count(ByteReader& r, std::size_t min_entry_size) {
  const std::size_t at = r.position();
  QM_TRY_ASSIGN(const std::uint16_t count, r.read_u16());
  // The bucket word is read and dropped; write_count always writes the entry count there.
  QM_TRY(r.read_u16());
  // The product is formed in size_t, so a count of at most 65535 times these small sizes cannot
  // wrap. For example, 3 spells need 3 * 128 = 384 bytes; with 300 left, the read fails at the
  // count's offset.
  if (static_cast<std::size_t>(count) * min_entry_size > r.remaining()) {
    return bin_fail(custom(at, fmt::format("{} entries need at least {} bytes, but only {} remain", count,
                                           static_cast<std::size_t>(count) * min_entry_size, r.remaining())));
  }
  return count;
}

// A text: u16 length, the bytes with their nibbles swapped, zero padding to a multiple of 4 from the
// start of the file. Windows-1252 becomes UTF-8.
BinResult<std::string> read_text(ByteReader& r) {
  QM_TRY_ASSIGN(const std::uint16_t length, r.read_u16());
  // Checked first, so a text that is too long fails with its length and the bytes left rather than
  // with a plain read error.
  if (!r.has(length)) {
    return bin_fail(custom(r.position(), fmt::format("a text of {} bytes runs past the end of the file ({} remain)",
                                                     length, r.remaining())));
  }
  const std::size_t start = r.position();
  QM_TRY_ASSIGN(const ByteView stored, r.read_bytes(length));
  std::string text;
  text.reserve(length);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Swapping nibbles undoes the stored form: a stored 0x12 is the byte 0x21.
    const auto byte = static_cast<std::uint8_t>((stored[i] << 4) | (stored[i] >> 4));
    // Bytes are converted one at a time, and the first byte that append_utf8 refuses fails at its
    // own file offset.
    if (!cp1252::append_utf8(byte, text)) {
      return bin_fail(
          custom(start + i,
                 fmt::format("byte 0x{:02X} (stored as 0x{:02X}) is not a Windows-1252 character", byte, stored[i])));
    }
  }
  // Padding depends on the absolute position, not the text length. A text starting at offset 8
  // with 5 bytes ends at 15 and takes 1 zero byte; one ending on a multiple of 4 takes none. Every
  // padding byte must be zero.
  const std::size_t padding = (4 - r.position() % 4) % 4;
  const std::size_t pad_start = r.position();
  QM_TRY_ASSIGN(const ByteView pad, r.read_bytes(padding));
  for (std::size_t i = 0; i < pad.size(); ++i) {
    if (pad[i] != 0) {
      return bin_fail(custom(pad_start + i, fmt::format("text padding byte is 0x{:02X}, not zero", pad[i])));
    }
  }
  return text;
}

BinResult<SpellMetaBody> read_meta_body(ByteReader& r, std::uint32_t meta_spell_type) {
  // Case 1 reads an enchantment body of 16 bytes, case 2 a portal summon body of 8, and any other
  // index reads no bytes; write_spell writes the same bodies.
  switch (meta_body_index(meta_spell_type)) {
    case 1: {
      FieldReader f(r, "SpellEnchantment");
      SpellEnchantment body;
      QM_TRY_ASSIGN(body.duration, f.f64("duration"));
      QM_TRY_ASSIGN(body.degrade_modifier, f.f32("degrade_modifier"));
      QM_TRY_ASSIGN(body.degrade_limit, f.f32("degrade_limit"));
      return body;
    }
    case 2: {
      FieldReader f(r, "SpellPortalSummon");
      SpellPortalSummon body;
      QM_TRY_ASSIGN(body.portal_lifetime, f.f64("portal_lifetime"));
      return body;
    }
    default:
      return std::monostate{};
  }
}

BinResult<SpellBase> read_spell(ByteReader& r) {
  FieldReader f(r, "SpellBase");
  SpellBase s;
  // The field order below is the file's order and must match write_spell exactly.
  QM_TRY_ASSIGN(s.name, f.field("name", read_text));
  QM_TRY_ASSIGN(s.description, f.field("description", read_text));
  QM_TRY_ASSIGN(s.school, f.u32("school"));
  QM_TRY_ASSIGN(s.icon, f.u32("icon"));
  QM_TRY_ASSIGN(s.category, f.u32("category"));
  QM_TRY_ASSIGN(s.bitfield, f.u32("bitfield"));
  QM_TRY_ASSIGN(s.base_mana, f.u32("base_mana"));
  QM_TRY_ASSIGN(s.base_range_constant, f.f32("base_range_constant"));
  QM_TRY_ASSIGN(s.base_range_mod, f.f32("base_range_mod"));
  QM_TRY_ASSIGN(s.power, f.u32("power"));
  QM_TRY_ASSIGN(s.spell_economy_mod, f.f32("spell_economy_mod"));
  QM_TRY_ASSIGN(s.formula_version, f.u32("formula_version"));
  QM_TRY_ASSIGN(s.component_loss, f.f32("component_loss"));
  QM_TRY_ASSIGN(s.meta_spell_type, f.u32("meta_spell_type"));
  QM_TRY_ASSIGN(s.meta_spell_id, f.u32("meta_spell_id"));
  // The body's own fields name themselves; this frame says which member they belong to.
  QM_TRY_ASSIGN(s.meta_spell,
                f.field("meta_spell", [&s](ByteReader& in) { return read_meta_body(in, s.meta_spell_type); }));
  // Fills each slot of raw_components in place with a u32; write_spell requires 8 of them.
  QM_TRY(f.field("raw_components", [&s](ByteReader& in) -> BinResult<void> {
    for (std::uint32_t& component : s.raw_components) {
      QM_TRY_ASSIGN(component, in.read_u32());
    }
    return {};
  }));
  QM_TRY_ASSIGN(s.caster_effect, f.u32("caster_effect"));
  QM_TRY_ASSIGN(s.target_effect, f.u32("target_effect"));
  QM_TRY_ASSIGN(s.fizzle_effect, f.u32("fizzle_effect"));
  QM_TRY_ASSIGN(s.recovery_interval, f.f64("recovery_interval"));
  QM_TRY_ASSIGN(s.recovery_amount, f.f32("recovery_amount"));
  QM_TRY_ASSIGN(s.display_order, f.u32("display_order"));
  QM_TRY_ASSIGN(s.non_component_target_type, f.u32("non_component_target_type"));
  QM_TRY_ASSIGN(s.mana_mod, f.u32("mana_mod"));
  return s;
}

BinResult<void> read_spells(ByteReader& r, std::unordered_map<std::uint32_t, SpellBase>& spells) {
  QM_TRY_ASSIGN(const std::uint16_t count, read_count(r, MIN_SPELL_SIZE));
  spells.reserve(count);  // the count is known to fit in the bytes left
  for (std::uint16_t i = 0; i < count; ++i) {
    // The entry's start, used for both context frames and for the duplicate error.
    const std::size_t at = r.position();
    auto read_id = r.read_u32();
    if (!read_id) {
      return bin_fail(std::move(read_id.error())
                          .with_context(fmt::format("While parsing the id of spell entry {} at byte offset {}", i, at),
                                        __FILE__, __LINE__));
    }
    const std::uint32_t id = *read_id;
    auto spell = read_spell(r);
    if (!spell) {
      return bin_fail(std::move(spell.error())
                          .with_context(fmt::format("While parsing {} at byte offset {}", spell_label(id), at),
                                        __FILE__, __LINE__));
    }
    // A repeated id fails the whole table rather than replacing the first spell.
    if (!spells.try_emplace(id, std::move(*spell)).second) {
      return bin_fail(custom(at, fmt::format("{} appears twice in the table", spell_label(id))));
    }
  }
  return {};
}

BinResult<SpellGroup> read_set(ByteReader& r) {
  SpellGroup set;
  QM_TRY_ASSIGN(const std::uint16_t count, read_count(r, MIN_LIST_SIZE));
  set.lists.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = r.position();
    QM_TRY_ASSIGN(const std::uint32_t key, r.read_u32());
    const std::size_t count_at = r.position();
    QM_TRY_ASSIGN(const std::uint32_t length, r.read_u32());
    // Dividing the remaining bytes avoids multiplying length by 4 in 32 bits. For example, 10 ids
    // need 40 bytes; with 39 left, 39 / 4 = 9 < 10, so the read fails before the vector is
    // allocated.
    if (length > r.remaining() / 4) {
      return bin_fail(custom(count_at, fmt::format("list {} of {} spell ids needs {} bytes, but only {} remain", key,
                                                   length, static_cast<std::uint64_t>(length) * 4, r.remaining())));
    }
    // The ids are kept in file order; only the list keys must be unique.
    std::vector<std::uint32_t> ids(length);
    for (std::uint32_t& id : ids) {
      QM_TRY_ASSIGN(id, r.read_u32());
    }
    if (!set.lists.try_emplace(key, std::move(ids)).second) {
      return bin_fail(custom(at, fmt::format("list key {} appears twice in the set", key)));
    }
  }
  return set;
}

BinResult<void> read_sets(ByteReader& r, std::unordered_map<std::uint32_t, SpellGroup>& sets) {
  QM_TRY_ASSIGN(const std::uint16_t count, read_count(r, MIN_SET_SIZE));
  sets.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = r.position();
    // The set id is read before read_set, just as pack writes it before write_set.
    QM_TRY_ASSIGN(const std::uint32_t id, r.read_u32());
    auto set = read_set(r);
    if (!set) {
      return bin_fail(
          std::move(set.error())
              .with_context(fmt::format("While parsing spell set {} at byte offset {}", id, at), __FILE__, __LINE__));
    }
    if (!sets.try_emplace(id, std::move(*set)).second) {
      return bin_fail(custom(at, fmt::format("spell set {} appears twice in the table", id)));
    }
  }
  return {};
}

// --- encoding ---

BinResult<void> write_count(ByteWriter& w, std::size_t count, std::string_view what) {
  // Counts above 65535 fail rather than being truncated to 16 bits.
  if (count > MAX_U16) {
    return bin_fail(custom(w.position(), fmt::format("{} has {} entries; at most {} fit", what, count, MAX_U16)));
  }
  w.write_u16(static_cast<std::uint16_t>(count));
  // The bucket hint is written equal to the count; read_count ignores it.
  w.write_u16(static_cast<std::uint16_t>(count));  // bucket count
  return {};
}

void write_f64(ByteWriter& w, double value) { w.write_u64(std::bit_cast<std::uint64_t>(value)); }

// scratch is cleared and refilled on each call, so pack reuses one buffer for every text. The
// bytes are checked as Windows-1252, limited to 65535, nibble-swapped in place, then written.
BinResult<void> write_text(ByteWriter& w, std::string_view text, Bytes& scratch, std::uint32_t id,
                           std::string_view field) {
  scratch.clear();
  if (const auto failure = cp1252::append_cp1252(text, scratch)) {
    return bin_fail(
        custom(w.position(), fmt::format("{}: field '{}': {}", spell_label(id), field, failure->describe())));
  }
  if (scratch.size() > MAX_U16) {
    return bin_fail(custom(w.position(), fmt::format("{}: field '{}' is {} bytes long; at most {} fit", spell_label(id),
                                                     field, scratch.size(), MAX_U16)));
  }
  for (std::uint8_t& byte : scratch) byte = static_cast<std::uint8_t>((byte << 4) | (byte >> 4));
  w.write_u16(static_cast<std::uint16_t>(scratch.size()));
  w.write_bytes(scratch);
  // Padding comes from the writer's absolute position, which matches read_text as long as the
  // output starts at offset 0, as it does in pack.
  for (std::size_t pad = (4 - w.position() % 4) % 4; pad > 0; --pad) w.write_u8(0);
  return {};
}

// Indexed by meta_body_index and by the variant's index; used only in the mismatch message.
constexpr const char* BODY_NAMES[] = {"no body", "an enchantment body", "a portal summon body"};

BinResult<void> write_spell(ByteWriter& w, std::uint32_t id, const SpellBase& s, Bytes& scratch) {
  const std::size_t wanted = meta_body_index(s.meta_spell_type);
  // The held body must be the one meta_spell_type selects, so reading the bytes back runs the same
  // case of read_meta_body and takes the same number of bytes.
  if (s.meta_spell.index() != wanted) {
    return bin_fail(custom(w.position(),
                           fmt::format("{}: meta_spell_type {} calls for {}, but meta_spell holds {}", spell_label(id),
                                       s.meta_spell_type, BODY_NAMES[wanted], BODY_NAMES[s.meta_spell.index()])));
  }
  if (s.raw_components.size() != 8) {
    return bin_fail(custom(w.position(), fmt::format("{}: raw_components holds {} entries; the file stores exactly 8",
                                                     spell_label(id), s.raw_components.size())));
  }
  // Everything from here mirrors read_spells and read_spell field for field, starting with the id.
  w.write_u32(id);
  QM_TRY(write_text(w, s.name, scratch, id, "name"));
  QM_TRY(write_text(w, s.description, scratch, id, "description"));
  w.write_u32(s.school);
  w.write_u32(s.icon);
  w.write_u32(s.category);
  w.write_u32(s.bitfield);
  w.write_u32(s.base_mana);
  w.write_f32(s.base_range_constant);
  w.write_f32(s.base_range_mod);
  w.write_u32(s.power);
  w.write_f32(s.spell_economy_mod);
  w.write_u32(s.formula_version);
  w.write_f32(s.component_loss);
  w.write_u32(s.meta_spell_type);
  w.write_u32(s.meta_spell_id);
  // Only the body alternative held is written; no body writes nothing here.
  if (const auto* enchantment = std::get_if<SpellEnchantment>(&s.meta_spell)) {
    write_f64(w, enchantment->duration);
    w.write_f32(enchantment->degrade_modifier);
    w.write_f32(enchantment->degrade_limit);
  } else if (const auto* portal = std::get_if<SpellPortalSummon>(&s.meta_spell)) {
    write_f64(w, portal->portal_lifetime);
  }
  for (const std::uint32_t component : s.raw_components) w.write_u32(component);
  w.write_u32(s.caster_effect);
  w.write_u32(s.target_effect);
  w.write_u32(s.fizzle_effect);
  write_f64(w, s.recovery_interval);
  w.write_f32(s.recovery_amount);
  w.write_u32(s.display_order);
  w.write_u32(s.non_component_target_type);
  w.write_u32(s.mana_mod);
  return {};
}

BinResult<void> write_set(ByteWriter& w, std::uint32_t set_id, const SpellGroup& set) {
  QM_TRY(write_count(w, set.lists.size(), fmt::format("spell set {}", set_id)));
  // Lists go out in sorted key order, each as a key, an id count and the ids.
  for (const auto* entry : sorted_entries(set.lists)) {
    const std::uint32_t key = entry->first;
    const std::vector<std::uint32_t>& ids = entry->second;
    // Each list length is stored as a u32, so a larger list fails.
    if (ids.size() > std::numeric_limits<std::uint32_t>::max()) {
      return bin_fail(custom(w.position(), fmt::format("spell set {}, list {} has {} spell ids; at most 2^32 - 1 fit",
                                                       set_id, key, ids.size())));
    }
    w.write_u32(key);
    w.write_u32(static_cast<std::uint32_t>(ids.size()));
    for (const std::uint32_t id : ids) w.write_u32(id);
  }
  return {};
}

}  // namespace

BinResult<SpellTable> SpellTable::unpack(ByteView bytes) {
  ByteReader reader(bytes);
  FieldReader f(reader, "SpellTable");
  SpellTable table;
  QM_TRY_ASSIGN(table.id, f.u32("id"));
  QM_TRY(f.field("spells", [&table](ByteReader& r) { return read_spells(r, table.spells); }));
  QM_TRY(f.field("grouped_lists", [&table](ByteReader& r) { return read_sets(r, table.grouped_lists); }));
  // Any trailing byte fails the whole table.
  if (reader.remaining() != 0) {
    return bin_fail(
        custom(reader.position(), fmt::format("{} byte{} left after the last spell set; the table must end there",
                                              reader.remaining(), reader.remaining() == 1 ? " is" : "s are")));
  }
  return table;
}

BinResult<Bytes> SpellTable::pack() const {
  Bytes out;
  // reserve only sets capacity, so the estimate does not limit what is written.
  out.reserve(12 + spells.size() * 192);
  ByteWriter w(out);
  Bytes scratch;
  w.write_u32(id);
  QM_TRY(write_count(w, spells.size(), "the spell list"));
  // The same scratch buffer serves both texts of every spell.
  for (const auto* entry : sorted_entries(spells)) QM_TRY(write_spell(w, entry->first, entry->second, scratch));
  QM_TRY(write_count(w, grouped_lists.size(), "the spell set list"));
  for (const auto* entry : sorted_entries(grouped_lists)) {
    w.write_u32(entry->first);
    QM_TRY(write_set(w, entry->first, entry->second));
  }
  return out;
}

}  // namespace quillmarsh::dat
