/*
 * Builds the whole stage as text in memory and writes it to disk in the last step, so an error on
 * the way leaves no file. The link plan fixes the order of links, their frames and the tree
 * joints. From that order each link gets a unique prim name, and the map from link name to prim
 * path is filled before any body is written, because contact filters and joints refer to bodies by
 * path. Bodies are written first, then the joint scope, all inside /World.
 */
#include "vantorel/export/sim/usd.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "vantorel/export/sim/link_plan.h"
#include "vantorel/export/sim/usd_prims.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::exporters {

namespace fs = std::filesystem;
using models::Vec3;

namespace {

// Prim names taken among siblings; a taken name gets "_2", "_3", ...
class UniqueNames {
 public:
  explicit UniqueNames(std::set<std::string> reserved = {}) : taken_(std::move(reserved)) {}
  std::string operator()(const std::string& base) {
    // The insert both tests and claims the name. Candidates are claimed too, so after "a", "a" has
    // taken "a_2", a later base "a_2" becomes "a_2_2".
    if (taken_.insert(base).second) return base;
    for (int n = 2;; ++n) {
      std::string candidate = base + "_" + std::to_string(n);
      if (taken_.insert(candidate).second) return candidate;
    }
  }

 private:
  std::set<std::string> taken_;
};

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool usd_available() { return true; }

std::string safe_prim_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  std::size_t pos = 0;
  while (pos < name.size()) {
    char32_t cp = 0;
    // On success the call has to move pos past the code point, as the loop itself advances only
    // over malformed bytes.
    if (!util::next_code_point(name, pos, cp)) {
      ++pos;  // a malformed byte counts as one character
      out += '_';
      continue;
    }
    out += is_ascii_alnum(cp) ? static_cast<char>(cp) : '_';
  }
  // Tested on the replaced text, so "9" becomes "_9" while "-9" is already "_9" and gains nothing.
  if (out.empty() || (out.front() >= '0' && out.front() <= '9')) out.insert(out.begin(), '_');
  return out;
}

std::string axis_token(const Vec3& axis) {
  const Vec3 a = axis.cwiseAbs();
  int index = 0;
  for (int i = 1; i < 3; ++i) {
    // The strict comparison keeps the earlier axis on a tie: (0.7071, 0.7071, 0) stays at index 0,
    // "X".
    if (a[i] > a[index]) index = i;
  }
  return std::string(1, static_cast<char>('X' + index));
}

fs::path export_usd(const std::string& /*robot_name*/, const std::vector<models::AssemblyPart>& parts,
                    const std::vector<models::JointPrediction>& joints, const fs::path& out_path,
                    const std::vector<models::JointPrediction>& loop_joints, const MassPropertiesFn& mass_properties,
                    const RobotSetup& setup) {
  // Refused before the folder is created, so a rejected path leaves nothing behind.
  if (util::lower_suffix(out_path) == ".usdc") {
    throw std::invalid_argument("USD export writes the text encoding; '" + out_path.string() +
                                "' names a binary (.usdc) layer: use .usd or .usda");
  }
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  const LinkPlan plan = plan_links(parts, joints, "USD export", setup.root_origin);

  // Body prims: "Joints" is the joint scope's name among them.
  UniqueNames link_names({"Joints"});
  // Keyed by link name, since the prim name may differ from it through replaced characters or a
  // suffix.
  std::map<std::string, std::string> prim_path;
  std::vector<std::pair<std::string, std::string>> bodies;  // link name, prim name
  // Suffixes depend on this order: the first link to reach a name keeps it plain.
  for (const std::string& name : plan.order) {
    std::string prim = link_names(safe_prim_name(name));
    prim_path[name] = "/World/" + prim;
    bodies.emplace_back(name, std::move(prim));
  }

  std::string text;
  usda::Writer w(text);
  w.header({"defaultPrim = \"World\"", "metersPerUnit = 1", "upAxis = \"Z\""});
  w.begin_prim("Xform", "World");
  // Each excluded pair is filtered on its first body.
  std::map<std::string, std::vector<std::string>> filtered;
  for (const auto& [a, b] : setup.excluded_contacts) {
    const auto pa = prim_path.find(plan.link_name(a));
    const auto pb = prim_path.find(plan.link_name(b));
    // A pair naming a link outside the plan is skipped, and so is a pair whose two names lead to
    // the same link.
    if (pa != prim_path.end() && pb != prim_path.end() && pa != pb) filtered[pa->first].push_back(pb->second);
  }
  const bool welded = setup.fixed_base == true;
  for (const auto& [name, prim] : bodies) {
    const auto own = filtered.find(name);
    // A welded articulation is rooted at its joint to the world.
    usd_detail::write_body(w, prim, parts[plan.part_index.at(name)].mesh, plan.frame.at(name),
                           name == plan.root_name && !welded, mass_properties,
                           own == filtered.end() ? std::vector<std::string>{} : own->second);
  }
  // Tree joints in build order, then the loop joints that have both bodies.
  std::vector<std::pair<const models::JointPrediction*, std::string>> written;
  for (const std::string& name : plan.order) {
    // The root is the child of no tree joint, so looking it up would throw. The stored pointers
    // refer into the plan, which lives until the function returns.
    if (name != plan.root_name) written.emplace_back(&plan.joint_by_child.at(name), "");
  }
  // Kept in a named local because the entries of written point into it.
  const std::vector<NamedLoop> loops = written_loops(loop_joints, plan);
  for (const NamedLoop& loop : loops) written.emplace_back(&loop.joint, loop.suffix);
  if (!written.empty() || welded) {
    // A separate set from the bodies': joints are siblings only of each other, so they need no
    // reserved name.
    UniqueNames joint_names;
    w.begin_prim("", "Joints");
    if (welded) {
      w.begin_prim("PhysicsFixedJoint", joint_names(safe_prim_name(assemble::joint_name(plan.root_name))),
                   {"PhysicsArticulationRootAPI"});
      // No body0 is given, which USD physics reads as the world. That makes localPos0 a world
      // position, the root's frame origin, and localPos1 the zero of the root's own frame.
      w.relationship("physics:body1", prim_path.at(plan.root_name));
      w.property("point3f physics:localPos0", usda::float_tuple(plan.frame.at(plan.root_name)));
      w.property("point3f physics:localPos1", usda::float_tuple(Vec3::Zero()));
      w.end_prim();
    }
    for (const auto& [joint, suffix] : written) {
      // The suffix is joined before the name is made unique, so two loops that end up with the
      // same text still get different prims.
      const std::string prim = joint_names(safe_prim_name(assemble::joint_name(joint->child) + suffix));
      usd_detail::write_joint(w, prim, *joint, prim_path.at(joint->parent), prim_path.at(joint->child),
                              plan.frame.at(joint->parent), plan.frame.at(joint->child));
    }
    w.end_prim();
  }
  w.end_prim();
  util::write_file_atomic(out_path, text);
  return out_path;
}

}  // namespace vantorel::exporters
