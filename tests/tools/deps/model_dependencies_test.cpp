#include "quillmarsh/tools/model_dependencies.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "quillmarsh/dat/walk.hpp"
#include "quillmarsh/tools/dat_shard.hpp"
#include "quillmarsh/tools/record_bytes.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "quillmarsh/tools/texture_samples.hpp"

namespace quillmarsh::tools {
namespace {

using Key = std::pair<std::string, std::uint32_t>;

std::set<Key> keys_of(const DependencyGraph& graph) {
  std::set<Key> keys;
  for (const auto& node : graph.nodes) keys.insert({node.namespace_, node.id});
  return keys;
}

const DependencyNode& node_of(const DependencyGraph& graph, std::uint32_t id) {
  for (const auto& node : graph.nodes) {
    if (node.id == id) return node;
  }
  throw std::runtime_error("no such node");
}

// Files in memory; a file it lacks is NotFound, as every content source reports it.
struct MapSource final : dat::ResourceSource {
  std::map<Key, Bytes> files;
  dat::DatResult<Bytes> get_file_by_key(const dat::ResourceKey& key) const override {
    const auto it = files.find({std::string(key.namespace_), key.file_id});
    if (it == files.end()) return dat::dat_fail(dat::DatError::NotFound{key.file_id});
    return it->second;
  }
};

MapSource synthetic_source() {
  const SyntheticContent content = generate_synthetic_content({});
  MapSource source;
  for (const auto& [id, bytes] : content.portal) source.files[{std::string(dat::EOR_PORTAL_NAMESPACE), id}] = bytes;
  for (const auto& [id, bytes] : content.cell) source.files[{std::string(dat::EOR_CELL_NAMESPACE), id}] = bytes;
  return source;
}

// The landblocks' graphs are exactly the boot shard's plan: together with the essential tables, the
// neighbourhood's graphs hold the files compute_boot_keep_set keeps, and nothing else. Sizes are the
// files' sizes.
TEST(ModelDependencies, LandblockGraphsAreTheBootShardsPlan) {
  const MapSource bundle = synthetic_source();
  const dat::KeepSet planned = compute_boot_keep_set(bundle, DEFAULT_SPAWN_LANDBLOCK);
  std::set<Key> expected;
  for (const auto& id : planned) expected.insert({id.namespace_, id.file_id});

  std::set<Key> from_graphs;
  for (const std::uint32_t landblock : spawn_neighborhood_cells(DEFAULT_SPAWN_LANDBLOCK)) {
    const DependencyGraph graph = landblock_dependencies(bundle, landblock);
    ASSERT_EQ(graph.roots.size(), 2U);
    EXPECT_EQ(graph.nodes[graph.roots[0]].id, landblock_file_id(landblock));
    EXPECT_EQ(graph.nodes[graph.roots[1]].kind, "landblock_info");
    EXPECT_GT(graph.edges.size(), 0U);
    std::uint64_t total = 0;
    for (const auto& node : graph.nodes) {
      const auto it = bundle.files.find({node.namespace_, node.id});
      if (it == bundle.files.end()) {
        EXPECT_EQ(node.status, DependencyStatus::Missing) << std::hex << node.id;
        continue;
      }
      EXPECT_EQ(node.size, it->second.size()) << std::hex << node.id;
      total += it->second.size();
    }
    EXPECT_EQ(graph.total_size(), total);
    from_graphs.merge(keys_of(graph));
  }
  // The essential tables, which no landblock needs, are what the plan adds on its own.
  for (const auto& id : compute_boot_keep_set(MapSource{}, DEFAULT_SPAWN_LANDBLOCK)) {
    from_graphs.insert({id.namespace_, id.file_id});
  }
  EXPECT_EQ(from_graphs, expected);
}

// Every setup's graph holds what the model walker visits from it, each file once.
TEST(ModelDependencies, ModelGraphsHoldWhatTheWalkerVisits) {
  const MapSource bundle = synthetic_source();
  int setups = 0;
  for (const auto& [key, bytes] : bundle.files) {
    if (key.second >> 24 != 0x02) continue;
    ++setups;
    dat::KeepSet walked;
    dat::walk_model(bundle, key.second, walked, 0);
    std::set<Key> expected;
    for (const auto& id : walked) expected.insert({id.namespace_, id.file_id});
    const DependencyGraph graph = model_dependencies(bundle, key.second);
    EXPECT_EQ(keys_of(graph), expected) << std::hex << key.second;
    EXPECT_EQ(graph.nodes.size(), expected.size());
    EXPECT_EQ(graph.roots, std::vector<std::size_t>{0});
  }
  EXPECT_GT(setups, 10);
}

// A graphics object whose first surface leads to a texture nobody has and whose second surface is
// damaged, and which lists its first surface twice.
TEST(ModelDependencies, MissingAndUndecodableFilesAreMarkedAndSharedFilesAppearOnce) {
  MapSource bundle;
  auto put = [&](std::uint32_t id, Bytes bytes) {
    bundle.files[{std::string(dat::EOR_PORTAL_NAMESPACE), id}] = std::move(bytes);
  };
  Bytes gfx;
  ByteWriter w(gfx);
  w.write_u32(0x01000001);
  w.write_u32(0);
  w.write_u8(3);
  for (const std::uint32_t s : {0x08000001U, 0x08000002U, 0x08000001U}) w.write_u32(s);
  put(0x01000001, gfx);
  put(0x08000001, records::textured_surface(0x05000001, 0x04000001, {}));
  put(0x08000002, Bytes{0x02, 0x00});
  const std::uint32_t textures[] = {0x06000001};
  put(0x05000001, records::surface_texture(0x05000001, 1, 0, textures));
  const std::uint32_t colours[] = {0xFF112233, 0xFF445566};
  put(0x04000001, make_palette_file(0x04000001, colours));

  const DependencyGraph graph = model_dependencies(bundle, 0x01000001);
  ASSERT_EQ(graph.nodes.size(), 6U);
  EXPECT_EQ(graph.nodes[0].kind, "gfx_obj");
  EXPECT_EQ(node_of(graph, 0x04000001).kind, "palette");
  EXPECT_EQ(node_of(graph, 0x04000001).size, 16U);
  EXPECT_EQ(node_of(graph, 0x04000001).status, DependencyStatus::Ok);
  EXPECT_EQ(node_of(graph, 0x06000001).status, DependencyStatus::Missing);
  EXPECT_EQ(node_of(graph, 0x06000001).size, 0U);
  EXPECT_EQ(node_of(graph, 0x08000002).status, DependencyStatus::Undecodable);
  EXPECT_FALSE(node_of(graph, 0x08000002).detail.empty());
  EXPECT_EQ(graph.count(DependencyStatus::Ok), 4U);
  // gfx -> surface 1, gfx -> surface 2 (the repeated reference is one edge), surface 1 -> palette,
  // surface 1 -> surface texture -> texture.
  EXPECT_EQ(graph.edges.size(), 5U);
  EXPECT_EQ(graph.edges[0], (DependencyEdge{0, 1}));
  EXPECT_EQ(graph.total_size(), gfx.size() + bundle.files.at({"eor/portal", 0x08000001}).size() + 2 + 16 +
                                    bundle.files.at({"eor/portal", 0x05000001}).size());

  const DependencyGraph absent = model_dependencies(bundle, 0x02000009);
  ASSERT_EQ(absent.nodes.size(), 1U);
  EXPECT_EQ(absent.nodes[0].status, DependencyStatus::Missing);
  EXPECT_EQ(absent.nodes[0].kind, "setup");
}

}  // namespace
}  // namespace quillmarsh::tools
