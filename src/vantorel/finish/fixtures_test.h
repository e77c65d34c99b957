#pragma once
// Fixtures of the finish's tests: a three-part arm of boxes and a seam whose
// every slot records its call, so a test reads which steps ran, in order.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/finish/finalize.h"

namespace vantorel::finish::testing {

using assemble::testing::box_part;
using assemble::testing::joint;
using models::JointKind;
using models::Vec3;

// base, an arm on a revolute joint without limits, a tip welded to the arm.
inline std::vector<models::AssemblyPart> arm_parts() {
  // The heights match the joints below: the arm sits at 0.2, and its two joints at 0.1 and 0.3 lie
  // 0.1 to either side. Move a part and its joints together.
  return {box_part("base", Vec3(0, 0, 0.05)), box_part("arm", Vec3(0, 0, 0.2), Vec3(0.05, 0.05, 0.2)),
          box_part("tip", Vec3(0, 0, 0.35))};
}

inline std::vector<models::JointPrediction> arm_joints() {
  auto hinge = joint("base", "arm", JointKind::REVOLUTE, Vec3(0, 0, 0.1));
  hinge.axis = Vec3::UnitY();
  // The source marks this hinge as found from geometry, in contrast to the "guess:" source that
  // the other joint list gives the tip.
  hinge.source = "brep:coaxial-pair";
  return {hinge, joint("arm", "tip", JointKind::FIXED, Vec3(0, 0, 0.3))};
}

// The arm whose tip hangs on a hinge guessed for want of evidence.
inline std::vector<models::JointPrediction> arm_with_guessed_tip() {
  auto joints = arm_joints();
  // Index 1 is the arm-to-tip joint, so this depends on the order in which arm_joints lists them.
  // The joint keeps its names and its place at 0.3; only kind, axis and source change.
  joints[1].kind = JointKind::REVOLUTE;
  joints[1].axis = Vec3::UnitY();
  joints[1].source = "guess:no-motion(held)";
  return joints;
}

// Joins in the set's sorted order, so the text doesn't depend on insertion: {"tip", "arm"} gives
// "arm,tip". An empty set gives "-", which keeps it visible in a recorded line.
inline std::string names(const std::set<std::string>& s) {
  std::string out;
  for (const auto& n : s) out += (out.empty() ? "" : ",") + n;
  return out.empty() ? "-" : out;
}

// Every slot wired to a fake that appends a line to `calls`. The collision
// slots run on the shared pool, so they append under a lock; a test that
// reads their order runs on one thread.
inline FinishServices recording_services(std::vector<std::string>& calls) {
  FinishServices s;
  s.assembly = assemble::testing::fake_services();
  auto* log = &calls;
  // Shared ownership keeps the mutex alive after this function returns and lets the lambdas be
  // copied, which a mutex held by value would prevent. Both collision slots use the same one,
  // since they append to the same vector.
  auto lock = std::make_shared<std::mutex>();
  s.simplify_part_meshes = [log](Parts&, int n) { log->push_back("simplify " + std::to_string(n)); };
  s.build_display_meshes = [log](Parts&, int n) { log->push_back("display " + std::to_string(n)); };
  s.generate_collision_primitives = [log, lock](const models::PartMesh& m, std::optional<double> diag, bool fast) {
    const std::lock_guard guard(*lock);
    // The diagonal is tested for presence, not value: a diagonal of 0.0 still adds " diag".
    log->push_back("primitives " + m.name + (diag ? " diag" : "") + (fast ? " fast" : ""));
    return std::vector<models::PrimitiveCollision>{};
  };
  s.generate_collision_meshes = [log, lock](const models::PartMesh& m, const Path&, const CollisionMeshSettings& c) {
    const std::lock_guard guard(*lock);
    log->push_back("meshes " + m.name + (c.assembly_diag ? " diag" : "") + (c.detailed ? " detailed" : ""));
    return std::vector<Path>{};
  };
  // Left empty on purpose of the fixture's default: this slot has no fake and adds no line.
  s.prepare_collision_meshes = nullptr;
  s.identify_sensors = [log](const Parts&) {
    log->push_back("sensors");
    return std::vector<SensorHit>{};
  };
  s.compute_mobility = [log](const Parts&, const Joints&, const std::optional<Joints>& loops) {
    // Tells an absent list from an empty one: no loops given reads "mobility none", an empty list
    // "mobility 0".
    log->push_back(std::string("mobility ") + (loops ? std::to_string(loops->size()) : "none"));
    return Json{{"mobility", 1}};
  };
  s.simulate_urdf = [log](const Path&, const std::set<std::string>& sweep) {
    log->push_back("simulate " + names(sweep));
    return SimReport{.available = true, .engine = "fake"};
  };
  s.repair_with_sim = [log](Joints&, const Path&, const SimReport& r, const ReexportFn&, bool aggressive,
                            const Parts&) {
    // The joints stay untouched and the re-export callback is never called, so no further export
    // line comes from here. The simulation report is handed back as it came.
    log->push_back(std::string("repair") + (aggressive ? " aggressive" : ""));
    return std::make_pair(RepairReport{}, r);
  };
  s.build_planning_groups = [log](const Joints&) {
    log->push_back("groups");
    return std::vector<Json>{};
  };
  s.export_ros2_package = [log](const Path& out, const std::string& robot, const Path&, const Path&, const Joints&,
                                const Parts&, bool gazebo, const std::optional<std::string>&,
                                std::vector<std::string>&, const exporters::RobotBoxFn&, const UrdfWrittenFn&) {
    log->push_back(std::string("ros2") + (gazebo ? " gazebo" : ""));
    // Only the path is composed, so robot "r" gives out/r_description; no directory is made and
    // neither callback runs.
    return out / (robot + "_description");
  };
  s.export_moveit_config = [log](const std::string&, const Joints&, const Path&, const std::optional<std::string>& text,
                                 const Path&, const std::optional<std::string>&, const exporters::RobotBoxFn&) {
    log->push_back(std::string("moveit") + (text ? " text" : ""));
    return std::optional<Path>{};
  };
  s.export_sdf = [log](const std::string&, const Parts&, const Joints&, const Path&, const Path& out,
                       const Joints& loops, const RobotSetup&) {
    log->push_back("sdf loops=" + std::to_string(loops.size()));
    // Like the other exporters that return `out`, this writes nothing, so a test can check the
    // path but not open the file.
    return out;
  };
  s.export_world = [log](const Path&, const Path& out) {
    log->push_back("world");
    return out;
  };
  s.usd_available = [log] {
    // The question mark separates the availability query from the export itself, which records
    // "usd"; the mjcf pair does the same.
    log->push_back("usd?");
    return true;
  };
  s.export_usd = [log](const std::string&, const Parts&, const Joints&, const Path& out, const Joints&,
                       const RobotSetup&) {
    log->push_back("usd");
    return out;
  };
  s.mjcf_available = [log] {
    log->push_back("mjcf?");
    return true;
  };
  s.export_mjcf = [log](const Path&, const Path& out, const Joints&, std::vector<std::string>&, const RobotSetup&) {
    log->push_back("mjcf");
    return out;
  };
  s.root_link_name = [log](const Joints&) {
    log->push_back("root");
    // Fixed to the base of arm_parts, whatever joints come in.
    return std::optional<std::string>("base");
  };
  s.export_drake = [log](const Path&, const Path& out, const std::string&, const std::optional<std::string>& base,
                         bool weld) {
    log->push_back("drake " + base.value_or("-") + (weld ? " weld" : ""));
    return out;
  };
  s.verify_result = [log](const models::ConversionResult&, const Path&) {
    log->push_back("verify");
    // A round trip that read its reference and found nothing amiss.
    return RoundTripReport{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
  };
  s.verify_formats = [log](const models::ConversionResult&, const Path&) {
    log->push_back("verify formats");
    return RoundTripReport{.reference = {.fmt = "urdf", .path = "", .parsed = true, .ok = true, .message = "parsed"}};
  };
  s.build_simspec = [log](const Parts&, const Joints&) {
    log->push_back("simspec");
    // A constant that agrees with the three parts of arm_parts; the parts passed in are not
    // counted.
    return Json{{"bodies", 3}};
  };
  s.tag_roles = [log](const Joints&) {
    log->push_back("roles");
    return Json{{"roles", Json::object()}, {"intent", Json::object()}, {"n_roles", 0}};
  };
  // The whole name becomes a single token and nothing is recorded, so the step shows up only
  // through the token count that classify_robot writes.
  s.tokenize = [](const std::string& name) { return std::vector<std::string>{name}; };
  s.classify_robot = [log](const std::vector<std::string>& tokens, const Json&) {
    log->push_back("classify " + std::to_string(tokens.size()));
    return std::make_pair(std::string("arm"), 0.5);
  };
  s.warm_start = [log](const Parts&, const Joints&) {
    log->push_back("warm_start");
    return std::optional<Json>{};
  };
  s.check_template = [log](const std::string& id, const Joints&) {
    log->push_back("template " + id);
    return std::optional<Json>(Json{{"template_id", id}});
  };
  return s;
}

}  // namespace vantorel::finish::testing
