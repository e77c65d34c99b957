#pragma once
// Corpus-wide statistics folded from parsed robots: joint types and axes,
// limit ranges, efforts and speeds, rotated origins, inertia completeness,
// geometry kinds, mesh formats and how many mesh references resolve.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/corpus/records.h"

namespace vantorel::corpus {

// A map that keeps its keys in order of first insertion; looking a key up
// for writing inserts it with a default value.
template <typename V>
struct InsertionMap {
  std::vector<std::pair<std::string, V>> entries;

  V& operator[](std::string_view key) {
    for (auto& entry : entries) {
      if (entry.first == key) return entry.second;
    }
    entries.emplace_back(std::string(key), V{});
    return entries.back().second;
  }
  const V* find(std::string_view key) const {
    for (const auto& entry : entries) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  bool operator==(const InsertionMap&) const = default;
};

using Counter = InsertionMap<long>;

struct CorpusStats {
  long n_files = 0;  // kept by the caller
  long n_parsed = 0;
  Counter parse_errors;
  Counter source_counts;
  Counter joint_types;
  Counter axis_canonical;
  InsertionMap<Counter> axis_by_type;
  long nonzero_origin_rpy = 0;
  long articulated_total = 0;
  InsertionMap<std::vector<double>> limit_span_by_type;
  InsertionMap<std::vector<double>> effort_by_type;
  InsertionMap<std::vector<double>> velocity_by_type;
  long has_dynamics = 0;
  long has_mimic = 0;
  Counter geom_kinds_visual;
  Counter geom_kinds_collision;
  Counter mesh_formats;
  long mesh_resolved = 0;
  long mesh_total = 0;
  long links_total = 0;
  long links_with_inertial = 0;
  long links_with_full_inertia = 0;
  std::vector<long> dof_per_robot;
  bool operator==(const CorpusStats&) const = default;
};

// Folds one robot in: a failed parse counts only under its error text
// ("unknown" when empty); `urdf_path` serves only to look meshes up.
void accumulate(CorpusStats& stats, const ParsedRobot& robot, std::string_view source,
                const std::filesystem::path& urdf_path);

// The lower-cased suffix of a mesh file name without its dot ("stl"), absent
// when the name is absent, empty or has no suffix.
std::optional<std::string> mesh_format(const std::optional<std::string>& fname);

// The record as JSON, every map in insertion order.
Json to_json(const CorpusStats& stats);

}  // namespace vantorel::corpus
