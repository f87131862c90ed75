/*
 * Builds a dependency graph of the files a model or landblock needs, fetching each file from a
 * resource source at most once. GraphBuilder keeps one node per (namespace, id), adds one edge per
 * distinct referencing pair, and records a root for a node first reached with no referrer. From a
 * model it follows setups to their parts and gfx objects to their surfaces, then each surface to
 * its palette and surface texture, and that to one texture and its default palette. A file that
 * cannot be fetched or decoded is marked missing or undecodable and is not followed further.
 */
#include "quillmarsh/tools/model_dependencies.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "quillmarsh/dat/file_type/setup_model.hpp"
#include "quillmarsh/dat/file_type/surface.hpp"
#include "quillmarsh/dat/file_type/surface_texture.hpp"
#include "quillmarsh/dat/file_type/texture.hpp"
#include "quillmarsh/dat/landblock.hpp"
#include "quillmarsh/dat/walk.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::tools {

std::string_view dependency_status_name(DependencyStatus status) {
  switch (status) {
    case DependencyStatus::Ok:
      return "ok";
    case DependencyStatus::Missing:
      return "missing";
    case DependencyStatus::Undecodable:
      return "undecodable";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

std::uint64_t DependencyGraph::total_size() const {
  std::uint64_t total = 0;
  // fetch sets size only on success, so a node that failed to fetch adds whatever size it was
  // built with.
  for (const auto& node : nodes) total += node.size;
  return total;
}

std::size_t DependencyGraph::count(DependencyStatus status) const {
  std::size_t n = 0;
  for (const auto& node : nodes) n += node.status == status ? 1 : 0;
  return n;
}

namespace {

constexpr std::uint32_t GFX_OBJ_CLASS = 0x01;
constexpr std::uint32_t SETUP_CLASS = 0x02;

// Builds the graph while walking in dat::walk_model's order: a file becomes a node when first
// reached, is fetched at most once, and every reference becomes one edge.
class GraphBuilder {
 public:
  explicit GraphBuilder(const dat::ResourceSource& source) : source_(source) {}

  DependencyGraph take() { return std::move(graph_); }

  // The node of (namespace, id), and whether it is new.
  std::pair<std::size_t, bool> reach(std::string_view namespace_, std::uint32_t id, std::string_view kind,
                                     std::optional<std::size_t> from) {
    // try_emplace claims the next index only for a new key; the push_back below then makes that
    // index valid.
    auto [it, added] = index_.try_emplace({std::string(namespace_), id}, graph_.nodes.size());
    if (added) {
      DependencyNode node;
      node.namespace_ = std::string(namespace_);
      node.id = id;
      node.kind = kind;
      graph_.nodes.push_back(std::move(node));
    }
    if (from) {
      // A repeat reference between the same pair adds no edge, and a node already known when
      // reached with no referrer does not become a root.
      if (edge_set_.insert({*from, it->second}).second) graph_.edges.push_back({*from, it->second});
    } else if (added) {
      graph_.roots.push_back(it->second);
    }
    return {it->second, added};
  }

  // The node's bytes, or nothing with the node marked missing or undecodable.
  std::optional<Bytes> fetch(std::size_t node_index) {
    DependencyNode& node = graph_.nodes[node_index];
    auto bytes = source_.get_file_by_key(dat::ResourceKey{node.namespace_, node.id});
    if (!bytes) {
      // Only NotFound counts as missing; any other failure to get the bytes is marked undecodable.
      const bool missing = bytes.error().get_if<dat::DatError::NotFound>() != nullptr;
      mark(node_index, missing ? DependencyStatus::Missing : DependencyStatus::Undecodable, bytes.error().to_string());
      return std::nullopt;
    }
    node.size = bytes->size();
    return std::move(*bytes);
  }

  void mark(std::size_t node_index, DependencyStatus status, std::string detail) {
    graph_.nodes[node_index].status = status;
    graph_.nodes[node_index].detail = std::move(detail);
  }

  void mark_undecodable(std::size_t node_index, const dat::DatError& error) {
    mark(node_index, DependencyStatus::Undecodable, error.to_string());
  }

  // dat::walk_model with edges: `from` is the referencing node (none for a root).
  void walk_model(std::uint32_t model_id, std::uint32_t depth, std::optional<std::size_t> from) {
    // The depth check comes before reach, so a part nested too deeply gets no node at all; only
    // setup nesting adds depth.
    if (depth > dat::MAX_WALK_DEPTH) return;
    // The id's top byte picks the class, e.g. 0x02000123 is a setup and 0x01000456 a gfx object;
    // any other class becomes a node that is fetched but not followed.
    const std::uint32_t model_class = model_id >> 24;
    const std::string_view kind = model_class == GFX_OBJ_CLASS ? "gfx_obj"
                                  : model_class == SETUP_CLASS ? "setup"
                                                               : "model";
    const auto [node, added] = reach(dat::EOR_PORTAL_NAMESPACE, model_id, kind, from);
    // A node already seen is neither fetched nor walked again, which also stops reference cycles.
    if (!added) return;
    auto bytes = fetch(node);
    if (!bytes) return;
    if (model_class == GFX_OBJ_CLASS) {
      const auto surfaces = dat::read_gfx_obj_surfaces(*bytes);
      if (!surfaces) {
        // The surface-list helper gives no error text to quote, so a fixed detail is used.
        mark(node, DependencyStatus::Undecodable, "the surface list is cut short");
        return;
      }
      for (const std::uint32_t surface : *surfaces) walk_surface(surface, node);
    } else if (model_class == SETUP_CLASS) {
      ByteReader reader(*bytes);
      auto setup = dat::SetupModel::unpack(reader);
      if (!setup) {
        mark_undecodable(node, setup.error());
        return;
      }
      for (const std::uint32_t part : setup->parts) walk_model(part, depth + 1, node);
    }
  }

 private:
  // A palette is a leaf: fetched for its size and checked, never followed.
  void reach_palette(std::uint32_t palette_id, std::size_t from) {
    const auto [node, added] = reach(dat::EOR_PORTAL_NAMESPACE, palette_id, "palette", from);
    if (!added) return;
    auto bytes = fetch(node);
    if (!bytes) return;
    if (auto palette = TexturePalette::unpack(*bytes); !palette) mark_undecodable(node, palette.error());
  }

  void walk_surface(std::uint32_t surface_id, std::size_t from) {
    const auto [node, added] = reach(dat::EOR_PORTAL_NAMESPACE, surface_id, "surface", from);
    if (!added) return;
    auto bytes = fetch(node);
    if (!bytes) return;
    auto surface = dat::Surface::unpack(*bytes);
    if (!surface) {
      mark_undecodable(node, surface.error());
      return;
    }
    if (!surface->texture_refs) return;  // a coloured surface references nothing
    const dat::TextureRefs refs = *surface->texture_refs;
    // Zero means the surface has no palette; the surface texture is followed either way.
    if (refs.orig_palette_id != 0) reach_palette(refs.orig_palette_id, node);

    const auto [st_node, st_added] = reach(dat::EOR_PORTAL_NAMESPACE, refs.orig_texture_id, "surface_texture", node);
    // A shared surface texture is walked once, under the first surface that reached it; later
    // surfaces add only their edge.
    if (!st_added) return;
    auto st_bytes = fetch(st_node);
    if (!st_bytes) return;
    auto surface_texture = dat::SurfaceTexture::unpack(*st_bytes);
    if (!surface_texture) {
      mark_undecodable(st_node, surface_texture.error());
      return;
    }
    if (surface_texture->textures.empty()) return;

    // Only the last texture of the list is followed.
    const auto [tex_node, tex_added] =
        reach(dat::EOR_PORTAL_NAMESPACE, surface_texture->textures.back(), "texture", st_node);
    // As with the surface texture, a texture already reached adds only its edge.
    if (!tex_added) return;
    auto tex_bytes = fetch(tex_node);
    if (!tex_bytes) return;
    auto texture = dat::Texture::unpack(*tex_bytes);
    if (!texture) {
      mark_undecodable(tex_node, texture.error());
      return;
    }
    // default_palette_id is optional; a texture without one ends the walk here.
    if (texture->default_palette_id) reach_palette(*texture->default_palette_id, tex_node);
  }

  const dat::ResourceSource& source_;
  DependencyGraph graph_;
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> index_;
  std::set<std::pair<std::size_t, std::size_t>> edge_set_;
};

}  // namespace

DependencyGraph model_dependencies(const dat::ResourceSource& source, std::uint32_t model_id) {
  GraphBuilder builder(source);
  // The model is the only root, and depth starts at 0.
  builder.walk_model(model_id, 0, std::nullopt);
  return builder.take();
}

DependencyGraph landblock_dependencies(const dat::ResourceSource& source, std::uint32_t landblock) {
  GraphBuilder builder(source);
  // Both landblock files are roots, and neither gets an edge to the other.
  const auto [land, land_added] =
      builder.reach(dat::EOR_CELL_NAMESPACE, landblock_file_id(landblock), "landblock", std::nullopt);
  (void)land_added;
  (void)builder.fetch(land);  // its terrain references nothing the shard plans
  const auto [info_node, info_added] =
      builder.reach(dat::EOR_CELL_NAMESPACE, landblock_info_file_id(landblock), "landblock_info", std::nullopt);
  (void)info_added;
  auto bytes = builder.fetch(info_node);
  // If the info file is missing or cannot be fetched, the graph holds only the two landblock
  // nodes.
  if (!bytes) return builder.take();
  auto info = dat::LandblockInfo::unpack(*bytes);
  if (!info) {
    builder.mark_undecodable(info_node, info.error());
    return builder.take();
  }
  // Every object and building model starts afresh at depth 0 with an edge from the info node; a
  // model that several of them share is expanded only once.
  for (const dat::Stab& object : info->objects) builder.walk_model(object.id, 0, info_node);
  for (const dat::BuildInfo& building : info->buildings) builder.walk_model(building.model_id, 0, info_node);
  return builder.take();
}

}  // namespace quillmarsh::tools
