/*
 * Builds small assemblies of box parts with build_robot and checks the link tree it returns, the
 * visual mesh files it writes and the warnings it collects. Every test goes through the fixture's
 * build(), which sends output to the fixture's temporary directory and collects warnings in one
 * shared vector. The services are a plain field, so a test that needs another classification, mass
 * or dynamics step swaps the callable before it builds. Links and joints are compared as ordered
 * lists, so a change in build order fails these tests even when the tree stays the same.
 */
#include "vantorel/assemble/build_robot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <variant>

#include "test_support/test_support.h"
#include "vantorel/assemble/fixtures_test.h"
#include "vantorel/joint_dynamics/gravity_holding.h"

namespace vantorel::assemble {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using testing::box_part;
using testing::joint;
using testing::joint_into;
using testing::link_named;

// The warnings vector is never cleared by build(), so a test that builds more than once and reads
// the warnings has to clear it between runs.
struct BuildFixture : ::testing::Test {
  test_support::TempDir tmp;
  Services services = testing::fake_services();
  std::vector<std::string> warnings;

  // The parts go in by non-const reference because the build writes back into them: the visual
  // path of a part's mesh is set on return. The options are a copy, so pointing them at the
  // fixture's vector leaves the caller's options alone.
  engine::RobotBuilder build(std::vector<models::AssemblyPart>& parts,
                             const std::vector<models::JointPrediction>& joints, BuildOptions options = {}) {
    options.warnings = &warnings;
    return build_robot("r", parts, joints, tmp.path() / "out/meshes", options, services);
  }
};

std::vector<std::string> names_of_links(const engine::RobotBuilder& rb) {
  std::vector<std::string> out;
  for (const auto& l : rb.robot().links) out.push_back(l.name);
  return out;
}

// Parent and child link names in the order the joints were added, so a comparison covers the order
// in which the tree is walked as well as its shape.
std::vector<std::pair<std::string, std::string>> edges(const engine::RobotBuilder& rb) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& j : rb.robot().joints) out.emplace_back(j.parent, j.child);
  return out;
}

using Edges = std::vector<std::pair<std::string, std::string>>;

TEST_F(BuildFixture, NoJointsWeldsEveryPartToTheFirstAndSaysSo) {
  std::vector<models::AssemblyPart> parts = {box_part("a", {1, 0, 0}), box_part("b", {0, 1, 0}), box_part("c")};
  const auto rb = build(parts, {});
  EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(edges(rb), (Edges{{"a", "b"}, {"a", "c"}}));
  for (const auto& j : rb.robot().joints) {
    EXPECT_EQ(j.type, engine::JointType::FIXED);
    // A weld has no offset even though the boxes lie in different places: the child's frame
    // coincides with the root's, and the position stays with the part's geometry.
    EXPECT_EQ(j.origin->xyz, Vec3::Zero());
    EXPECT_EQ(j.name, "j_" + j.child);
  }
  // Fatal on a wrong count, because the next line indexes the vector. Two warnings are due: b and
  // c are both welded, while a is the root.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "[WARNING] part 'b' is not reached from the root 'a' by any joint; it is welded to the root");
  EXPECT_TRUE(fs::exists(tmp.path() / "out/meshes/c_visual.stl"));
}

// Link names that differ only by letter case keep their own names, but
// their visual files must not: a case-blind file system, or an archive
// unpacked on one, would let one overwrite the other.
TEST_F(BuildFixture, VisualFilesOfLinksDifferingOnlyByCaseStayApart) {
  std::vector<models::AssemblyPart> parts = {box_part("arm_1_2"), box_part("Arm_1_2", {1, 0, 0}),
                                             box_part("ARM_1_2", {2, 0, 0}), box_part("arm_1_2_2", {3, 0, 0}),
                                             box_part("base", {4, 0, 0})};
  const auto rb = build(parts, {});
  EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"arm_1_2", "Arm_1_2", "ARM_1_2", "arm_1_2_2", "base"}));
  // File names are settled in link order, comparing without case. Arm_1_2 clashes with arm_1_2 and
  // takes _2; ARM_1_2 finds _2 gone and takes _3; arm_1_2_2 then finds its own plain name used by
  // Arm_1_2_2 and becomes arm_1_2_2_2. The suffix goes on the file name and not on the link name.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"arm_1_2", "meshes/arm_1_2_visual.stl"},    {"Arm_1_2", "meshes/Arm_1_2_2_visual.stl"},
      {"ARM_1_2", "meshes/ARM_1_2_3_visual.stl"},  {"arm_1_2_2", "meshes/arm_1_2_2_2_visual.stl"},
      {"base", "meshes/base_visual.stl"}};
  std::set<std::string> folded;
  for (const auto& [link, reference] : expected) {
    SCOPED_TRACE(link);
    const auto& visuals = link_named(rb, link).visuals;
    ASSERT_EQ(visuals.size(), 1u);
    std::string file;
    std::visit(
        [&file](const auto& geometry) {
          // Geometry alternatives without a file name compile to nothing here, so a visual of such
          // a kind leaves the string empty and fails the comparison below.
          if constexpr (requires { geometry.filename; }) file = geometry.filename;
        },
        visuals[0].geometry);
    EXPECT_EQ(file, reference);
    // References are relative to the parent of the mesh directory, hence "out" and not
    // "out/meshes".
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out" / reference));
    std::string lower = reference;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a signed char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // insert() reports false when the lower-case name is already present, so this fails as soon as
    // two files would meet on a case-blind file system.
    EXPECT_TRUE(folded.insert(lower).second);
  }
}

TEST_F(BuildFixture, OnePartIsOneLinkWithoutJoints) {
  std::vector<models::AssemblyPart> parts = {box_part("solo")};
  fs::create_directories(tmp.path() / "out/meshes");  // an existing directory is fine
  const auto rb = build(parts, {});
  EXPECT_EQ(names_of_links(rb), std::vector<std::string>{"solo"});
  EXPECT_TRUE(rb.robot().joints.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(BuildFixture, StaticBaseOverridesTheClassification) {
  // With the class fixed at "arm", an unset static_base anchors the robot, so the false case shows
  // that an explicit option beats the classification.
  services.robot_class = [](const auto&, const auto&, const auto&) { return RobotClass{"arm", 0.9}; };
  struct Case {
    std::optional<bool> static_base;
    bool anchored;
  };
  for (const Case c : {Case{true, true}, Case{false, false}, Case{std::nullopt, true}}) {
    std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("arm", {0, 0, 1})};
    const auto rb =
        build(parts, {joint("base", "arm", JointKind::REVOLUTE, {0, 0, 0.5})}, {.static_base = c.static_base});
    if (!c.anchored) {
      EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"base", "arm"}));
      continue;
    }
    // An anchored build puts the extra "world" link first and welds the part root to it, so the
    // root part gains an incoming joint that a free build does not have.
    EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"world", "base", "arm"}));
    const auto& world = link_named(rb, "world");
    // The ground carries no inertial: KDL refuses one on its root link.
    EXPECT_FALSE(world.inertial.has_value());
    const auto& weld = joint_into(rb, "base");
    EXPECT_EQ(weld.name, "j_base");
    EXPECT_EQ(weld.type, engine::JointType::FIXED);
    EXPECT_EQ(weld.origin->xyz, Vec3::Zero());
  }
  // The default stand-in classification answers "other": the root stays free.
  services = testing::fake_services();
  std::vector<models::AssemblyPart> parts = {box_part("base")};
  EXPECT_EQ(names_of_links(build(parts, {})), std::vector<std::string>{"base"});
}

// Every case uses parts a, b and c in that order and expects a as the root, either because no
// joint enters it or because the joint into it is dropped.
TEST_F(BuildFixture, JointCleaningAndRootChoice) {
  struct Case {
    std::string what;
    std::vector<models::JointPrediction> joints;
    Edges want;
    std::size_t weld_warnings;
    // The default lets the cases that expect no dropped second parent leave this member out.
    std::vector<std::string> second_parents = {};
  };
  const Case cases[] = {
      {"first joint for a child wins",
       {joint("a", "c"), joint("b", "c"), joint("a", "b")},
       {{"a", "c"}, {"a", "b"}},
       0,
       {"[WARNING] joint 'b' -> 'c' is dropped: 'c' already hangs from 'a' (a closed loop, which a URDF tree cannot "
        "hold)"}},
      {"self and missing parts drop",
       {joint("a", "a"), joint("x", "b"), joint("a", "b"), joint("b", "c")},
       {{"a", "b"}, {"b", "c"}},
       0},
      // Two roots: b is welded to a, and c keeps its joint from b.
      {"second root", {joint("b", "c")}, {{"a", "b"}, {"b", "c"}}, 1},
      // A cycle b -> c -> b away from the root: b is welded to a, the joint
      // into it dropped, and c keeps its joint from b.
      {"cycle off the root", {joint("b", "c"), joint("c", "b")}, {{"a", "b"}, {"b", "c"}}, 1},
      {"a four-bar closed at its last link",
       {joint("a", "b"), joint("a", "c"), joint("b", "c")},
       {{"a", "b"}, {"a", "c"}},
       0,
       {"[WARNING] joint 'b' -> 'c' is dropped: 'c' already hangs from 'a' (a closed loop, which a URDF tree cannot "
        "hold)"}},
      // Every part is a child and a lies on a cycle: a is root, its joint dropped.
      {"cycle through the root", {joint("a", "b"), joint("b", "c"), joint("c", "a")}, {{"a", "b"}, {"b", "c"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both counts below scan the whole vector, so warnings left from the previous case would be
    // counted again.
    warnings.clear();
    std::vector<models::AssemblyPart> parts = {box_part("a"), box_part("b"), box_part("c")};
    // Copied before the build to show that cleaning the joints works on the build's own data and
    // leaves the caller's records unchanged.
    const auto before = c.joints;
    const auto rb = build(parts, c.joints);
    EXPECT_EQ(edges(rb), c.want);
    EXPECT_EQ(c.joints, before);
    std::size_t welds = 0;
    // The comparison yields a bool, which adds 0 or 1 to the count.
    for (const auto& w : warnings) welds += w.find("welded to the root") != std::string::npos;
    EXPECT_EQ(welds, c.weld_warnings);
    // A joint left out for a child that already hangs from another is said,
    // as every other joint the build leaves out is.
    std::vector<std::string> second_parents;
    for (const auto& w : warnings) {
      if (w.find("already hangs from") != std::string::npos) second_parents.push_back(w);
    }
    EXPECT_EQ(second_parents, c.second_parents);
  }
  // This reads the warnings left by the last case in the table, the cycle through the root, where
  // c -> a is dropped. A case added after that one would break this check.
  EXPECT_NE(
      std::find_if(warnings.begin(), warnings.end(),
                   [](const std::string& w) { return w.find("joint 'c' -> 'a' is dropped") != std::string::npos; }),
      warnings.end());
}

// A branch no joint ties to the root hangs from it by its top part alone:
// the joints below the top (a slider on an arm whose own joint a person
// removed) keep their kind and their place, and only the top is named.
TEST_F(BuildFixture, ABranchOffTheRootKeepsTheJointsBelowItsTop) {
  std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("turret", {0, 0, 0.1}),
                                             box_part("arm", {0, 0, 0.3}), box_part("carriage", {0.2, 0, 0.3}),
                                             box_part("loop_a", {1, 0, 0}), box_part("loop_b", {1, 0, 0.5})};
  // The arm has no joint into it, so it is the top of its branch. In the loop, loop_a and loop_b
  // are each the other's child, and loop_a, earlier in the part list, becomes the top.
  const std::vector<models::JointPrediction> joints = {
      joint("base", "turret", JointKind::REVOLUTE, {0, 0, 0.05}),
      joint("arm", "carriage", JointKind::PRISMATIC, {0.1, 0, 0.3}),
      joint("loop_b", "loop_a", JointKind::REVOLUTE, {1, 0, 0.2}),
      joint("loop_a", "loop_b", JointKind::REVOLUTE, {1, 0, 0.4})};
  const auto rb = build(parts, joints);
  // A welded top is followed down its own joints before the next unreached part is taken, which is
  // why arm -> carriage comes ahead of base -> loop_a.
  EXPECT_EQ(edges(rb), (Edges{{"base", "turret"}, {"base", "arm"}, {"arm", "carriage"}, {"base", "loop_a"},
                              {"loop_a", "loop_b"}}));
  EXPECT_EQ(joint_into(rb, "arm").type, engine::JointType::FIXED);
  EXPECT_EQ(joint_into(rb, "arm").origin->xyz, Vec3::Zero());
  EXPECT_EQ(joint_into(rb, "carriage").type, engine::JointType::PRISMATIC);
  // The arm's weld leaves its frame on the base's, so the slider's local origin equals its
  // position in the assembly.
  EXPECT_TRUE(joint_into(rb, "carriage").origin->xyz.isApprox(Vec3(0.1, 0, 0.3)));
  EXPECT_EQ(joint_into(rb, "loop_b").type, engine::JointType::REVOLUTE);
  EXPECT_TRUE(joint_into(rb, "loop_b").origin->xyz.isApprox(Vec3(1, 0, 0.4)));
  // The whole list is compared: the carriage and loop_b must not be reported, and the dropped loop
  // joint is announced before the weld that replaces it.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[WARNING] part 'arm' is not reached from the root 'base' by any joint; it is welded to the "
                          "root",
                          "[WARNING] joint 'loop_b' -> 'loop_a' is dropped: it closes a loop of joints that never "
                          "reaches the root",
                          "[WARNING] part 'loop_a' is not reached from the root 'base' by any joint; it is welded to "
                          "the root"}));
}

TEST_F(BuildFixture, LocalOriginsAndChainsInBuildOrder) {
  std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("arm", {0.1, 0, 0.3}),
                                             box_part("tip", {0.1, 0, 0.6}), box_part("ball", {0.5, 0, 0})};
  const std::vector<models::JointPrediction> joints = {joint("base", "arm", JointKind::REVOLUTE, {0.1, 0.0, 0.2}),
                                                       joint("base", "ball", JointKind::SPHERICAL, {0.5, 0.0, 0.0}),
                                                       joint("arm", "tip", JointKind::PRISMATIC, {0.1, 0.0, 0.5})};
  const auto rb = build(parts, joints);
  // The order follows the tree and not the part list: the ball and its two intermediate links hang
  // from the base and come before the tip, which is one level deeper although it precedes the ball
  // among the parts.
  EXPECT_EQ(names_of_links(rb),
            (std::vector<std::string>{"base", "arm", "ball__ball_rx", "ball__ball_ry", "ball", "tip"}));
  EXPECT_EQ(joint_into(rb, "arm").origin->xyz, Vec3(0.1, 0.0, 0.2));
  // Joint positions are given in the assembly frame and stored relative to the parent link's
  // frame: (0.1, 0, 0.5) less the arm's (0.1, 0, 0.2) is (0, 0, 0.3).
  EXPECT_TRUE(joint_into(rb, "tip").origin->xyz.isApprox(Vec3(0.0, 0.0, 0.3)));
  EXPECT_EQ(joint_into(rb, "ball__ball_rx").origin->xyz, Vec3(0.5, 0.0, 0.0));
  // The mesh keeps its assembly coordinates, so its visual origin undoes the link frame's
  // position: the ball's frame is at x = 0.5 and the visual sits at -0.5.
  EXPECT_EQ(link_named(rb, "ball").visuals[0].origin.xyz, Vec3(-0.5, 0.0, 0.0));
  // The box is centred at z = 0.6 and the tip's frame is at 0.5, which leaves 0.1.
  EXPECT_TRUE(link_named(rb, "tip").inertial->origin.xyz.isApprox(Vec3(0.0, 0.0, 0.1)));
}

TEST_F(BuildFixture, PortsHangOnPartLinksOnly) {
  std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("arm")};
  BuildOptions options;
  // "ghost" names a parent that does not exist and "sub" names another port. Neither parent is a
  // part's link, so both are left out and just "tool" is built.
  options.ports = {{.name = "tool", .parent = "arm", .xyz = {0.1, 0.2, 0.9}, .rpy = {0.0, 0.5, 0.0}},
                   {.name = "ghost", .parent = "nowhere"},
                   {.name = "sub", .parent = "tool"}};
  const auto rb = build(parts, {joint("base", "arm", JointKind::REVOLUTE, {0.0, 0.0, 0.4})}, options);
  EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"base", "arm", "tool"}));
  const auto& port = joint_into(rb, "tool");
  EXPECT_EQ(port.name, "j_tool");
  EXPECT_EQ(port.parent, "arm");
  // A port's position is also given in the assembly frame: z = 0.9 less the arm's 0.4 is 0.5. The
  // rotation passes through unchanged.
  EXPECT_TRUE(port.origin->xyz.isApprox(Vec3(0.1, 0.2, 0.5)));
  EXPECT_EQ(port.origin->rpy, Vec3(0.0, 0.5, 0.0));
  EXPECT_EQ(link_named(rb, "tool").inertial->mass, 1e-6);
  EXPECT_TRUE(link_named(rb, "tool").visuals.empty());
}

TEST_F(BuildFixture, APartNamedWorldIsRenamedNotMerged) {
  // "world_part" is included so that the first replacement name is already taken and the renamed
  // part has to move on to "world_part_2".
  std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("world"), box_part("world_part")};
  BuildOptions options{.static_base = true};
  options.ports = {{.name = "p", .parent = "world"}};
  models::JointPrediction follower = joint("world", "world_part", JointKind::REVOLUTE);
  // The mimic names the part whose joint is followed, by its name before the rename, so the build
  // has to translate it along with joint parents and port parents.
  follower.mimic = std::pair{std::string("world"), 1.0};
  const auto rb = build(parts, {joint("base", "world", JointKind::REVOLUTE), follower}, options);
  EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"world", "base", "world_part_2", "world_part", "p"}));
  EXPECT_EQ(joint_into(rb, "world_part_2").name, "j_world_part_2");
  EXPECT_EQ(joint_into(rb, "world_part").mimic->joint, "j_world_part_2");
  // The port asked for "world" and must follow the renamed part, not the ground link that now
  // bears that name.
  EXPECT_EQ(joint_into(rb, "p").parent, "world_part_2");
  EXPECT_TRUE(fs::exists(tmp.path() / "out/meshes/world_part_2_visual.stl"));
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0],
            "[WARNING] part 'world' is renamed 'world_part_2': \"world\" names the link a fixed base is welded to");
}

TEST_F(BuildFixture, DuplicateNamesKeepTheLaterPart) {
  std::vector<models::AssemblyPart> parts = {box_part("a"), box_part("b", {0, 0, 0}), box_part("b", {0, 0, 1})};
  const auto rb = build(parts, {joint("a", "b")});
  EXPECT_EQ(names_of_links(rb), (std::vector<std::string>{"a", "b"}));
  // The two boxes differ just in height, so a centre of mass at z = 1 shows that the second one's
  // body was used.
  EXPECT_TRUE(link_named(rb, "b").inertial->origin.xyz.isApprox(Vec3(0, 0, 1)));
  EXPECT_EQ(warnings, std::vector<std::string>{"[WARNING] two parts are named 'b'; the link carries the last one"});
}

TEST_F(BuildFixture, InertiaRowsAndServicesReachTheBuild) {
  services.mass_properties = [](const models::PartMesh& p) {
    LinkMass m = testing::centroid_mass(p);
    // One part reports a fallback method and the others the regular one, so exactly one inertia
    // row is expected, for b.
    m.method = p.name == "b" ? "hull_fallback" : "mirtich";
    return m;
  };
  int dynamics_calls = 0;
  services.gravity_holding_dynamics = [&](engine::RobotBuilder& rb, const Vec3& up) {
    ++dynamics_calls;
    EXPECT_EQ(up, Vec3::UnitY());
    // Four links at the time of the call show that the dynamics step runs once the tree is
    // complete, ground link included.
    EXPECT_EQ(rb.robot().links.size(), 4u);  // world, a, b, c
    return 0;
  };
  std::vector<models::AssemblyPart> parts = {box_part("a"), box_part("b"), box_part("c")};
  std::vector<Json> rows;
  build(parts, {joint("a", "b"), joint("a", "c")},
        {.inertia_warnings = &rows, .static_base = true, .up = Vec3::UnitY()});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "b");
  EXPECT_EQ(dynamics_calls, 1);
  // The path of the written file is stored in the caller's own part.
  EXPECT_EQ(parts[1].mesh.visual_path, tmp.path() / "out/meshes/b_visual.stl");
}

// A hinge about Z carrying an arm along X holds nothing when Z is up, and
// the arm's whole moment when the assembly stands with Y up.
TEST_F(BuildFixture, GravityHoldingTakesTheAssemblysUpAxis) {
  auto hinge = joint("base", "arm", JointKind::REVOLUTE);
  hinge.axis = Vec3::UnitZ();
  hinge.limits = std::pair{-1.0, 1.0};
  // With Y up, gravity acts across the hinge axis: 2.0 * 9.80665 * 0.2 gives a moment of 3.92266,
  // of which FRICTION_SHARE becomes joint friction. With Z up, gravity runs along the axis and the
  // moment is zero.
  for (const auto& [up, friction] :
       {std::pair{Vec3::UnitZ(), 0.0}, std::pair{Vec3::UnitY(), joint_dynamics::FRICTION_SHARE * 2.0 * 9.80665 * 0.2}}) {
    SCOPED_TRACE(up.transpose());
    std::vector<models::AssemblyPart> parts = {box_part("base"), box_part("arm", {0.2, 0, 0})};
    const auto rb = build(parts, {hinge}, {.static_base = false, .up = up});
    const auto& dynamics = joint_into(rb, "arm").dynamics;
    // Missing dynamics count as zero friction, so the Z case accepts either form.
    EXPECT_NEAR(dynamics ? dynamics->friction : 0.0, friction, 1e-9);
  }
}

TEST_F(BuildFixture, EmptyPartListFailsAfterCreatingTheDirectory) {
  std::vector<models::AssemblyPart> parts;
  // The directory is made before the parts are checked, so a caller that catches this exception
  // still finds it on disk.
  EXPECT_THROW(build(parts, {}), std::invalid_argument);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "out/meshes"));
}

TEST_F(BuildFixture, UnknownPrimitiveShapeReachesTheCaller) {
  std::vector<models::AssemblyPart> parts = {box_part("a")};
  parts[0].mesh.collision_primitives = {{.shape = "Box", .dims = {1, 1, 1}}};
  // Caught by hand and not with EXPECT_THROW because the message is checked too; it must quote the
  // shape exactly as given.
  try {
    build(parts, {});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "unknown primitive shape: 'Box'");
  }
}

}  // namespace
}  // namespace vantorel::assemble
