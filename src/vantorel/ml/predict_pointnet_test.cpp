/*
 * Drives predict_joint_pointnet end to end: a network with chosen weights is saved into a
 * temporary directory, read back from there, and its answer compared with values worked out by
 * hand. write_biased_checkpoint makes the outputs independent of the input, so the decoding tests
 * check only how type, confidence and axis are read from the three heads. The remaining tests
 * cover the save and load round trip, and how a missing, replaced or damaged checkpoint is
 * answered. Networks come from the plugin's function table and are held by PointNetPtr, whose
 * deleter needs that same table. Tests that need the plugin must skip before they first call
 * plugin().
 */
#include "vantorel/ml/predict_pointnet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/local_cloud.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/ml/torch_plugin.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;

// Throws where torch_plugin() gives null, so the helpers can use the reference without checking.
// Tests run REQUIRE_TENSOR_PLUGIN first, which turns a missing plugin into a skip before this
// throw can be reached.
const vt_torch_api& plugin() {
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr) throw std::runtime_error("the tensor plugin is not built beside libvantorel");
  api->set_num_threads(2);
  return *api;
}

// A build without the tensor library has no plugin, and no network to test.
#define REQUIRE_TENSOR_PLUGIN() \
  if (torch_plugin() == nullptr) GTEST_SKIP() << "no tensor plugin beside libvantorel in this build"

// Whether the tensor library is mapped into this process.
bool tensor_library_loaded() {
  // Each line of this Linux file names one mapping of the running process. If the file cannot be
  // opened, the loop reads nothing and the answer is false.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libtorch") != std::string::npos) return true;
  }
  return false;
}

// The 10 is the number of part features, so the mean, deviation and feature vectors in these tests
// all hold ten values. The raw handle gets its owner only after the call has been checked.
PointNetPtr fresh_network(std::int64_t width, std::uint64_t seed) {
  vt_error err{};
  vt_pointnet* raw = nullptr;
  check_plugin_call(plugin().pointnet_create(10, width, seed, &raw, &err), err);
  return PointNetPtr(raw, PointNetDeleter{&plugin()});
}

void set_param(vt_pointnet* net, const std::string& name, std::vector<float> values) {
  vt_error err{};
  check_plugin_call(plugin().pointnet_set_param(net, name.c_str(), values.data(), static_cast<std::int64_t>(values.size()), &err), err);
}

// A width-4 network whose weights are all zero, so its three outputs are the
// three head biases whatever the input.
void write_biased_checkpoint(const fs::path& dir, std::vector<float> type_bias, std::vector<float> axis_bias,
                             std::vector<float> reg_bias, bool has_axis_reg) {
  // The seed has no effect on the result, since the random weights are overwritten below.
  const PointNetPtr net = fresh_network(4, 0);
  // Element counts for width 4, to be changed together with the width passed above. For example,
  // trunk.0.weight has 56 = 4 x 14 entries: 4 outputs, and as inputs the 4 encoder outputs plus
  // the 10 features.
  const std::map<std::string, std::size_t> sizes = {
      {"enc.0.weight", 4}, {"enc.0.bias", 1},      {"enc.2.weight", 2},      {"enc.2.bias", 2},
      {"enc.4.weight", 8}, {"enc.4.bias", 4},      {"trunk.0.weight", 56},   {"trunk.0.bias", 4},
      {"trunk.3.weight", 8}, {"trunk.3.bias", 2},  {"type_head.weight", 8},  {"axis_head.weight", 6},
      {"axis_reg_head.weight", 6}};
  for (const auto& [name, size] : sizes) set_param(net.get(), name, std::vector<float>(size, 0.0F));
  set_param(net.get(), "type_head.bias", type_bias);
  set_param(net.get(), "axis_head.bias", axis_bias);
  set_param(net.get(), "axis_reg_head.bias", reg_bias);
  // Zero means and unit deviations leave the features as they are when they are normalised.
  const std::vector<float> mu(10, 0.0F), sd(10, 1.0F);
  vt_error err{};
  // Callers pass directory names that may not exist yet, so the directory is made before the
  // plugin opens a file in it.
  fs::create_directories(dir);
  check_plugin_call(plugin().pointnet_save(net.get(), (dir / kPointNetCheckpoint).c_str(), mu.data(), sd.data(),
                                           has_axis_reg ? 1 : 0, &err),
                    err);
}

// A child stretched along x: its principal frame's last column is ±x.
models::AssemblyPart rod_child() { return test_support::make_part("rod", test_support::box_mesh(Vec3(4.0, 1.0, 0.5))); }
models::AssemblyPart base_parent() {
  return test_support::make_part("base", test_support::box_mesh(Vec3(2.0, 2.0, 2.0), Vec3(0.0, 0.0, -1.5)));
}

// Each row sets the three head biases and states the decoded joint. The expected confidence is the
// winner's softmax share: a type bias of {0, 3, 0, 0} gives exp(3) / (exp(3) + 3), about 0.870.
TEST(PointNetInference, EveryDecodeBranchFromHandSetWeights) {
  REQUIRE_TENSOR_PLUGIN();
  struct Case {
    const char* what;
    std::vector<float> type_bias, axis_bias, reg_bias;
    bool has_axis_reg;
    JointKind kind;
    double confidence;
    std::optional<Vec3> axis;  // in the child cloud's principal frame; nullopt: no axis
  };
  // Used by the tie row: logits {1, 1, 0, 0} give each leader e / (2e + 2), about 0.366, so a tie
  // lowers the confidence but still yields a class.
  const double e = std::exp(1.0);
  // The head that should be ignored holds a different answer, so reading the wrong one fails the
  // row. In the regression row the class head points to column 0 while {0, 0, 2} normalises to (0,
  // 0, 1). In the zero row the class head also names column 0, which shows that there is no
  // fallback to it.
  const std::vector<Case> cases = {
      {"fixed wins: no axis", {2, 0, 0, 0}, {0, 0, 9}, {0, 0, 1}, true, JointKind::FIXED, std::exp(2.0) / (std::exp(2.0) + 3), std::nullopt},
      {"type tie goes to the earlier class", {1, 1, 0, 0}, {0, 0, 0}, {0, 0, 0}, false, JointKind::FIXED, e / (2 * e + 2), std::nullopt},
      {"class head, largest-spread column", {0, 3, 0, 0}, {0, 0, 1}, {1, 0, 0}, false, JointKind::REVOLUTE, std::exp(3.0) / (std::exp(3.0) + 3), Vec3(0, 0, 1)},
      {"class head tie goes to column 0", {0, 0, 3, 0}, {1, 1, 0}, {0, 0, 0}, false, JointKind::CONTINUOUS, std::exp(3.0) / (std::exp(3.0) + 3), Vec3(1, 0, 0)},
      {"regression head, normalised", {0, 0, 0, 3}, {1, 0, 0}, {0, 0, 2}, true, JointKind::PRISMATIC, std::exp(3.0) / (std::exp(3.0) + 3), Vec3(0, 0, 1)},
      {"regression of zeros gives the zero axis", {0, 3, 0, 0}, {1, 0, 0}, {0, 0, 0}, true, JointKind::REVOLUTE, std::exp(3.0) / (std::exp(3.0) + 3), Vec3(0, 0, 0)},
  };
  // The frame the network's axis outputs are read in: that of the same
  // seeded child cloud; for this rod its last column is close to ±x.
  const LocalCloud cloud = local_cloud(part_mesh(base_parent()), part_mesh(rod_child()), Vec3(1, 0, -0.5));
  // The child's points are the last POINTS_PER_PART rows, with x y z in the first three columns.
  // Parent rows must stay out, because the axis is expressed in the child's own principal frame.
  const mesh::Points child = cloud.bottomRows(POINTS_PER_PART).leftCols(3).cast<double>();
  const Eigen::Matrix3d frame = principal_axes(child);
  // Makes the frame differ clearly from the identity: its column 2 lies along x, not z. Otherwise
  // an axis returned without the change of frame could still match the expected (0, 0, 1).
  ASSERT_GT(std::abs(frame(0, 2)), 0.99);
  test_support::TempDir tmp;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One directory per case: loaded networks are cached per directory.
    const fs::path dir = tmp.path() / std::to_string(k++);
    write_biased_checkpoint(dir, c.type_bias, c.axis_bias, c.reg_bias, c.has_axis_reg);
    const std::optional<models::JointPrediction> p = predict_joint_pointnet(base_parent(), rod_child(), Vec3(1, 0, -0.5), dir);
    // Must stop the test on failure, since the lines below dereference p.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_NEAR(p->confidence, c.confidence, 1e-6);
    EXPECT_EQ(p->source, "ml:pointnet");
    EXPECT_EQ(p->parent, "base");
    EXPECT_EQ(p->child, "rod");
    EXPECT_EQ(p->origin_xyz, Vec3(1, 0, -0.5));
    // Once both sides agree on having an axis, a set c.axis is enough to dereference p->axis
    // below.
    ASSERT_EQ(p->axis.has_value(), c.axis.has_value());
    if (c.axis) {
      // isApprox measures the difference relative to the vectors' norms, so against a zero vector
      // it has no tolerance left. The zero axis is therefore tested with isZero.
      EXPECT_TRUE(c.axis->isZero() ? p->axis->isZero() : p->axis->isApprox(frame * *c.axis, 1e-6)) << p->axis->transpose();
    }
  }
}

// The axis comes back in the assembly's world frame: turning the whole
// assembly turns the predicted axis with it (up to sign), for either head.
TEST(PointNetInference, ATurnedAssemblyGivesTheTurnedAxis) {
  REQUIRE_TENSOR_PLUGIN();
  // Two rotations about different axes are combined, so the turn is not a plain spin about one
  // coordinate axis. AngleAxisd needs a unit axis, hence the normalized().
  const Eigen::Matrix3d turn = (Eigen::AngleAxisd(0.7, Vec3(0.3, -0.5, 0.8).normalized()) *
                                Eigen::AngleAxisd(1.9, Vec3::UnitX()))
                                   .toRotationMatrix();
  const auto turned = [&](const models::AssemblyPart& part) {
    mesh::TriMesh m = part_mesh(part);
    // Vertices are stored as rows, so rotating each column vector v to R v becomes a product with
    // R transposed on the right.
    m.vertices = m.vertices * turn.transpose();
    return test_support::make_part(part.mesh.name, m);
  };
  const Vec3 contact(1, 0, -0.5);
  struct Case {
    const char* what;
    std::vector<float> axis_bias, reg_bias;
    bool has_axis_reg;
  };
  // One case for each column the class head can choose, and one for the regression head. The type
  // bias used below is always {0, 3, 0, 0}, which is not the fixed class, so an axis is present in
  // every case.
  const std::vector<Case> cases = {{"class head, column 0", {1, 0, 0}, {0, 0, 0}, false},
                                   {"class head, column 1", {0, 1, 0}, {0, 0, 0}, false},
                                   {"class head, column 2", {0, 0, 1}, {0, 0, 0}, false},
                                   {"regression head", {0, 0, 0}, {0, 2, 0}, true}};
  test_support::TempDir tmp;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp.path() / std::to_string(k++);
    write_biased_checkpoint(dir, {0, 3, 0, 0}, c.axis_bias, c.reg_bias, c.has_axis_reg);
    const auto still = predict_joint_pointnet(base_parent(), rod_child(), contact, dir);
    // The contact point has to turn with both meshes; leaving it behind would describe a different
    // assembly.
    const auto moved = predict_joint_pointnet(turned(base_parent()), turned(rod_child()), turn * contact, dir);
    ASSERT_TRUE(still && still->axis && moved && moved->axis);
    // For two unit vectors an absolute dot product of 1 means parallel. An axis that came back
    // reversed gives -1 and passes, while a perpendicular one gives 0 and fails.
    EXPECT_NEAR(std::abs(moved->axis->dot(turn * *still->axis)), 1.0, 1e-6)
        << still->axis->transpose() << " turned to " << moved->axis->transpose();
  }
}

// Uses seeded random weights instead of zeros, so a parameter lost or swapped on the way through
// the file would change the outputs. The comparison is exact because both networks run the same
// arithmetic on the same input.
TEST(PointNetInference, SaveAndLoadGiveIdenticalOutputs) {
  REQUIRE_TENSOR_PLUGIN();
  test_support::TempDir tmp;
  const PointNetPtr net = fresh_network(32, 5);
  const LocalCloud cloud =
      local_cloud(test_support::box_mesh(Vec3(2, 2, 2)), test_support::box_mesh(Vec3(4, 1, 0.5)), Vec3(0.5, 0, 0));
  const std::vector<float> feats = {0.1F, -0.2F, 0.3F, 0.0F, 1.0F, 2.0F, -1.0F, 0.5F, 0.25F, 0.75F};
  const std::vector<float> mu(10, 0.0F), sd(10, 1.0F);
  vt_error err{};
  ASSERT_EQ(plugin().pointnet_save(net.get(), (tmp.path() / "a.pt").c_str(), mu.data(), sd.data(), 0, &err), 0) << err.message;
  vt_pointnet* raw = nullptr;
  ASSERT_EQ(plugin().pointnet_load((tmp.path() / "a.pt").c_str(), &raw, &err), 0) << err.message;
  const PointNetPtr loaded(raw, PointNetDeleter{&plugin()});
  // Room for one cloud: four type logits, three axis class logits and three regression values. A
  // batch larger than the 1 passed below would need arrays larger by the same factor.
  float t1[4], a1[3], r1[3], t2[4], a2[3], r2[3];
  ASSERT_EQ(plugin().pointnet_forward(net.get(), cloud.data(), 1, cloud.rows(), feats.data(), t1, a1, r1, &err), 0);
  ASSERT_EQ(plugin().pointnet_forward(loaded.get(), cloud.data(), 1, cloud.rows(), feats.data(), t2, a2, r2, &err), 0);
  EXPECT_EQ(std::vector<float>(t1, t1 + 4), std::vector<float>(t2, t2 + 4));
  EXPECT_EQ(std::vector<float>(a1, a1 + 3), std::vector<float>(a2, a2 + 3));
  EXPECT_EQ(std::vector<float>(r1, r1 + 3), std::vector<float>(r2, r2 + 3));
  vt_pointnet_info info{};
  plugin().pointnet_info(loaded.get(), &info);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.n_feats, 10);
  // Matches the 0 passed to pointnet_save above.
  EXPECT_EQ(info.has_axis_reg, 0);
  // Stops before the pointer is read; index 9 is the last of the ten deviations.
  ASSERT_NE(info.feat_sd, nullptr);
  EXPECT_EQ(info.feat_sd[9], 1.0F);
}

TEST(PointNetInference, WithoutACheckpointTheTensorLibraryIsNotLoaded) {
  test_support::TempDir tmp;
  // An earlier test in the same process may already have mapped the library. The check at the end
  // therefore means something only if it was absent here.
  const bool before = tensor_library_loaded();
  EXPECT_FALSE(pointnet_available(tmp.path()));
  EXPECT_FALSE(predict_joint_pointnet(base_parent(), rod_child(), Vec3::Zero(), tmp.path()));
  if (!before) {
    EXPECT_FALSE(tensor_library_loaded());
  }
}

// Asks before the file exists, after it is written and after it is replaced, all for one
// directory. A remembered absence would fail the second question.
TEST(PointNetInference, ACheckpointWrittenLaterIsSeenAndAReplacedOneIsLoadedAnew) {
  REQUIRE_TENSOR_PLUGIN();
  test_support::TempDir tmp;
  EXPECT_FALSE(pointnet_available(tmp.path()));
  write_biased_checkpoint(tmp.path(), {0, 3, 0, 0}, {0, 0, 1}, {0, 0, 0}, false);
  EXPECT_TRUE(pointnet_available(tmp.path()));
  EXPECT_EQ(predict_joint_pointnet(base_parent(), rod_child(), Vec3::Zero(), tmp.path())->kind, JointKind::REVOLUTE);
  // A promotion replaces the file: the running process sees the new network.
  write_biased_checkpoint(tmp.path(), {3, 0, 0, 0}, {0, 0, 1}, {0, 0, 0}, false);
  // A cache that went by the directory alone would still answer REVOLUTE from the first network.
  EXPECT_EQ(predict_joint_pointnet(base_parent(), rod_child(), Vec3::Zero(), tmp.path())->kind, JointKind::FIXED);
}

TEST(PointNetInference, UnreadableCheckpointsAreErrorsNotAbsence) {
  REQUIRE_TENSOR_PLUGIN();
  test_support::TempDir tmp;
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the first read.
  std::ofstream(tmp.path() / kPointNetCheckpoint) << "not a checkpoint";
  EXPECT_THROW(pointnet_available(tmp.path()), std::runtime_error);
  // Errors are not cached: the next call tries again.
  EXPECT_THROW(pointnet_available(tmp.path()), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::ml
