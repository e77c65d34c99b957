/*
 * Reads a JSON segmentation plan and applies it to a list of proposed parts, giving merged,
 * uniquely named and optionally scaled and rotated ones. Reading checks types as it goes and ends
 * in check_plan. Applying runs check_plan again, since a plan can also be built in code, then
 * resolves member indices to pointers into the input. The geometry total is checked before the
 * first merge, the overall size after the last vertex change. A plan that breaks one of these
 * checks throws std::invalid_argument.
 */
#include "vantorel/ingest/segment/segmentation_plan.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::segment {
namespace {

using models::AssemblyPart;

// Python's truth of a JSON value: null, false, 0, "", [] and {} are false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // NaN compares unequal to 0, so it counts as true and goes on to the range check.
  if (v.is_number()) return v.get<double>() != 0.0;
  // Text is judged by length alone: "0" and "false" are both true.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Folds a missing key and a falsy value into nullptr, so "groups": "" passes as absent and skips
// the caller's type check. The pointer leads into `d` and holds only while `d` lives unchanged.
const Json* field(const Json& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() || !truthy(*it) ? nullptr : &*it;
}

// Stricter than field(): only a missing or null entry counts as absent here, so "name": 0 or
// "members": "" throws. A group without members is accepted and skipped later, when the plan is
// applied.
PlanGroup read_group(const Json& g, std::size_t position) {
  const std::string where = "segmentation plan group " + std::to_string(position);
  if (!g.is_object()) throw std::invalid_argument(where + " is not an object");
  PlanGroup group;
  if (const auto it = g.find("members"); it != g.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument(where + ": \"members\" must be a list of part indices");
    for (const Json& m : *it) {
      // The test is on the JSON type, not the value: 2.0 and true are both refused.
      if (!m.is_number_integer()) throw std::invalid_argument(where + ": member " + m.dump() + " is not an integer");
      // An index beyond 64 bits names no part either way.
      group.members.push_back(m.is_number_unsigned() && m.get<std::uint64_t>() > INT64_MAX ? INT64_MAX
                                                                                             : m.get<std::int64_t>());
    }
  }
  if (const auto it = g.find("name"); it != g.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument(where + ": \"name\" must be text");
    group.name = it->get<std::string>();
  }
  return group;
}

double read_unit_scale(const Json* v) {
  if (v == nullptr) return 1.0;
  double scale = 1.0;
  if (v->is_number() || v->is_boolean()) {
    // field() has already turned false into nullptr, so a boolean that gets here is true, which is
    // 1.0.
    scale = v->is_boolean() ? 1.0 : v->get<double>();
  } else if (v->is_string()) {
    // The number 0 means unset, but the text "0" is truthy, arrives here as 0.0 and is refused by
    // check_plan. Infinity and NaN are left to that check too.
    const auto parsed = util::parse_py_float(v->get<std::string>());
    if (!parsed) throw std::invalid_argument("could not convert string to float: '" + v->get<std::string>() + "'");
    scale = *parsed;
  } else {
    throw std::invalid_argument("segmentation plan: \"unit_scale\" must be a number");
  }
  return scale;
}

void check_plan(const SegmentationPlan& plan) {
  if (!std::isfinite(plan.unit_scale) || !(plan.unit_scale > 0.0)) {
    throw std::invalid_argument("segmentation plan: \"unit_scale\" must be a finite number above 0, got " +
                                util::float_repr(plan.unit_scale));
  }
  // Counts references as written, so repeated and out-of-range indices use up the allowance as
  // well.
  std::size_t references = 0;
  for (const PlanGroup& g : plan.groups) references += g.members.size();
  if (references > kMaxPlanMembers) {
    throw std::invalid_argument("segmentation plan: " + std::to_string(references) +
                                " member references, more than the " + std::to_string(kMaxPlanMembers) + " allowed");
  }
}

// Faces and vertices, summed over `parts`.
std::pair<std::uint64_t, std::uint64_t> geometry_of(const std::vector<const AssemblyPart*>& parts) {
  // A part listed twice is counted twice, which is what check_geometry relies on.
  std::uint64_t faces = 0;
  std::uint64_t vertices = 0;
  for (const AssemblyPart* p : parts) {
    faces += static_cast<std::uint64_t>(p->mesh.num_triangles());
    vertices += static_cast<std::uint64_t>(p->mesh.vertices.rows());
  }
  return {faces, vertices};
}

// The merged parts may hold no more faces or vertices than the proposal: a
// part named again and again would otherwise let a plan of a few bytes build
// a mesh many times the upload's size. Naming a part twice while leaving
// others out stays possible.
void check_geometry(const std::vector<AssemblyPart>& parts,
                    const std::vector<std::vector<const AssemblyPart*>>& members) {
  std::vector<const AssemblyPart*> proposed;
  proposed.reserve(parts.size());
  for (const AssemblyPart& p : parts) proposed.push_back(&p);
  const auto [have_faces, have_vertices] = geometry_of(proposed);
  std::uint64_t faces = 0;
  std::uint64_t vertices = 0;
  for (const auto& group : members) {
    const auto [f, v] = geometry_of(group);
    faces += f;
    vertices += v;
  }
  // Equality passes, so using each part exactly once always fits. With parts of 10 and 90 faces,
  // naming the first twice gives 20 of 100 and passes; naming the second twice gives 180 and
  // throws. Vertices must fit separately.
  if (faces <= have_faces && vertices <= have_vertices) return;
  throw std::invalid_argument("Segmentation plan builds " + std::to_string(faces) + " faces and " +
                              std::to_string(vertices) + " vertices in all, more than the proposed parts hold (" +
                              std::to_string(have_faces) + " faces, " + std::to_string(have_vertices) + " vertices)");
}

// A scale that blows the assembly up past a double's range, or shrinks it
// below what the geometry stages can tell apart, is the plan's fault: told as
// such, before any stage fails on infinite or collapsed vertices.
void check_scaled_size(const std::vector<AssemblyPart>& parts, double scale) {
  // The bounds start inverted so that the first vertex replaces both. If no part has a vertex they
  // stay infinite, and the size test below refuses the result.
  Eigen::Vector3d low = Eigen::Vector3d::Constant(HUGE_VAL);
  Eigen::Vector3d high = Eigen::Vector3d::Constant(-HUGE_VAL);
  bool finite = true;
  for (const AssemblyPart& p : parts) {
    finite = finite && p.mesh.vertices.allFinite();
    // Eigen's minCoeff and maxCoeff need at least one coefficient.
    if (p.mesh.vertices.rows() == 0) continue;
    low = low.cwiseMin(p.mesh.vertices.colwise().minCoeff().transpose());
    high = high.cwiseMax(p.mesh.vertices.colwise().maxCoeff().transpose());
  }
  // The diagonal of the box around all parts together, so the distance between parts counts, not
  // just their own sizes.
  const double size = (high - low).norm();
  if (finite && std::isfinite(size) && size >= kMinScaledSize && size <= kMaxScaledSize) return;
  throw std::invalid_argument("segmentation plan: \"unit_scale\" " + util::float_repr(scale) +
                              " makes the assembly " + (finite && std::isfinite(size) ? util::float_repr(size) : "inf") +
                              " m across; it must stay between " + util::float_repr(kMinScaledSize) + " and " +
                              util::float_repr(kMaxScaledSize) + " m");
}

}  // namespace

SegmentationPlan SegmentationPlan::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("segmentation plan must be an object");
  SegmentationPlan plan;
  if (const Json* groups = field(d, "groups")) {
    if (!groups->is_array()) throw std::invalid_argument("segmentation plan: \"groups\" must be a list");
    std::size_t references = 0;
    for (std::size_t i = 0; i < groups->size(); ++i) {
      plan.groups.push_back(read_group((*groups)[i], i));
      // Refused while reading, before a huge plan is held.
      references += plan.groups.back().members.size();
      // The running count equals the sum check_plan takes, so this call always throws.
      if (references > kMaxPlanMembers) check_plan(plan);
    }
  }
  // 0 and the empty text mean "unset", as the front end sends them.
  plan.unit_scale = read_unit_scale(field(d, "unit_scale"));
  // Any text is accepted; up_axis_transform decides later whether it names a rotation.
  if (const Json* up = field(d, "up_axis")) {
    if (!up->is_string()) throw std::invalid_argument("segmentation plan: \"up_axis\" must be text");
    plan.up_axis = up->get<std::string>();
  }
  check_plan(plan);
  return plan;
}

// An empty `names` gives part_<i>; otherwise it needs at least `n` entries, or at() throws
// std::out_of_range.
SegmentationPlan SegmentationPlan::identity(std::size_t n, const std::vector<std::string>& names) {
  SegmentationPlan plan;
  for (std::size_t i = 0; i < n; ++i) {
    plan.groups.push_back({{static_cast<std::int64_t>(i)}, names.empty() ? "part_" + std::to_string(i) : names.at(i)});
  }
  return plan;
}

// Only a single x or y, in either case, gives a rotation. "z", longer text and no value all mean
// that the parts stay as they are.
std::optional<Eigen::Matrix4d> up_axis_transform(const std::optional<std::string>& up_axis) {
  if (!up_axis || up_axis->size() != 1) return std::nullopt;
  const char axis = static_cast<char>(std::tolower(static_cast<unsigned char>((*up_axis)[0])));
  if (axis != 'x' && axis != 'y') return std::nullopt;
  const Eigen::Vector3d source = axis == 'x' ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  // The shortest turn taking the source axis to +z: for y, +y goes to +z and +z to -y, with x
  // unchanged.
  transform.topLeftCorner<3, 3>() =
      Eigen::Quaterniond::FromTwoVectors(source, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return transform;
}

// `members` must not be empty. A lone member keeps its watertight flag and stamp, and merged_from
// stays empty; for several, the flag is worked out afresh from the joined mesh.
AssemblyPart merge_parts(const std::string& name, const std::vector<const AssemblyPart*>& members) {
  AssemblyPart out;
  out.mesh.name = name;
  if (members.size() == 1) {
    const models::PartMesh& only = members.front()->mesh;
    out.mesh.vertices = only.vertices;
    out.mesh.faces = only.faces;
    out.mesh.is_watertight = only.is_watertight;
    out.mesh.watertight_stamp = only.watertight_stamp;
    return out;
  }
  std::vector<mesh::TriMesh> meshes;
  meshes.reserve(members.size());
  for (const AssemblyPart* m : members) {
    meshes.push_back(mesh::part_trimesh(m->mesh));
    out.mesh.merged_from.push_back(m->mesh.name);
  }
  mesh::TriMesh joined = mesh::concatenate(meshes);
  // Must come before the moves below, which empty `joined`.
  out.mesh.is_watertight = mesh::edges_shared_twice(joined);
  out.mesh.vertices = std::move(joined.vertices);
  out.mesh.faces = std::move(joined.faces);
  return out;
}

std::vector<AssemblyPart> apply_segmentation_plan(const std::vector<AssemblyPart>& parts,
                                                  const SegmentationPlan& plan) {
  check_plan(plan);
  // Needs to be a named local, because `groups` may refer into it for the rest of the function.
  const SegmentationPlan identity = SegmentationPlan::identity(parts.size());
  const std::vector<PlanGroup>& groups = plan.groups.empty() ? identity.groups : plan.groups;
  const auto n = static_cast<std::int64_t>(parts.size());

  std::vector<std::vector<const AssemblyPart*>> members(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    for (std::int64_t i : groups[gi].members) {
      // Indices outside the list are dropped silently: with three parts, members -1, 2 and 7 leave
      // only part 2.
      if (0 <= i && i < n) members[gi].push_back(&parts[static_cast<std::size_t>(i)]);
    }
  }
  check_geometry(parts, members);

  std::vector<AssemblyPart> out;
  std::set<std::string> used;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    // Skipped groups still use up their number, so if group 0 is empty an unnamed group 1 is
    // called part_1.
    if (members[gi].empty()) continue;
    const std::string base = groups[gi].name.empty() ? "part_" + std::to_string(gi) : groups[gi].name;
    std::string name = base;
    // Tries suffixes until one is free, also against names given outright: "arm", "arm", "arm_1"
    // become arm, arm_1, arm_1_1.
    for (int k = 1; used.count(name) != 0; ++k) name = base + "_" + std::to_string(k);
    used.insert(name);
    out.push_back(merge_parts(name, members[gi]));
  }
  if (out.empty()) throw std::invalid_argument("Segmentation plan produced no parts (every group empty).");

  const std::optional<Eigen::Matrix4d> rotation = up_axis_transform(plan.up_axis);
  // With nothing to change, the merged vertices are returned exactly as they are and the size
  // limits are not applied.
  if (plan.unit_scale == 1.0 && !rotation) return out;
  for (AssemblyPart& part : out) {
    models::Vertices v = part.mesh.vertices;
    if (plan.unit_scale != 1.0) v *= plan.unit_scale;
    // Vertices are rows, so the rotation is applied transposed from the right: with y up, the row
    // (0, 1, 0) becomes (0, 0, 1).
    if (rotation) v = v * rotation->topLeftCorner<3, 3>().transpose();
    part.mesh.vertices = std::move(v);
  }
  check_scaled_size(out, plan.unit_scale);
  return out;
}

}  // namespace vantorel::ingest::segment
