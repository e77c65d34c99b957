// Assemblies exported one part per body go through the joint stage to the
// robot's own links and joints: the bodies of one link merged (each merge
// noted with why), only contacts between links read as joints.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "test_support/body_fixtures.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/fixed_accessories.h"
#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {
namespace {

using models::JointPrediction;
using models::Vec3;

// The bodies of every link the stage returned, by the link's name.
std::map<std::string, std::set<std::string>> bodies_of(const Parts& links) {
  std::map<std::string, std::set<std::string>> out;
  for (const auto& link : links) {
    auto& bodies = out[link.mesh.name];
    bodies.insert(link.mesh.name);
    bodies.insert(link.mesh.merged_from.begin(), link.mesh.merged_from.end());
  }
  return out;
}

std::string link_holding(const std::map<std::string, std::set<std::string>>& links, const std::string& body) {
  for (const auto& [name, bodies] : links) {
    if (bodies.contains(body)) return name;
  }
  return "";
}

struct Derived {
  Parts links;
  Joints joints;
  joints::MergedBodies merged;
};

Derived derive(const Parts& parts, const joints::NameSet& keep_apart = {}, const std::string& input = "bodies.glb",
               const PipelineOptions& options = {}) {
  Derived out;
  DeriveExtras extras;
  extras.merged = &out.merged;
  extras.keep_apart = &keep_apart;
  std::tie(out.links, out.joints) = prepare_parts_and_joints(input, parts, options, extras);
  return out;
}

// Two bodies of one link, by what shows it: a box split by material that
// keeps its seam bit for bit or only to within a hair, a cover flush on a
// block's side. Each pair becomes one link, the merge noted with its reason;
// the arm a gap off stays a link of its own.
TEST(RigidGroupsThroughDerivation, BodiesOfOneLinkBecomeOneLinkAndSayWhy) {
  Parts near = test_support::split_mesh_and_arm().parts;
  near[1].mesh.vertices.rowwise() += Vec3(1e-6, -1e-6, 0).transpose();
  struct Case {
    const char* name;
    Parts parts;
    std::string first, second, source;
  };
  const std::vector<Case> cases = {
      {"a seam kept bit for bit", test_support::split_mesh_and_arm().parts, "shell_red", "shell_blue", "group:seam"},
      {"a seam kept to a micrometre", near, "shell_red", "shell_blue", "group:near-seam"},
      {"a cover flush on a block", test_support::covered_block_and_arm().parts, "block", "cover", "group:shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Derived d = derive(c.parts);
    const auto links = bodies_of(d.links);
    EXPECT_EQ(link_holding(links, c.first), link_holding(links, c.second));
    EXPECT_NE(link_holding(links, "arm"), link_holding(links, c.first));
    ASSERT_EQ(d.merged.size(), 1u);
    EXPECT_EQ(d.merged[0].source, c.source);
    EXPECT_EQ(d.merged[0].link, link_holding(links, c.first));
    const auto lines = joints::merge_lines(d.merged);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(joints::merge_reason(c.source)), std::string::npos) << lines[0];
  }
}

// A bolt on a block's side is absorbed before any joint is read; the merge is
// said like any other, and a person who splits it out gets it as a link.
TEST(RigidGroupsThroughDerivation, AbsorbedFastenersAreMergedBodiesAPersonCanSplitOut) {
  Parts parts = test_support::covered_block_and_arm().parts;
  parts.erase(parts.begin() + 1);  // no cover: the bolt is the block's only merge
  auto bolt = test_support::cylinder_mesh(0.003, 0.02, 12);
  bolt.vertices.rowwise() += Vec3(0.053, 0, 0).transpose();  // on the block's +x face
  parts.push_back(test_support::make_part("M6x20_Bolt", bolt));

  const Derived d = derive(parts);
  const auto links = bodies_of(d.links);
  EXPECT_EQ(link_holding(links, "M6x20_Bolt"), "block");
  ASSERT_EQ(d.merged.size(), 1u);
  EXPECT_EQ(d.merged[0], (joints::MergedBody{"M6x20_Bolt", "block", "block",
                                             std::string(joints::FASTENER_ABSORBED_SOURCE), 0.0}));
  EXPECT_EQ(joints::merge_lines(d.merged), (std::vector<std::string>{"merged 1 body into link block: a fastener"}));

  const Derived split = derive(parts, {"M6x20_Bolt"});
  EXPECT_EQ(link_holding(bodies_of(split.links), "M6x20_Bolt"), "M6x20_Bolt");
  EXPECT_TRUE(split.merged.empty());
}

// Spare screws lying beside the robot in an export touch nothing: they are
// dropped and named, never merged into the nearest link (where they would
// move with it and widen it), while a bolt in the block is still absorbed.
TEST(RigidGroupsThroughDerivation, LooseFastenersAreDroppedAndNamedNotMerged) {
  Parts parts = test_support::covered_block_and_arm().parts;
  parts.erase(parts.begin() + 1);
  auto bolt = test_support::cylinder_mesh(0.003, 0.02, 12);
  bolt.vertices.rowwise() += Vec3(0.053, 0, 0).transpose();
  parts.push_back(test_support::make_part("M6x20_Bolt", bolt));
  const Parts robot = parts;
  for (const auto& [name, x, y] : {std::tuple{"M3_screw_a", 0.12, 0.0}, std::tuple{"M3_screw_b", -0.1, 0.08}}) {
    auto screw = test_support::cylinder_mesh(0.0015, 0.008, 8);
    screw.vertices.rowwise() += Vec3(x, y, -0.046).transpose();
    parts.push_back(test_support::make_part(name, screw));
  }

  std::vector<std::string> warnings;
  Derived d;
  DeriveExtras extras;
  extras.merged = &d.merged;
  extras.warnings = &warnings;
  std::tie(d.links, d.joints) = prepare_parts_and_joints("bodies.glb", parts, {}, extras);
  const auto links = bodies_of(d.links);
  EXPECT_EQ(link_holding(links, "M3_screw_a"), "");
  EXPECT_EQ(link_holding(links, "M3_screw_b"), "");
  EXPECT_EQ(link_holding(links, "M6x20_Bolt"), "block");
  ASSERT_EQ(d.merged.size(), 1u);
  EXPECT_EQ(d.merged[0].body, "M6x20_Bolt");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "2 part(s) dropped as loose fasteners, touching no other part: M3_screw_a, M3_screw_b"),
            warnings.end());
  const Derived alone = derive(robot);
  EXPECT_EQ(d.joints, alone.joints);
}

// Bodies under one assembly node of the file (a boss and the arm on it) are
// one link; a person who splits the arm out gets it hanging from the boss by
// the joint the same bodies read with no assembly around them.
TEST(RigidGroupsThroughDerivation, ABodySplitOutOfItsAssemblyHangsByTheJointItsContactRead) {
  auto boss = test_support::cylinder_mesh(0.03, 0.04, 24);
  boss.vertices.rowwise() += Vec3(0, 0, 0.24).transpose();
  const Parts flat = {test_support::make_part("plate", test_support::box_mesh(Vec3(0.3, 0.3, 0.02), Vec3(0, 0, 0.01))),
                      test_support::make_part("post", test_support::box_mesh(Vec3(0.04, 0.04, 0.2), Vec3(0, 0, 0.12))),
                      test_support::make_part("boss", boss),
                      test_support::make_part("arm", test_support::box_mesh(Vec3(0.3, 0.04, 0.02), Vec3(0.179, 0, 0.24)))};
  Parts nested = flat;
  for (std::size_t i = 0; i < nested.size(); ++i) {
    nested[i].mesh.assembly_path = {"robot", i < 2 ? "base_asm" : "arm_asm"};
  }
  const Derived joined = derive(nested);
  EXPECT_EQ(link_holding(bodies_of(joined.links), "arm"), "boss");
  // Said for its assembly, not for the contact joint it hung by before.
  const auto note = std::ranges::find(joined.merged, std::string("arm"), &joints::MergedBody::body);
  ASSERT_NE(note, joined.merged.end());
  EXPECT_EQ(note->source, joints::SUBASSEMBLY_MERGE_SOURCE);
  for (const std::string& line : joints::merge_lines(joined.merged)) {
    SCOPED_TRACE(line);
    if (line.find("into link boss") != std::string::npos) {
      EXPECT_EQ(line, "merged 1 body into link boss: one assembly of the input file");
    }
  }

  const auto joint_of = [](const Derived& d, const std::string& child) -> const models::JointPrediction* {
    for (const auto& j : d.joints) {
      if (j.child == child) return &j;
    }
    return nullptr;
  };
  const Derived split = derive(nested, {"arm"});
  const Derived alone = derive(flat, {"arm"});
  EXPECT_EQ(link_holding(bodies_of(split.links), "arm"), "arm");
  const auto* read = joint_of(alone, "arm");
  const auto* kept = joint_of(split, "arm");
  ASSERT_NE(read, nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(read->kind, models::JointKind::FIXED);
  EXPECT_EQ(kept->parent, read->parent);
  EXPECT_EQ(kept->kind, read->kind);
  EXPECT_EQ(kept->source, read->source);
}

// An arm exported one mesh per body, its hinges all on one line: each servo's
// turn collapses into the hinge below it and the servo joins that link, as a
// cover joins the base and a label its bracket. Splitting bodies out takes
// those bodies alone out of their links: every other link keeps its name and
// its members, every joint its parent and kind, and each body split out
// hangs from the link it left. The cover, split out between the base's hinge
// and the shoulder's, once stood a fixed joint there that paired the hinges
// in series one link further on, and every servo left its bracket's link;
// a servo split out held its bracket's hinge, where its link had held it.
TEST(RigidGroupsThroughDerivation, BodiesSplitOutLeaveEveryOtherLinkAndJointAsItWas) {
  const Parts parts = test_support::exported_servo_arm().parts;
  const Derived whole = derive(parts, {}, "arm.obj");
  const auto links = bodies_of(whole.links);
  ASSERT_EQ(link_holding(links, "base_cover"), "base_housing_upper");
  ASSERT_EQ(link_holding(links, "upper_arm_servo"), "shoulder_bracket");
  std::vector<joints::NameSet> cases;
  for (const auto& m : whole.merged) cases.push_back({m.body});
  ASSERT_EQ(cases.size(), 7u) << "the cover, three labels and three servos are merged";
  cases.push_back({"base_cover", "shoulder_servo"});
  cases.push_back({"base_cover", "forearm_label"});
  cases.push_back({"upper_arm_servo", "forearm_servo"});
  for (const joints::NameSet& split : cases) {
    std::string named;
    for (const auto& body : split) named += body + " ";
    SCOPED_TRACE(named);
    const Derived out = derive(parts, split, "arm.obj");
    auto expected = links;
    for (const auto& body : split) {
      expected.at(link_holding(links, body)).erase(body);
      expected[body] = {body};
    }
    EXPECT_EQ(bodies_of(out.links), expected);
    std::map<std::string, std::pair<std::string, models::JointKind>> hung;
    for (const auto& j : out.joints) hung[j.child] = {j.parent, j.kind};
    for (const auto& j : whole.joints) {
      EXPECT_EQ(hung[j.child], std::pair(j.parent, j.kind)) << j.child;
    }
    for (const auto& body : split) EXPECT_EQ(hung[body].first, link_holding(links, body)) << body;
  }
}

// A robot named after hardware names its parts after itself: in the robot
// "bolt" (its file's stem or the name it is given) "bolt_body" and
// "bolt_arm" are a body and an arm, and only its M6 bolt is a fastener.
TEST(RigidGroupsThroughDerivation, PartsNamedAfterTheRobotAreNoFasteners) {
  Parts parts = test_support::covered_block_and_arm().parts;
  parts.erase(parts.begin() + 1);
  parts[0].mesh.name = "bolt_body";
  parts[1].mesh.name = "bolt_arm";
  auto bolt = test_support::cylinder_mesh(0.003, 0.02, 12);
  bolt.vertices.rowwise() += Vec3(0.053, 0, 0).transpose();
  parts.push_back(test_support::make_part("M6x20_Bolt", bolt));

  PipelineOptions named;
  named.robot_name = "bolt";
  struct Case {
    const char* input;
    PipelineOptions options;
    bool own;
  };
  const Case cases[] = {{"/in/Bolt.glb", {}, true}, {"cart.glb", named, true}, {"cart.glb", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.options.robot_name ? " named bolt" : ""));
    const Derived d = derive(parts, {}, c.input, c.options);
    const auto links = bodies_of(d.links);
    if (!c.own) {
      // Every part reads as a fastener: the arm is held fixed as one and
      // the robot ends as a single link.
      EXPECT_TRUE(d.joints.empty());
      EXPECT_EQ(link_holding(links, "bolt_body"), link_holding(links, "bolt_arm"));
      continue;
    }
    ASSERT_EQ(d.joints.size(), 1u);
    const auto& arm = d.joints[0];
    EXPECT_EQ(arm.child, "bolt_arm");
    EXPECT_NE(arm.source, "fastener:fixed");
    EXPECT_EQ(link_holding(links, "M6x20_Bolt"), "bolt_body");
    EXPECT_EQ(joints::merge_lines(d.merged),
              (std::vector<std::string>{"merged 1 body into link bolt_body: a fastener"}));
  }
}

// Through the whole joint stage, with its name priors on, a post under a
// plate ten times its width stays a fixed joint of its own with the small
// part's source, for review to free; a post called a bolt is a fastener and
// merges into a part it holds, as before.
TEST(RigidGroupsThroughDerivation, ASmallPartsTurnStaysFixedUnlessAFastenerTakesIt) {
  const mesh::TriMesh plate = test_support::subdivided_box_mesh(Vec3(0.8, 0.6, 0.01), 48);
  const mesh::TriMesh post =
      test_support::translated(test_support::cylinder_mesh(0.03, 0.1, 96), Vec3(-0.02, -0.01, -0.055));
  const mesh::TriMesh block =
      test_support::translated(test_support::box_mesh(Vec3(0.08, 0.08, 0.01)), Vec3(-0.02, -0.01, -0.11));
  for (const char* name : {"post", "M6x100_Bolt"}) {
    SCOPED_TRACE(name);
    const Parts parts = {test_support::make_part("plate", plate), test_support::make_part(name, post),
                         test_support::make_part("block", block)};
    PipelineOptions options;
    options.use_priors = true;
    const Derived d = derive(parts, {}, "bodies.glb", options);
    const auto onto = std::ranges::find(d.joints, std::string(name), &JointPrediction::child);
    if (std::string_view(name) == "post") {
      ASSERT_NE(onto, d.joints.end());
      EXPECT_EQ(onto->kind, models::JointKind::FIXED);
      EXPECT_EQ(onto->source, joints::SMALL_ON_LARGE_SOURCE);
      EXPECT_EQ(onto->confidence, joints::SMALL_ON_LARGE_CONFIDENCE);
    } else {
      EXPECT_EQ(onto, d.joints.end());
      const std::string host = link_holding(bodies_of(d.links), name);
      EXPECT_TRUE(host == "plate" || host == "block") << host;
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
