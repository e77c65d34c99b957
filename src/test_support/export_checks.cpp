#include "test_support/export_checks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>

#include <urdf_parser/urdf_parser.h>
#include <yaml-cpp/yaml.h>

#include "test_support/sdformat_check.h"
#include "vantorel/assemble/chains.h"
#include "vantorel/assemble/frames.h"
#include "vantorel/export/sim/usd.h"
#include "vantorel/validate/usd_read.h"
#include "vantorel/mesh/stl_binary.h"
#include "vantorel/util/files.h"

namespace vantorel::test_support {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using Limits = std::pair<double, double>;

namespace {

std::string text(const Vec3& v) {
  std::ostringstream out;
  out.precision(9);
  out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
  return out.str();
}

// The link frames by the URDF's rule, unreached parts at the root's frame.
struct Frames {
  std::string root;
  assemble::FrameTable frame;
  std::map<std::string, const models::PartMesh*> part;
};

Frames frames_of(const ExportedRobot& robot) {
  Frames f;
  std::map<std::string, JointPrediction> by_child;
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& j : *robot.joints) {
    by_child.insert_or_assign(j.child, j);
    children[j.parent].push_back(j.child);
  }
  for (const auto& p : *robot.parts) f.part[p.mesh.name] = &p.mesh;
  f.root = robot.parts->front().mesh.name;
  for (const auto& p : *robot.parts) {
    if (!by_child.contains(p.mesh.name)) {
      f.root = p.mesh.name;
      break;
    }
  }
  f.frame = assemble::compute_frames(f.root, children, by_child, robot.root_origin).frame;
  for (const auto& [name, mesh] : f.part) f.frame.try_emplace(name, f.frame.at(f.root));
  return f;
}

// Every tree joint but one into the root, then every loop joint, with the
// suffix of its names ("", "_loop", "_loop_2", ...).
std::vector<std::pair<const JointPrediction*, std::string>> named_joints(const ExportedRobot& robot,
                                                                         const Frames& f) {
  std::vector<std::pair<const JointPrediction*, std::string>> out;
  for (const auto& j : *robot.joints) {
    if (j.child != f.root) out.emplace_back(&j, "");
  }
  std::map<std::string, int> loops_into;
  for (const auto& j : *robot.loops) {
    const int n = ++loops_into[j.child];
    out.emplace_back(&j, n == 1 ? "_loop" : "_loop_" + std::to_string(n));
  }
  return out;
}

// One joint as a format must hold it.
struct ExpectedJoint {
  std::string name, type, parent, child;
  std::optional<Vec3> origin;  // in the model frame
  std::optional<Vec3> axis;    // unit
  std::optional<Limits> limits;
  std::optional<double> pitch;
  const JointPrediction* source;
};

// The joints of the SDF model: one per tree and loop joint, a planar one as
// its three-joint chain.
std::vector<ExpectedJoint> sdf_joints(const ExportedRobot& robot, const Frames& f) {
  std::vector<ExpectedJoint> out;
  const auto add = [&](const JointPrediction& j, const std::string& suffix) {
    const std::string base = "j_" + j.child;
    const Vec3 axis = j.axis.value_or(Vec3::UnitZ()).normalized();
    const Vec3 at = suffix.empty() ? f.frame.at(j.child) : j.origin_xyz;
    switch (j.kind) {
      case JointKind::REVOLUTE:
        out.push_back({base + suffix, "revolute", j.parent, j.child, at, axis, j.limits.value_or(assemble::kRevoluteLimits),
                       std::nullopt, &j});
        break;
      case JointKind::CONTINUOUS:
        out.push_back({base + suffix, "revolute", j.parent, j.child, at, axis, Limits{-1e16, 1e16}, std::nullopt, &j});
        break;
      case JointKind::PRISMATIC:
        out.push_back({base + suffix, "prismatic", j.parent, j.child, at, axis,
                       j.limits.value_or(assemble::kPrismaticLimits), std::nullopt, &j});
        break;
      case JointKind::SPHERICAL:
        out.push_back({base + suffix, "ball", j.parent, j.child, at, std::nullopt, std::nullopt, std::nullopt, &j});
        break;
      case JointKind::FIXED:
        out.push_back({base + suffix, "fixed", j.parent, j.child, suffix.empty() ? std::nullopt : std::optional(at),
                       std::nullopt, std::nullopt, std::nullopt, &j});
        break;
      case JointKind::SCREW:
        out.push_back({base + suffix, "screw", j.parent, j.child, f.frame.at(j.child), axis,
                       j.limits.value_or(assemble::kScrewLimits),
                       -2.0 * std::numbers::pi / j.screw_lead.value_or(assemble::kDefaultScrewLead), &j});
        break;
      case JointKind::PLANAR: {
        const auto [u, v, n] = assemble::orthonormal_basis(j.axis);
        const Vec3 c = f.frame.at(j.child);
        const std::string x = j.child + "__planar_x" + suffix, y = j.child + "__planar_y" + suffix;
        const auto slides = j.limits.value_or(assemble::kPlanarLimits);
        out.push_back({base + "_px" + suffix, "prismatic", j.parent, x, c, u, slides, std::nullopt, &j});
        out.push_back({base + "_py" + suffix, "prismatic", x, y, c, v, slides, std::nullopt, &j});
        out.push_back({base + suffix, "revolute", y, j.child, c, n, assemble::kRevoluteLimits, std::nullopt, &j});
        break;
      }
    }
  };
  for (const auto& [j, suffix] : named_joints(robot, f)) add(*j, suffix);
  if (robot.welded) {
    out.push_back({"j_" + f.root, "fixed", "world", f.root, std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr});
  }
  return out;
}

bool near(const Vec3& a, const Vec3& b, double tolerance) { return (a - b).cwiseAbs().maxCoeff() <= tolerance; }

// The part's visual mesh: its display copy when it has both arrays.
std::pair<const models::Vertices*, models::Faces> visual_of(const models::PartMesh& m) {
  if (m.visual_vertices && m.visual_faces) return {&*m.visual_vertices, *m.visual_faces};
  return {&m.vertices, m.faces.value_or(models::Faces(0, 3))};
}

void check_stl(const SdfGeometryInfo& visual, const models::PartMesh& part, double tolerance,
               std::vector<std::string>& out) {
  const auto stl = mesh::read_binary_stl(visual.mesh_file, std::uint64_t{1} << 32);
  if (!stl) {
    out.push_back("link " + part.name + ": visual file " + visual.mesh_file.string() + " is not a readable STL");
    return;
  }
  const auto [vertices, faces] = visual_of(part);
  if (stl->faces.rows() != faces.rows()) {
    out.push_back("link " + part.name + ": visual has " + std::to_string(stl->faces.rows()) + " triangles, the part " +
                  std::to_string(faces.rows()));
    return;
  }
  double worst = 0.0;
  for (Eigen::Index k = 0; k < faces.rows(); ++k) {
    for (int c = 0; c < 3; ++c) {
      const Vec3 placed = visual.pose_model * Vec3(stl->vertices.row(3 * k + c).transpose());
      worst = std::max(worst, (placed - vertices->row(faces(k, c)).transpose()).cwiseAbs().maxCoeff());
    }
  }
  if (worst > tolerance) out.push_back("link " + part.name + ": visual mesh off its world position by " + std::to_string(worst) + " m");
}

// A link's inertial block: the part's mass at its centre of mass.
void check_inertial(const SdfLinkInfo& link, const models::PartMesh& part, const ExportedRobot& robot,
                    double tolerance, std::vector<std::string>& out) {
  const auto mp = robot.mass_properties(part);
  if (std::abs(link.mass - mp.mass) > 1e-8 * std::abs(mp.mass) || !near(link.com_model, mp.com, tolerance)) {
    out.push_back("link " + link.name + ": inertial of " + std::to_string(link.mass) + " kg at " +
                  text(link.com_model) + ", the part's " + std::to_string(mp.mass) + " kg at " + text(mp.com));
  }
}

// A link's collisions: its fitted primitives where they are in the world,
// else its collision files placed as they were written (world coordinates).
void check_collisions(const SdfLinkInfo& link, const models::PartMesh& part, double tolerance,
                      std::vector<std::string>& out) {
  const auto& prims = part.collision_primitives;
  const std::size_t expected = prims.empty() ? part.collision_paths.size() : prims.size();
  if (link.collisions.size() != expected) {
    out.push_back("link " + link.name + " has " + std::to_string(link.collisions.size()) + " collisions, expected " +
                  std::to_string(expected));
    return;
  }
  for (std::size_t k = 0; k < expected; ++k) {
    const Eigen::Isometry3d& pose = link.collisions[k].pose_model;
    Eigen::Isometry3d want = Eigen::Isometry3d::Identity();
    if (!prims.empty()) {
      want.translation() = prims[k].xyz;
      want.linear() = (Eigen::AngleAxisd(prims[k].rpy.z(), Vec3::UnitZ()) *
                       Eigen::AngleAxisd(prims[k].rpy.y(), Vec3::UnitY()) *
                       Eigen::AngleAxisd(prims[k].rpy.x(), Vec3::UnitX()))
                          .toRotationMatrix();
    }
    if (!near(pose.translation(), want.translation(), tolerance) || !pose.linear().isApprox(want.linear(), 1e-6)) {
      out.push_back("link " + link.name + ": collision " + link.collisions[k].name + " at " +
                    text(pose.translation()) + ", expected " + text(want.translation()));
    }
  }
}

// The model as libsdformat resolved it, against the assembly.
std::vector<std::string> model_mismatches(const SdfModelInfo& model, const ExportedRobot& robot, double tolerance) {
  std::vector<std::string> out;
  const Frames f = frames_of(robot);
  for (const auto& [name, part] : f.part) {
    const SdfLinkInfo* link = model.link(name);
    if (!link) {
      out.push_back("link " + name + " is missing");
      continue;
    }
    if (!near(link->pose_model.translation(), f.frame.at(name), tolerance) || !link->pose_model.linear().isIdentity(1e-12)) {
      out.push_back("link " + name + " at " + text(link->pose_model.translation()) + ", its frame is at " +
                    text(f.frame.at(name)));
    }
    if (link->visuals.size() != 1 || link->visuals[0].type != "mesh") {
      out.push_back("link " + name + " has no single mesh visual");
    } else {
      check_stl(link->visuals[0], *part, tolerance, out);
    }
    check_inertial(*link, *part, robot, tolerance, out);
    check_collisions(*link, *part, tolerance, out);
  }
  for (const ExpectedJoint& e : sdf_joints(robot, f)) {
    const SdfJointInfo* j = model.joint(e.name);
    if (!j) {
      out.push_back("joint " + e.name + " is missing");
      continue;
    }
    if (j->type != e.type || j->parent != e.parent || j->child != e.child) {
      out.push_back("joint " + e.name + " is " + j->type + " " + j->parent + " -> " + j->child + ", expected " + e.type +
                    " " + e.parent + " -> " + e.child);
    }
    if (e.origin && !near(j->pose_model.translation(), *e.origin, tolerance)) {
      out.push_back("joint " + e.name + " at " + text(j->pose_model.translation()) + ", expected " + text(*e.origin));
    }
    if (e.axis && (j->axes_model.empty() || !near(j->axes_model[0], *e.axis, 1e-9))) {
      out.push_back("joint " + e.name + " axis differs from " + text(*e.axis));
    }
    // Nine significant digits are written.
    const auto same = [](double a, double b) { return std::abs(a - b) <= 1e-8 * std::max(1.0, std::abs(b)); };
    if (e.limits && (j->limits.empty() || !same(j->limits[0].first, e.limits->first) ||
                     !same(j->limits[0].second, e.limits->second))) {
      out.push_back("joint " + e.name + " limits differ");
    }
    if (e.pitch && std::abs(j->thread_pitch - *e.pitch) > 1e-6 * std::abs(*e.pitch)) {
      out.push_back("joint " + e.name + " thread pitch " + std::to_string(j->thread_pitch));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> sdf_mismatches(const fs::path& sdf, const ExportedRobot& robot, double tolerance) {
  std::vector<std::string> out;
  const SdfCheck check = check_sdf_file(sdf);
  for (const auto& e : check.errors) out.push_back("libsdformat: " + e);
  if (check.models.size() != 1) return out.empty() ? std::vector<std::string>{"no single model"} : out;
  for (auto& line : model_mismatches(check.models[0], robot, tolerance)) out.push_back(std::move(line));
  return out;
}

std::vector<std::string> world_mismatches(const fs::path& world, const std::string& robot_name,
                                          const ExportedRobot& robot, double tolerance) {
  std::vector<std::string> out;
  const SdfCheck check = check_sdf_file(world);
  for (const auto& e : check.errors) out.push_back("libsdformat: " + e);
  const SdfModelInfo* model = check.model(robot_name);
  if (!check.world_name || !model) return {"no world holding the model " + robot_name};
  if (!model->pose_world.isApprox(Eigen::Isometry3d::Identity())) {
    out.push_back("world: the model is placed at " + text(model->pose_world.translation()));
  }
  for (auto& line : model_mismatches(*model, robot, tolerance)) out.push_back("world: " + std::move(line));
  return out;
}

namespace {

Vec3 usd_vec(const validate::UsdPrim& p, const char* name) {
  const auto* prop = p.property(name);
  return prop && prop->numbers.size() == 3 ? Vec3(prop->numbers[0], prop->numbers[1], prop->numbers[2])
                                           : Vec3::Constant(std::nan(""));
}

std::string body_path(const std::string& link) { return "/World/" + exporters::safe_prim_name(link); }

Eigen::Quaterniond usd_quat(const validate::UsdPrim& p, const char* name) {
  const auto* q = p.property(name);
  return q && q->numbers.size() == 4 ? Eigen::Quaterniond(q->numbers[0], q->numbers[1], q->numbers[2], q->numbers[3])
                                     : Eigen::Quaterniond::Identity();
}

// The body at its frame, its points back at the part's vertices, its
// principal inertia rebuilding the tensor.
void check_usd_body(const validate::UsdStage& stage, const std::string& name, const models::PartMesh& part,
                    const Vec3& fo, const ExportedRobot& robot, double tolerance, std::vector<std::string>& out) {
  const validate::UsdPrim* body = stage.prim(body_path(name));
  const validate::UsdPrim* geom = stage.prim(body_path(name) + "/geom");
  if (!body || !geom || !geom->property("points")) {
    out.push_back("body " + name + " is missing");
    return;
  }
  const Vec3 t = usd_vec(*body, "xformOp:translate");
  if (!near(t, fo, tolerance)) out.push_back("body " + name + " at " + text(t));
  const auto& points = geom->property("points")->numbers;
  double worst = points.size() == static_cast<std::size_t>(part.vertices.size()) ? 0.0 : INFINITY;
  for (Eigen::Index i = 0; worst < INFINITY && i < part.vertices.rows(); ++i) {
    const Vec3 p = t + Vec3(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
    worst = std::max(worst, (p - part.vertices.row(i).transpose()).cwiseAbs().maxCoeff());
  }
  if (worst > tolerance) out.push_back("body " + name + ": points off by " + std::to_string(worst) + " m");
  const auto mp = robot.mass_properties(part);
  const auto* mass = body->property("physics:mass");
  const Vec3 com = t + usd_vec(*body, "physics:centerOfMass");
  if (!mass || mass->numbers.size() != 1 || static_cast<float>(mass->numbers[0]) != static_cast<float>(mp.mass) ||
      !near(com, mp.com, tolerance)) {
    out.push_back("body " + name + ": mass or centre of mass differs, centre at " + text(com));
  }
  const Eigen::Matrix3d r = usd_quat(*body, "physics:principalAxes").normalized().toRotationMatrix();
  Eigen::Matrix3d tensor;
  const auto& in = mp.inertia;
  tensor << in.ixx(), in.ixy(), in.ixz(), in.ixy(), in.iyy(), in.iyz(), in.ixz(), in.iyz(), in.izz();
  const Eigen::Matrix3d rebuilt = r * usd_vec(*body, "physics:diagonalInertia").asDiagonal() * r.transpose();
  // Single precision.
  if ((rebuilt - tensor).cwiseAbs().maxCoeff() > 1e-5 * tensor.cwiseAbs().maxCoeff() + 1e-12) {
    out.push_back("body " + name + ": inertia rebuilt differs");
  }
}

// The joint's schema, bodies, anchors on both sides, axis and limits.
void check_usd_joint(const validate::UsdStage& stage, const JointPrediction& j, const std::string& name,
                     double tolerance, std::vector<std::string>& out) {
  const validate::UsdPrim* p = stage.prim("/World/Joints/" + exporters::safe_prim_name(name));
  if (!p) {
    out.push_back("joint " + name + " is missing");
    return;
  }
  const char* type = j.kind == JointKind::PRISMATIC   ? "PhysicsPrismaticJoint"
                     : j.kind == JointKind::SPHERICAL ? "PhysicsSphericalJoint"
                     : j.kind == JointKind::FIXED     ? "PhysicsFixedJoint"
                                                      : "PhysicsRevoluteJoint";
  if (p->type_name != type) out.push_back("joint " + name + " is " + p->type_name);
  const auto* body0 = p->property("physics:body0");
  const auto* body1 = p->property("physics:body1");
  if (!body0 || !body1 || body0->strings != std::vector<std::string>{body_path(j.parent)} ||
      body1->strings != std::vector<std::string>{body_path(j.child)}) {
    out.push_back("joint " + name + " joins other bodies");
    return;
  }
  const Vec3 at0 = usd_vec(*stage.prim(body_path(j.parent)), "xformOp:translate") + usd_vec(*p, "physics:localPos0");
  const Vec3 at1 = usd_vec(*stage.prim(body_path(j.child)), "xformOp:translate") + usd_vec(*p, "physics:localPos1");
  if (!near(at0, j.origin_xyz, tolerance) || !near(at1, j.origin_xyz, tolerance)) {
    out.push_back("joint " + name + " anchored at " + text(at0) + " and " + text(at1));
  }
  const bool axial = j.kind != JointKind::FIXED && j.kind != JointKind::SPHERICAL && j.axis;
  const auto* token = p->property("physics:axis");
  if (axial != (token != nullptr)) {
    out.push_back("joint " + name + (axial ? " has no axis" : " has an axis"));
    return;
  }
  if (!axial) return;
  // Both joint frames turn the token's axis onto the joint's.
  for (const char* rotation : {"physics:localRot0", "physics:localRot1"}) {
    const Vec3 along = usd_quat(*p, rotation).normalized() * Vec3::Unit(token->strings.at(0)[0] - 'X');
    if (!near(along, j.axis->normalized(), 1e-6)) {
      out.push_back("joint " + name + " turns about " + text(along) + " in " + rotation);
    }
  }
  // The range the URDF of the same joints carries: a hinge or a slide of no
  // known range takes the placeholder, a planar joint's turn a whole turn,
  // a screw's turn its travel (m) at one lead per turn.
  std::optional<std::pair<double, double>> range = j.limits;
  if (j.kind == JointKind::REVOLUTE) range = j.limits.value_or(assemble::kRevoluteLimits);
  if (j.kind == JointKind::PRISMATIC) range = j.limits.value_or(assemble::kPrismaticLimits);
  if (j.kind == JointKind::PLANAR) range = assemble::kRevoluteLimits;
  if (j.kind == JointKind::SCREW) {
    const double per_metre = 2.0 * std::numbers::pi / j.screw_lead.value_or(assemble::kDefaultScrewLead);
    const Limits travel = j.limits.value_or(assemble::kScrewLimits);
    range = std::minmax({travel.first * per_metre, travel.second * per_metre});
  }
  if (j.kind == JointKind::CONTINUOUS) range.reset();
  const bool limited = range.has_value();
  const auto* lower = p->property("physics:lowerLimit");
  const auto* upper = p->property("physics:upperLimit");
  if (limited != (lower != nullptr && upper != nullptr)) {
    out.push_back("joint " + name + (limited ? " lost its limits" : " has limits"));
  } else if (limited) {
    const double scale = j.kind == JointKind::PRISMATIC ? 1.0 : 180.0 / std::numbers::pi;
    if (static_cast<float>(lower->numbers.at(0)) != static_cast<float>(range->first * scale) ||
        static_cast<float>(upper->numbers.at(0)) != static_cast<float>(range->second * scale)) {
      out.push_back("joint " + name + " limits differ");
    }
  }
}

}  // namespace

std::vector<std::string> usd_mismatches(const fs::path& usd, const ExportedRobot& robot, double tolerance) {
  std::vector<std::string> out;
  const validate::UsdStage stage = validate::read_usda_file(usd);
  if (stage.default_prim != "World" || stage.up_axis != "Z" || stage.meters_per_unit != 1.0) {
    out.push_back("stage metadata");
  }
  const Frames f = frames_of(robot);
  for (const auto& [name, part] : f.part) check_usd_body(stage, name, *part, f.frame.at(name), robot, tolerance, out);
  for (const auto& [j, suffix] : named_joints(robot, f)) check_usd_joint(stage, *j, "j_" + j->child + suffix, tolerance, out);
  // A welded robot is rooted at its fixed joint to the world (a body on one
  // side only); a free one at its root body.
  const validate::UsdPrim* weld = stage.prim("/World/Joints/" + exporters::safe_prim_name("j_" + f.root));
  const validate::UsdPrim* root = stage.prim(body_path(f.root));
  const auto rooted = [](const validate::UsdPrim* p) {
    return p && std::find(p->api_schemas.begin(), p->api_schemas.end(), "PhysicsArticulationRootAPI") != p->api_schemas.end();
  };
  if (robot.welded) {
    const auto* body1 = weld ? weld->property("physics:body1") : nullptr;
    if (!weld || weld->type_name != "PhysicsFixedJoint" || weld->property("physics:body0") || !body1 ||
        body1->strings != std::vector<std::string>{body_path(f.root)} || !rooted(weld) || rooted(root)) {
      out.push_back("the root is not welded to the world");
    } else if (!near(usd_vec(*weld, "physics:localPos0"), f.frame.at(f.root), tolerance)) {
      out.push_back("the weld to the world is not at the root's frame");
    }
  } else if (!rooted(root)) {
    out.push_back("the free root body is not the articulation's root");
  }
  return out;
}

std::vector<std::string> drake_mismatches(const fs::path& directives, const std::string& robot_name) {
  std::vector<std::string> out;
  const YAML::Node doc = YAML::LoadFile(directives.string());
  const YAML::Node model = doc["directives"][0]["add_model"];
  if (!model || model["name"].as<std::string>() != robot_name) out.push_back("directives: model name differs");
  const fs::path urdf = directives.parent_path() / (model ? model["file"].as<std::string>() : std::string());
  if (!fs::is_regular_file(urdf)) return {"directives name a missing URDF " + urdf.string()};
  const urdf::ModelInterfaceSharedPtr parsed = urdf::parseURDF(util::read_text_file(urdf));
  if (!parsed) {
    out.push_back("urdfdom cannot parse " + urdf.string());
    return out;
  }
  // A weld names a link of the model; Drake reads a URDF link "world" as its
  // world body, so a URDF that has one is welded already and a second weld
  // between the same bodies would not load.
  for (std::size_t i = 1; i < doc["directives"].size(); ++i) {
    const YAML::Node weld = doc["directives"][i]["add_weld"];
    if (!weld) continue;
    const std::string child = weld["child"].as<std::string>();
    const std::string prefix = robot_name + "::";
    if (child.rfind(prefix, 0) != 0 || !parsed->getLink(child.substr(prefix.size()))) {
      out.push_back("directives weld " + child + ", which is no link of the model");
    }
    if (parsed->getLink("world")) out.push_back("directives weld " + child + " to the world the URDF already welds it to");
  }
  return out;
}

}  // namespace vantorel::test_support
