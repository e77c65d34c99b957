#include "vantorel/schema/transplant.h"

#include <gtest/gtest.h>

#include "test_support/box_bodies.h"
#include "test_support/part_tables.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/schema/body_frame.h"
#include "vantorel/schema/skeleton.h"
#include "vantorel/schema/transplant_geometry.h"
#include "vantorel/util/pytext.h"

namespace vantorel::schema {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::box_parts;
using test_support::standing_humanoid;

// A small skeleton: a fixed torso, a paired hip (roll about forward) and
// knee (pitch about lateral), a prismatic slide and a continuous spin.
constexpr const char* kSmallSkeleton = R"({"links": [
  {"name": "pelvis", "parent": null, "origin": [0, 0, 0]},
  {"name": "torso", "parent": "pelvis", "origin": [0, 0, 0.2], "type": "fixed"},
  {"name": "hip", "parent": "pelvis", "origin": [0, 0.1, 0], "axis": "forward", "type": "revolute",
   "limits": [-0.5, 1.2], "paired": true},
  {"name": "knee", "parent": "hip", "origin": [0, 0, -0.25], "axis": "lateral", "type": "revolute",
   "limits": [-0.5, 1.2], "paired": true},
  {"name": "slide", "parent": "torso", "axis": "vertical", "type": "prismatic", "limits": [0, 1]},
  {"name": "spin", "parent": "torso", "origin": [0, 0, 0.1], "axis": "vertical", "type": "continuous"}
]})";

struct SmallSkeleton {
  test_support::TempDir dir;
  SmallSkeleton(const std::string& text = kSmallSkeleton) { dir.write("humanoid.json", text); }
  std::optional<Transplant> run(const joints::Parts& parts, const std::string& cls = "humanoid") const {
    return transplant_skeleton(parts, cls, dir.path());
  }
};

const models::PartMesh* find_link(const Transplant& t, const std::string& name) {
  for (const auto& p : t.parts) {
    if (p.mesh.name == name) return &p.mesh;
  }
  return nullptr;
}

const models::JointPrediction* find_joint(const Transplant& t, const std::string& child) {
  for (const auto& j : t.joints) {
    if (j.child == child) return &j;
  }
  return nullptr;
}

// Six boxes that still show a mirror plane: head, torso, thighs, shanks.
joints::Parts six_boxes() {
  std::vector<test_support::BoxSpec> keep;
  for (const auto& b : standing_humanoid(1.0)) {
    if (b.name == "head" || b.name == "torso" || b.name.starts_with("thigh") || b.name.starts_with("shank")) {
      keep.push_back(b);
    }
  }
  return box_parts(keep);
}

TEST(Transplant, ClassAndPartCountGates) {
  const SmallSkeleton skel;
  const joints::Parts six = six_boxes();
  ASSERT_EQ(six.size(), 6u);
  EXPECT_TRUE(skel.run(six));
  EXPECT_TRUE(skel.run(six, "biped"));
  EXPECT_TRUE(skel.run(six, "android"));
  EXPECT_FALSE(skel.run(six, "quadruped"));
  // Only the class table opens files: a skeleton file named after another
  // class is never read.
  skel.dir.write("quadruped.json", kSmallSkeleton);
  EXPECT_FALSE(skel.run(six, "quadruped"));
  EXPECT_FALSE(skel.run(six, "Humanoid"));
  EXPECT_FALSE(skel.run(joints::Parts(six.begin(), six.begin() + 5)));
}

TEST(Transplant, UnreadableSkeletonGivesNoResultBrokenTreeAnError) {
  const joints::Parts parts = box_parts(standing_humanoid(1.0));
  test_support::TempDir empty;
  EXPECT_FALSE(transplant_skeleton(parts, "humanoid", empty.path()));
  EXPECT_FALSE(SmallSkeleton("{not json").run(parts));
  EXPECT_FALSE(SmallSkeleton(R"({"links": [{"parent": null}]})").run(parts));
  EXPECT_THROW(SmallSkeleton(R"({"links": []})").run(parts), std::runtime_error);
  EXPECT_THROW(SmallSkeleton(R"({"links": [{"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})").run(parts),
               std::runtime_error);
}

TEST(Transplant, OutputLinksJointsAndReport) {
  const joints::Parts parts = box_parts(standing_humanoid(1.0));
  const joints::Parts before = parts;
  const auto t = SmallSkeleton().run(parts);
  ASSERT_TRUE(t);
  EXPECT_EQ(parts, before);
  std::vector<std::string> names;
  for (const auto& p : t->parts) names.push_back(p.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pelvis", "torso", "left_hip", "right_hip", "left_knee", "right_knee",
                                             "slide", "spin"}));
  std::vector<std::string> edges;
  for (const auto& j : t->joints) edges.push_back(j.parent + ">" + j.child);
  EXPECT_EQ(edges, (std::vector<std::string>{"pelvis>torso", "pelvis>left_hip", "pelvis>right_hip",
                                             "left_hip>left_knee", "right_hip>right_knee", "torso>slide",
                                             "torso>spin"}));

  const auto frame = body_frame(parts);
  ASSERT_TRUE(frame);
  const Placement place{*frame};
  // Movable joints: the world hinge point, the frame's axis, mirrored limits
  // about forward for the right copy, proposals for review.
  const auto* right_hip = find_joint(*t, "right_hip");
  ASSERT_TRUE(right_hip);
  EXPECT_EQ(right_hip->kind, JointKind::REVOLUTE);
  EXPECT_EQ(right_hip->axis, frame->forward);
  EXPECT_EQ(right_hip->limits, (std::pair{-1.2, 0.5}));
  EXPECT_EQ(right_hip->origin_xyz, place.world_of(Vec3(0, 0.1, 0), -1));
  EXPECT_EQ(right_hip->actuated, true);
  EXPECT_EQ(right_hip->confidence, 0.5);
  EXPECT_EQ(right_hip->source, "skeleton:humanoid(hip)/transplant");
  EXPECT_EQ(find_joint(*t, "left_hip")->limits, (std::pair{-0.5, 1.2}));
  EXPECT_EQ(find_joint(*t, "left_knee")->limits, (std::pair{-0.5, 1.2}));
  EXPECT_EQ(find_joint(*t, "right_knee")->limits, (std::pair{-0.5, 1.2}));
  EXPECT_EQ(find_joint(*t, "right_knee")->origin_xyz, place.world_of(Vec3(0, 0.1, -0.25), -1));
  const auto* spin = find_joint(*t, "spin");
  EXPECT_EQ(spin->kind, JointKind::CONTINUOUS);
  EXPECT_FALSE(spin->limits);
  EXPECT_EQ(spin->axis, frame->up);
  // Fixed joints, a prismatic word included: no axis, limits or intent.
  for (const char* child : {"torso", "slide"}) {
    SCOPED_TRACE(child);
    const auto* j = find_joint(*t, child);
    EXPECT_EQ(j->kind, JointKind::FIXED);
    EXPECT_FALSE(j->axis);
    EXPECT_FALSE(j->limits);
    EXPECT_FALSE(j->actuated);
    EXPECT_EQ(j->confidence, 1.0);
    EXPECT_EQ(j->source, "skeleton:humanoid");
    EXPECT_EQ(j->origin_rpy, Vec3::Zero());
  }
  EXPECT_FALSE(find_joint(*t, "pelvis"));

  // The report, keys in order; every island registered exactly once.
  std::size_t registered = 0;
  Json empty = Json::array();
  for (const auto& p : t->parts) {
    registered += p.mesh.merged_from.size();
    if (p.mesh.merged_from.empty()) empty.push_back(p.mesh.name);
  }
  EXPECT_EQ(registered, parts.size());
  const Json expected = {{"skeleton", "humanoid"}, {"links", 8}, {"movable", 5}, {"empty_links", empty},
                         {"islands_registered", 15},
                         {"guessed", {{"forward", {1.0, 0.0, 0.0}}, {"left", {0.0, 1.0, 0.0}}}}};
  EXPECT_EQ(util::json_dumps(t->report), util::json_dumps(expected));
}

TEST(Transplant, LinkGeometryFromIslandsOrPlaceholders) {
  const joints::Parts parts = box_parts(standing_humanoid(1.0));
  const auto t = SmallSkeleton().run(parts);
  ASSERT_TRUE(t);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < parts.size(); ++i) index[parts[i].mesh.name] = i;
  const auto frame = body_frame(parts);
  const Placement place{*frame};
  int placeholders = 0;
  for (const auto& p : t->parts) {
    SCOPED_TRACE(p.mesh.name);
    EXPECT_EQ(p.parent_index, -1);
    const std::string role = p.mesh.name.starts_with("left_")    ? p.mesh.name.substr(5)
                             : p.mesh.name.starts_with("right_") ? p.mesh.name.substr(6)
                                                                 : p.mesh.name;
    EXPECT_EQ(p.mesh.color, role_color(role));
    if (p.mesh.merged_from.empty()) {
      ++placeholders;
      ASSERT_EQ(p.mesh.vertices.rows(), 8);
      const auto* j = find_joint(*t, p.mesh.name);
      const Vec3 joint_at = j ? j->origin_xyz : place.world_of(Vec3::Zero(), 1);
      EXPECT_TRUE((mesh::vertex_centroid(p.mesh.vertices) - joint_at).norm() < 1e-12);
      continue;
    }
    // Islands joined in ascending input order, faces shifted.
    Eigen::Index rows = 0, faces = 0;
    std::size_t last = 0;
    for (const std::string& name : p.mesh.merged_from) {
      const std::size_t i = index.at(name);
      EXPECT_GE(i, last);
      last = i;
      EXPECT_EQ(p.mesh.vertices.middleRows(rows, 8), parts[i].mesh.vertices);
      EXPECT_EQ(models::Faces(p.mesh.faces->middleRows(faces, 12)), models::Faces(parts[i].mesh.faces->array() + rows));
      rows += 8;
      faces += 12;
    }
    EXPECT_EQ(p.mesh.vertices.rows(), rows);
  }
  EXPECT_GT(placeholders, 0);
  EXPECT_EQ(t->report.at("empty_links").size(), static_cast<std::size_t>(placeholders));
}

TEST(Transplant, EquidistantIslandGoesToTheLeftCopy) {
  // A point on the mirror plane at knee height is as far from both knees.
  joints::Parts parts = box_parts(standing_humanoid(1.0));
  parts.push_back(test_support::part_from_points({{0, 0, 0.28}}, "midway"));
  const auto t = SmallSkeleton().run(parts);
  ASSERT_TRUE(t);
  const auto& left = find_link(*t, "left_knee")->merged_from;
  EXPECT_NE(std::find(left.begin(), left.end(), "midway"), left.end());
}

TEST(Transplant, LinksKeepWhatTheirIslandsCarried) {
  // On the small skeleton the head lands alone on "spin", each shank with
  // its foot on that side's knee, the torso with the upper arms on "slide".
  joints::Parts parts = box_parts(standing_humanoid(1.0));
  std::map<std::string, models::PartMesh*> by_name;
  for (auto& p : parts) by_name[p.mesh.name] = &p.mesh;
  by_name["head"]->density = 1000.0;
  by_name["head"]->color = models::Rgba{1, 0, 0, 1};
  for (const char* name : {"foot_l", "shank_l"}) by_name[name]->density = 1200.0;
  by_name["foot_r"]->mass = 2.0;
  by_name["foot_r"]->color = models::Rgba{0, 0, 1, 1};
  by_name["shank_r"]->density = 500.0;
  by_name["shank_r"]->color = models::Rgba{0, 1, 0, 1};
  const auto t = SmallSkeleton().run(parts);
  ASSERT_TRUE(t);
  const auto& spin = *find_link(*t, "spin");
  ASSERT_EQ(spin.merged_from, (std::vector<std::string>{"head"}));
  EXPECT_EQ(spin.density, 1000.0);
  EXPECT_FALSE(spin.mass);
  EXPECT_EQ(spin.color, (models::Rgba{1, 0, 0, 1}));

  const auto& left = *find_link(*t, "left_knee");
  ASSERT_EQ(left.merged_from, (std::vector<std::string>{"shank_l", "foot_l"}));
  EXPECT_EQ(left.density, 1200.0);
  EXPECT_FALSE(left.mass);
  EXPECT_EQ(left.color, role_color("knee"));

  // Mixed: an explicit mass plus the density estimate of the other island;
  // the first coloured island gives the colour.
  const auto& right = *find_link(*t, "right_knee");
  ASSERT_EQ(right.merged_from, (std::vector<std::string>{"shank_r", "foot_r"}));
  const double shank_volume = mesh::signed_volume(mesh::TriMesh{by_name["shank_r"]->vertices, *by_name["shank_r"]->faces});
  ASSERT_TRUE(right.mass);
  EXPECT_NEAR(*right.mass, 2.0 + 500.0 * shank_volume, 1e-12);
  EXPECT_FALSE(right.density);
  EXPECT_EQ(right.color, (models::Rgba{0, 1, 0, 1}));

  const auto& slide = *find_link(*t, "slide");
  ASSERT_EQ(slide.merged_from.size(), 3u);
  EXPECT_FALSE(slide.density);
  EXPECT_FALSE(slide.mass);
  EXPECT_EQ(slide.color, LIGHT);
}

// Which output link each island of a box humanoid lands on with the
// shipped skeleton, whatever way the body stands in the world.
TEST(Transplant, ShippedSkeletonOnABoxHumanoidInFourPoses) {
  struct Pose {
    std::string what;
    Eigen::Isometry3d transform;
  };
  const std::vector<Pose> poses = {
      {"upright", Eigen::Isometry3d::Identity()},
      {"upside down", Eigen::Isometry3d(Eigen::AngleAxisd(M_PI, Vec3::UnitX()))},
      {"facing -x", Eigen::Isometry3d(Eigen::AngleAxisd(M_PI, Vec3::UnitZ()))},
      {"facing +y", Eigen::Isometry3d(Eigen::AngleAxisd(M_PI / 2, Vec3::UnitZ()))},
  };
  const std::map<std::string, std::string> expected = {
      {"head", "head"},          {"torso", "torso"},             {"pelvis", "pelvis"},
      {"thigh_l", "left_hip_yaw"}, {"shank_l", "left_knee"},       {"foot_l", "left_ankle_roll"},
      {"upper_arm_l", "left_shoulder_yaw"}, {"forearm_l", "left_elbow"}, {"hand_l", "left_wrist_roll"}};
  for (const Pose& pose : poses) {
    SCOPED_TRACE(pose.what);
    const joints::Parts parts = test_support::transformed_parts(box_parts(standing_humanoid(1.7)), pose.transform);
    const auto t = transplant_skeleton(parts, "humanoid");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->report.at("links"), 25);
    EXPECT_EQ(t->report.at("movable"), 23);
    EXPECT_EQ(t->joints.size(), 24u);
    std::map<std::string, std::string> landed;
    for (const auto& p : t->parts) {
      for (const auto& island : p.mesh.merged_from) landed[island] = p.mesh.name;
    }
    for (const auto& [island, link] : expected) {
      // Mirror poses swap the sides the skeleton calls left and right.
      const std::string got = landed.at(island);
      const bool swapped = got.starts_with("right_") && link.starts_with("left_");
      EXPECT_EQ(swapped ? "left_" + got.substr(6) : got, link) << island;
    }
    // The knee hinge sits between hip and ankle along the body's up axis.
    const auto* knee = find_joint(*t, "left_knee");
    const auto* hip = find_joint(*t, "left_hip_pitch");
    const auto* ankle = find_joint(*t, "left_ankle_pitch");
    const Vec3 up = (hip->origin_xyz - ankle->origin_xyz).normalized();
    EXPECT_GT((knee->origin_xyz - ankle->origin_xyz).dot(up), 0.0);
    EXPECT_GT((hip->origin_xyz - knee->origin_xyz).dot(up), 0.0);
    EXPECT_NEAR((hip->origin_xyz - ankle->origin_xyz).norm(), (0.530 - 0.039) * 1.7, 1e-9);

    // Whichever way the frame's axes fall, the limits keep their anatomy:
    // the end of a roll joint's range that is abduction (hip 45 degrees,
    // shoulder 180) or eversion (ankle 15) swings the limb's downward
    // direction away from the mid-plane, and a knee flexes away from the
    // reported forward.
    const auto frame = body_frame(parts);
    ASSERT_TRUE(frame);
    const Vec3 down = -frame->up;
    for (const char* side : {"left_", "right_"}) {
      for (const auto& [roll, outward_end] :
           {std::pair{"hip_roll", 0.7854}, std::pair{"ankle_roll", 0.2618}, std::pair{"shoulder_roll", 3.1416}}) {
        const auto* j = find_joint(*t, side + std::string(roll));
        ASSERT_TRUE(j && j->axis && j->limits) << side << roll;
        const double end = std::abs(j->limits->first) == outward_end ? j->limits->first : j->limits->second;
        ASSERT_EQ(std::abs(end), outward_end) << side << roll;
        const Vec3 outward = (j->origin_xyz - frame->pelvis).dot(frame->lateral) * frame->lateral;
        EXPECT_GT(end * j->axis->cross(down).dot(outward), 0.0) << side << roll;
      }
      const auto* knee_j = find_joint(*t, side + std::string("knee"));
      const Vec3 forward = util::vec3_from_json(t->report.at("guessed").at("forward"));
      EXPECT_GT(knee_j->limits->second * knee_j->axis->cross(down).dot(-forward), 0.0) << side;
    }
  }
}

}  // namespace
}  // namespace vantorel::schema
