/*
 * Renders a ToolError as text in two forms, each by visiting the one alternative the error holds.
 * to_string gives the message users see, and debug_string names the variant with its fields
 * quoted. archive_open_error wraps a dat open failure into an Operation error that names the
 * archive.
 */
#include "quillmarsh/tools/error.hpp"

#include <fmt/format.h>

namespace quillmarsh::tools {

// Operation is the one variant returned with no prefix, so code that builds an Operation writes
// the whole message itself, as the diff and open errors do.
std::string ToolError::to_string() const {
  struct Visitor {
    std::string operator()(const DatOpen& v) const {
      return fmt::format("failed to open content input {}: {}", v.path.string(), v.text);
    }
    std::string operator()(const DatRead& v) const {
      // The id is shown as eight uppercase hex digits after 0x; the nested read error contributes
      // its own to_string text.
      return fmt::format("failed to read content file 0x{:08X}: {}", v.id, v.source.to_string());
    }
    std::string operator()(const QmaWrite& v) const {
      return fmt::format("failed to write archive {}: {}", v.path.string(), v.text);
    }
    std::string operator()(const Io& v) const { return fmt::format("I/O error: {}", v.error.message); }
    std::string operator()(const ProgressTemplate& v) const {
      return fmt::format("invalid progress template: {}", v.text);
    }
    std::string operator()(const Validation& v) const { return fmt::format("invalid input: {}", v.text); }
    std::string operator()(const AssetDerivation& v) const { return fmt::format("failed to derive asset: {}", v.text); }
    std::string operator()(const Operation& v) const { return v.text; }
  };
  return std::visit(Visitor{}, v_);
}

std::string ToolError::debug_string() const {
  struct Visitor {
    std::string operator()(const DatOpen& v) const {
      // Doubled braces print literal braces in fmt, giving output like DatOpen { path: "...",
      // text: "..." }.
      return fmt::format("DatOpen {{ path: \"{}\", text: \"{}\" }}", v.path.string(), v.text);
    }
    std::string operator()(const DatRead& v) const {
      // {:#010x} pads to ten characters with the 0x prefix included and lowercase digits, so id
      // 0xABCD shows as 0x0000abcd, unlike to_string's 0x0000ABCD.
      return fmt::format("DatRead {{ id: {:#010x}, source: {} }}", v.id, v.source.debug_string());
    }
    std::string operator()(const QmaWrite& v) const {
      return fmt::format("QmaWrite {{ path: \"{}\", text: \"{}\" }}", v.path.string(), v.text);
    }
    std::string operator()(const Io& v) const { return fmt::format("Io({})", v.error.debug_string()); }
    std::string operator()(const ProgressTemplate& v) const { return fmt::format("ProgressTemplate(\"{}\")", v.text); }
    std::string operator()(const Validation& v) const { return fmt::format("Validation(\"{}\")", v.text); }
    std::string operator()(const AssetDerivation& v) const { return fmt::format("AssetDerivation(\"{}\")", v.text); }
    std::string operator()(const Operation& v) const { return fmt::format("Operation(\"{}\")", v.text); }
  };
  return std::visit(Visitor{}, v_);
}

ToolError archive_open_error(const std::filesystem::path& archive, const dat::DatError& error) {
  // A path error contributes only its OS message after the archive path; every other kind of error
  // contributes its full to_string text.
  const auto* at_path = error.get_if<dat::DatError::PathError>();
  const std::string why = at_path != nullptr ? at_path->source.message : error.to_string();
  return ToolError::Operation{fmt::format("cannot open archive {}: {}", archive.string(), why)};
}

}  // namespace quillmarsh::tools
