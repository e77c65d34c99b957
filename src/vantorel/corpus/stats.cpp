#include "vantorel/corpus/stats.h"

#include <cmath>

#include "vantorel/corpus/discovery.h"
#include "vantorel/util/paths.h"

namespace vantorel::corpus {
namespace {

bool is_articulated(std::string_view type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}

void count_geometry(CorpusStats& stats, Counter& kinds, const std::optional<Geometry>& geometry,
                    const std::filesystem::path& urdf_path) {
  if (!geometry) return;
  kinds[geometry->kind] += 1;
  if (geometry->kind != "mesh") return;
  stats.mesh_total += 1;
  if (const std::optional<std::string> format = mesh_format(geometry->mesh_file)) stats.mesh_formats[*format] += 1;
  if (resolve_mesh(urdf_path, geometry->mesh_file.value_or(""))) stats.mesh_resolved += 1;
}

template <typename V>
Json map_json(const InsertionMap<V>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map.entries) {
    if constexpr (std::is_same_v<V, Counter>) {
      out[key] = map_json(value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> mesh_format(const std::optional<std::string>& fname) {
  if (!fname || fname->empty()) return std::nullopt;
  const std::string normal = util::pure_path_text(*fname);
  const std::string name = normal.substr(normal.rfind('/') == std::string::npos ? 0 : normal.rfind('/') + 1);
  const std::string suffix = util::lower_suffix(name);
  if (suffix.empty()) return std::nullopt;
  return suffix.substr(1);
}

void accumulate(CorpusStats& stats, const ParsedRobot& robot, std::string_view source,
                const std::filesystem::path& urdf_path) {
  if (!robot.ok()) {
    stats.parse_errors[robot.error->empty() ? "unknown" : *robot.error] += 1;
    return;
  }
  stats.n_parsed += 1;
  stats.source_counts[source] += 1;
  long dof = 0;
  for (const Joint& joint : robot.joints) {
    stats.joint_types[joint.type] += 1;
    if (is_articulated(joint.type)) {
      dof += 1;
      stats.articulated_total += 1;
      if (joint.axis_canonical && !joint.axis_canonical->empty()) {
        stats.axis_canonical[*joint.axis_canonical] += 1;
        stats.axis_by_type[joint.type][*joint.axis_canonical] += 1;
      }
      if (std::fabs(joint.origin_rpy[0]) > 1e-9 || std::fabs(joint.origin_rpy[1]) > 1e-9 ||
          std::fabs(joint.origin_rpy[2]) > 1e-9) {
        stats.nonzero_origin_rpy += 1;
      }
      if (joint.limit) {
        const JointLimit& limit = *joint.limit;
        if (limit.lower && limit.upper) stats.limit_span_by_type[joint.type].push_back(*limit.upper - *limit.lower);
        if (limit.effort) stats.effort_by_type[joint.type].push_back(*limit.effort);
        if (limit.velocity) stats.velocity_by_type[joint.type].push_back(*limit.velocity);
      }
    }
    if (joint.dynamics) stats.has_dynamics += 1;
    if (joint.mimic) stats.has_mimic += 1;
  }
  stats.dof_per_robot.push_back(dof);
  for (const Link& link : robot.links) {
    stats.links_total += 1;
    if (link.inertial) {
      stats.links_with_inertial += 1;
      if (const auto& inertia = link.inertial->inertia) {
        const std::array<double, 6>& t = *inertia;
        if (std::fabs(t[1]) > 1e-12 || std::fabs(t[2]) > 1e-12 || std::fabs(t[4]) > 1e-12) {
          stats.links_with_full_inertia += 1;
        }
      }
    }
    count_geometry(stats, stats.geom_kinds_visual, link.visual, urdf_path);
    count_geometry(stats, stats.geom_kinds_collision, link.collision, urdf_path);
  }
}

Json to_json(const CorpusStats& stats) {
  return Json{{"n_files", stats.n_files},
              {"n_parsed", stats.n_parsed},
              {"parse_errors", map_json(stats.parse_errors)},
              {"source_counts", map_json(stats.source_counts)},
              {"joint_types", map_json(stats.joint_types)},
              {"axis_canonical", map_json(stats.axis_canonical)},
              {"axis_by_type", map_json(stats.axis_by_type)},
              {"nonzero_origin_rpy", stats.nonzero_origin_rpy},
              {"articulated_total", stats.articulated_total},
              {"limit_span_by_type", map_json(stats.limit_span_by_type)},
              {"effort_by_type", map_json(stats.effort_by_type)},
              {"velocity_by_type", map_json(stats.velocity_by_type)},
              {"has_dynamics", stats.has_dynamics},
              {"has_mimic", stats.has_mimic},
              {"geom_kinds_visual", map_json(stats.geom_kinds_visual)},
              {"geom_kinds_collision", map_json(stats.geom_kinds_collision)},
              {"mesh_formats", map_json(stats.mesh_formats)},
              {"mesh_resolved", stats.mesh_resolved},
              {"mesh_total", stats.mesh_total},
              {"links_total", stats.links_total},
              {"links_with_inertial", stats.links_with_inertial},
              {"links_with_full_inertia", stats.links_with_full_inertia},
              {"dof_per_robot", stats.dof_per_robot}};
}

}  // namespace vantorel::corpus
