// Hash maps written in ascending key order: file formats store map entries sorted by key, while the
// records hold them in unordered maps. For use by quillmarsh's own libraries; not a stable interface.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quillmarsh {

// The entries of `map` in ascending key order, borrowed from the map, without looking keys up again.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// The entries of `map` as (key, value) pairs in ascending key order, the values borrowed from the map.
// Each sorted key is looked up again; a key that is then missing means the program itself is broken,
// and ends it with `invariant_message` on stderr (no input can get there).
template <class Map>
std::vector<std::pair<typename Map::key_type, const typename Map::mapped_type*>> sorted_entries(
    const Map& map, const char* invariant_message) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());

  std::vector<std::pair<typename Map::key_type, const typename Map::mapped_type*>> entries;
  entries.reserve(keys.size());
  for (const auto& key : keys) {
    const auto it = map.find(key);
    if (it == map.end()) {
      std::fputs(invariant_message, stderr);
      std::fputc('\n', stderr);
      std::abort();
    }
    entries.emplace_back(key, &it->second);
  }
  return entries;
}

}  // namespace quillmarsh
