#include "vantorel/pipeline/declared_doors.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

DeclaredAssembly declared() {
  DeclaredAssembly out;
  for (const char* name : {"base", "arm"}) {
    models::AssemblyPart part;
    const auto box = test_support::box_mesh();
    part.mesh.name = name;
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    out.parts.push_back(part);
  }
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = Vec3::UnitZ();
  hinge.origin_xyz = Vec3(0, 0, 4);
  out.joints = {hinge, JointPrediction{"arm", "base", JointKind::FIXED}};
  out.ports = {models::PortFrame{.name = "tool0", .parent = "arm", .xyz = Vec3(0, 0, 5)}};
  out.warnings = {"[WARNING] link 'x' left out"};
  return out;
}

// Stages that record what the doors call, in order, and what they are given.
struct Recorder {
  std::vector<std::string> calls;
  std::string review_source;
  std::string record_id;
  Joints finished_joints;
  std::vector<models::PortFrame> finished_ports;
  std::optional<OnshapeSelection> selection;
  DeclaredAssembly load = declared();

  Stages stages() {
    Stages s;
    s.load_contract = [this](const fs::path& p) { calls.push_back("contract " + p.filename().string()); return load; };
    s.load_sw_package = [this](const fs::path& p) { calls.push_back("package " + p.filename().string()); return load; };
    s.load_onshape_assembly = [this](const OnshapeSelection& chosen) {
      calls.push_back("onshape");
      selection = chosen;
      return load;
    };
    s.repair_assembly = [this](Parts&) { calls.push_back("repair"); };
    s.normalize_assembly = [this](Parts&) { calls.push_back("rescale"); };
    s.orient_assembly = [this](Parts&, Joints&) {
      calls.push_back("orient");
      return std::optional<Eigen::Matrix3d>();
    };
    s.ground_assembly = [this](Parts&, Joints& joints, std::vector<models::PortFrame>* ports) {
      calls.push_back("ground " + std::to_string(ports != nullptr ? ports->size() : 0));
      for (auto& j : joints) j.origin_xyz.z() -= 1.0;
      if (ports != nullptr) {
        for (auto& p : *ports) p.xyz.z() -= 1.0;
      }
      return std::optional<Eigen::Vector3d>(Eigen::Vector3d(0, 0, 1));
    };
    s.finalize = [this](const std::string& name, Parts&, Joints& joints, const fs::path& work, const PipelineOptions&,
                        const Joints&, const std::vector<models::PortFrame>& ports) {
      calls.push_back("finish " + name);
      finished_joints = joints;
      finished_ports = ports;
      write(work / (name + ".urdf"), "<robot/>");
      return ConversionResult{name, work / (name + ".urdf"), work / "meshes", 3, 2, {"[WARNING] from the finish"}};
    };
    s.log_conversion = [this](const std::string& id, const Parts&, const Joints&, const ConversionResult&,
                              const fs::path& path) {
      calls.push_back("log");
      record_id = id;
      write(path, "{}\n");
    };
    s.write_review = [this](const std::string&, const std::string&, const std::string& source, const Joints&,
                            const std::optional<Json>&, const std::optional<Calibration>&, const Parts&,
                            const fs::path& path) {
      calls.push_back("review " + path.filename().string());
      review_source = source;
      write(path, "{}");
    };
    s.prior_calibration = [] { return Calibration{}; };
    s.record_upload = [this](const std::string& source, const std::string&, const Parts&, const Joints&,
                             const fs::path&) {
      calls.push_back("upload " + source);
      return 0;
    };
    return s;
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

struct DeclaredDoorsTest : ::testing::Test {
  TempDir tmp;
  fs::path out = tmp.path() / "out";
  Recorder recorder;
};

TEST_F(DeclaredDoorsTest, OneSkeletonForEveryDoor) {
  const Stages stages = recorder.stages();
  const ConversionResult contract = convert_contract(tmp.path() / "My Arm.json", out, {}, stages);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"contract My Arm.json", "repair", "ground 1", "finish My_Arm", "log",
                                      "review My_Arm.review.json", "upload My Arm.json"}));
  EXPECT_EQ(contract.robot_name, "My_Arm");
  EXPECT_EQ(contract.urdf_path, out / "My_Arm.urdf");  // where the staged output landed
  EXPECT_TRUE(fs::is_regular_file(out / "My_Arm.urdf"));
  EXPECT_TRUE(fs::is_regular_file(out / "My_Arm.review.json"));
  EXPECT_EQ(contract.validation_warnings,
            (std::vector<std::string>{"[WARNING] from the finish", "[WARNING] link 'x' left out"}));
  EXPECT_EQ(recorder.review_source, (tmp.path() / "My Arm.json").string());
  EXPECT_EQ(recorder.record_id, "My_Arm");
  // The actuation default: the movable joint becomes actuated, the weld stays open.
  EXPECT_EQ(recorder.finished_joints[0].actuated, true);
  EXPECT_EQ(recorder.finished_joints[1].actuated, std::nullopt);
  // Ports move with grounding and reach the finish.
  ASSERT_EQ(recorder.finished_ports.size(), 1u);
  EXPECT_EQ(recorder.finished_ports[0].xyz, Vec3(0, 0, 4));

  recorder.calls.clear();
  PipelineOptions named;
  named.robot_name = "sw arm";
  named.record_id = "rec-9";
  const ConversionResult package = convert_sw_graph(tmp.path() / "pkg/", out, named, stages);
  EXPECT_EQ(package.robot_name, "sw_arm");  // through safe_name, as in convert
  EXPECT_EQ(recorder.calls.front(), "package ");
  EXPECT_EQ(recorder.calls.back(), "upload pkg");
  EXPECT_EQ(recorder.record_id, "rec-9");

  recorder.calls.clear();
  const ConversionResult onshape = convert_onshape("https://cad.onshape.com/documents/abc", out, {}, {}, stages);
  EXPECT_EQ(onshape.robot_name, "base");  // the first part's name
  EXPECT_EQ(recorder.selection->url, "https://cad.onshape.com/documents/abc");
  EXPECT_EQ(recorder.finished_joints[0].actuated, std::nullopt);  // Onshape leaves intent to the review
}

TEST_F(DeclaredDoorsTest, OptionsSwitchStepsOff) {
  PipelineOptions options;
  options.normalize = false;
  options.ground = false;
  options.default_actuated = false;
  options.write_review = false;
  options.log_dataset = false;
  options.orient_up = true;  // never consulted
  convert_contract(tmp.path() / "a.json", out, options, recorder.stages());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"contract a.json", "finish a"}));
  EXPECT_EQ(recorder.finished_joints[0].actuated, std::nullopt);
  EXPECT_EQ(recorder.finished_ports[0].xyz, Vec3(0, 0, 5));
}

TEST_F(DeclaredDoorsTest, EmptyLoadsAndMissingLoadersWriteNothing) {
  recorder.load.parts.clear();
  Stages stages = recorder.stages();
  const auto refused = [&](const std::function<void()>& run, const std::string& message) {
    try {
      run();
      ADD_FAILURE() << "converted";
    } catch (const errors::VantorelError&) {
      if (message.find("not available") == std::string::npos) ADD_FAILURE() << "a family error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_FALSE(fs::exists(out));
  };
  refused([&] { convert_contract(tmp.path() / "a.json", out, {}, stages); }, "Contract produced no parts");
  refused([&] { convert_sw_graph(tmp.path() / "pkg", out, {}, stages); }, "swexport package produced no parts");
  refused([&] { convert_onshape("", out, {}, {.document_id = "d1"}, stages); }, "Onshape assembly produced no parts");
  EXPECT_EQ(recorder.selection->url, std::nullopt);  // the document id decides alone
  EXPECT_EQ(recorder.selection->document_id, "d1");

  stages.load_onshape_assembly = nullptr;
  try {
    convert_onshape("https://cad.onshape.com/documents/abc", out, {}, {}, stages);
    ADD_FAILURE() << "converted";
  } catch (const errors::NotAvailableError& e) {
    EXPECT_EQ(std::string(e.what()), "Onshape ingestion is not available in this build");
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DeclaredDoorsTest, AFailingFinishLeavesTheOutputAsItWas) {
  Stages stages = recorder.stages();
  stages.finalize = [](const std::string&, Parts&, Joints&, const fs::path& work, const PipelineOptions&,
                       const Joints&, const std::vector<models::PortFrame>&) -> ConversionResult {
    Recorder::write(work / "half.urdf", "<robot");
    throw std::runtime_error("writer crashed");
  };
  try {
    convert_contract(tmp.path() / "a.json", out, {}, stages);
    ADD_FAILURE() << "converted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "writer crashed");  // passed through unchanged
  }
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vantorel::pipeline
