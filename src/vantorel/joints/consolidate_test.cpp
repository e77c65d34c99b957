/*
 * Checks how parts become links: first the mesh merge on its own, then the three entry points that
 * choose which parts to join and hand the classes to the shared contraction. Fixtures give parts
 * an explicit mass and a chosen number of vertices and faces, so sums and row counts reveal which
 * members went into a link. Expected joints are compared after rewiring, where joints inside a
 * link vanish and repeated ordered pairs shrink to the first. One test runs the same input with
 * and without a concurrency limit and demands identical results.
 */
#include "vantorel/joints/consolidate.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "test_support/joint_tables.h"
#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using test_support::joint_edges;
using test_support::make_joint;

// A part of `n_vertices` vertices and `n_faces` triangles over them, with an
// explicit mass.
models::AssemblyPart mesh_part(const std::string& name, int n_vertices, int n_faces, double mass = 1.0,
                               std::vector<std::string> path = {}) {
  // Indices wrap at the vertex count, so any face count stays in range when there are at least
  // three vertices: with four vertices the first two faces are 0 1 2 and 1 2 3. Random coordinates
  // make it unlikely that two parts compare equal by accident. Zero faces gives an empty face
  // array, not an absent one.
  models::AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = models::Vertices::Random(n_vertices, 3);
  p.mesh.faces = models::Faces(n_faces, 3);
  for (int f = 0; f < n_faces; ++f) p.mesh.faces->row(f) << f % n_vertices, (f + 1) % n_vertices, (f + 2) % n_vertices;
  p.mesh.mass = mass;
  p.mesh.assembly_path = std::move(path);
  return p;
}

// The source is the argument that matters: its prefix decides whether the joint merges its two
// parts.
models::JointPrediction fixed(const std::string& parent, const std::string& child, const std::string& source) {
  auto j = make_joint(parent, child, JointKind::FIXED, 0.9);
  j.source = source;
  return j;
}

TEST(LinkMerge, StacksBuffersAndSumsMasses) {
  auto a = mesh_part("A", 4, 2, 0.2);
  auto b = mesh_part("B", 3, 1, 0.0);
  // Colour, path and features go on the second member, which also lends its name to the link, so
  // the test fails if they were simply taken from the first.
  b.mesh.color = models::Rgba{1, 0, 0, 1};
  b.mesh.assembly_path = {"top", "arm"};
  b.mesh.brep = models::BRepFeatures{{models::CylinderFeature{{0, 0, 0}, {0, 0, 1}, 0.01, 1.0}}, {}, {}};
  const auto merged = detail::merge_meshes({&a, &b}, "B");
  EXPECT_EQ(merged.name, "B");
  ASSERT_EQ(merged.vertices.rows(), 7);
  ASSERT_EQ(merged.faces->rows(), 3);
  EXPECT_TRUE(models::same_array(models::Faces(merged.faces->topRows(2)), *a.mesh.faces));
  // A has four vertices, so B's face 0 1 2 becomes 4 5 6 in the stacked buffer.
  EXPECT_EQ(merged.faces->row(2), (b.mesh.faces->row(0).array() + 4).matrix());
  EXPECT_DOUBLE_EQ(*merged.mass, 0.2);  // an explicit zero is not re-estimated
  EXPECT_FALSE(merged.density.has_value());
  EXPECT_EQ(merged.color, b.mesh.color);
  EXPECT_EQ(merged.assembly_path, b.mesh.assembly_path);
  ASSERT_EQ(merged.visual_components.size(), 2u);
  EXPECT_EQ(merged.visual_components[1].name, "B");
  EXPECT_TRUE(models::same_array(merged.visual_components[1].faces, *b.mesh.faces));
  ASSERT_TRUE(merged.brep.has_value());
  EXPECT_EQ(merged.brep->cylinders.size(), 1u);
}

TEST(LinkMerge, NestedMergesKeepComponentsAndNamesAndSpheres) {
  auto a = mesh_part("A", 4, 2);
  // A member without faces still has to contribute its vertices, its sphere and a component of its
  // own.
  auto x = mesh_part("X", 3, 0);
  x.mesh.brep = models::BRepFeatures{{}, {}, {models::SphereFeature{{0, 0, 0}, 0.01, 0.001}}};
  models::AssemblyPart ax;
  ax.mesh = detail::merge_meshes({&a, &x}, "A");
  EXPECT_EQ(ax.mesh.faces->rows(), 2);
  ASSERT_TRUE(ax.mesh.brep.has_value());
  EXPECT_EQ(ax.mesh.brep->spheres.size(), 1u);  // the ball stays findable
  auto b = mesh_part("B", 3, 1);
  const auto merged = detail::merge_meshes({&ax, &b}, "A");
  // A member that is already a link adds its own name and then its constituents, so the first A is
  // the link and the second the original solid. The visual components hold solids only, which is
  // why there are three of them against four names.
  EXPECT_EQ(merged.merged_from, (std::vector<std::string>{"A", "A", "X", "B"}));
  ASSERT_EQ(merged.visual_components.size(), 3u);
  EXPECT_EQ(merged.visual_components[1].name, "X");
  EXPECT_EQ(merged.visual_components[1].faces.rows(), 0);
  EXPECT_DOUBLE_EQ(*merged.mass, 3.0);
}

TEST(RigidGroups, FixedChainMergesAndTheHingeIsRewired) {
  // A, B and C join through the two fastener joints and D stays alone. The union leaves C as the
  // root of the class, yet the link is called A, because A is the member without a parent inside
  // the group.
  const Parts parts = {mesh_part("A", 3, 1), mesh_part("B", 3, 1), mesh_part("C", 3, 1), mesh_part("D", 3, 1)};
  auto rev = make_joint("C", "D", JointKind::REVOLUTE, 0.8);
  rev.axis = models::Vec3::UnitX();
  rev.limits_source = "mesh";
  rev.is_loop = true;
  const Joints joints = {fixed("A", "B", "fastener:fixed"), fixed("B", "C", "fastener:fixed"), rev};
  auto [links, out] = consolidate_rigid_groups(parts, joints);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].mesh.name, "A");
  EXPECT_EQ(links[0].mesh.merged_from, (std::vector<std::string>{"A", "B", "C"}));
  // A part that joins nothing is moved through whole, so it gains no merged_from list.
  EXPECT_EQ(links[1], parts[3]);
  ASSERT_EQ(out.size(), 1u);
  // The limits keep their source through the rebuild; the loop flag does not.
  auto want = rev;
  // C now lives in the link A, so C>D becomes A>D.
  want.parent = "A";
  want.is_loop = false;
  EXPECT_EQ(out[0], want);
}

TEST(RigidGroups, RepresentativeIsTheMemberHangingFromOutside) {
  // B comes first in the part list, but its parent A is in the same group. A hangs from X, outside
  // it, so A names the link and leads merged_from.
  const Parts parts = {mesh_part("B", 3, 1), mesh_part("A", 3, 1), mesh_part("X", 3, 1)};
  const Joints joints = {make_joint("X", "A"), fixed("A", "B", "brep:press-fit"), make_joint("X", "A"),
                         make_joint("A", "X")};
  auto [links, out] = consolidate_rigid_groups(parts, joints);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].mesh.name, "A");
  EXPECT_EQ(links[0].mesh.merged_from, (std::vector<std::string>{"A", "B"}));
  // The second X>A repeats an ordered pair and is dropped; A>X runs the other way and counts as a
  // different pair.
  EXPECT_EQ(joint_edges(out), (std::vector<std::string>{"X>A", "A>X"}));
}

TEST(RigidGroups, OnlyConfidentFixedSourcesOfUnprotectedChildrenMerge) {
  const Parts parts = {mesh_part("P", 3, 1), mesh_part("C", 3, 1), mesh_part("G", 3, 1)};
  struct Case {
    const char* name;
    models::JointPrediction joint;
    NameSet protect;
    bool merges;
  };
  // The source has a mergeable prefix, so only the joint's kind can be what refuses the merge.
  auto servo_rev = fixed("P", "C", "servo:contracted");
  servo_rev.kind = JointKind::REVOLUTE;
  const Case cases[] = {
      {"rigid contact", fixed("P", "C", "brep:rigid-contact"), {}, true},
      {"protected child", fixed("P", "C", "brep:rigid-contact"), {"C"}, false},
      {"default fixed", fixed("P", "C", "geometric:fixed-default"), {}, false},
      {"structural", fixed("P", "C", "structural:fixed-member"), {}, false},
      {"sensor", fixed("P", "C", "sensor:fixed-mount"), {}, false},
      {"case differs", fixed("P", "C", "Fastener:fixed"), {}, false},
      {"movable servo", servo_rev, {}, false},
      {"collapse", fixed("P", "C", "collapse:series-coaxial"), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Protection looks at a joint's child, not its parent: with C protected, P>C is held back
    // while C>G still merges.
    const Joints joints = {c.joint, fixed("C", "G", "fastener:fixed")};
    const auto [links, out] = consolidate_rigid_groups(parts, joints, c.protect);
    // C and G always merge (G is not protected); P joins them when the first joint qualifies.
    EXPECT_EQ(links.size(), c.merges ? 1u : 2u);
    EXPECT_EQ(is_rigid_merge_joint(c.joint, c.protect), c.merges);
  }
}

TEST(RigidGroups, NothingQualifyingGivesTheInputBack) {
  const Parts parts = {mesh_part("P", 3, 1), mesh_part("C", 3, 1)};
  auto j = fixed("P", "C", "geometric:fixed-default");
  j.limits_source = "kept";
  auto [links, out] = consolidate_rigid_groups(parts, {j});
  // With no joint due, the function returns before the contraction, so nothing is rebuilt.
  EXPECT_EQ(links, parts);
  EXPECT_EQ(out, Joints{j});
}

// Bodies held back in the links they left: a servo's bracket and the label on
// it, with the tree hanging the servo (and the base behind it) from the
// bracket, as a tree re-derived with them apart can. The link keeps the
// servo's name though the tree hangs it by the bracket; a body mapped to no
// part, or a part mapped to itself, merges nothing.
TEST(LinksHeldTogether, BodiesRejoinTheLinkTheyWereMergedIntoUnderItsName) {
  const Parts parts = {mesh_part("base", 3, 1), mesh_part("servo", 3, 1), mesh_part("bracket", 3, 1),
                       mesh_part("label", 3, 1), mesh_part("arm", 3, 1)};
  // The servo's parent is the bracket, inside the group, and the bracket has no parent, so the
  // contraction names the link bracket. The rename to the class root then restores servo in both
  // the links and the joints, which turns bracket>arm into servo>arm. The joints bracket>servo and
  // bracket>label fall inside the link and vanish.
  const Joints joints = {make_joint("bracket", "servo", JointKind::REVOLUTE), make_joint("servo", "base"),
                         fixed("bracket", "label", "group:shell"), make_joint("bracket", "arm", JointKind::REVOLUTE)};
  auto [links, out] =
      merge_into_links(parts, joints, {{"bracket", "servo"}, {"label", "servo"}, {"ghost", "servo"}, {"arm", "arm"}});
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], parts[0]);
  // Links follow the order of their first member in the part list, which puts this one between
  // base and arm.
  EXPECT_EQ(links[1].mesh.name, "servo");
  // Compared as a set because the list starts with the bracket, the member the contraction picked,
  // and not with the servo.
  EXPECT_EQ(std::set<std::string>(links[1].mesh.merged_from.begin(), links[1].mesh.merged_from.end()),
            (std::set<std::string>{"servo", "bracket", "label"}));
  EXPECT_EQ(links[1].mesh.vertices.rows(), 9);
  EXPECT_EQ(links[2], parts[4]);
  EXPECT_EQ(joint_edges(out), (std::vector<std::string>{"servo>base", "servo>arm"}));
  // Nothing to hold together: the input comes back.
  auto [same, same_joints] = merge_into_links(parts, joints, {{"ghost", "servo"}});
  EXPECT_EQ(same, parts);
  EXPECT_EQ(same_joints, joints);
}

// Links are built on the shared pool; each must come out as one thread
// builds it, its estimated mass the members' estimates summed in member
// order, and a part kept alone must come through whole.
TEST(RigidGroups, LinksAreTheSameOnOneThreadAndOnEvery) {
  Parts parts;
  Joints joints;
  for (int i = 0; i < 36; ++i) {
    // Sizes, subdivisions and densities differ from part to part and no explicit mass is set, so
    // each merged mass is a sum of real estimates and a mix-up between groups would show.
    const double size = 0.02 + 0.003 * (i % 7);
    models::AssemblyPart p;
    p.mesh.name = "p" + std::to_string(i);
    const mesh::TriMesh box = test_support::translated(
        test_support::subdivided_box_mesh(models::Vec3(size, size * 1.3, size * 0.7), 2 + i % 3),
        models::Vec3(0.03 * i, 0.001 * i, 0.0));
    p.mesh.vertices = box.vertices;
    p.mesh.faces = box.faces;
    p.mesh.density = 1000.0 + 37.0 * i;
    parts.push_back(std::move(p));
    if (i == 0) continue;
    // Groups of one to four members, hinged to each other.
    const bool rigid = i % 5 != 0 && i % 7 != 3;
    // The parts form one chain, cut wherever the joint is a hinge. Both 24 and 25 are cuts, so p24
    // stands alone; so do p30, between cuts at 30 and 31, and p35, cut off at the end.
    joints.push_back(rigid ? fixed(parts[i - 1].mesh.name, parts[i].mesh.name, "fastener:fixed")
                           : make_joint(parts[i - 1].mesh.name, parts[i].mesh.name, JointKind::REVOLUTE, 0.8));
  }
  PartsAndJoints one;
  {
    // The limit lasts for this block only, so the second run below is made without it.
    const util::ConcurrencyLimit alone(1);
    one = consolidate_rigid_groups(parts, joints);
  }
  const PartsAndJoints every = consolidate_rigid_groups(parts, joints);
  EXPECT_EQ(every.first, one.first);
  EXPECT_EQ(every.second, one.second);
  std::map<std::string, const models::AssemblyPart*> by_name;
  // Pointers into parts stay valid because the calls above worked on copies and the vector no
  // longer grows.
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  std::size_t alone = 0;
  for (const auto& link : every.first) {
    SCOPED_TRACE(link.mesh.name);
    // An empty merged_from marks a part that was never merged, and it must equal its input in
    // full.
    if (link.mesh.merged_from.empty()) {
      ++alone;
      EXPECT_EQ(link, *by_name.at(link.mesh.name));
      continue;
    }
    double sum = 0.0;
    for (const auto& member : link.mesh.merged_from) sum += detail::part_mass(by_name.at(member)->mesh);
    ASSERT_TRUE(link.mesh.mass.has_value());
    // Exact equality holds only if the masses are added in the same order as merged_from, since
    // floating-point sums depend on order.
    EXPECT_EQ(*link.mesh.mass, sum);
  }
  // Both kinds of link are in the fixture.
  EXPECT_GT(alone, 0u);
  EXPECT_LT(alone, every.first.size());
}

// A sub-assembly {a1, a2} beside {b1, b2} under one top assembly, joined to
// the base outside both.
struct SubassemblyCase {
  const char* name;
  // The joint between a1 and a2, the one joint that differs from case to case.
  models::JointPrediction internal;
  // Confidence below which the gate would demote a doubtful hinge, so that it no longer counts as
  // motion inside the group.
  double threshold;
  // Children whose joints must survive, so a protected a2 keeps its group apart.
  NameSet protect;
  // Whether a1 and a2 end as one link; the hand's two solids fuse in either case.
  bool fused;
};

TEST(SubassemblyConsolidation, FusesGroupsWithoutASurvivingInternalJoint) {
  // The parts base and c sit directly under the top assembly, outside both leaf groups, so they
  // remain links of their own.
  const Parts parts = {mesh_part("base", 3, 1, 1, {"top"}),        mesh_part("a1", 3, 1, 1, {"top", "arm"}),
                       mesh_part("a2", 3, 1, 1, {"top", "arm"}),   mesh_part("b1", 3, 1, 1, {"top", "hand"}),
                       mesh_part("b2", 3, 1, 1, {"top", "hand"}),  mesh_part("c", 3, 1, 1, {"top"})};
  // At 0.6 this hinge lies between the two thresholds used: under 0.84 it is demoted and the arm
  // fuses, at 0.54 it stands and blocks the fusion.
  auto doubtful = make_joint("a1", "a2", JointKind::REVOLUTE, 0.6);
  doubtful.source = "geometric:local-circularity";
  auto library = doubtful;
  // At 0.1 the confidence is under both thresholds, so it is the library source alone that keeps
  // this joint blocking.
  library.source = "library:servo";
  library.confidence = 0.1;
  const SubassemblyCase cases[] = {
      {"gate threshold 0.84 demotes the hinge", doubtful, 0.84, {}, true},
      {"function default 0.54 keeps it", doubtful, 0.54, {}, false},
      {"a library joint always blocks", library, 0.84, {}, false},
      {"unprotected fixed contact", fixed("a1", "a2", "geometric:fixed-default"), 0.84, {}, true},
      {"protected fixed contact", fixed("a1", "a2", "geometric:fixed-default"), 0.84, {"a2"}, false},
      {"protected hinge the gate would demote", doubtful, 0.84, {"a2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Joints joints = {make_joint("base", "a1"), c.internal, make_joint("base", "b1", JointKind::REVOLUTE, 0.9),
                           fixed("base", "b2", "geometric:fixed-default")};
    const auto [links, out] = consolidate_subassemblies(parts, joints, &joints, c.threshold, c.protect);
    // The hand {b1, b2} fuses although no joint joins its two solids.
    std::vector<std::string> names;
    for (const auto& l : links) names.push_back(l.mesh.name);
    // A fused group takes the name of the member hanging from the base, here a1, and keeps the
    // place of its first part.
    EXPECT_EQ(names, c.fused ? (std::vector<std::string>{"base", "a1", "b1", "c"})
                             : (std::vector<std::string>{"base", "a1", "a2", "b1", "c"}));
  }
  // The function's own default is 0.54.
  const Joints joints = {make_joint("base", "a1"), cases[0].internal};
  // Five links out of six parts means that the hand fused and the arm did not, as the hinge at 0.6
  // survives the default.
  EXPECT_EQ(consolidate_subassemblies(parts, joints, &joints).first.size(), 5u);
}

TEST(SubassemblyConsolidation, FlatInputComesBackUnchanged) {
  const Parts parts = {mesh_part("a", 3, 1), mesh_part("b", 3, 1)};
  const Joints joints = {make_joint("a", "b")};
  // Without assembly paths there is no group to fuse, and the null pointer makes the function
  // judge motion on the joints it was given.
  const auto [links, out] = consolidate_subassemblies(parts, joints, nullptr, 0.84);
  EXPECT_EQ(links, parts);
  EXPECT_EQ(out, joints);
}

}  // namespace
}  // namespace vantorel::joints
