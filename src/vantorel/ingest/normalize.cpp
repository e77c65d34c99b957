#include "vantorel/ingest/normalize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::ingest {
namespace {

// printf's %.<digits>g, independent of the locale.
std::string general_format(double x, int digits) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, digits);
  return std::string(buf, res.ptr);
}

// The units a file may be in when its size is implausible, with the words a
// warning names them by; those of unit inference and one on either side.
struct NamedUnit {
  const char* name;
  const char* words;
  double metres;
};
constexpr NamedUnit kLikelyUnits[] = {{"km", "kilometres", 1000.0}, {"m", "metres", 1.0},
                                      {"cm", "centimetres", 0.01}, {"inch", "inches", 0.0254},
                                      {"mm", "millimetres", 0.001}, {"um", "micrometres", 1e-6}};

// The unit that brings `file_diagonal` closest to the target size on a log
// scale (ties to the earlier entry).
const NamedUnit& likely_unit(double file_diagonal) {
  const double target = std::sqrt(PLAUSIBLE_SIZE_M.first * PLAUSIBLE_SIZE_M.second);
  const NamedUnit* best = &kLikelyUnits[1];
  double best_error = std::numeric_limits<double>::infinity();
  for (const NamedUnit& unit : kLikelyUnits) {
    const double error = std::abs(std::log(file_diagonal * unit.metres) - std::log(target));
    if (error < best_error) {
      best = &unit;
      best_error = error;
    }
  }
  return *best;
}

}  // namespace

std::vector<std::string> size_notes(double file_diagonal, double metre_diagonal,
                                    const std::optional<mesh::DeclaredUnit>& declared) {
  std::vector<std::string> notes;
  if (!(file_diagonal > 0.0) || !(metre_diagonal > 0.0) || !std::isfinite(file_diagonal) ||
      !std::isfinite(metre_diagonal)) {
    return notes;
  }
  const double factor = metre_diagonal / file_diagonal;
  const bool scaled = std::abs(factor - 1.0) > 1e-9;
  if (declared) {
    notes.push_back("[INFO] units: the input is in " + declared->name + ", as it declares (" + declared->source + ")" +
                    (scaled ? ", and was scaled x" + general_format(factor, 6) + ": " + general_format(file_diagonal, 3) +
                                  " file units -> " + general_format(metre_diagonal, 3) + " m across"
                            : ": " + general_format(metre_diagonal, 3) + " m across, read as it stands"));
  } else if (scaled) {
    notes.push_back("[INFO] units: the input was taken to be in " + infer_scale_factor(file_diagonal).second +
                    " by its size (the file declares no unit) and scaled x" + general_format(factor, 6) + ": " +
                    general_format(file_diagonal, 3) + " file units -> " + general_format(metre_diagonal, 3) +
                    " m across");
  }
  if (std::optional<std::string> warning = size_warning(file_diagonal, metre_diagonal)) {
    notes.push_back(std::move(*warning));
  }
  return notes;
}

std::optional<std::string> size_warning(double file_diagonal, double metre_diagonal) {
  if (!(file_diagonal > 0.0) || !(metre_diagonal > 0.0) || !std::isfinite(file_diagonal) ||
      !std::isfinite(metre_diagonal)) {
    return std::nullopt;
  }
  const bool small = metre_diagonal < ROBOT_SIZE_WARN_M.first;
  if (!small && metre_diagonal <= ROBOT_SIZE_WARN_M.second) return std::nullopt;
  const NamedUnit& unit = likely_unit(file_diagonal);
  return "[WARNING] the robot is " + general_format(metre_diagonal, 3) + " m across (" +
         (small ? "under 1 cm" : "over 20 m") + "): its file is most likely in " + unit.words + " (" + unit.name +
         ", which would make it " + general_format(file_diagonal * unit.metres, 3) +
         " m across); export it in millimetres or metres and convert it again";
}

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

bool repair_part(models::AssemblyPart& part) {
  models::PartMesh& pm = part.mesh;
  if (pm.vertices.rows() == 0 || pm.num_triangles() == 0) return false;
  // The loader's closed-or-open answer stands while the faces it was given
  // for are unchanged (scaling moves vertices only), and its weld while the
  // vertices are unchanged too.
  const std::uint64_t stamp = mesh::faces_fingerprint(*pm.faces, pm.vertices.rows());
  const bool known = pm.is_watertight.has_value() && pm.watertight_stamp == stamp;
  const bool welded = pm.weld_stamp.has_value() && pm.weld_stamp == mesh::mesh_fingerprint(pm.vertices, *pm.faces);
  // The part's own arrays are worked on in place. The arrays it had come back
  // whenever the repair keeps them (nothing merged or dropped and the
  // watertightness the same) or fails: while the vertices are untouched, the
  // faces are set aside before their first change and the work goes on in a
  // copy; once a vertex is merged or dropped the counts differ and the
  // repaired arrays are kept anyway. Every clean-up step refuses bad indices
  // before it changes anything.
  mesh::TriMesh work{std::move(pm.vertices), std::move(*pm.faces)};
  const auto counts = std::make_pair(work.num_vertices(), work.num_faces());
  std::optional<models::Faces> saved_faces;
  const auto vertices_kept = [&] { return work.num_vertices() == counts.first; };
  const auto before_face_change = [&] {
    // The part keeps the very array it came with when the repair is undone:
    // the copy is this thread's scratch, freed here, where the next part's
    // repair takes it again. Restoring a copy instead would free every
    // part's array in the heap that loaded it, where nothing after the
    // repair takes the space back while it stays resident.
    if (vertices_kept() && !saved_faces) {
      saved_faces = std::move(work.faces);
      work.faces = *saved_faces;
    }
  };
  const auto put_back = [&] {
    // Saved faces index the vertices as they were: after a failure that
    // came once a vertex had gone, only the faces worked on fit them.
    const bool restore = saved_faces && vertices_kept();
    pm.vertices = std::move(work.vertices);
    pm.faces = restore ? std::move(*saved_faces) : std::move(work.faces);
  };
  try {
    mesh::check_face_indices(work);
    const bool was_watertight = known ? *pm.is_watertight : mesh::is_watertight(work);

    // A weld of what is already welded keeps every vertex where it is.
    if (!welded) mesh::merge_vertices(work);
    for (const auto& keep : {mesh::nondegenerate_faces, mesh::unique_faces}) {
      const std::vector<char> flags = keep(work);
      if (std::find(flags.begin(), flags.end(), 0) == flags.end()) continue;
      before_face_change();
      mesh::update_faces(work, flags);
    }
    // Drops vertices whenever it changes anything.
    mesh::remove_infinite_values(work);
    const bool same_counts = std::make_pair(work.num_vertices(), work.num_faces()) == counts;
    // With nothing merged or dropped the mesh is the one tested above; a
    // closed mesh then stays as it is (its winding is already consistent).
    if (same_counts && was_watertight) {
      put_back();
      pm.is_watertight = true;
      pm.watertight_stamp = stamp;
      return false;
    }
    const bool closed_now = same_counts ? was_watertight : mesh::is_watertight(work);
    before_face_change();
    if (!closed_now) mesh::fill_holes(work);
    mesh::fix_normals(work);

    const bool now_watertight = mesh::is_watertight(work);
    const bool changed =
        std::make_pair(work.num_vertices(), work.num_faces()) != counts || now_watertight != was_watertight;
    if (changed) {
      pm.vertices = std::move(work.vertices);
      pm.faces = std::move(work.faces);
      pm.weld_stamp.reset();
    } else {
      put_back();
    }
    pm.is_watertight = now_watertight;
    pm.watertight_stamp = changed ? mesh::faces_fingerprint(*pm.faces, pm.vertices.rows()) : stamp;
    return !was_watertight && now_watertight;
  } catch (const std::exception&) {
    // A mesh that cannot be repaired stays as it is; later stages have
    // their own fallbacks for open meshes.
    put_back();
    return false;
  }
}

void scale_parts(std::vector<models::AssemblyPart>& parts, double factor) {
  if (std::abs(factor - 1.0) <= 1e-9) return;
  util::parallel_for(parts.size(), [&](std::size_t i) { parts[i].mesh.vertices *= factor; });
}

NormalizationReport normalize_assembly(std::vector<models::AssemblyPart>& parts, bool scale, bool repair,
                                       const std::optional<mesh::DeclaredUnit>& declared) {
  NormalizationReport report;
  report.num_parts = static_cast<int>(parts.size());
  if (parts.empty()) return report;

  report.original_diagonal = combined_diagonal(parts);
  if (scale) {
    const auto [factor, unit] =
        declared ? std::make_pair(declared->metres, declared->name) : infer_scale_factor(report.original_diagonal);
    report.scale_factor = factor;
    report.scale_unit = unit;
    if (report.scaled()) scale_parts(parts, factor);
  }
  report.normalized_diagonal = report.scaled() ? combined_diagonal(parts) : report.original_diagonal;

  if (repair) {
    // Parts are repaired independently; the report lists them in part order.
    std::vector<char> repaired(parts.size(), 0);
    util::parallel_for(parts.size(), [&](std::size_t i) { repaired[i] = repair_part(parts[i]) ? 1 : 0; });
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (repaired[i]) report.repaired_parts.push_back(parts[i].mesh.name);
    }
  }
  for (const auto& part : parts) {
    if (part.mesh.is_watertight.value_or(false)) ++report.watertight_after;
  }
  return report;
}

}  // namespace vantorel::ingest
