/*
 * Converts a spell table to and from JSON text. Reading parses with a callback that notes the
 * first key given twice, then read_table walks the document, checking every value's type and
 * refusing unknown members, and fills SpellBase through the MEMBERS table of member pointers.
 * Writing walks the same table, so keys and order match what reading accepts. Floats that are not
 * finite are written as hexadecimal bit patterns, which the readers take back bit for bit. Every
 * error message carries a common prefix and passes through printable.
 */
#include "quillmarsh/tools/spell_table_json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/internal/text.hpp"
#include "quillmarsh/common/binary.hpp"
#include "quillmarsh/common/sorted_keys.hpp"

namespace quillmarsh::tools {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using dat::SpellBase;

// invalid puts this in front of every validation message.
constexpr std::string_view PREFIX = "spell table JSON: ";

// Messages quote keys and the parser's view of the text, both from the file: control characters and
// bytes that are not UTF-8 are shown as \xNN, so that a message cannot drive the terminal.
std::string printable(std::string_view text) { return internal::printable_utf8(text); }

tl::unexpected<ToolError> invalid(std::string_view text) {
  // The whole message, including the location text callers build, goes through printable, not only
  // the parts quoted from the file.
  return tool_fail(ToolError::Validation{fmt::format("{}{}", PREFIX, printable(text))});
}

// Every SpellBase member under its JSON name: the twelve exported members first, in export order, then
// the others in the order of the table file.
using MemberPtr =
    std::variant<std::string SpellBase::*, std::uint32_t SpellBase::*, float SpellBase::*, double SpellBase::*,
                 std::vector<std::uint32_t> SpellBase::*, dat::SpellMetaBody SpellBase::*>;
// Pairs a JSON key with a member pointer; the pointer's variant alternative chooses how the value
// is read and written.
struct Member {
  std::string_view key;
  MemberPtr ptr;
};
// spell_value writes members in this order, and read_spell accepts exactly these keys.
const std::array<Member, 25> MEMBERS = {{
    {"name", &SpellBase::name},
    {"description", &SpellBase::description},
    {"school", &SpellBase::school},
    {"category", &SpellBase::category},
    {"bitfield", &SpellBase::bitfield},
    {"base_mana", &SpellBase::base_mana},
    {"base_range_constant", &SpellBase::base_range_constant},
    {"base_range_mod", &SpellBase::base_range_mod},
    {"power", &SpellBase::power},
    {"raw_components", &SpellBase::raw_components},
    {"mana_mod", &SpellBase::mana_mod},
    {"formula_version", &SpellBase::formula_version},
    {"icon", &SpellBase::icon},
    {"spell_economy_mod", &SpellBase::spell_economy_mod},
    {"component_loss", &SpellBase::component_loss},
    {"meta_spell_type", &SpellBase::meta_spell_type},
    {"meta_spell_id", &SpellBase::meta_spell_id},
    {"meta_spell", &SpellBase::meta_spell},
    {"caster_effect", &SpellBase::caster_effect},
    {"target_effect", &SpellBase::target_effect},
    {"fizzle_effect", &SpellBase::fizzle_effect},
    {"recovery_interval", &SpellBase::recovery_interval},
    {"recovery_amount", &SpellBase::recovery_amount},
    {"display_order", &SpellBase::display_order},
    {"non_component_target_type", &SpellBase::non_component_target_type},
}};

const Member* find_member(std::string_view key) {
  // A linear search over the 25 entries; an unknown key gives nullptr.
  const auto it = std::find_if(MEMBERS.begin(), MEMBERS.end(), [key](const Member& m) { return m.key == key; });
  return it == MEMBERS.end() ? nullptr : &*it;
}

// --- reading ---

// What a wrong value was, for the message: numbers, booleans and null as written, containers by kind.
std::string describe(const Json& value) {
  // For example, 3.5 gives "3.5", true gives "true" and null gives "null"; strings and containers
  // are named only by their kind.
  switch (value.type()) {
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return value.dump();
  }
}

std::string quoted_list(const std::vector<std::string>& names) {
  // ["a", "b"] gives "'a', 'b'"; an empty list gives an empty string.
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += fmt::format("'{}'", name);
  }
  return text;
}

// Fails naming every member of `object` that `known` does not accept.
template <class Known>
ToolResult<void> refuse_unknown(const Json& object, Known known, std::string_view where) {
  // Every unknown key is gathered before failing, so one message names them all, using "member" or
  // "members" by count.
  std::vector<std::string> unknown;
  for (const auto& [key, value] : object.items()) {
    if (!known(key)) unknown.push_back(key);
  }
  if (unknown.empty()) return {};
  return invalid(fmt::format("{}unknown member{} {}", where, unknown.size() == 1 ? "" : "s", quoted_list(unknown)));
}

ToolResult<std::uint32_t> read_u32(const Json& value, std::string_view where) {
  // Only unsigned JSON integers pass: negative numbers and floats such as 1.0 are refused, and so
  // is 4294967296, which exceeds the range.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  }
  return invalid(fmt::format("{}: expected an integer in 0..4294967295, got {}", where, describe(value)));
}

// "0x" and exactly 2 * sizeof(Bits) hexadecimal digits: a float's bit pattern.
template <class Bits>
std::optional<Bits> parse_bit_pattern(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // For a uint32_t this means 10 characters, "0x" and 8 digits; either case of x is accepted.
  if (text.size() != 2 + 2 * sizeof(Bits) || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  Bits bits = 0;
  // With the length fixed, the digits cannot overflow Bits. The end check refuses any character
  // that is not a hex digit.
  const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return bits;
}

// A JSON number inside the finite float range is rounded to float. Anything else must be a bit
// pattern; 1e39, for example, is refused as a number.
ToolResult<float> read_f32(const Json& value, std::string_view where) {
  if (value.is_number()) {
    const auto number = value.get<double>();
    // Narrowing a double outside the float range is undefined; non-finite values travel as bit patterns.
    if (std::isfinite(number) && std::fabs(number) <= static_cast<double>(std::numeric_limits<float>::max())) {
      return static_cast<float>(number);
    }
  }
  // bit_cast keeps every pattern exactly, including NaN payloads and the infinities written by
  // float_value.
  if (const auto bits = parse_bit_pattern<std::uint32_t>(value)) return std::bit_cast<float>(*bits);
  return invalid(fmt::format(
      "{}: expected a number within the finite 32-bit float range or a bit pattern \"0x\" + 8 hex digits, got {}",
      where, describe(value)));
}

// Any finite number is accepted as a double; NaN and the infinities travel only as 16-digit bit
// patterns.
ToolResult<double> read_f64(const Json& value, std::string_view where) {
  if (value.is_number()) {
    const auto number = value.get<double>();
    if (std::isfinite(number)) return number;
  }
  if (const auto bits = parse_bit_pattern<std::uint64_t>(value)) return std::bit_cast<double>(*bits);
  return invalid(fmt::format("{}: expected a finite number or a bit pattern \"0x\" + 16 hex digits, got {}", where,
                             describe(value)));
}

ToolResult<std::string> read_text(const Json& value, std::string_view where) {
  if (value.is_string()) return value.get<std::string>();
  return invalid(fmt::format("{}: expected a string, got {}", where, describe(value)));
}

// Each entry is checked with its index in the location text, for example "... entry 2". The first
// bad entry fails the whole list.
ToolResult<std::vector<std::uint32_t>> read_u32_list(const Json& value, std::string_view where) {
  if (!value.is_array()) {
    return invalid(fmt::format("{}: expected an array of integers, got {}", where, describe(value)));
  }
  std::vector<std::uint32_t> list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    QM_TRY_ASSIGN(const std::uint32_t entry, read_u32(value[i], fmt::format("{} entry {}", where, i)));
    list.push_back(entry);
  }
  return list;
}

// All three members are optional, and absent ones keep SpellEnchantment's defaults. Unknown
// members are refused before any value is read.
ToolResult<dat::SpellEnchantment> read_enchantment(const Json& object, std::string_view where) {
  if (!object.is_object()) return invalid(fmt::format("{}: expected an object, got {}", where, describe(object)));
  const auto known = [](std::string_view k) {
    return k == "duration" || k == "degrade_modifier" || k == "degrade_limit";
  };
  QM_TRY(refuse_unknown(object, known, fmt::format("{}: ", where)));
  dat::SpellEnchantment body;
  if (object.contains("duration")) {
    QM_TRY_ASSIGN(body.duration, read_f64(object["duration"], fmt::format("{}.duration", where)));
  }
  if (object.contains("degrade_modifier")) {
    QM_TRY_ASSIGN(body.degrade_modifier,
                  read_f32(object["degrade_modifier"], fmt::format("{}.degrade_modifier", where)));
  }
  if (object.contains("degrade_limit")) {
    QM_TRY_ASSIGN(body.degrade_limit, read_f32(object["degrade_limit"], fmt::format("{}.degrade_limit", where)));
  }
  return body;
}

// portal_lifetime is optional; any other member is refused.
ToolResult<dat::SpellPortalSummon> read_portal_summon(const Json& object, std::string_view where) {
  if (!object.is_object()) return invalid(fmt::format("{}: expected an object, got {}", where, describe(object)));
  QM_TRY(refuse_unknown(
      object, [](std::string_view k) { return k == "portal_lifetime"; }, fmt::format("{}: ", where)));
  dat::SpellPortalSummon body;
  if (object.contains("portal_lifetime")) {
    QM_TRY_ASSIGN(body.portal_lifetime, read_f64(object["portal_lifetime"], fmt::format("{}.portal_lifetime", where)));
  }
  return body;
}

ToolResult<dat::SpellMetaBody> read_meta_body(const Json& value, std::string_view where) {
  // null means no meta body, the monostate alternative.
  if (value.is_null()) return std::monostate{};
  // The object must have exactly one member. One with both names, or with an extra member, falls
  // to the error that lists its keys.
  if (value.is_object() && value.size() == 1) {
    if (value.contains("enchantment")) {
      QM_TRY_ASSIGN(dat::SpellEnchantment body,
                    read_enchantment(value["enchantment"], fmt::format("{}.enchantment", where)));
      return body;
    }
    if (value.contains("portal_summon")) {
      QM_TRY_ASSIGN(dat::SpellPortalSummon body,
                    read_portal_summon(value["portal_summon"], fmt::format("{}.portal_summon", where)));
      return body;
    }
  }
  return invalid(fmt::format(
      "{}: expected null or an object with the single member 'enchantment' or 'portal_summon', got {}", where,
      value.is_object() ? "an object with members " + quoted_list([&value] {
                            std::vector<std::string> keys;
                            for (const auto& [key, v] : value.items()) keys.push_back(key);
                            return keys;
                          }())
                        : describe(value)));
}

ToolResult<void> read_member(const Member& member, const Json& value, std::string_view where, SpellBase& spell) {
  // The variant's alternative, the type of the member pointer, picks the reader. The value read is
  // assigned straight into `spell` through the pointer.
  return std::visit(
      [&](auto ptr) -> ToolResult<void> {
        using T = std::remove_reference_t<decltype(spell.*ptr)>;
        if constexpr (std::is_same_v<T, std::string>) {
          QM_TRY_ASSIGN(spell.*ptr, read_text(value, where));
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          QM_TRY_ASSIGN(spell.*ptr, read_u32(value, where));
        } else if constexpr (std::is_same_v<T, float>) {
          QM_TRY_ASSIGN(spell.*ptr, read_f32(value, where));
        } else if constexpr (std::is_same_v<T, double>) {
          QM_TRY_ASSIGN(spell.*ptr, read_f64(value, where));
        } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
          QM_TRY_ASSIGN(spell.*ptr, read_u32_list(value, where));
        } else {
          QM_TRY_ASSIGN(spell.*ptr, read_meta_body(value, where));
        }
        return {};
      },
      member.ptr);
}

// Decimal digits only, no sign and no leading zeros, so "1" and "01" cannot name the same entry.
std::optional<std::uint32_t> parse_id_key(std::string_view key) {
  // "0" itself is accepted; "" and "007" are refused.
  if (key.empty() || (key.size() > 1 && key.front() == '0')) return std::nullopt;
  // This scan refuses signs and spaces. from_chars then refuses values above 4294967295 as out of
  // range.
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (ec != std::errc{} || end != key.data() + key.size()) return std::nullopt;
  return id;
}

// Unknown members are refused before any is read, so find_member below is never null. Members
// absent from the object keep SpellBase's defaults.
ToolResult<SpellBase> read_spell(std::string_view id_key, const Json& object) {
  if (!object.is_object()) {
    return invalid(fmt::format("spell {}: expected an object, got {}", id_key, describe(object)));
  }
  QM_TRY(refuse_unknown(
      object, [](std::string_view k) { return find_member(k) != nullptr; }, fmt::format("spell {}: ", id_key)));
  SpellBase spell;
  for (const auto& [key, value] : object.items()) {
    const std::string where = fmt::format("spell {}, member '{}'", id_key, key);
    QM_TRY(read_member(*find_member(key), value, where, spell));
  }
  return spell;
}

// Each list key must be a plain decimal u32; its value is read as a list of u32 into the set's
// lists under that key.
ToolResult<dat::SpellGroup> read_set(std::string_view set_key, const Json& object) {
  if (!object.is_object()) {
    return invalid(fmt::format("spell set {}: expected an object, got {}", set_key, describe(object)));
  }
  dat::SpellGroup set;
  for (const auto& [key, value] : object.items()) {
    const std::optional<std::uint32_t> list_key = parse_id_key(key);
    if (!list_key) {
      return invalid(
          fmt::format("spell set {}: list key '{}' is not a decimal u32 without sign or leading zeros", set_key, key));
    }
    QM_TRY_ASSIGN(set.lists[*list_key], read_u32_list(value, fmt::format("spell set {}, list {}", set_key, key)));
  }
  return set;
}

// Checks run in order: the document must be an object, must have no unknown top-level member, and
// must have 'id' and 'spells'. 'grouped_lists' is optional.
ToolResult<dat::SpellTable> read_table(const Json& document) {
  if (!document.is_object()) return invalid(fmt::format("expected an object, got {}", describe(document)));
  {
    std::vector<std::string> unknown;
    for (const auto& [key, value] : document.items()) {
      if (key != "id" && key != "spells" && key != "grouped_lists") unknown.push_back(key);
    }
    if (!unknown.empty()) {
      return invalid(
          fmt::format("unknown top-level member{} {}", unknown.size() == 1 ? "" : "s", quoted_list(unknown)));
    }
  }
  if (!document.contains("id")) return invalid("missing top-level member 'id'");
  if (!document.contains("spells")) return invalid("missing top-level member 'spells'");

  dat::SpellTable table;
  QM_TRY_ASSIGN(table.id, read_u32(document["id"], "member 'id'"));
  const Json& spells = document["spells"];
  if (!spells.is_object()) return invalid(fmt::format("member 'spells': expected an object, got {}", describe(spells)));
  table.spells.reserve(spells.size());
  // nlohmann::json objects hold one value per key, and parse_id_key accepts only one spelling of
  // each id, so each id is inserted once.
  for (const auto& [key, value] : spells.items()) {
    const std::optional<std::uint32_t> id = parse_id_key(key);
    if (!id)
      return invalid(
          fmt::format("spell id key '{}' is not a spell id (a decimal u32 without sign or leading zeros)", key));
    QM_TRY_ASSIGN(SpellBase spell, read_spell(key, value));
    table.spells.insert_or_assign(*id, std::move(spell));
  }

  if (document.contains("grouped_lists")) {
    const Json& sets = document["grouped_lists"];
    if (!sets.is_object()) {
      return invalid(fmt::format("member 'grouped_lists': expected an object, got {}", describe(sets)));
    }
    for (const auto& [key, value] : sets.items()) {
      const std::optional<std::uint32_t> id = parse_id_key(key);
      if (!id) {
        return invalid(fmt::format("spell set key '{}' is not a decimal u32 without sign or leading zeros", key));
      }
      // operator[] creates the set's entry, and the set read from the file is then assigned into
      // it.
      QM_TRY_ASSIGN(table.grouped_lists[*id], read_set(key, value));
    }
  }
  return table;
}

// Watches the parser for a key given twice in one object (the parsed document would silently keep
// the last) and remembers the first such key with the path to its object.
class DuplicateKeyWatch {
 public:
  // A parser callback. containers_ mirrors the nesting of open objects and arrays, and each key
  // event is checked against the set of keys of the object holding it. Returning true keeps every
  // value, so the parsed document is unchanged.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        containers_.push_back({true, {}, {}});
        break;
      case Json::parse_event_t::array_start:
        containers_.push_back({false, {}, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // Guards the pop against an end event with nothing open.
        if (!containers_.empty()) containers_.pop_back();
        break;
      case Json::parse_event_t::key: {
        // A key event comes only inside an object, so back() is the object that holds the key.
        Container& object = containers_.back();
        std::string key = parsed.get<std::string>();
        // Only the first duplicate is recorded; parsing carries on to its end.
        if (!object.keys.insert(key).second && !first_) first_ = message(key);
        object.last_key = std::move(key);
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

  const std::optional<std::string>& first() const { return first_; }

 private:
  struct Container {
    bool object;
    std::unordered_set<std::string> keys;
    std::string last_key;  // the member being read; names the path of nested containers
  };

  // Builds the message for a repeated key. For example, "name" repeated inside spell 17 gives the
  // path [spells, 17] and the text "spell 17: member 'name' is given twice"; arrays on the path
  // show as "[]".
  std::string message(const std::string& key) const {
    // containers_.back() holds the key; the path to it is the keys of the objects around it.
    std::vector<std::string_view> path;
    for (std::size_t i = 0; i + 1 < containers_.size(); ++i) {
      path.push_back(containers_[i].object ? std::string_view(containers_[i].last_key) : std::string_view("[]"));
    }
    if (path.empty()) return fmt::format("top-level member '{}' is given twice", key);
    if (path.size() == 1 && path[0] == "spells") return fmt::format("spell id key '{}' is given twice", key);
    if (path.size() == 1 && path[0] == "grouped_lists") return fmt::format("spell set key '{}' is given twice", key);
    if (path.size() == 2 && path[0] == "spells")
      return fmt::format("spell {}: member '{}' is given twice", path[1], key);
    if (path.size() == 2 && path[0] == "grouped_lists") {
      return fmt::format("spell set {}: list key '{}' is given twice", path[1], key);
    }
    // A deeper repeat, such as "duration" inside spells.17.meta_spell.enchantment, is named by the
    // dotted path of member names.
    return fmt::format("member '{}' of {} is given twice", key, fmt::join(path, "."));
  }

  std::vector<Container> containers_;
  std::optional<std::string> first_;
};

// --- writing ---

// Finite floats are numbers, widened exactly; NaN and the infinities are their bit patterns.
OrderedJson float_value(float value) {
  // "{:08X}" pads to 8 uppercase hex digits, the exact length parse_bit_pattern requires for a
  // float.
  if (std::isfinite(value)) return OrderedJson(static_cast<double>(value));
  return OrderedJson(fmt::format("0x{:08X}", std::bit_cast<std::uint32_t>(value)));
}
OrderedJson double_value(double value) {
  if (std::isfinite(value)) return OrderedJson(value);
  // 16 digits, the length parse_bit_pattern requires for a double.
  return OrderedJson(fmt::format("0x{:016X}", std::bit_cast<std::uint64_t>(value)));
}

// Builds an object member by member, appending without the key search of operator[]: callers give
// each key once. ordered_json's object type is a vector of pairs with a public vector interface.
class ObjectBuilder {
 public:
  // Reserves room for the expected member count; take moves the members out and is called once per
  // builder.
  explicit ObjectBuilder(std::size_t size) { members_.reserve(size); }
  void add(std::string key, OrderedJson value) { members_.emplace_back(std::move(key), std::move(value)); }
  OrderedJson take() { return OrderedJson(std::move(members_)); }

 private:
  OrderedJson::object_t members_;
};

// Mirrors read_meta_body. Every member of the body is written, including defaults, and a monostate
// body is written as null.
OrderedJson meta_value(const dat::SpellMetaBody& body) {
  if (const auto* enchantment = std::get_if<dat::SpellEnchantment>(&body)) {
    ObjectBuilder inner(3);
    inner.add("duration", double_value(enchantment->duration));
    inner.add("degrade_modifier", float_value(enchantment->degrade_modifier));
    inner.add("degrade_limit", float_value(enchantment->degrade_limit));
    ObjectBuilder outer(1);
    outer.add("enchantment", inner.take());
    return outer.take();
  }
  if (const auto* portal = std::get_if<dat::SpellPortalSummon>(&body)) {
    ObjectBuilder inner(1);
    inner.add("portal_lifetime", double_value(portal->portal_lifetime));
    ObjectBuilder outer(1);
    outer.add("portal_summon", inner.take());
    return outer.take();
  }
  return OrderedJson(nullptr);
}

OrderedJson spell_value(const SpellBase& spell) {
  // Every member is written, in MEMBERS order, whatever its value.
  ObjectBuilder record(MEMBERS.size());
  for (const Member& member : MEMBERS) {
    OrderedJson value = std::visit(
        [&spell](auto ptr) -> OrderedJson {
          using T = std::remove_cvref_t<decltype(spell.*ptr)>;
          if constexpr (std::is_same_v<T, float>) {
            return float_value(spell.*ptr);
          } else if constexpr (std::is_same_v<T, double>) {
            return double_value(spell.*ptr);
          } else if constexpr (std::is_same_v<T, dat::SpellMetaBody>) {
            return meta_value(spell.*ptr);
          } else {
            // Strings, u32 values and u32 lists convert to JSON directly.
            return OrderedJson(spell.*ptr);
          }
        },
        member.ptr);
    record.add(std::string(member.key), std::move(value));
  }
  return record.take();
}

}  // namespace

ToolResult<dat::SpellTable> spell_table_from_json_value(const nlohmann::json& document) {
  try {
    // A parsed value is read as it is. Its objects already hold one value per key, so no duplicate
    // check applies on this path.
    return read_table(document);
  } catch (const std::exception& e) {  // not expected: every value's type is checked before it is read
    return invalid(e.what());
  }
}

ToolResult<dat::SpellTable> spell_table_from_json(std::string_view text) {
  Json document;
  DuplicateKeyWatch watch;
  try {
    // The callback is passed through std::ref so that the parser updates `watch` itself and not a
    // copy of it, and first() then sees what it recorded.
    document = Json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const Json::exception& e) {
    // The parser's message, which can quote text from the file, is made printable by invalid.
    return invalid(fmt::format("not valid JSON: {}", e.what()));
  }
  // A repeated key is reported before the document is read, ahead of any other error in it.
  if (watch.first()) return invalid(*watch.first());
  return spell_table_from_json_value(document);
}

std::string spell_table_to_json(const dat::SpellTable& table) {
  ObjectBuilder spells(table.spells.size());
  // Spell ids, set keys and list keys are written with to_string, which never adds leading zeros,
  // so parse_id_key reads each of them back.
  for (const auto* entry : sorted_entries(table.spells))
    spells.add(std::to_string(entry->first), spell_value(entry->second));

  ObjectBuilder sets(table.grouped_lists.size());
  for (const auto* set : sorted_entries(table.grouped_lists)) {
    ObjectBuilder lists(set->second.lists.size());
    for (const auto* list : sorted_entries(set->second.lists))
      lists.add(std::to_string(list->first), OrderedJson(list->second));
    sets.add(std::to_string(set->first), lists.take());
  }

  ObjectBuilder document(3);
  document.add("id", OrderedJson(table.id));
  document.add("spells", spells.take());
  // grouped_lists is always written, as an empty object when the table has no sets.
  document.add("grouped_lists", sets.take());
  // Indented by 2 spaces with non-ASCII characters kept as they are. With the replace handler,
  // invalid UTF-8 in a string is written as U+FFFD instead of throwing.
  return document.take().dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace quillmarsh::tools
