#include "vantorel/corpus/training/build_graphs.h"

#include <sstream>

#include <gtest/gtest.h>

#include "test_support/hinge_robot.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::corpus::training {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

Candidate joint(std::int64_t parent, std::int64_t child, int type) {
  return Candidate{.src = parent, .dst = child, .is_joint = true, .type_idx = type, .axis = {0, 0, 1}, .articulated = type > 0,
                   .actuated = type == 1};
}

mesh::Points on_x(std::initializer_list<double> xs) {
  mesh::Points p = mesh::Points::Zero(static_cast<mesh::Index>(xs.size()), 3);
  mesh::Index i = 0;
  for (double x : xs) p(i++, 0) = x;
  return p;
}

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const std::vector<Candidate>& cands) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const Candidate& c : cands) out.emplace_back(c.src, c.dst);
  return out;
}

TEST(Candidates, NeighbourPairsThenJointsInOrder) {
  using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const JointMap joints = {joint(1, 0, 2)};
  // Below two nodes only the joints come back.
  EXPECT_TRUE(candidates(0, mesh::Points(0, 3), {}).empty());
  EXPECT_EQ(candidates(1, on_x({0}), joints), joints);
  EXPECT_EQ(candidates(2, on_x({0, 1}), {}), (std::vector<Candidate>{Candidate{.src = 0, .dst = 1}}));
  // Three nodes: every pair once, node 0's pairs first, nearer partner first.
  EXPECT_EQ(pairs(candidates(3, on_x({0, 3, 1}), {})), (P{{0, 2}, {0, 1}, {1, 2}}));
  // Five nodes: three partners each, a pair found twice listed once; a joint
  // on a proximity pair takes its place and direction, a far joint goes last.
  JointMap five;
  put_joint(five, joint(3, 1, 1));
  put_joint(five, joint(4, 0, 0));
  const auto cands = candidates(5, on_x({0, 1, 3, 7, 15}), five);
  EXPECT_EQ(pairs(cands), (P{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {3, 1}, {2, 3}, {3, 4}, {2, 4}, {1, 4}, {4, 0}}));
  EXPECT_EQ(cands[4], five[0]);
  EXPECT_EQ(cands[9], five[1]);
  EXPECT_EQ(cands[0], (Candidate{.src = 0, .dst = 1}));
  EXPECT_EQ(cands[0].type_idx, -1);
}

TEST(Candidates, LaterJointOfThePairReplacesInPlace) {
  JointMap joints;
  put_joint(joints, joint(0, 1, 1));
  put_joint(joints, joint(2, 3, 0));
  put_joint(joints, joint(1, 0, 3));
  ASSERT_EQ(joints.size(), 2U);
  EXPECT_EQ(joints[0], joint(1, 0, 3));
  EXPECT_EQ(type_index("fixed"), 0);
  EXPECT_EQ(type_index("prismatic"), 3);
  EXPECT_EQ(type_index("floating"), std::nullopt);
}

TEST(RobotGraph, NoUsableJointGivesNothingAndBadNodesThrow) {
  benchmark::RobotSample sample;
  sample.parts = {test_support::make_part("a", test_support::box_mesh()),
                  test_support::make_part("b", test_support::box_mesh(Vec3::Ones(), Vec3(2, 0, 0)))};
  // A floating joint and a joint to a link without geometry give no graph.
  sample.gt_joints = {{.parent = "a", .child = "b", .joint_type = "floating", .world_axis = std::nullopt},
                      {.parent = "a", .child = "ghost", .joint_type = "fixed", .world_axis = std::nullopt}};
  EXPECT_EQ(robot_graph(sample, part_meshes(sample.parts), 0), std::nullopt);
  // A revolute joint without a world axis stays articulated with a zero axis.
  sample.gt_joints.push_back({.parent = "b", .child = "a", .joint_type = "revolute", .world_axis = std::nullopt});
  const auto arrays = robot_graph(sample, part_meshes(sample.parts), 0);
  ASSERT_TRUE(arrays.has_value());
  util::npz::ArrayRecord record{.arrays = *arrays};
  EXPECT_EQ(util::npz::as_doubles(*record.find("edges")), (std::vector<double>{1, 0}));
  EXPECT_EQ(util::npz::as_doubles(*record.find("edge_articulated")), (std::vector<double>{1}));
  EXPECT_EQ(util::npz::as_doubles(*record.find("edge_actuated")), (std::vector<double>{0}));
  EXPECT_EQ(util::npz::as_doubles(*record.find("edge_axis")), (std::vector<double>{0, 0, 0}));
  // A node whose centre is not finite fails the robot.
  sample.parts[1].mesh.vertices(0, 0) = std::nan("");
  EXPECT_THROW(robot_graph(sample, part_meshes(sample.parts), 0), std::exception);
}

const util::npz::NpyArray& member(const util::npz::ArrayRecord& r, const std::string& key) {
  const util::npz::NpyArray* a = r.find(key);
  if (a == nullptr) throw std::runtime_error("no " + key);
  return *a;
}

TEST(BuildGraphs, RecordsLabelsSummaryAndIds) {
  const test_support::TempDir root;
  root.write("A/one.urdf", test_support::hinge_robot_urdf("prismatic", "first"));
  root.write("A/two.urdf", "<robot name='x'><link name='a'/></robot>");  // no joints: skipped, not counted
  root.write("A/zbad.urdf", "<robot name='y'><link name='a'/><joint name='j' type='fixed'><parent link='a'/>"
                            "<child link='b'/></joint></robot>");         // fails to load
  root.write("Quadruped-main/urdf_files/q.urdf", test_support::hinge_robot_urdf("floating", "second"));  // only the fixed joint
  const fs::path out = root.path() / "out";
  std::ostringstream text, err;
  ASSERT_EQ(graphs_main({"--datasets", root.path().string(), "--out", out.string()}, text, err), 0) << err.str();
  EXPECT_EQ(text.str(), "[OK] 2 graphs, 6 candidate edges (3 joints) (1 failed).\n");

  const auto records = util::npz::read_records(out / "graphs.npz");
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].fields.dump(), R"({"robot":"first","source":"A","robot_id":0})");
  EXPECT_EQ(records[1].fields.dump(), R"({"robot":"second","source":"Quadruped-main","robot_id":1})");
  struct Key {
    std::string name;
    std::string descr;
    std::vector<std::int64_t> shape;
  };
  const std::vector<Key> keys = {{"node_points", "<f2", {3, 256, 3}}, {"node_feats", "<f4", {3, 7}},
                                 {"node_cand_axis", "<f4", {3, 3}},   {"edges", "<i8", {3, 2}},
                                 {"is_joint", "|b1", {3}},            {"edge_type", "<i8", {3}},
                                 {"edge_axis", "<f4", {3, 3}},        {"edge_articulated", "|b1", {3}},
                                 {"edge_actuated", "|b1", {3}},       {"edge_feats", "<f4", {3, 3}}};
  ASSERT_EQ(records[0].arrays.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(records[0].arrays[k].first, keys[k].name);
    EXPECT_EQ(records[0].arrays[k].second.descr, keys[k].descr) << keys[k].name;
    EXPECT_EQ(records[0].arrays[k].second.shape, keys[k].shape) << keys[k].name;
  }
  // base (z 0), arm (z 0.3), tip (z 0.5): all three pairs, the joints in place.
  const auto& r = records[0];
  EXPECT_EQ(util::npz::as_doubles(member(r, "edges")), (std::vector<double>{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(util::npz::as_doubles(member(r, "is_joint")), (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(util::npz::as_doubles(member(r, "edge_type")), (std::vector<double>{3, -1, 0}));
  EXPECT_EQ(util::npz::as_doubles(member(r, "edge_axis")), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(member(r, "edge_articulated")), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(member(r, "edge_actuated")), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(util::npz::as_doubles(member(records[1], "edge_type")), (std::vector<double>{-1, -1, 0}));

  // The same corpus and seed give the same file.
  const std::string first = util::read_text_file(out / "graphs.npz");
  std::ostringstream again, again_err;
  ASSERT_EQ(graphs_main({"--datasets", root.path().string(), "--out", out.string()}, again, again_err), 0);
  EXPECT_EQ(util::read_text_file(out / "graphs.npz"), first);
}

TEST(BuildGraphs, FolderNameThatIsNotUtf8StillWritesTheRun) {
  const test_support::TempDir root;
  root.write("B\xff/one.urdf", test_support::hinge_robot_urdf("revolute", "first"));
  const fs::path out = root.path() / "out";
  EXPECT_EQ(build_graphs(root.path(), out)["n_graphs"], 1);
  const auto records = util::npz::read_records(out / "graphs.npz");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].fields["source"], "B\xef\xbf\xbd");
}

TEST(BuildGraphs, NoGraphsAndUsageErrors) {
  const test_support::TempDir root;
  root.write("A/two.urdf", "<robot name='x'><link name='a'/></robot>");
  root.write("plain.urdf", test_support::hinge_robot_urdf("revolute", "top"));  // a file at the top is no source folder
  const fs::path out = root.path() / "out";
  const fs::path older = root.write("out/graphs.npz", "older");
  try {
    build_graphs(root.path(), out);
    FAIL() << "expected no graphs";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no graphs extracted");
  }
  EXPECT_EQ(util::read_text_file(older), "older");
  std::ostringstream text, err;
  EXPECT_EQ(graphs_main({"--out", out.string()}, text, err), 2);
  EXPECT_NE(err.str().find("--datasets"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::corpus::training
