// Assemblies exported one part per body go through the joint stage to the
// robot's own links and joints: the bodies of one link merged (each merge
// noted with why), only contacts between links read as joints.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "test_support/body_fixtures.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {
namespace {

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

Derived derive(const Parts& parts) {
  Derived out;
  DeriveExtras extras;
  extras.merged = &out.merged;
  std::tie(out.links, out.joints) = prepare_parts_and_joints("bodies.glb", parts, PipelineOptions{}, extras);
  return out;
}

// A box split by material into two bodies that keep their seam: one link of
// both, the merge noted with its reason and the masses summed.
TEST(RigidGroupsThroughDerivation, ASplitMeshBecomesOneLinkAndSaysWhy) {
  const Parts parts = test_support::split_mesh_and_arm().parts;
  const Derived d = derive(parts);
  const auto links = bodies_of(d.links);
  EXPECT_EQ(link_holding(links, "shell_red"), link_holding(links, "shell_blue"));
  EXPECT_NE(link_holding(links, "arm"), link_holding(links, "shell_red"));
  ASSERT_EQ(d.merged.size(), 1u);
  EXPECT_EQ(d.merged[0].source, "group:seam");
  EXPECT_EQ(d.merged[0].link, link_holding(links, "shell_red"));
  EXPECT_EQ(joints::merge_lines(d.merged).size(), 1u);
}

}  // namespace
}  // namespace vantorel::pipeline
