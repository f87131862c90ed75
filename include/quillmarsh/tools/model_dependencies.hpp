// What a model or a landblock needs: the files the model walker visits, as a graph whose edges say
// which file references which, with each file's size and whether it could be read and decoded.
//
// The walk is the one the boot shard plans with (dat::walk_model): the same files in the same order,
// so a landblock's graph is exactly its part of a boot shard. A file that is missing or does not
// decode stays in the graph, marked, and its branch ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillmarsh/dat/resource.hpp"

namespace quillmarsh::tools {

enum class DependencyStatus {
  Ok,
  Missing,      // no input holds the file
  Undecodable,  // held, but its bytes could not be read or do not decode as its kind
};

// "ok", "missing", "undecodable".
std::string_view dependency_status_name(DependencyStatus status);

struct DependencyNode {
  std::string namespace_;
  std::uint32_t id = 0;
  // What the file is to the walk: "setup", "gfx_obj", "model" (another class of model id, recorded
  // only), "surface", "surface_texture", "texture", "palette", "landblock", "landblock_info".
  std::string_view kind;
  std::uint64_t size = 0;  // bytes of the file; 0 unless it could be fetched
  DependencyStatus status = DependencyStatus::Ok;
  std::string detail;  // why the file is missing or undecodable; empty when ok
};

// `from` references `to`; both index DependencyGraph::nodes.
struct DependencyEdge {
  std::size_t from = 0;
  std::size_t to = 0;
  friend bool operator==(const DependencyEdge&, const DependencyEdge&) = default;
};

struct DependencyGraph {
  std::vector<DependencyNode> nodes;  // each file once, in the order the walk first reached it
  std::vector<DependencyEdge> edges;  // each reference once, in the order the walk followed it
  std::vector<std::size_t> roots;     // the files the walk started from

  std::uint64_t total_size() const;
  std::size_t count(DependencyStatus status) const;
};

// Every portal file the setup or graphics object `model_id` needs, as dat::walk_model finds them
// (setup parts nest at most dat::MAX_WALK_DEPTH levels; of a surface texture's list only the last
// texture is followed). Palettes are fetched too, for their size and status.
DependencyGraph model_dependencies(const dat::ResourceSource& source, std::uint32_t model_id);

// A landblock's part of a boot shard: its landblock file and landblock info file (cell namespace;
// `landblock` is 0xXXYY, higher bits ignored) and, from the info file, everything its objects and
// buildings need, in the order compute_boot_keep_set walks them.
DependencyGraph landblock_dependencies(const dat::ResourceSource& source, std::uint32_t landblock);

}  // namespace quillmarsh::tools
