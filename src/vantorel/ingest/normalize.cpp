#include "vantorel/ingest/normalize.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::ingest {
namespace {

// printf's %.<digits>g, independent of the locale.
std::string general_format(double x, int digits) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, digits);
  return std::string(buf, res.ptr);
}

}  // namespace

bool NormalizationReport::scaled() const { return std::abs(scale_factor - 1.0) > 1e-9; }

std::string NormalizationReport::summary() const {
  std::string out = std::to_string(num_parts) + " part(s); ";
  if (scaled()) {
    out += "scaled x" + general_format(scale_factor, 6) + " (assumed " + scale_unit +
           "): " + general_format(original_diagonal, 3) + " -> " + general_format(normalized_diagonal, 3) + " m";
  } else {
    out += "unit scale 1.0 (already metric-plausible)";
  }
  if (!repaired_parts.empty()) out += "; repaired " + std::to_string(repaired_parts.size()) + " mesh(es)";
  out += "; " + std::to_string(watertight_after) + "/" + std::to_string(num_parts) + " watertight";
  return out;
}

void to_json(Json& j, const NormalizationReport& v) {
  j = Json::object();
  j["scale_factor"] = v.scale_factor;
  j["scale_unit"] = v.scale_unit;
  j["original_diagonal"] = v.original_diagonal;
  j["normalized_diagonal"] = v.normalized_diagonal;
  j["repaired_parts"] = v.repaired_parts;
  j["watertight_after"] = v.watertight_after;
  j["num_parts"] = v.num_parts;
}

void from_json(const Json& j, NormalizationReport& v) {
  j.at("scale_factor").get_to(v.scale_factor);
  j.at("scale_unit").get_to(v.scale_unit);
  j.at("original_diagonal").get_to(v.original_diagonal);
  j.at("normalized_diagonal").get_to(v.normalized_diagonal);
  j.at("repaired_parts").get_to(v.repaired_parts);
  j.at("watertight_after").get_to(v.watertight_after);
  j.at("num_parts").get_to(v.num_parts);
}

std::pair<double, std::string> infer_scale_factor(double diagonal) {
  if (!std::isfinite(diagonal) || diagonal <= 0.0) return {1.0, "m"};
  if (KEEP_AS_IS.first <= diagonal && diagonal <= KEEP_AS_IS.second) return {1.0, "m"};
  const double target = std::sqrt(PLAUSIBLE_SIZE_M.first * PLAUSIBLE_SIZE_M.second);
  std::string_view best_unit = "m";
  double best_factor = 1.0;
  double best_error = std::numeric_limits<double>::infinity();
  for (const auto& [unit, factor] : UNIT_FACTORS) {
    const double error = std::abs(std::log(diagonal * factor) - std::log(target));
    if (error < best_error) {
      best_unit = unit;
      best_factor = factor;
      best_error = error;
    }
  }
  return {best_factor, std::string(best_unit)};
}

double _combined_diagonal(const std::vector<models::AssemblyPart>& parts) {
  bool any = false;
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::RowVector3d hi = -lo;
  for (const auto& part : parts) {
    // One pass per part; a NaN coordinate shows as NaN in its axis' bounds.
    const auto box = mesh::vertex_bounds(part.mesh.vertices);
    if (!box) continue;
    // The box of a NaN is NaN.
    if (box->min.hasNaN() || box->max.hasNaN()) return std::numeric_limits<double>::quiet_NaN();
    lo = lo.cwiseMin(box->min.transpose());
    hi = hi.cwiseMax(box->max.transpose());
    any = true;
  }
  return any ? (hi - lo).norm() : 0.0;
}

bool _repair_part(models::AssemblyPart& part) {
  models::PartMesh& pm = part.mesh;
  if (pm.vertices.rows() == 0 || pm.num_triangles() == 0) return false;
  // The loader's closed-or-open answer stands while the faces it was given
  // for are unchanged (scaling moves vertices only).
  const std::uint64_t stamp = mesh::faces_fingerprint(*pm.faces, pm.vertices.rows());
  const bool known = pm.is_watertight.has_value() && pm.watertight_stamp == stamp;
  try {
    mesh::TriMesh work{pm.vertices, *pm.faces};
    const bool was_watertight = known ? *pm.is_watertight : mesh::is_watertight(work);
    const auto counts = std::make_pair(work.num_vertices(), work.num_faces());

    mesh::merge_vertices(work);
    mesh::remove_degenerate_faces(work);
    mesh::remove_duplicate_faces(work);
    mesh::remove_infinite_values(work);
    const bool same_counts = std::make_pair(work.num_vertices(), work.num_faces()) == counts;
    // With nothing merged or dropped the mesh is the one tested above; a
    // closed mesh then stays as it is (its winding is already consistent).
    if (same_counts && was_watertight) {
      pm.is_watertight = true;
      pm.watertight_stamp = stamp;
      return false;
    }
    const bool closed_now = same_counts ? was_watertight : mesh::is_watertight(work);
    if (!closed_now) mesh::fill_holes(work);
    mesh::fix_normals(work);

    const bool now_watertight = mesh::is_watertight(work);
    const bool changed =
        std::make_pair(work.num_vertices(), work.num_faces()) != counts || now_watertight != was_watertight;
    if (changed) {
      pm.vertices = std::move(work.vertices);
      pm.faces = std::move(work.faces);
    }
    pm.is_watertight = now_watertight;
    pm.watertight_stamp = changed ? mesh::faces_fingerprint(*pm.faces, pm.vertices.rows()) : stamp;
    return !was_watertight && now_watertight;
  } catch (const std::exception&) {
    // A mesh that cannot be repaired stays as it is; later stages have
    // their own fallbacks for open meshes.
    return false;
  }
}

NormalizationReport normalize_assembly(std::vector<models::AssemblyPart>& parts, bool scale, bool repair) {
  NormalizationReport report;
  report.num_parts = static_cast<int>(parts.size());
  if (parts.empty()) return report;

  report.original_diagonal = _combined_diagonal(parts);
  if (scale) {
    const auto [factor, unit] = infer_scale_factor(report.original_diagonal);
    report.scale_factor = factor;
    report.scale_unit = unit;
    if (report.scaled()) {
      for (auto& part : parts) part.mesh.vertices *= factor;
    }
  }
  report.normalized_diagonal = report.scaled() ? _combined_diagonal(parts) : report.original_diagonal;

  if (repair) {
    for (auto& part : parts) {
      if (_repair_part(part)) report.repaired_parts.push_back(part.mesh.name);
    }
  }
  for (const auto& part : parts) {
    if (part.mesh.is_watertight.value_or(false)) ++report.watertight_after;
  }
  return report;
}

}  // namespace vantorel::ingest
