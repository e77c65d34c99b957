// Onshape ingestion on real robots: each of the ten shared robots at rest is
// served by the loopback HTTPS Onshape as a document (a part instance and STL
// per link, "dof_" mates with the joints' frames and limits, masses), and
// `orvanel-urdf onshape https://127.0.0.1:<port>/documents/...` must write a URDF that urdfdom parses
// whose joints are the description's own: same parent and child, kind, world
// axis and origin within 1e-6 (origins up to the grounding's one shift),
// limits exact. One robot per test, so ctest runs them side by side; the
// figures print with the results (filter OnshapeRealInput.*).
#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <iostream>

#include <urdf_parser/urdf_parser.h>

#include "test_support/onshape_robot.h"
#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/benchmark/samples.h"
#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/parser.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/util/files.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::RestJoint;

const char* const kRobots[] = {
    "anymal_c_simple_description/urdf/anymal.urdf",    "bolt_description/robots/bolt.urdf",
    "double_pendulum_description/urdf/double_pendulum.urdf", "finger_edu_description/robots/finger_edu.urdf",
    "hyq_description/robots/hyq_no_sensors.urdf",      "iris_description/robots/iris.urdf",
    "kinova_description/robots/kinova.urdf",           "panda_description/urdf/panda.urdf",
    "solo_description/robots/solo12.urdf",             "ur_description/urdf/ur5_robot.urdf",
};

std::map<std::string, double> link_masses(const std::string& urdf_text) {
  std::map<std::string, double> out;
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(urdf_text);
  if (!model) return out;
  for (const auto& [name, link] : model->links_) {
    if (link->inertial && link->inertial->mass > 0.0) out[name] = link->inertial->mass;
  }
  return out;
}

struct Figures {
  int compared = 0;
  int movable = 0;
  int limits = 0;
  double axis_gap = 0.0;
  double origin_gap = 0.0;
  double mass_gap = 0.0;
};

// Every true joint against the written one of the same child link: kind,
// world axis, world origin (after the one shift of the whole robot), limits.
Figures compare(const std::vector<RestJoint>& truths, const std::map<std::string, double>& masses,
                const fs::path& written) {
  Figures figures;
  const std::string text = util::read_text_file(written);
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
  if (!model) {
    ADD_FAILURE() << "urdfdom cannot read " << written;
    return figures;
  }
  const auto world = test_support::urdf_link_world_poses(text);
  std::optional<Eigen::Vector3d> shift;
  for (const RestJoint& truth : truths) {
    const urdf::LinkConstSharedPtr child = model->getLink(truth.child);
    if (!child || !child->parent_joint) {
      ADD_FAILURE() << "no joint above " << truth.child;
      continue;
    }
    const urdf::JointConstSharedPtr& joint = child->parent_joint;
    ++figures.compared;
    EXPECT_EQ(joint->parent_link_name, truth.parent);
    const std::string& kind = truth.kind;
    const std::map<int, std::string> names = {{urdf::Joint::REVOLUTE, "revolute"}, {urdf::Joint::CONTINUOUS, "continuous"},
                                              {urdf::Joint::PRISMATIC, "prismatic"}, {urdf::Joint::FIXED, "fixed"}};
    EXPECT_EQ(names.count(joint->type) ? names.at(joint->type) : "other", kind) << truth.child;
    const Eigen::Isometry3d& frame = world.at(truth.child);  // the joint frame at zero
    if (kind != "fixed") {
      ++figures.movable;
      // A fixed child shares its parent's frame in what we write, wherever
      // the description put it; a moving joint's frame is its own.
      if (!shift) shift = frame.translation() - truth.world_origin;
      figures.origin_gap = std::max(figures.origin_gap, (frame.translation() - *shift - truth.world_origin).norm());
      const Eigen::Vector3d axis = frame.linear() * Eigen::Vector3d(joint->axis.x, joint->axis.y, joint->axis.z);
      figures.axis_gap = std::max(figures.axis_gap, (axis - *truth.world_axis).norm());
    }
    if ((kind == "revolute" || kind == "prismatic") && truth.limits) {
      ++figures.limits;
      EXPECT_TRUE(joint->limits) << truth.child;
      if (joint->limits) {
        EXPECT_EQ(joint->limits->lower, truth.limits->first) << truth.child;
        EXPECT_EQ(joint->limits->upper, truth.limits->second) << truth.child;
      }
    }
  }
  for (const auto& [link, mass] : masses) {
    const urdf::LinkConstSharedPtr written_link = model->getLink(link);
    if (written_link && written_link->inertial) {
      figures.mass_gap = std::max(figures.mass_gap, std::abs(written_link->inertial->mass - mass));
    }
  }
  return figures;
}

class OnshapeRealInput : public ::testing::TestWithParam<const char*> {};

TEST_P(OnshapeRealInput, OnshapeCommandWritesTheDescriptionsJoints) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const auto started = std::chrono::steady_clock::now();
  const fs::path urdf = data / "robots" / GetParam();
  const benchmark::Description description =
      benchmark::read_description(urdf, benchmark::contained_mesh_resolver(urdf, urdf.parent_path().parent_path()));
  const benchmark::RobotSample sample = benchmark::sample_from_urdf(description, urdf.stem().string());
  const std::map<std::string, double> masses = link_masses(util::read_text_file(urdf));
  const test_support::OnshapeRobotDocument document = test_support::onshape_robot_document(description, sample, masses);

  test_support::FakeOnshape fake;
  test_support::OnshapeEnvironment env(fake);
  test_support::serve_onshape_document(fake, document);
  // The real stages, the client trusting the fake's own certificate.
  Stages stages = default_stages();
  stages.load_onshape_assembly = onshape_loader([&] {
    return std::make_unique<ingest::onshape_api::Client>(
        ingest::onshape_api::ClientOptions{.transport = {.trust_pem = fake.trust_pem()}});
  });
  // Half the robots by a full address, half by the document alone.
  const bool full = std::string(GetParam()) < "hyq";
  test_support::TempDir tmp;
  const auto run = [&](const fs::path& out) {
    const std::vector<std::string> argv = {"onshape", document.url(fake.url(), full), "-o", out.string(), "--no-zip"};
    cli::Args args = std::get<cli::Args>(cli::parse_command_line(cli::build_parser(), argv));
    std::ostringstream said, err;
    EXPECT_EQ(cli::run_onshape(args, stages, said, err), 0) << err.str();
    return said.str();
  };
  const std::string said = run(tmp.path() / "out");
  const std::size_t first_requests = fake.server().requests().size();
  for (const auto& sent : fake.server().requests()) {
    EXPECT_TRUE(test_support::onshape_request_authorized(sent, fake.credentials())) << sent.target;
  }

  // The written description: urdfdom reads it, its joints are the robot's.
  std::vector<fs::path> urdfs;
  for (const auto& entry : fs::directory_iterator(tmp.path() / "out")) {
    if (entry.path().extension() == ".urdf") urdfs.push_back(entry.path());
  }
  ASSERT_EQ(urdfs.size(), 1u) << said;
  const fs::path& written = urdfs.front();
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(written)), "");
  EXPECT_EQ(test_support::mujoco_error(written, written.parent_path() / "meshes" / written.stem()), "");
  const std::vector<RestJoint> truths = test_support::rest_joints(description, sample);
  const Figures figures = compare(truths, masses, written);
  EXPECT_EQ(figures.compared, static_cast<int>(truths.size()));
  EXPECT_LT(figures.axis_gap, 1e-6);
  EXPECT_LT(figures.origin_gap, 1e-6);

  // A second conversion: the parts come from the cache; asked again are
  // only the live workspace's element list, assembly and features (the
  // document record is cached too) and the masses the service refused.
  run(tmp.path() / "again");
  const std::size_t second_requests = fake.server().requests().size() - first_requests;
  EXPECT_EQ(second_requests, (full ? 2u : 3u) + sample.parts.size() - document.masses.size());

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << std::left << std::setw(18) << urdf.stem().string() << " links " << std::setw(3) << sample.parts.size()
            << " mates " << std::setw(3) << document.mates << " (limits " << std::setw(2) << document.limited_mates
            << ") joints compared " << std::setw(3) << figures.compared << " (moving " << std::setw(2) << figures.movable
            << ") limits exact " << std::setw(2)
            << figures.limits << " axis gap " << std::setprecision(2) << figures.axis_gap << " origin gap "
            << figures.origin_gap << " mass gap " << figures.mass_gap << "; requests " << first_requests << " then "
            << second_requests << "; " << std::setprecision(3) << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Robots, OnshapeRealInput, ::testing::ValuesIn(kRobots), [](const auto& info) {
  return fs::path(info.param).stem().string();
});

}  // namespace
}  // namespace vantorel::pipeline
