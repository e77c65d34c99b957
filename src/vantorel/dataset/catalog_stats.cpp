#include "vantorel/dataset/catalog_stats.h"

#include <algorithm>
#include <map>

#include "vantorel/corpus/build.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::dataset {
namespace {

// Smaller is richer.
auto richness(const AssetRecord& r) {
  return std::make_tuple(r.license_class == PERMISSIVE_CLASS ? 0 : 1, r.kind == "robot" ? 0 : 1, -r.n_mesh_resolved,
                         -r.n_joints);
}

}  // namespace

void dedup(std::vector<AssetRecord>& records) {
  std::vector<AssetRecord*> order;
  order.reserve(records.size());
  for (AssetRecord& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(),
                   [](const AssetRecord* a, const AssetRecord* b) { return richness(*a) < richness(*b); });
  std::map<std::string, const AssetRecord*> canonical;
  for (AssetRecord* r : order) {
    const auto [it, inserted] = canonical.emplace(r->content_hash, r);
    if (inserted) {
      r->duplicate_of.reset();
    } else {
      r->duplicate_of = it->second->id;
    }
  }
}

corpus::Counter by_count(corpus::Counter counter) {
  std::stable_sort(counter.entries.begin(), counter.entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return counter;
}

CatalogStats aggregate(const std::vector<AssetRecord>& records) {
  CatalogStats s;
  s.total_model_files = static_cast<long>(records.size());
  for (const AssetRecord& r : records) {
    if (!r.is_unique()) continue;
    ++s.unique_after_dedup;
    ++s.by_kind[r.kind];
    ++s.by_format[r.fmt];
    ++s.by_license_class[r.license_class];
    ++s.by_source[r.source];
    if (r.kind == "robot") {
      ++s.robots;
      s.total_joints_unique_robots += r.n_joints;
      if (r.license_class == PERMISSIVE_CLASS) ++s.permissive_robots;
    }
    if (r.kind == "object") ++s.objects;
    for (const auto& [type, count] : r.joint_types.entries) s.joint_type_mix[type] += count;
    if (r.needs_xacro_expansion) ++s.xacro_needs_expansion;
  }
  s.duplicates_collapsed = s.total_model_files - s.unique_after_dedup;
  for (corpus::Counter* c : {&s.by_kind, &s.by_format, &s.by_license_class, &s.by_source, &s.joint_type_mix}) {
    *c = by_count(std::move(*c));
  }
  return s;
}

Json to_json(const CatalogStats& s) {
  return Json{{"total_model_files", s.total_model_files},
              {"unique_after_dedup", s.unique_after_dedup},
              {"duplicates_collapsed", s.duplicates_collapsed},
              {"by_kind", corpus::counter_json(s.by_kind)},
              {"by_format", corpus::counter_json(s.by_format)},
              {"by_license_class", corpus::counter_json(s.by_license_class)},
              {"by_source", corpus::counter_json(s.by_source)},
              {"robots", s.robots},
              {"objects", s.objects},
              {"total_joints_unique_robots", s.total_joints_unique_robots},
              {"joint_type_mix", corpus::counter_json(s.joint_type_mix)},
              {"xacro_needs_expansion", s.xacro_needs_expansion},
              {"permissive_robots", s.permissive_robots}};
}

std::string counter_repr(const corpus::Counter& counter) { return util::py_repr(corpus::counter_json(counter)); }

}  // namespace vantorel::dataset
