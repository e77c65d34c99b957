// One master: the sample arm converted and registered, a limit change gated
// and approved, then units built and rebuilt from the project's current
// version carry the approved limits (the review document holds them as the
// change's decision); an approved change no review row can hold (a mass)
// is named by the unit and its registry entry.
#include <gtest/gtest.h>

#include "test_support/quick_conversion.h"
#include "test_support/test_support.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/change_gate.h"
#include "vantorel/fleet/twins.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The live URDF with `attribute` set on the element below the top-level
// `tag` named `name` that `path` leads to.
std::string with_attribute(const fs::path& urdf, const std::string& tag, const std::string& name,
                           const std::vector<std::string>& path, const std::string& attribute, const std::string& value) {
  xml::Element root = xml::parse(util::read_text_file(urdf));
  for (xml::Element& top : root.children) {
    const std::string* n = top.get("name");
    if (top.tag != tag || n == nullptr || *n != name) continue;
    xml::Element* at = &top;
    for (const std::string& step : path) {
      xml::Element* next = nullptr;
      for (xml::Element& c : at->children) {
        if (c.tag == step && next == nullptr) next = &c;
      }
      if (next == nullptr) throw std::logic_error("no <" + step + "> below " + name);
      at = next;
    }
    for (auto& [key, v] : at->attributes) {
      if (key == attribute) v = value;
    }
  }
  return xml::document_text(root);
}

struct ArmProject {
  TempDir tmp;
  fs::path dir = tmp.path() / "project";
  pipeline::PipelineOptions options = test_support::quick_conversion_options();
  std::string joint;  // the first movable joint
  std::string child;

  ArmProject() {
    const auto result = pipeline::convert(test_support::source_dir() / "examples/arm/arm.glb", dir, options);
    design_sync::SyncProject::init(dir, pipeline::review_path_for(dir, result.robot_name));
    for (const JointInfo& j : Description::from_urdf(live()).joints) {
      if (j.type == "revolute" || j.type == "prismatic") {
        joint = j.name;
        child = j.child;
        break;
      }
    }
  }
  fs::path live() const { return dir / (design_sync::SyncProject::load(dir).name + ".urdf"); }

  // Gates `text` as a candidate kept outside the project and approves it.
  void approve(const std::string& text) {
    const fs::path candidate = tmp.write("elsewhere/candidate.urdf", text);
    GateOptions gate;
    gate.run_sim = false;
    gate.auto_approve_safe = false;
    const ChangeRequest cr = gate_change(dir, candidate, gate);
    ASSERT_EQ(cr.status, PENDING) << (cr.blockers.empty() ? "" : cr.blockers.front());
    approve_change(dir, cr.change_id, "ana");
  }

  UnitBuild unit(const std::string& serial) {
    const fs::path cal = tmp.write(serial + ".json", "{\"unit_id\": \"" + serial + "\"}");
    return build_unit(dir, cal, {std::nullopt, &options, true});
  }
};

std::pair<double, double> limits_of(const fs::path& urdf, const std::string& joint) {
  const JointInfo* j = Description::from_urdf(urdf).joints.find(joint);
  if (j == nullptr || !j->limits) return {0.0, 0.0};
  return *j->limits;
}

TEST(UnitMaster, UnitsCarryTheApprovedLimits) {
  ArmProject arm;
  ASSERT_FALSE(arm.joint.empty());
  const UnitBuild before = arm.unit("SN-0001");
  ASSERT_TRUE(before.urdf_path);
  EXPECT_NE(limits_of(*before.urdf_path, arm.joint), std::make_pair(-0.5, 0.25));

  arm.approve(with_attribute(arm.live(), "joint", arm.joint, {"limit"}, "lower", "-0.5"));
  arm.approve(with_attribute(arm.live(), "joint", arm.joint, {"limit"}, "upper", "0.25"));
  const design_sync::SyncProject proj = design_sync::SyncProject::load(arm.dir);
  EXPECT_EQ(proj.version, 3);
  EXPECT_EQ(limits_of(arm.live(), arm.joint), std::make_pair(-0.5, 0.25));
  // The review document holds the approved limits as the change's decision.
  bool found = false;
  for (const review::JointReview& row : proj.review_doc().joints) {
    if (row.child != arm.child) continue;
    found = true;
    EXPECT_EQ(row.limits, (std::vector<double>{-0.5, 0.25}));
    EXPECT_EQ(row.limits_source, "change c0002");
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(util::read_text_file(proj.version_dir(3) / "review.json"), util::read_text_file(proj.review_path()));

  // Rebuilt and newly built units alike take them up, and nothing is left out.
  const std::vector<UnitBuild> rebuilt = rebuild_units(arm.dir, &arm.options, true);
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(limits_of(*rebuilt[0].urdf_path, arm.joint), std::make_pair(-0.5, 0.25));
  EXPECT_EQ(limits_of(*arm.unit("SN-0002").urdf_path, arm.joint), std::make_pair(-0.5, 0.25));
  const Fleet fleet = Fleet::load(arm.dir);
  ASSERT_EQ(fleet.units.size(), 2u);
  for (const UnitRecord& r : fleet.units) {
    EXPECT_EQ(r.master_version, 3);
    EXPECT_EQ(r.not_carried, std::vector<std::string>{});
  }
}

TEST(UnitMaster, AnApprovedChangeNoRowHoldsIsNamed) {
  ArmProject arm;
  const std::string link = arm.child;
  arm.approve(with_attribute(arm.live(), "link", link, {"inertial", "mass"}, "value", "7.5"));
  const UnitBuild unit = arm.unit("SN-0003");
  EXPECT_EQ(unit.not_carried, std::vector<std::string>{"link " + link + ": mass"});
  EXPECT_EQ(Fleet::load(arm.dir).units.at(0).not_carried, unit.not_carried);
  EXPECT_EQ(not_carried_text(unit.not_carried), "1 approved change(s) of the master not carried: link " + link + ": mass");
  // The unit was made from the review document and the CAD: its mass is the CAD's.
  EXPECT_NE(Description::from_urdf(*unit.urdf_path).links.find(link + "")->mass, 7.5);
}

// The base the current URDF is compared with, overwritten in another
// format, would read as a robot without links: every link of the master
// would be named as not carried. It is refused by name instead.
TEST(UnitMaster, ABaseSnapshotInAnotherFormatIsRefused) {
  ArmProject arm;
  arm.approve(with_attribute(arm.live(), "link", arm.child, {"inertial", "mass"}, "value", "7.5"));
  const fs::path base = design_sync::SyncProject::load(arm.dir).version_dir(1) / design_sync::SNAPSHOT_URDF;
  ASSERT_TRUE(fs::is_regular_file(base));
  util::write_text_file(base, R"(<sdf version="1.9"><model name="arm"><link name="base"/></model></sdf>)");
  try {
    arm.unit("SN-0004");
    ADD_FAILURE() << "the unit was built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), base.string() + " is not a URDF: its root element is <sdf>, where a URDF has <robot>");
  }
}

}  // namespace
}  // namespace vantorel::fleet
