#include "vantorel/schema/skeleton.h"

#include <set>

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::schema {
namespace {

using models::Vec3;
using Limits = std::optional<std::pair<double, double>>;

// The one link of a skeleton file holding `link` (JSON text).
SkeletonLink load_one(const std::string& link) {
  test_support::TempDir dir;
  dir.write("one.json", R"({"links": [)" + link + "]}");
  return load_skeleton("one", dir.path()).links.at(0);
}

TEST(SkeletonFor, ClassesWithASkeleton) {
  for (const char* id : {"humanoid", "biped", "android"}) EXPECT_EQ(skeleton_for(id), "humanoid") << id;
  for (const char* id : {"Humanoid", "quadruped", "", "humanoid "}) EXPECT_FALSE(skeleton_for(id)) << id;
  EXPECT_EQ(PROPOSAL_CONFIDENCE, 0.5);
}

TEST(SkeletonKind, ThreeWordsAndNothingElse) {
  EXPECT_EQ(skeleton_kind("revolute"), models::JointKind::REVOLUTE);
  EXPECT_EQ(skeleton_kind("continuous"), models::JointKind::CONTINUOUS);
  EXPECT_EQ(skeleton_kind("fixed"), models::JointKind::FIXED);
  for (const char* word : {"prismatic", "Revolute", ""}) EXPECT_FALSE(skeleton_kind(word)) << word;
  EXPECT_FALSE(skeleton_kind(std::nullopt));
}

TEST(LoadSkeleton, AbsentMembersTakeTheFileDefaults) {
  const SkeletonLink link = load_one(R"({"name": "knee"})");
  EXPECT_EQ(link, (SkeletonLink{.name = "knee",
                                .parent = std::nullopt,
                                .joint = "knee",
                                .origin = Vec3::Zero(),
                                .axis = std::nullopt,
                                .type = "fixed",
                                .limits = std::nullopt,
                                .paired = false,
                                .central = false}));
  const SkeletonLink nulls = load_one(R"({"name": "k", "joint": null, "type": null, "axis": "sideways"})");
  EXPECT_FALSE(nulls.joint);
  EXPECT_FALSE(nulls.type);
  EXPECT_EQ(nulls.axis, "sideways");
}

TEST(LoadSkeleton, LimitsAndFlagsTable) {
  struct Case {
    std::string members;
    Limits limits;
    bool paired;
    bool central;
  };
  const std::vector<Case> cases = {
      {R"("limits": [-1, 2])", std::pair{-1.0, 2.0}, false, false},
      {R"("limits": [1, 2, 3])", std::pair{1.0, 2.0}, false, false},
      {R"("limits": [2, -1])", std::pair{2.0, -1.0}, false, false},
      {R"("limits": null)", std::nullopt, false, false},
      {R"("limits": [])", std::nullopt, false, false},
      {R"("limits": 0, "paired": 1, "central": "")", std::nullopt, true, false},
      {R"("limits": false, "paired": 0, "central": [0])", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const SkeletonLink link = load_one(R"({"name": "j", )" + c.members + "}");
    EXPECT_EQ(link.limits, c.limits);
    EXPECT_EQ(link.paired, c.paired);
    EXPECT_EQ(link.central, c.central);
  }
}

TEST(LoadSkeleton, KeepsFileOrderAndTheDocument) {
  test_support::TempDir dir;
  dir.write("s.json", R"({"id": "s", "links": [{"name": "knee", "parent": "hip", "origin": [0, 0.1, -0.25]},
                                                {"name": "hip", "origin": [1, 2, 3]}]})");
  const Skeleton s = load_skeleton("s", dir.path());
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[0].name, "knee");
  EXPECT_EQ(s.links[0].parent, "hip");
  EXPECT_EQ(s.links[0].origin, Vec3(0, 0.1, -0.25));
  EXPECT_EQ(s.links[1].name, "hip");
  EXPECT_EQ(s.document.at("id"), "s");
  dir.write("empty.json", R"({"links": []})");
  EXPECT_TRUE(load_skeleton("empty", dir.path()).links.empty());
}

TEST(LoadSkeleton, MalformedFilesFail) {
  test_support::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"not_json", "{links"},
      {"no_links", R"({"bones": []})"},
      {"no_name", R"({"links": [{"parent": null}]})"},
      {"one_limit", R"({"links": [{"name": "a", "limits": [0.5]}]})"},
      {"text_limit", R"({"links": [{"name": "a", "limits": ["x", 1]}]})"},
      {"short_origin", R"({"links": [{"name": "a", "origin": [0, 1]}]})"},
      {"null_origin", R"({"links": [{"name": "a", "origin": null}]})"},
      {"number_parent", R"({"links": [{"name": "a", "parent": 3}]})"},
      {"top_array", R"([{"name": "a"}])"},
  };
  for (const auto& [stem, text] : files) {
    SCOPED_TRACE(stem);
    dir.write(stem + ".json", text);
    EXPECT_ANY_THROW(load_skeleton(stem, dir.path()));
  }
  EXPECT_ANY_THROW(load_skeleton("missing", dir.path()));
  EXPECT_THROW(load_skeleton("../not_json", dir.path() / "sub"), std::invalid_argument);
}

TEST(AbsOrigin, SumsAncestorsBelowTheRoot) {
  const auto link = [](std::string name, std::optional<std::string> parent, Vec3 origin) {
    return SkeletonLink{.name = std::move(name), .parent = std::move(parent), .origin = origin};
  };
  const std::vector<SkeletonLink> links = {link("pelvis", std::nullopt, {0, 0, 0.5}),
                                           link("hip_pitch", "pelvis", {0, 0.1, -0.05}),
                                           link("hip_roll", "hip_pitch", {0, 0, 0}),
                                           link("knee", "hip_roll", {0, 0, -0.25}),
                                           link("orphan", "ghost", {1, 0, 0}),
                                           link("grandorphan", "orphan", {0, 1, 0})};
  std::map<std::string, const SkeletonLink*> by_name;
  for (const SkeletonLink& l : links) by_name[l.name] = &l;
  const std::vector<Vec3> expected = {{0, 0, 0.5}, {0, 0.1, -0.05}, {0, 0.1, -0.05}, {0, 0.1, -0.3}, {1, 0, 0}, {1, 1, 0}};
  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].name);
    EXPECT_TRUE(abs_origin(links[i], by_name).isApprox(expected[i], 1e-15));
  }
  EXPECT_EQ(links[0].origin, Vec3(0, 0, 0.5));  // records untouched
}

TEST(AbsOrigin, LoopingParentsAreAnError) {
  const SkeletonLink a{.name = "a", .parent = "b", .origin = Vec3(1, 0, 0)};
  const SkeletonLink b{.name = "b", .parent = "a", .origin = Vec3(0, 1, 0)};
  const SkeletonLink self{.name = "s", .parent = "s"};
  const std::map<std::string, const SkeletonLink*> by_name = {{"a", &a}, {"b", &b}, {"s", &self}};
  for (const SkeletonLink* l : {&a, &self}) {
    try {
      abs_origin(*l, by_name);
      ADD_FAILURE() << "no error for " << l->name;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("parents loop"), std::string::npos) << e.what();
    }
  }
}

// The shipped humanoid: a tree under "pelvis" with 23 movable joints once
// both sides are counted, every role the colour table names, joint axes
// resolvable, limits ordered, and every joint inside the body's height.
TEST(HumanoidSkeleton, ShippedFileIsAValidTwentyThreeJointTree) {
  const Skeleton s = load_skeleton("humanoid");
  std::map<std::string, const SkeletonLink*> by_name;
  for (const SkeletonLink& l : s.links) EXPECT_TRUE(by_name.emplace(l.name, &l).second) << "repeated " << l.name;
  std::set<std::string> names;
  int movable = 0;
  int roots = 0;
  for (const SkeletonLink& l : s.links) {
    SCOPED_TRACE(l.name);
    names.insert(l.name);
    if (!l.parent) {
      ++roots;
      EXPECT_EQ(l.name, "pelvis");
    } else {
      ASSERT_TRUE(by_name.contains(*l.parent));
      // No single link hangs under a paired one.
      if (by_name.at(*l.parent)->paired) {
        EXPECT_TRUE(l.paired);
      }
    }
    const Vec3 at = abs_origin(l, by_name);  // throws on a loop
    EXPECT_GT(at.z(), -0.53);                // above the soles
    EXPECT_LT(at.z(), 0.47);                 // below the top of the head
    if (l.paired) {
      EXPECT_GT(at.y(), 0.0) << "paired links are written for the left side";
    }
    if (l.central) {
      EXPECT_EQ(at.y(), 0.0);
    }
    const auto kind = skeleton_kind(l.type);
    ASSERT_TRUE(kind);
    if (*kind == models::JointKind::FIXED) continue;
    movable += l.paired ? 2 : 1;
    EXPECT_TRUE(l.axis == "forward" || l.axis == "lateral" || l.axis == "vertical");
    ASSERT_TRUE(l.limits);
    EXPECT_LT(l.limits->first, l.limits->second);
    EXPECT_LE(l.limits->first, 0.0);
    EXPECT_GE(l.limits->second, 0.0);
    EXPECT_LE(l.limits->second - l.limits->first, 2 * M_PI);
  }
  EXPECT_EQ(roots, 1);
  EXPECT_EQ(movable, 23);
  EXPECT_EQ(s.document.at("dof"), 23);
  EXPECT_TRUE(s.document.at("notes").is_array());
  for (const char* role : {"pelvis", "torso", "head", "hip_pitch", "hip_roll", "hip_yaw", "knee", "ankle_pitch",
                           "ankle_roll", "shoulder_pitch", "shoulder_roll", "shoulder_yaw", "elbow", "wrist_roll"}) {
    EXPECT_TRUE(names.contains(role)) << role;
  }
  // Anthropometric landmarks (fractions of height above the soles, the
  // pelvis point being 0.53): knee 0.285, ankle 0.039, shoulder 0.818.
  EXPECT_NEAR(0.53 + abs_origin(*by_name.at("knee"), by_name).z(), 0.285, 1e-9);
  EXPECT_NEAR(0.53 + abs_origin(*by_name.at("ankle_pitch"), by_name).z(), 0.039, 1e-9);
  EXPECT_NEAR(0.53 + abs_origin(*by_name.at("shoulder_pitch"), by_name).z(), 0.818, 1e-9);
}

}  // namespace
}  // namespace vantorel::schema
