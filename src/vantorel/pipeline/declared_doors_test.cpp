/*
 * Runs the three doors, convert_contract, convert_sw_graph and convert_onshape, and checks which
 * stages they call, in what order, and what they leave on disk. The first tests pass stages made
 * by a Recorder, which note each call and write tiny files, so no CAD input is needed. Control
 * goes from the door into those lambdas, and the test then reads the recorder's fields and the
 * output folder. The end-to-end tests further down pass no stages, write real STL, JSON and URDF
 * input, and read the resulting descriptions back through independent parsers.
 */
#include "vantorel/pipeline/declared_doors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>

#include "test_support/meshes.h"
#include "test_support/mujoco_check.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/urdf_fk.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

// Both joints leave `actuated` unset, so a test can tell a default the door filled in from an
// intent the input declared. The heights 4 and 5 are picked up again after the recorded grounding,
// which lowers each by 1.
DeclaredAssembly declared() {
  DeclaredAssembly out;
  for (const char* name : {"base", "arm"}) out.parts.push_back(test_support::make_part(name, test_support::box_mesh()));
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = Vec3::UnitZ();
  hinge.origin_xyz = Vec3(0, 0, 4);
  // The fixed joint runs back from arm to base, so the two joints form no tree. That does no harm
  // with the recorder, as none of its stages walks them; what counts is having one movable joint
  // and one weld.
  out.joints = {hinge, JointPrediction{"arm", "base", JointKind::FIXED}};
  out.ports = {models::PortFrame{.name = "tool0", .parent = "arm", .xyz = Vec3(0, 0, 5)}};
  out.warnings = {"[WARNING] link 'x' left out"};
  return out;
}

// Stages that record what the doors call, in order, and what they are given.
struct Recorder {
  // One entry per recorded stage call, appended in call order. It grows across runs, so a test
  // that converts twice with the same recorder clears it in between.
  std::vector<std::string> calls;
  std::string review_source;
  std::string record_id;
  Joints finished_joints;
  std::vector<models::PortFrame> finished_ports;
  // Stays empty until the Onshape loader has run, so tests read it after a run that reached that
  // loader.
  std::optional<OnshapeSelection> selection;
  // Each loader hands out a copy, read when it is called. A test may therefore change this at any
  // time before the run, and what a door does to its parts or joints does not carry over to the
  // next run.
  DeclaredAssembly load = declared();

  // The lambdas hold `this`, not a copy, so the Stages must not be used once the recorder is gone.
  // Two sets made from one recorder write into the same fields, the later run overwriting all but
  // `calls`.
  Stages stages() {
    Stages s;
    s.load_contract = [this](const fs::path& p, const ingest::DeclaredReadOptions&) {
      calls.push_back("contract " + p.filename().string());
      return load;
    };
    s.load_sw_package = [this](const fs::path& p, const ingest::DeclaredReadOptions&) {
      calls.push_back("package " + p.filename().string());
      return load;
    };
    s.load_onshape_assembly = [this](const OnshapeSelection& chosen) {
      calls.push_back("onshape");
      selection = chosen;
      return load;
    };
    s.repair_assembly = [this](Parts&) { calls.push_back("repair"); };
    // No expected list contains "rescale" or "orient". They are recorded so that a contract run
    // calling either would break the exact comparison of `calls`.
    s.normalize_assembly = [this](Parts&) { calls.push_back("rescale"); };
    s.orient_assembly = [this](Parts&, Joints&, const OrientInput&) {
      calls.push_back("orient");
      return OrientDecision{};
    };
    // A null port list and an empty one both record "ground 0", so "ground 1" proves that the door
    // passed its single port on.
    s.ground_assembly = [this](Parts&, Joints& joints, std::vector<models::PortFrame>* ports) {
      calls.push_back("ground " + std::to_string(ports != nullptr ? ports->size() : 0));
      for (auto& j : joints) j.origin_xyz.z() -= 1.0;
      if (ports != nullptr) {
        for (auto& p : *ports) p.xyz.z() -= 1.0;
      }
      return std::optional<Eigen::Vector3d>(Eigen::Vector3d(0, 0, 1));
    };
    // Writes into `work` and returns paths inside it. The door has to move the files to the output
    // folder and rewrite the paths, which the first test checks by comparing urdf_path with `out`.
    s.finalize = [this](const std::string& name, Parts&, Joints& joints, const fs::path& work, const PipelineOptions&,
                        const Joints&, const std::vector<models::PortFrame>& ports, const InputRecord&) {
      calls.push_back("finish " + name);
      // Copied at this moment, after grounding and the actuation default, so the tests see exactly
      // what the finish was given.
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
                            const std::optional<Json>&, const std::optional<Calibration>&,
                            const review::GateContext&, const Parts&, const fs::path& path, const joints::MergedBodies&) {
      calls.push_back("review " + path.filename().string());
      review_source = source;
      write(path, "{}");
    };
    // Leaves no entry in `calls`, so the expected lists say nothing about whether it was asked.
    s.prior_calibration = [] { return Calibration{}; };
    s.record_upload = [this](const std::string& source, const std::string&, const Parts&, const Joints&,
                             const fs::path&) {
      calls.push_back("upload " + source);
      return 0;
    };
    return s;
  }

  // Static, so a lambda without a recorder can use it too. The folders are made first because an
  // ofstream creates none and would fail silently; the temporary stream closes at the end of its
  // statement, so the file is complete on return.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

// GoogleTest builds a new fixture for each test, so no calls or files leak between them. `tmp`
// must stay declared before `out`, which is initialised from it. Nothing here creates `out`, which
// lets a test check that a refused run did not create it either.
struct DeclaredDoorsTest : ::testing::Test {
  TempDir tmp;
  fs::path out = tmp.path() / "out";
  Recorder recorder;
};

TEST_F(DeclaredDoorsTest, OneSkeletonForEveryDoor) {
  const Stages stages = recorder.stages();
  // The JSON file does not exist; the recorded loader uses just its name. The space becomes an
  // underscore in the robot name and the files named after it, while the upload entry keeps "My
  // Arm.json".
  const ConversionResult contract = convert_contract(tmp.path() / "My Arm.json", out, {}, stages);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"contract My Arm.json", "repair", "ground 1", "finish My_Arm", "log",
                                      "review My_Arm.review.json", "upload My Arm.json"}));
  EXPECT_EQ(contract.robot_name, "My_Arm");
  EXPECT_EQ(contract.urdf_path, out / "My_Arm.urdf");  // where the staged output landed
  EXPECT_TRUE(fs::is_regular_file(out / "My_Arm.urdf"));
  EXPECT_TRUE(fs::is_regular_file(out / "My_Arm.review.json"));
  // The order is part of the check: the finish's own warnings come first, then those the load
  // brought.
  EXPECT_EQ(contract.validation_warnings,
            (std::vector<std::string>{"[WARNING] from the finish", "[WARNING] link 'x' left out"}));
  EXPECT_EQ(recorder.review_source, (tmp.path() / "My Arm.json").string());
  EXPECT_EQ(recorder.record_id, "My_Arm");
  // The actuation default: the movable joint becomes actuated, the weld stays open.
  EXPECT_EQ(recorder.finished_joints[0].actuated, true);
  EXPECT_EQ(recorder.finished_joints[1].actuated, std::nullopt);
  // Ports move with grounding and reach the finish.
  ASSERT_EQ(recorder.finished_ports.size(), 1u);
  // 5 as declared, less the 1 the recorded grounding takes off.
  EXPECT_EQ(recorder.finished_ports[0].xyz, Vec3(0, 0, 4));

  recorder.calls.clear();
  PipelineOptions named;
  named.robot_name = "sw arm";
  named.record_id = "rec-9";
  const ConversionResult package = convert_sw_graph(tmp.path() / "pkg/", out, named, stages);
  EXPECT_EQ(package.robot_name, "sw_arm");  // through safe_name, as in convert
  // A path ending in a slash has an empty filename(), so nothing follows the word here. The upload
  // entry below still says "pkg", so the door has to find the folder's name despite the slash.
  EXPECT_EQ(recorder.calls.front(), "package ");
  EXPECT_EQ(recorder.calls.back(), "upload pkg");
  EXPECT_EQ(recorder.record_id, "rec-9");

  recorder.calls.clear();
  const ConversionResult onshape = convert_onshape("https://cad.onshape.com/documents/abc", out, {}, {}, stages);
  EXPECT_EQ(onshape.robot_name, "base");  // the first part's name
  EXPECT_EQ(recorder.selection->url, "https://cad.onshape.com/documents/abc");
  // The same hinge came out actuated from the contract door, with the same default options.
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
  // An exact list, so it also shows which steps are gone: repair, ground, log, review and upload.
  // The upload is absent although collect_uploads keeps its default.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"contract a.json", "finish a"}));
  EXPECT_EQ(recorder.finished_joints[0].actuated, std::nullopt);
  EXPECT_EQ(recorder.finished_ports[0].xyz, Vec3(0, 0, 5));
}

TEST_F(DeclaredDoorsTest, EmptyLoadsAndMissingLoadersWriteNothing) {
  recorder.load.parts.clear();
  Stages stages = recorder.stages();
  // Runs one door and expects a plain std::runtime_error with exactly this message. The family
  // handler comes first: none of the messages passed below contains "not available", so any
  // VantorelError is reported as a failure.
  const auto refused = [&](const std::function<void()>& run, const std::string& message) {
    try {
      run();
      ADD_FAILURE() << "converted";
    } catch (const errors::VantorelError&) {
      if (message.find("not available") == std::string::npos) ADD_FAILURE() << "a family error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // Checked after every refusal: not even an empty output folder may be left behind.
    EXPECT_FALSE(fs::exists(out));
  };
  refused([&] { convert_contract(tmp.path() / "a.json", out, {}, stages); }, "Contract produced no parts");
  refused([&] { convert_sw_graph(tmp.path() / "pkg", out, {}, stages); }, "swexport package produced no parts");
  refused([&] { convert_onshape("", out, {}, {.document_id = "d1"}, stages); }, "Onshape assembly produced no parts");
  EXPECT_EQ(recorder.selection->url, std::nullopt);  // the document id decides alone
  EXPECT_EQ(recorder.selection->document_id, "d1");

  // An empty function is how a set of stages says it has no such loader. The door has to test for
  // it before the call, since calling an empty std::function throws std::bad_function_call instead
  // of the error expected below.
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
  // The return type has to be spelled out: the body just throws, so it would be deduced as void,
  // which does not fit a stage returning a ConversionResult.
  stages.finalize = [](const std::string&, Parts&, Joints&, const fs::path& work, const PipelineOptions&,
                       const Joints&, const std::vector<models::PortFrame>&, const InputRecord&) -> ConversionResult {
    // Half a file is written before the throw, so there is something that could wrongly reach the
    // output folder.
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

// A review a person edited since the conversion wrote it is refused by a
// guarded run, before the load and with the folder left as it was, and the
// refusal names the way the policy gives; an unguarded one replaces it.
TEST_F(DeclaredDoorsTest, AGuardedRunKeepsAnEditedReview) {
  const OutputPolicy guarded{.keep_user_files = true, .replace_anyway = std::string(kOtherFolderRemedy)};
  // The first run goes through the door as well, so the review on disk is one a conversion wrote,
  // not a file of unknown origin.
  convert_contract(tmp.path() / "a.json", out, {}, recorder.stages(), guarded);
  const fs::path review = out / "a.review.json";
  ASSERT_TRUE(fs::exists(review));
  Recorder::write(review, "{\"notes\": \"checked on the bench\"}");
  recorder.calls.clear();
  try {
    convert_contract(tmp.path() / "a.json", out, {}, recorder.stages(), guarded);
    ADD_FAILURE() << "converted";
  } catch (const errors::OutputRefusedError& e) {
    EXPECT_EQ(e.message(), "'" + review.string() +
                               "' was edited since the conversion wrote it, and converting again would replace the "
                               "edits: carry them into the robot with 'orvanel-urdf apply " + review.string() +
                               "', or move the file away, or convert into another folder with -o");
  }
  // The list holds the load and nothing later, so the refusal falls after the loader and before
  // the repair.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"contract a.json"}));  // refused before the finish
  EXPECT_EQ(util::read_text_file(review), "{\"notes\": \"checked on the bench\"}");

  // No policy is passed, so the default one applies and the edited text gives way to the "{}" the
  // recorded stage writes.
  convert_contract(tmp.path() / "a.json", out, {}, recorder.stages());
  EXPECT_EQ(util::read_text_file(review), "{}");
}

// A run into a folder another run holds waits until it is released, and
// says so once, before it writes anything there.
TEST_F(DeclaredDoorsTest, WaitsForTheRunHoldingTheFolder) {
  // The test itself holds the folder first. Keeping the holder in an optional lets reset() release
  // it at a chosen moment instead of at the end of the scope.
  std::optional<HeldOutputFolder> other(std::in_place, out, [] {});
  std::promise<void> told;
  // set_value() throws std::future_error on a second call, so a run that announced its wait twice
  // would not pass unnoticed.
  const OutputPolicy policy{.on_wait = [&] { told.set_value(); }};
  // std::launch::async is needed: a deferred task would not start before get(), and the wait for
  // `told` would then never end. `run` is declared after what it uses, so its destructor joins the
  // thread while those objects still exist.
  auto run = std::async(std::launch::async, [&] {
    return convert_contract(tmp.path() / "a.json", out, {}, recorder.stages(), policy);
  });
  // Blocks until the run has reported that it is waiting. Without this the two checks below could
  // pass merely because the thread had not got that far.
  told.get_future().wait();
  EXPECT_FALSE(fs::exists(out / "a.urdf"));
  // A zero timeout polls without blocking.
  EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Has to come before run.get(), which would otherwise wait for a run that is itself waiting for
  // this holder.
  other.reset();
  EXPECT_EQ(run.get().urdf_path, out / "a.urdf");
  EXPECT_TRUE(fs::exists(out / "a.urdf"));
}

// ---- The real stages.

PipelineOptions quick(const std::string& name) {
  PipelineOptions options;
  options.robot_name = name;
  // Options not set here keep their defaults, so grounding and the actuation default still apply
  // in the tests that use this.
  options.write_zip = false;
  options.collect_uploads = false;
  return options;
}

// A base box and an arm box, as a contract in metres or in millimetres: the
// millimetre one scales meshes, placements, origins and prismatic limits.
fs::path write_contract(const TempDir& tmp, const std::string& folder, double per_metre) {
  const fs::path dir = tmp.path() / folder;
  fs::create_directories(dir);
  // Takes the mesh by value, so the scaling works on a copy.
  const auto scaled = [&](mesh::TriMesh m) {
    m.vertices *= per_metre;
    return m;
  };
  mesh::export_stl(scaled(test_support::box_mesh(Vec3(0.2, 0.2, 0.1), Vec3(0, 0, 0.05))), dir / "base.stl");
  mesh::export_stl(scaled(test_support::box_mesh(Vec3(0.05, 0.05, 0.3), Vec3(0, 0, 0.15))), dir / "arm.stl");
  mesh::export_stl(scaled(test_support::box_mesh(Vec3(0.04, 0.04, 0.04))), dir / "slider.stl");
  // Lengths are printed in the file's own unit: n(0.1) is 0.1 in the metre contract and 100 in the
  // millimetre one.
  const auto n = [&](double metres) { return util::float_repr(metres * per_metre); };
  // The transforms are row by row, so the twelfth number is the height. The hinge's limits are
  // written without n(), being angles that no length unit changes; the slide's upper limit is a
  // length and goes through it.
  const std::string text = R"({"schema": "vantorel.assembly/1", "units": ")" + std::string(per_metre == 1.0 ? "m" : "mm") +
                           R"(", "parts": [{"name": "base", "mesh": "base.stl"},
      {"name": "arm", "mesh": "arm.stl", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, )" + n(0.1) + R"(, 0, 0, 0, 1]},
      {"name": "slider", "mesh": "slider.stl", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, )" + n(0.3) + R"(, 0, 0, 0, 1]}],
    "joints": [{"parent": "base", "child": "arm", "type": "revolute", "axis": [0, 0, 1], "origin": [0, 0, )" + n(0.1) +
                           R"(], "limits": [-1.5, 1.5], "actuated": false},
      {"parent": "arm", "child": "slider", "type": "prismatic", "axis": [0, 0, 2], "origin": [0, 0, )" + n(0.3) +
                           R"(], "limits": [0, )" + n(0.05) + R"(]}]})";
  // The mesh names in the text are bare, so the contract has to lie in the same folder as the STL
  // files.
  return tmp.write(folder + "/assembly.json", text);
}

TEST(DeclaredDoorsEndToEnd, MillimetreContractEqualsItsMetreTwin) {
  TempDir tmp;
  const ConversionResult metres = convert_contract(write_contract(tmp, "m", 1.0), tmp.path() / "out_m", quick("twin"));
  const ConversionResult millimetres =
      convert_contract(write_contract(tmp, "mm", 1000.0), tmp.path() / "out_mm", quick("twin"));
  // Fatal checks, because the loop below indexes both lists by the size of the first.
  ASSERT_EQ(metres.joints.size(), 2u);
  ASSERT_EQ(millimetres.joints.size(), 2u);
  EXPECT_EQ(metres.num_links, millimetres.num_links);
  for (std::size_t i = 0; i < metres.joints.size(); ++i) {
    SCOPED_TRACE(i);
    const JointPrediction& a = metres.joints[i];
    const JointPrediction& b = millimetres.joints[i];
    EXPECT_EQ(a.kind, b.kind);
    // Eigen's isApprox is relative to the vectors' length, so 1e-9 here means one part in a
    // billion rather than a nanometre.
    EXPECT_TRUE(a.origin_xyz.isApprox(b.origin_xyz, 1e-9)) << a.origin_xyz.transpose() << " / " << b.origin_xyz.transpose();
    EXPECT_TRUE(a.axis->isApprox(*b.axis, 1e-12));
    // For the hinge this guards against scaling an angle: treated as millimetres, 1.5 would become
    // 0.0015.
    EXPECT_NEAR(a.limits->second, b.limits->second, 1e-12);
    EXPECT_EQ(a.actuated, b.actuated);
  }
  EXPECT_EQ(metres.joints[0].actuated, false);  // declared passive stays passive
  EXPECT_EQ(metres.joints[1].actuated, true);   // an open intent takes the default
  // An absolute value, since the twins could agree with each other and both be wrong: 50 in the
  // millimetre file has to end as 0.05.
  EXPECT_NEAR(metres.joints[1].limits->second, 0.05, 1e-12);
  // The written descriptions agree too, and real consumers take them.
  const auto urdf_m = corpus::parse_urdf_file(metres.urdf_path);
  const auto urdf_mm = corpus::parse_urdf_file(millimetres.urdf_path);
  ASSERT_TRUE(urdf_m.ok() && urdf_mm.ok());
  ASSERT_EQ(urdf_m.joints.size(), urdf_mm.joints.size());
  for (std::size_t i = 0; i < urdf_m.joints.size(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(urdf_m.joints[i].origin_xyz[k], urdf_mm.joints[i].origin_xyz[k], 1e-6);
  }
  for (const ConversionResult* r : {&metres, &millimetres}) {
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(r->urdf_path)), "");
    EXPECT_EQ(test_support::mujoco_error(r->urdf_path, r->mesh_dir), "");
  }
}

// The contract declares the arm's hinge passive: no written file gives it a
// motor or a command, while the slide, whose intent it leaves open, is
// driven as any joint is.
TEST(DeclaredDoorsEndToEnd, AJointTheContractDeclaresPassiveIsCommandedNowhere) {
  test_support::quiet_mujoco();
  TempDir tmp;
  PipelineOptions options = quick("twin");
  options.export_ros2 = true;
  options.export_mjcf = true;
  options.validate_sim = false;
  const ConversionResult result = convert_contract(write_contract(tmp, "m", 1.0), tmp.path() / "out", options);
  // Both optionals are dereferenced below, so the test stops here if either export is missing.
  ASSERT_TRUE(result.mjcf_path && result.ros2_package_path);
  std::vector<std::string> actuated;
  for (const std::string& line : test_support::mujoco_scene_summary(*result.mjcf_path)) {
    // Keeps the word after the last space, the joint's name. The prefix just matched ends in a
    // space, so rfind always finds one.
    if (line.starts_with("actuator ")) actuated.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(actuated, std::vector<std::string>{"j_slider"});
  const fs::path controllers = *result.ros2_package_path / "config" / "controllers.yaml";
  const YAML::Node arm = test_support::load_yaml_file(controllers)["arm_controller"]["ros__parameters"]["joints"];
  EXPECT_EQ(arm.as<std::vector<std::string>>(), std::vector<std::string>{"j_slider"}) << util::read_text_file(controllers);
}

TEST(DeclaredDoorsEndToEnd, PortsFollowGrounding) {
  TempDir tmp;
  const fs::path pkg = tmp.path() / "lifted";
  fs::create_directories(pkg / "meshes");
  // The assembly floats 2 m up and 1 m aside; grounding must bring the tool
  // frame along.
  mesh::export_stl(test_support::box_mesh(Vec3(0.2, 0.2, 0.1), Vec3(1, 0, 2.05)), pkg / "meshes/base.stl");
  mesh::export_stl(test_support::box_mesh(Vec3(0.05, 0.05, 0.3), Vec3(0, 0, 0.15)), pkg / "meshes/arm.stl");
  // One mesh is named by a package URI and the other relative to the urdf folder, so both forms
  // have to resolve. The tool0 link has no geometry and hangs by a fixed joint; it comes back as a
  // frame, which is why one joint is expected below, not two.
  tmp.write("lifted/urdf/lifted.urdf",
            "<robot name='lifted'><link name='base'><visual><geometry><mesh filename='package://lifted/meshes/base.stl'/>"
            "</geometry></visual></link><link name='arm'><visual><geometry><mesh filename='../meshes/arm.stl'/>"
            "</geometry></visual></link><link name='tool0'/>"
            "<joint name='j1' type='revolute'><parent link='base'/><child link='arm'/><origin xyz='1 0 2.1'/>"
            "<axis xyz='0 0 1'/><limit lower='-3.141592' upper='3.141592' effort='1' velocity='1'/></joint>"
            "<joint name='j2' type='fixed'><parent link='arm'/><child link='tool0'/><origin xyz='0 0 0.3'/></joint>"
            "</robot>");
  const ConversionResult result = convert_sw_graph(pkg, tmp.path() / "out", quick(""));
  EXPECT_EQ(result.robot_name, "lifted");  // the package folder's name
  ASSERT_EQ(result.joints.size(), 1u);
  EXPECT_EQ(result.joints[0].source, "sw:mate-revolute");
  EXPECT_EQ(result.joints[0].limits, std::nullopt);  // the placeholder is no travel
  // Before grounding the tool stands at (1, 0, 2.1) + (0, 0, 0.3) = (1, 0, 2.4). The base box is
  // 0.1 high and centred at 2.05, so its underside is at 2.0; taking off (1, 0, 2) leaves (0, 0,
  // 0.4).
  const auto poses = test_support::urdf_link_world_poses(result.urdf_path.string());
  ASSERT_TRUE(poses.contains("tool0"));
  // Grounding moved everything by (1, 0, 2): the tool sits at the arm's top.
  EXPECT_TRUE(poses.at("tool0").translation().isApprox(Vec3(0, 0, 0.4), 1e-9)) << poses.at("tool0").translation();
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(result.urdf_path)), "");
  EXPECT_EQ(test_support::mujoco_error(result.urdf_path, result.mesh_dir), "");
}

}  // namespace
}  // namespace vantorel::pipeline
