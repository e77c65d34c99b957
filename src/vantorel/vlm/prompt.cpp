/*
 * Picks the joints worth a second opinion and writes the text that asks about them.
 * build_user_text filters the list through candidate_joints, looks up each candidate's child part
 * by mesh name to state its size, and returns the text with the same candidates in the same order.
 * The returned pointers refer to the caller's joint list, which must outlive them and must not be
 * resized meanwhile.
 */
#include "vantorel/vlm/prompt.h"

#include <map>

#include "vantorel/util/pyformat.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;

// These kinds are asked about at any confidence. Fixed joints have their own confidence test in
// candidate_joints, and the remaining kinds are left out however doubtful they are.
bool always_candidate(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

std::string axis_text(const std::optional<models::Vec3>& axis) {
  if (!axis) return "n/a";
  return "(" + util::format_fixed(axis->x(), 2) + ", " + util::format_fixed(axis->y(), 2) + ", " +
         util::format_fixed(axis->z(), 2) + ")";
}

// The child's bounding-box sides in millimetres, "?" when it has no vertices.
std::string size_text(const models::AssemblyPart* part) {
  // A null part means no mesh carries the child's name. The row check has to come before the
  // column minimum and maximum, which need at least one vertex.
  if (!part || part->mesh.vertices.rows() == 0) return "?";
  const auto& v = part->mesh.vertices;
  // Largest minus smallest coordinate per column, metres to millimetres: x from 0 to 0.0205 gives
  // 20.5, printed as "20" because halves round to even.
  const Eigen::RowVector3d extent = (v.colwise().maxCoeff() - v.colwise().minCoeff()) * 1000.0;
  return util::format_fixed(extent.x(), 0) + "x" + util::format_fixed(extent.y(), 0) + "x" +
         util::format_fixed(extent.z(), 0) + "mm";
}

}  // namespace

std::vector<const models::JointPrediction*> candidate_joints(const Joints& joints) {
  std::vector<const models::JointPrediction*> out;
  for (const auto& j : joints) {
    if (always_candidate(j.kind) || (j.kind == JointKind::FIXED && j.confidence < kFixedCandidateBelow)) {
      out.push_back(&j);
    }
  }
  return out;
}

std::pair<std::string, std::vector<const models::JointPrediction*>> build_user_text(
    const Parts& parts, const Joints& joints, const std::optional<std::string>& source_name) {
  auto cands = candidate_joints(joints);
  if (cands.empty()) return {};
  std::map<std::string, const models::AssemblyPart*> by_name;
  // Assignment overwrites, so when parts share a name the last one supplies the size.
  for (const auto& p : parts) by_name[p.mesh.name] = &p;

  std::string text;
  if (source_name && !source_name->empty()) {
    text += "Source CAD file: '" + *source_name +
            "'. Use the file name + the part names as a strong cue to the machine's purpose and which parts "
            "move.\n";
  }
  text +=
      "You are given assembly views AND a per-part contact sheet (each candidate child part rendered alone, "
      "titled with its name + the engine's current guess). Candidate joints found by the geometry engine (copy "
      "the child name verbatim as the key in each report entry):";
  for (const auto* j : cands) {
    const auto found = by_name.find(j->child);
    text += "\n- child='" + j->child + "' parent='" + j->parent + "' engine_type=" +
            std::string(models::to_string(j->kind)) + " engine_axis=" + axis_text(j->axis) +
            " child_size=" + size_text(found == by_name.end() ? nullptr : found->second) +
            " engine_conf=" + util::format_fixed(j->confidence, 2);
  }
  text +=
      "\n\nFor each child above, report joint_type, actuated, axis_label, limit_min/limit_max (deg for rotary, mm "
      "for prismatic; null if unsure), part_semantics, confidence and a one-sentence rationale. Call "
      "report_joints.";
  return {std::move(text), std::move(cands)};
}

}  // namespace vantorel::vlm
