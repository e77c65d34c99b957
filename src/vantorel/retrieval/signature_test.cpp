/*
 * Checks signature() on small hand-built robots: counts and histogram first, then the token rules,
 * then the class. Link names go in as XML through links(), joints as predictions through to(), so
 * the two inputs can be varied separately and need not agree with each other.
 */
#include "vantorel/retrieval/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantorel::retrieval {
namespace {

using models::JointKind;

// Hangs every joint from base_link, so a list of these is a star with one-joint branches; a test
// that needs longer chains must overwrite parent afterwards.
models::JointPrediction to(std::string child, JointKind kind) {
  models::JointPrediction j;
  j.parent = "base_link";
  j.child = std::move(child);
  j.kind = kind;
  return j;
}

// The robot's own name is there to show that it adds no tokens: the expected lists below never
// contain its words.
xml::Element links(const std::string& body) { return xml::parse("<robot name=\"ignored_name\">" + body + "</robot>"); }

TEST(UrdfSignature, CountsAndHistogram) {
  struct Case {
    std::string what;
    std::vector<models::JointPrediction> joints;
    Json dof, hist;
  };
  const auto dof = [](int m, int r, int p, int c) {
    return Json{{"movable", m}, {"revolute", r}, {"prismatic", p}, {"continuous", c}};
  };
  // The six joints of the third case give movable 3 + 0 + 1 = 4; the two fixed ones appear in the
  // histogram alone. A planar joint is likewise left out of movable.
  const std::vector<Case> cases = {
      {"no joints", {}, dof(0, 0, 0, 0), Json::object()},
      {"fixed only", {to("a", JointKind::FIXED), to("b", JointKind::FIXED)}, dof(0, 0, 0, 0), Json{{"fixed", 2}}},
      {"first occurrence order",
       {to("a", JointKind::FIXED), to("b", JointKind::REVOLUTE), to("c", JointKind::CONTINUOUS),
        to("d", JointKind::REVOLUTE), to("e", JointKind::FIXED), to("f", JointKind::REVOLUTE)},
       dof(4, 3, 0, 1), Json{{"fixed", 2}, {"revolute", 3}, {"continuous", 1}}},
      {"planar is not movable", {to("p", JointKind::PLANAR), to("s", JointKind::PRISMATIC)}, dof(1, 0, 1, 0),
       Json{{"planar", 1}, {"prismatic", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Signature s = signature(links(""), c.joints, "");
    EXPECT_EQ(s.dof.dump(), c.dof.dump());  // the text: key order counts
    EXPECT_EQ(s.type_hist.dump(), c.hist.dump());
  }
}

TEST(UrdfSignature, TokensFromRepositoryLinksAndChildren) {
  struct Case {
    std::string what, repo, links;
    std::vector<models::JointPrediction> joints;
    std::vector<std::string> tokens;
  };
  // Generic words are matched whole, so "base" and "link" go while "baseplate" stays. In the last
  // case "ur5", "upper" and "x1" leave nothing behind and "link" is generic, which leaves "arm".
  const std::vector<Case> cases = {
      {"generic words go, words that hold one stay", "", "<link name=\"base_link\"/><link name=\"baseplate\"/>", {},
       {"baseplate"}},
      {"one token from three places", "gripper_description", "<link name=\"gripper_palm\"/>",
       {to("gripper_finger", JointKind::REVOLUTE)}, {"description", "finger", "gripper", "palm"}},
      {"nested and nameless links are not read", "", "<link/><group><link name=\"hidden_arm\"/></group><link name=\"\"/>",
       {}, {}},
      {"stop words and short runs", "ur5", "<link name=\"upper_arm_link\"/><link name=\"x1\"/>", {}, {"arm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signature(links(c.links), c.joints, c.repo).tokens, c.tokens);
  }
}

TEST(UrdfSignature, ClassDecidedOnEveryTokenButOnlyTwentyFourKept) {
  // Four two-joint fingers on a palm: a tree a hand and a legged base share,
  // so the vote decides, and its word "zhand" sorts after 29 filler tokens.
  std::string body = "<link name=\"zhand\"/>";
  // The fillers run "aaaa" to "aaza" and then "aaab", "aabb" and "aacb": the fourth letter changes
  // after 26, which keeps all 29 distinct.
  for (char a = 'a'; a < 'a' + 29; ++a) body += "<link name=\"aa" + std::string(1, static_cast<char>('a' + (a - 'a') % 26)) +
                                                 std::string(1, static_cast<char>('a' + (a - 'a') / 26)) + "\"/>";
  std::vector<models::JointPrediction> joints;
  for (const char* finger : {"f1", "f2", "f3", "f4"}) {
    models::JointPrediction knuckle = to(std::string(finger) + "a", JointKind::REVOLUTE);
    models::JointPrediction tip = to(std::string(finger) + "b", JointKind::REVOLUTE);
    knuckle.parent = "zhand";
    // Chains the tip to its knuckle; left on base_link it would be a branch of its own and the
    // tree would no longer have four two-joint fingers.
    tip.parent = knuckle.child;
    joints.push_back(knuckle);
    joints.push_back(tip);
  }
  const Signature s = signature(links(body), joints, "");
  ASSERT_EQ(s.tokens.size(), kMaxTokens);
  EXPECT_EQ(s.tokens.front(), "aaaa");
  EXPECT_TRUE(std::is_sorted(s.tokens.begin(), s.tokens.end()));
  EXPECT_EQ(std::find(s.tokens.begin(), s.tokens.end(), "zhand"), s.tokens.end());
  EXPECT_EQ(s.robot_class, "gripper");
  // The same tree without the word: the tree's own answer.
  EXPECT_EQ(signature(links(""), joints, "").robot_class, "quadruped");
  // No joints and no tokens.
  EXPECT_EQ(signature(links(""), {}, "").robot_class, "other");
}

TEST(UrdfSignature, ClassComesFromTheJointTreeNotTheNames) {
  // Two continuous wheels under links named for an arm: a wheeled base.
  const Signature s = signature(links("<link name=\"arm_base\"/><link name=\"shoulder\"/>"),
                                {to("wheel_left", JointKind::CONTINUOUS), to("wheel_right", JointKind::CONTINUOUS)},
                                "robot_arm");
  EXPECT_EQ(s.robot_class, "wheeled");
}

}  // namespace
}  // namespace vantorel::retrieval
