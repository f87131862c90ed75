// The extracted tree: what `extract` writes and `pack` reads back as a tree input.
//
//   DIR/<namespace label>/<ID>      one file per entry; the label's '/' separate directories, ID is the
//                                   file id as eight upper-case hex digits ("eor/portal/0E000002")
//   DIR/.quillmarsh-types.json      the entries whose type id is not the kind code of their id:
//     {"format": "quillmarsh-extracted-tree", "version": 1,
//      "type_ids": [{"namespace": "quillmarsh/core", "id": "0x4D4F544B", "type_id": "0xFFFFFF01"}, ...]}
//
// Together they reproduce every entry's namespace, id, type id and bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "quillmarsh/dat/manifest.hpp"
#include "quillmarsh/tools/content_kind.hpp"

namespace quillmarsh::tools::tree {

inline constexpr std::string_view TYPE_MANIFEST_NAME = ".quillmarsh-types.json";
// extract --png writes a texture's picture beside its file as "<ID>.png"; pack leaves these out.
inline constexpr std::string_view PICTURE_EXTENSION = ".png";

// (namespace, id) -> type id, for the entries whose type id differs from the kind code of the id.
using TypeOverrides = std::map<std::pair<std::string, std::uint32_t>, std::uint32_t>;

// The type id a content file gets when nothing says otherwise: the kind code of its (namespace, id).
inline std::uint32_t default_type_id(std::string_view namespace_, std::uint32_t file_id) {
  return content_kind_code(namespace_, file_id);
}

// The directory components a namespace label maps to: the one rule for the labels an extracted tree can
// hold, which extract checks before writing and pack before packing. A label that an archive cannot
// store (empty, over 32 bytes, a NUL byte, not UTF-8), that would leave the extraction directory or be
// ambiguous (absolute, an empty, "." or ".." component, or the manifest's name as first component) is
// refused: "refusing namespace '<label>': <reason>", the label with control characters, quotes,
// backslashes and bytes that are not UTF-8 written as \xNN.
tl::expected<std::vector<std::string>, std::string> namespace_path_components(std::string_view label);

// A content file name: exactly eight hex digits, optionally followed by a dot and one non-empty
// extension without further dots ("0E000002", "0e000002.bin"; not "0E000002." or "0E000002.bin.bak"),
// except ".png": that is a texture's picture (extract --png), not content. Returns the id.
std::optional<std::uint32_t> content_file_id(std::string_view file_name);

// The manifest's JSON text, and its parser (the error names what is wrong; never throws).
std::string type_manifest_json(const TypeOverrides& overrides);
tl::expected<TypeOverrides, std::string> parse_type_manifest(std::string_view text);

}  // namespace quillmarsh::tools::tree
