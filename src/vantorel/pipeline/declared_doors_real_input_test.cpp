// The declared-kinematics doors on real robots: each of the ten shared
// robots and the corpus arms is written from its rest pose as a SolidWorks
// package (one STL per link in its link frame, the description's own joints)
// and as an assembly contract (the same STLs placed by their link poses, the
// joints in the world; the Panda's in millimetres). Both loaders must give
// back the benchmark's rest-pose parts and joints, and `sw-build` and
// `ingest` must write descriptions that urdfdom parses and MuJoCo compiles.
// One robot per test, so ctest runs them side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <Eigen/Geometry>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/benchmark/catalogue.h"
#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/sw_commands.h"
#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/sw_graph.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/escape.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using benchmark::GroundTruthJoint;
using benchmark::RobotSample;

// The description of each robot, relative to the shared data folder: the
// ten shared robots, then the corpus's industrial, cobot and hobby arms.
const char* const kRobots[] = {
    "robots/anymal_c_simple_description/urdf/anymal.urdf",
    "robots/bolt_description/robots/bolt.urdf",
    "robots/double_pendulum_description/urdf/double_pendulum.urdf",
    "robots/finger_edu_description/robots/finger_edu.urdf",
    "robots/hyq_description/robots/hyq_no_sensors.urdf",
    "robots/iris_description/robots/iris.urdf",
    "robots/kinova_description/robots/kinova.urdf",
    "robots/panda_description/urdf/panda.urdf",
    "robots/solo_description/robots/solo12.urdf",
    "robots/ur_description/urdf/ur5_robot.urdf",
    "corpus/abb_irb1200_support/urdf/irb1200_5_90.urdf",
    "corpus/abb_irb1600_support/urdf/irb1600_6_12.urdf",
    "corpus/abb_irb4400_support/urdf/irb4400l_30_243.urdf",
    "corpus/abb_irb6600_support/urdf/irb6600_225_255.urdf",
    "corpus/abb_irb6650s_support/urdf/irb6650s_90_390.urdf",
    "corpus/abb_irb7600_support/urdf/irb7600_150_350.urdf",
    "corpus/fanuc_m6ib_support/urdf/m6ib.urdf",
    "corpus/fanuc_m16ib_support/urdf/m16ib20.urdf",
    "corpus/fanuc_m430ia_support/urdf/m430ia2f.urdf",
    "corpus/fanuc_m710ic_support/urdf/m710ic50.urdf",
    "corpus/fanuc_r1000ia_support/urdf/r1000ia80f.urdf",
    "corpus/fanuc_r2000ic_support/urdf/r2000ic165f.urdf",
    "corpus/kuka_kr5_support/urdf/kr5_arc.urdf",
    "corpus/kuka_kr6_support/urdf/kr6r900sixx.urdf",
    "corpus/xarm_description/xarm6_robot.urdf",
    "corpus/piper_description/urdf/piper_description.urdf",
    // The corpus's third hobby arm, the ultraArm P340, is published with
    // xacro markup left in its URDF: no URDF reader takes it as it stands.
};

std::string num(double x) { return util::float_repr(x); }
std::string attr(const std::string& text) { return xml::escape_attribute(text); }

// A sample part's mesh in its link's frame, scaled by `per_metre`.
mesh::TriMesh link_frame_mesh(const models::AssemblyPart& part, const Eigen::Matrix4d& pose, double per_metre) {
  mesh::TriMesh m{part.mesh.vertices, *part.mesh.faces};
  mesh::apply_transform(m, pose.inverse());
  m.vertices *= per_metre;
  return m;
}

// The package: urdf/<name>.urdf with the description's links (one STL visual
// for each link that has geometry) and its joints as written.
fs::path write_package(const benchmark::Description& d, const RobotSample& sample,
                       const std::map<std::string, Eigen::Matrix4d>& poses, const fs::path& pkg) {
  fs::create_directories(pkg / "meshes");
  fs::create_directories(pkg / "urdf");
  std::map<std::string, std::size_t> part_of;
  for (std::size_t i = 0; i < sample.parts.size(); ++i) part_of[sample.parts[i].mesh.name] = i;
  std::ostringstream urdf;
  urdf << "<robot name=\"" << attr(d.name) << "\">\n";
  for (const corpus::UrdfLink& link : d.links) {
    urdf << "  <link name=\"" << attr(link.name) << "\">";
    if (const auto found = part_of.find(link.name); found != part_of.end()) {
      const std::string file = std::to_string(found->second) + ".stl";
      mesh::export_stl(link_frame_mesh(sample.parts[found->second], poses.at(link.name), 1.0), pkg / "meshes" / file);
      urdf << "<visual><geometry><mesh filename=\"package://" << attr(pkg.filename().string()) << "/meshes/" << file
           << "\"/></geometry></visual>";
    }
    urdf << "</link>\n";
  }
  for (const corpus::Joint& j : d.joints) {
    urdf << "  <joint name=\"" << attr(j.name) << "\" type=\"" << attr(j.type) << "\"><parent link=\"" << attr(j.parent)
         << "\"/><child link=\"" << attr(j.child) << "\"/><origin xyz=\"" << num(j.origin_xyz[0]) << " "
         << num(j.origin_xyz[1]) << " " << num(j.origin_xyz[2]) << "\" rpy=\"" << num(j.origin_rpy[0]) << " "
         << num(j.origin_rpy[1]) << " " << num(j.origin_rpy[2]) << "\"/>";
    if (j.axis) urdf << "<axis xyz=\"" << num((*j.axis)[0]) << " " << num((*j.axis)[1]) << " " << num((*j.axis)[2]) << "\"/>";
    if (j.limit && j.limit->lower && j.limit->upper) {
      urdf << "<limit lower=\"" << num(*j.limit->lower) << "\" upper=\"" << num(*j.limit->upper) << "\" effort=\""
           << num(j.limit->effort.value_or(1.0)) << "\" velocity=\"" << num(j.limit->velocity.value_or(1.0)) << "\"/>";
    }
    if (j.mimic && j.mimic->joint) {
      urdf << "<mimic joint=\"" << attr(*j.mimic->joint) << "\" multiplier=\"" << num(j.mimic->multiplier.value_or(1.0))
           << "\"/>";
    }
    urdf << "</joint>\n";
  }
  urdf << "</robot>\n";
  util::write_text_file(pkg / "urdf" / (pkg.filename().string() + ".urdf"), urdf.str());
  std::ofstream(pkg / "graph.json") << "{}";
  return pkg;
}

std::string kind_of(const GroundTruthJoint& j) {
  const bool movable = j.joint_type == "revolute" || j.joint_type == "continuous" || j.joint_type == "prismatic";
  return movable && j.world_axis ? j.joint_type : "fixed";
}

// The contract: the same link-frame meshes placed by their poses, the
// ground-truth joints in the world; lengths multiplied by `per_metre`.
fs::path write_contract(const RobotSample& sample, const std::map<std::string, Eigen::Matrix4d>& poses,
                        const fs::path& dir, double per_metre) {
  fs::create_directories(dir / "meshes");
  Json parts = Json::array();
  for (std::size_t i = 0; i < sample.parts.size(); ++i) {
    const std::string& name = sample.parts[i].mesh.name;
    Eigen::Matrix4d pose = poses.at(name);
    mesh::export_stl(link_frame_mesh(sample.parts[i], pose, per_metre), dir / "meshes" / (std::to_string(i) + ".stl"));
    pose.topRightCorner<3, 1>() *= per_metre;
    Json transform = Json::array();
    for (int r = 0; r < 4; ++r) {
      Json row = Json::array();
      for (int c = 0; c < 4; ++c) row.push_back(pose(r, c));
      transform.push_back(row);
    }
    parts.push_back({{"name", name}, {"mesh", "meshes/" + std::to_string(i) + ".stl"}, {"transform", transform}});
  }
  Json joints = Json::array();
  for (const GroundTruthJoint& j : sample.gt_joints) {
    Json joint = {{"parent", j.parent}, {"child", j.child}, {"type", kind_of(j)},
                  {"origin", util::vec3_to_json(*j.world_origin * per_metre)}, {"source", "urdf:" + j.joint_type}};
    if (kind_of(j) != "fixed") joint["axis"] = util::vec3_to_json(*j.world_axis);
    if (j.limits) {
      const double factor = kind_of(j) == "prismatic" ? per_metre : 1.0;
      joint["limits"] = Json::array({j.limits->first * factor, j.limits->second * factor});
    }
    joints.push_back(joint);
  }
  const Json contract = {{"schema", "vantorel.assembly/1"}, {"units", per_metre == 1.0 ? "m" : "mm"},
                         {"source", "rest-pose"}, {"parts", parts}, {"joints", joints}};
  util::write_text_file(dir / "assembly.json", util::json_dumps(contract));
  return dir / "assembly.json";
}

// The largest distance between the corners of each face, face by face.
double corner_gap(const models::PartMesh& a, const models::PartMesh& b) {
  if (a.num_triangles() != b.num_triangles()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (Eigen::Index f = 0; f < a.faces->rows(); ++f) {
    for (int c = 0; c < 3; ++c) {
      worst = std::max(worst, (a.vertices.row((*a.faces)(f, c)) - b.vertices.row((*b.faces)(f, c))).norm());
    }
  }
  return worst;
}

struct Gaps {
  double parts = 0.0;
  double joints = 0.0;
  int compared = 0;
  int rotary = 0;     // revolute and continuous among the compared joints
  int prismatic = 0;
};

// Parts face by face, then every ground-truth joint against the loaded one
// of the same two parts: kind, world origin, world axis, real limits.
Gaps compare(const RobotSample& sample, const std::vector<models::AssemblyPart>& parts,
             const std::vector<models::JointPrediction>& joints, double limit_scale) {
  Gaps gaps;
  EXPECT_EQ(parts.size(), sample.parts.size());
  for (std::size_t i = 0; i < std::min(parts.size(), sample.parts.size()); ++i) {
    EXPECT_EQ(parts[i].mesh.name, sample.parts[i].mesh.name);
    gaps.parts = std::max(gaps.parts, corner_gap(parts[i].mesh, sample.parts[i].mesh));
  }
  for (const GroundTruthJoint& truth : sample.gt_joints) {
    const auto found = std::find_if(joints.begin(), joints.end(), [&](const models::JointPrediction& j) {
      return j.parent == truth.parent && j.child == truth.child;
    });
    if (found == joints.end()) {
      ADD_FAILURE() << "no joint " << truth.parent << " -> " << truth.child;
      continue;
    }
    ++gaps.compared;
    gaps.rotary += kind_of(truth) == "revolute" || kind_of(truth) == "continuous";
    gaps.prismatic += kind_of(truth) == "prismatic";
    const std::string kind(models::to_string(found->kind));
    if (kind_of(truth) != "fixed") {
      EXPECT_EQ(kind, kind_of(truth)) << truth.child;
      gaps.joints = std::max(gaps.joints, (*found->axis - *truth.world_axis).norm());
    }
    gaps.joints = std::max(gaps.joints, (found->origin_xyz - *truth.world_origin).norm());
    if (found->limits && truth.limits) {
      gaps.joints = std::max(gaps.joints, std::abs(found->limits->second - truth.limits->second * limit_scale));
    }
  }
  return gaps;
}

std::string description_of(const fs::path& urdf) {
  const std::string text = util::read_text_file(urdf);
  return test_support::urdfdom_error(text).empty() ? "" : "urdfdom: " + test_support::urdfdom_error(text);
}

class DeclaredRealInput : public ::testing::TestWithParam<const char*> {};

TEST_P(DeclaredRealInput, PackageAndContractGiveTheRestPose) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const auto started = std::chrono::steady_clock::now();
  const fs::path urdf = data / GetParam();
  // Meshes resolve inside the robot's folder, or the corpus folder whose
  // packages a corpus description names.
  const fs::path root = std::string(GetParam()).starts_with("corpus/") ? data / "corpus" : urdf.parent_path().parent_path();
  const benchmark::Description description =
      benchmark::read_description(urdf, benchmark::contained_mesh_resolver(urdf, root));
  const RobotSample sample = benchmark::sample_from_urdf(description, urdf.stem().string());
  const auto poses = description.link_transforms();
  test_support::TempDir tmp;
  const std::string name = urdf.stem().string();

  // The package and the contract, read back.
  const fs::path pkg = write_package(description, sample, poses, tmp.path() / (name + "_pkg"));
  const ingest::SwPackage package = ingest::load_sw_package(pkg);
  const Gaps package_gaps = compare(sample, package.parts, package.joints, 1.0);
  const bool millimetres = name == "panda";
  const double per_metre = millimetres ? 1000.0 : 1.0;
  const ingest::Contract contract = ingest::load_contract(write_contract(sample, poses, tmp.path() / "contract", per_metre));
  const Gaps contract_gaps = compare(sample, contract.parts, contract.joints, 1.0);
  EXPECT_LT(package_gaps.parts, 1e-6);  // through float STL
  EXPECT_LT(contract_gaps.parts, 1e-6);
  EXPECT_LT(package_gaps.joints, 1e-9);
  EXPECT_LT(contract_gaps.joints, 1e-9);

  // The commands, as a user runs them; the exporter is never needed.
  std::ostringstream out, err;
  const auto command = [](const std::vector<std::string>& argv) {
    return std::get<cli::Args>(cli::parse_command_line(cli::build_parser(), argv));
  };
  cli::Args build = command({"sw-build", pkg.string(), "-o", (tmp.path() / "sw_out").string(), "--no-zip"});
  ASSERT_EQ(cli::run_sw_build(build, default_stages(), tmp.path() / "no/library", out, err), 0) << err.str() << out.str();
  cli::Args ingest_args =
      command({"ingest", (tmp.path() / "contract/assembly.json").string(), "-o", (tmp.path() / "in_out").string(), "--no-zip"});
  ASSERT_EQ(cli::run_ingest(ingest_args, default_stages(), out, err), 0) << err.str();
  for (const auto& [folder, robot] : {std::pair{"sw_out", name + "_pkg"}, std::pair{"in_out", std::string("assembly")}}) {
    const fs::path written = tmp.path() / folder / (robot + ".urdf");
    EXPECT_EQ(description_of(written), "") << written;
    EXPECT_EQ(test_support::mujoco_error(written, tmp.path() / folder / "meshes" / robot), "") << written;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << std::left << std::setw(24) << name << " parts " << std::setw(3) << sample.parts.size() << " joints "
            << std::setw(3) << package_gaps.compared << " (rotary " << package_gaps.rotary << ", prismatic "
            << package_gaps.prismatic << ") package parts " << std::setprecision(2) << package_gaps.parts
            << " m, joints " << package_gaps.joints << "; contract" << (millimetres ? " (mm)" : "") << " parts "
            << contract_gaps.parts << " m, joints " << contract_gaps.joints << "; port frames " << package.ports.size()
            << ", warnings " << package.warnings.size() << "; " << std::setprecision(3) << seconds << " s\n";
  for (const std::string& warning : package.warnings) std::cout << "    " << warning << "\n";
}

INSTANTIATE_TEST_SUITE_P(Robots, DeclaredRealInput, ::testing::ValuesIn(kRobots), [](const auto& info) {
  return fs::path(info.param).stem().string();
});

}  // namespace
}  // namespace vantorel::pipeline
