/*
 * Drives convert() from an input file to its result and checks the order of the steps, what the
 * finish is handed, the warnings, and the files left on disk. Most tests take a table of fake
 * stages from Recorder, whose lambdas write into that Recorder, so it must outlive the run; a test
 * then swaps or wraps single stages to cause a failure or watch an argument. The rest use the
 * default stages, wholly or in part, on small inputs in a temporary folder. They cover refused
 * inputs, scene round trips and an arm authored Y-up.
 */
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/shared_tail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <Eigen/Geometry>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/jsonl.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::AssemblyPart;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

// Eighth-metre boxes in a row (sizes a float holds exactly, so a scene written
// and read back compares equal): even 61 of them stay a robot's size (15 m), so no
// size warning joins the ones a test counts.
std::vector<AssemblyPart> box_parts(std::size_t count) {
  std::vector<AssemblyPart> parts;
  for (std::size_t i = 0; i < count; ++i) {
    // Centres lie 0.25 apart and boxes are 0.125 wide, so neighbours leave a gap of 0.125 and
    // never touch. Box 60 is centred at x = 15.
    const auto box = test_support::box_mesh(Vec3::Constant(0.125), Vec3(0.25 * static_cast<double>(i), 0, 0));
    AssemblyPart part;
    // The names link_0, link_1 and so on are unique, which lets the fake joint stage refer to
    // neighbours by name.
    part.mesh.name = "link_" + std::to_string(i);
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    parts.push_back(part);
  }
  return parts;
}

// Reads in binary so that the bytes are compared unchanged. A file that cannot be opened gives an
// empty string instead of an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `root` with its contents, to show what a call wrote.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are entered too, with a marker for contents, so an empty folder left behind
    // shows up as a difference. Keys are relative to root, which makes snapshots of the same
    // folder comparable.
    files[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? slurp(entry.path()) : "<dir>";
  }
  return files;
}

// A full set of fake stages that record what they were given. The joint
// stage yields a chain with one loop joint; orientation turns +Y to +Z.
struct Recorder {
  // One entry per recorded stage call, in call order. Turning by apply_rotation and reading the
  // calibration add no entry, so the expected lists do not mention them.
  std::vector<std::string> calls;
  // How many boxes the fake loader returns. Zero stands for a load that succeeds but yields
  // nothing.
  std::size_t part_count = 3;
  std::vector<Json> dropped_by_loader;
  // A copy of the options as the finish saw them, which may differ from the caller's because
  // convert() fills in choices for the run.
  PipelineOptions finish_options;
  Joints finish_loops;
  std::vector<std::string> corpus_inputs;
  bool prior_read = false;
  // A quarter turn about X takes (0, 1, 0) to (0, 0, 1) and (0, 0, 1) to (0, -1, 0), while X stays
  // as it is.
  Eigen::Matrix3d rotation = Eigen::AngleAxisd(M_PI / 2, Vec3::UnitX()).toRotationMatrix();
  // What grounding reports. It is subtracted from positions, so this value reads as a move by (-1,
  // -2, -3).
  Vec3 offset{1.0, 2.0, 3.0};
  // Stays empty both when orientation never ran and when it ran for a format that declares no
  // axis; the calls list tells the two apart.
  std::optional<Vec3> declared_up;
  InputRecord finish_record;
  // Input to the fake joint stage, like the excluded pairs below: a test fills them before the run
  // and the stage copies them into its outputs.
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<std::pair<std::string, std::string>> excluded;
  // Empty means the density stage was not called, which differs from a call with an empty set of
  // words.
  std::optional<parts::OwnWords> density_words;

  // Each lambda holds this Recorder's address, so the object must stay in place while the stages
  // are in use. Calling the method again gives a fresh table that writes into the same record, and
  // calls keep adding up over several runs.
  Stages stages() {
    Stages s;
    // The fake writes through dropped without testing it, so whoever calls this stage has to pass
    // a list. The list of notes is left untouched.
    s.load_assembly = [this](const fs::path&, bool segment, std::vector<Json>* dropped, std::vector<std::string>*) {
      calls.push_back(segment ? "load(segment)" : "load");
      *dropped = dropped_by_loader;
      return box_parts(part_count);
    };
    s.normalize_assembly = [this](Parts&) { calls.push_back("normalize"); };
    s.repair_assembly = [this](Parts&) { calls.push_back("repair"); };
    // Reports that no part was given a density and sets none, which is why results built on these
    // fakes end with the warning about assumed masses.
    s.apply_material_density = [this](Parts&, const parts::OwnWords& own_words) {
      calls.push_back("density");
      density_words = own_words;
      return 0;
    };
    s.apply_material = [this](Parts&, const std::string& m) { calls.push_back("material " + m); return 0; };
    s.write_parts_as_scene = [this](const Parts&, const fs::path& path) {
      calls.push_back("scene " + path.filename().string());
    };
    s.prepare_parts_and_joints = [this](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
      calls.push_back("joints");
      Joints joints;
      // Starting at 1 links each part to the one before it: three parts give two joints, and one
      // part or none gives no joint.
      for (std::size_t i = 1; i < parts.size(); ++i) {
        JointPrediction j{parts[i - 1].mesh.name, parts[i].mesh.name, JointKind::REVOLUTE};
        j.axis = Vec3::UnitY();
        j.origin_xyz = Vec3(1.0, 1.0, 0.0);
        joints.push_back(j);
      }
      JointPrediction loop{"link_a", "link_b", JointKind::REVOLUTE};
      loop.axis = Vec3::UnitY();
      loop.origin_xyz = Vec3(0.0, 1.0, 0.0);
      loop.is_loop = true;
      // The loop joint goes out through the outputs and not with the returned tree, so the tree
      // keeps one joint fewer than it has parts. Its end names match no box and serve to recognise
      // it in the warning.
      out.loops.push_back(loop);
      out.renamed = renamed;
      out.excluded_contacts = excluded;
      return std::make_pair(std::move(parts), std::move(joints));
    };
    s.orient_assembly = [this](Parts&, Joints&, const OrientInput& input) {
      calls.push_back("orient");
      declared_up = input.declared_up;
      // Only the decision is returned here. The turning itself is left to apply_rotation, so the
      // joints handed in are not changed at this point.
      return OrientDecision{rotation, "test evidence"};
    };
    s.apply_rotation = [](Parts&, Joints& joints, const Eigen::Matrix3d& r) {
      for (auto& j : joints) {
        // Origins turn about the world origin with the same matrix as the axes. An axis is
        // optional and is skipped when absent. The meshes are not turned by this fake.
        j.origin_xyz = r * j.origin_xyz;
        if (j.axis) j.axis = r * *j.axis;
      }
    };
    s.ground_assembly = [this](Parts&, Joints&, std::vector<models::PortFrame>* ports) -> std::optional<Vec3> {
      // The entry shows whether a list of ports came along. The fake moves nothing itself and
      // merely returns the offset.
      calls.push_back(ports ? "ground(ports)" : "ground");
      return offset;
    };
    s.finalize = [this](const std::string& name, Parts&, Joints& joints, const fs::path& out_dir,
                        const PipelineOptions& options, const Joints& loops, const std::vector<models::PortFrame>&,
                        const InputRecord& record) {
      calls.push_back("finish");
      finish_options = options;
      finish_record = record;
      finish_loops = loops;
      // Counts one link more than joints, as in a tree. The URDF is written into out_dir a few
      // lines on, so that folder has to exist by the time the finish is called.
      ConversionResult r{name, out_dir / (name + ".urdf"), out_dir / "meshes", static_cast<int>(joints.size() + 1),
                         static_cast<int>(joints.size())};
      // One warning of the finish's own marks where it falls among the lines that convert() adds
      // before and after it.
      r.validation_warnings = {"[WARNING] from the finish"};
      r.sim_report = Json{{"ok", true}};
      std::ofstream(r.urdf_path) << "<robot/>";
      return r;
    };
    s.write_diff_drive_config = [this](const fs::path&, const std::string&, const std::vector<DrivePair>&) {
      calls.push_back("drive");
      return fs::path();
    };
    s.log_conversion = [this](const std::string& record_id, const Parts&, const Joints&, const ConversionResult& r,
                              const fs::path& log_path) {
      calls.push_back("log " + record_id);
      // The warnings are written as they stand at the moment of logging, so the file shows which
      // lines had been added by then.
      util::append_line(log_path, Json{{"record_id", record_id}, {"warnings", r.validation_warnings}}.dump());
    };
    s.record_upload = [this](const std::string& input, const std::string&, const Parts&, const Joints&,
                             const fs::path& corpus) {
      calls.push_back("corpus");
      corpus_inputs.push_back(input);
      util::append_line(corpus, "{}");
      return 1;
    };
    s.prior_calibration = [this] {
      prior_read = true;
      return Calibration{{{"ml:tier1", 0.6}}, {}, {}};
    };
    s.write_review = [this](const std::string&, const std::string& record_id, const std::string&, const Joints&,
                            const std::optional<Json>& sim, const std::optional<Calibration>&,
                            const review::GateContext&, const Parts&, const fs::path& path, const joints::MergedBodies&) {
      // The suffix shows that the simulation report set by the finish made its way to the review.
      calls.push_back("review " + record_id + (sim ? " sim" : ""));
      std::ofstream(path) << "{}";
    };
    return s;
  }
};

// The members depend on their order: tmp must be built before input and out, which use its path.
// The spaces in the file name exercise the cleaning to Arm_Mk_2, and the contents do not matter
// because the fake loader never opens the file.
struct ConvertTest : ::testing::Test {
  TempDir tmp;
  fs::path input = tmp.write("Arm Mk 2.stl", "solid placeholder\n");
  fs::path out = tmp.path() / "out";
  Recorder recorder;
};

TEST_F(ConvertTest, TellsEachStepAsItEntersIt) {
  Stages stages = recorder.stages();
  // Steps go into the same list as the stage calls, so the comparison shows which stage runs under
  // which step. The corpus entry, for one, has no step of its own and falls under the review
  // document.
  stages.on_step = [this](std::string_view step) { recorder.calls.push_back("> " + std::string(step)); };
  convert(input, out, {}, stages);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"> preflight", "> loading", "load(segment)", "> preparing parts", "normalize",
                                      "density", "scene Arm_Mk_2.original.glb", "> joint derivation", "joints",
                                      "> orientation", "orient", "> grounding", "ground", "> finish", "finish",
                                      "> dataset log", "log Arm_Mk_2", "> review document",
                                      "review Arm_Mk_2 sim", "corpus", "> run record", "> moving the output into place"}));
}

// The joint stage names the model files its inference read; the result
// names, after the warnings, those that answered a joint of the final tree,
// and says so when models were on and none did.
TEST_F(ConvertTest, OnlyModelFilesThatAnsweredAJointAreSaid) {
  const std::vector<fs::path> loaded = {"/models/joint_gnn.pt", "/models/joint_type.joblib",
                                        "/models/joint_axis.joblib"};
  const struct {
    const char* what;
    std::vector<fs::path> files;
    // Set on each tree joint, it decides which files are named. With ml:tier1 the type and axis
    // classifiers are, with ml:gnn+tier1 the network and the axis classifier, and a brep source
    // names none.
    std::string source;
    std::optional<std::string> said;
  } cases[] = {
      {"no model on", {}, "ml:tier1", std::nullopt},
      {"models on, rules answered", loaded, "brep:coaxial-pair",
       "[INFO] learned joint models were on, but no joint of the final tree came from one"},
      {"the classifiers answered", loaded, "ml:tier1",
       "[INFO] learned joint models served: /models/joint_type.joblib, /models/joint_axis.joblib"},
      {"the network's kind, the classifiers' axis", loaded, "ml:gnn+tier1",
       "[INFO] learned joint models served: /models/joint_gnn.pt, /models/joint_axis.joblib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stages stages = recorder.stages();
    // A copy of the recorder's stage is taken before the slot is overwritten; the wrapper calls
    // that copy, since calling through stages would call the wrapper itself.
    const auto derive = stages.prepare_parts_and_joints;
    stages.prepare_parts_and_joints = [&](const fs::path& in, Parts parts, const PipelineOptions& o,
                                          JointStageOutputs& outputs) {
      outputs.learned_models = c.files;
      auto derived = derive(in, std::move(parts), o, outputs);
      for (auto& joint : derived.second) joint.source = c.source;
      return derived;
    };
    const auto finish = stages.finalize;
    stages.finalize = [&](const std::string& name, Parts& parts, Joints& joints, const fs::path& dir,
                          const PipelineOptions& o, const Joints& loops, const std::vector<models::PortFrame>& ports,
                          const InputRecord& record) {
      ConversionResult r = finish(name, parts, joints, dir, o, loops, ports, record);
      // The recorder's finish returns no joints on its result. Here the result gets the final
      // tree, with the sources set in the joint stage above.
      r.joints = joints;
      return r;
    };
    const ConversionResult result = convert(input, out, {}, stages);
    const auto& warnings = result.validation_warnings;
    const auto learned = [](const std::string& w) { return w.find("learned joint models") != std::string::npos; };
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), learned), c.said ? 1 : 0);
    // When no line is expected, the count of zero above was the whole check.
    if (!c.said) continue;
    const auto at = std::find(warnings.begin(), warnings.end(), *c.said);
    ASSERT_NE(at, warnings.end()) << ::testing::PrintToString(warnings);
    // Looks at the line directly before, which must be the loop warning. The pointer step back is
    // valid because the finish's warning stands ahead of the lines added after it.
    EXPECT_TRUE(at[-1].starts_with("[WARNING] closed-loop mechanism")) << at[-1];
  }
}

TEST_F(ConvertTest, RunsTheStagesInOrderAndCompletesTheResult) {
  recorder.part_count = 61;  // over the fast-collision ceiling
  // The cause sorts the dropped parts into separate lines: two without a cause count as
  // tessellation failures, one is a cycle and one comes from the segmentation. Lumping them
  // together would give a wrong total of four.
  recorder.dropped_by_loader = {Json{{"name", "bracket"}, {"reason", "x"}},
                                Json{{"name", "outer"}, {"reason", "a cycle"}, {"cause", "cycle"}},
                                Json{{"name", "pin"}, {"reason", "y"}},
                                Json{{"name", "Arm_dropped_0"}, {"reason", "z"}, {"cause", "segmentation"}}};
  PipelineOptions options;
  options.material = "aluminium";
  // Kept for comparison after the run, since the choices made for this assembly must land in a
  // copy and leave the caller's options as they were.
  const PipelineOptions before = options;

  const ConversionResult result = convert(input, out, options, recorder.stages());

  EXPECT_EQ(options, before);
  EXPECT_FALSE(options.visual_simplify.has_value());
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"load(segment)", "normalize", "density", "material aluminium",
                                      "scene Arm_Mk_2.original.glb", "joints", "orient", "ground", "finish", "log Arm_Mk_2",
                                      "review Arm_Mk_2 sim", "corpus"}));
  // The finish sees the per-run copy: mesh input, 61 parts.
  EXPECT_EQ(recorder.finish_options.visual_simplify, std::optional<bool>(true));
  // The fast collision setting was not asked for by the options here; it follows from 61 parts
  // being over the ceiling of 60. Primitive collision stays off.
  EXPECT_TRUE(recorder.finish_options.collision_fast);
  EXPECT_FALSE(recorder.finish_options.collision_primitive);

  EXPECT_EQ(result.robot_name, "Arm_Mk_2");
  // The seven are the large-assembly note, the finish's own line, three lines for left-out parts,
  // the loop warning and the masses. The checks below go by index, so the order counts as much as
  // the text.
  ASSERT_EQ(result.validation_warnings.size(), 7u);
  EXPECT_TRUE(result.validation_warnings[0].starts_with("[INFO] large assembly (61 parts > 60)"));
  EXPECT_EQ(result.validation_warnings[1], "[WARNING] from the finish");
  // A product a cyclic assembly left out is no tessellation failure.
  EXPECT_EQ(result.validation_warnings[2], "[WARNING] 2 part(s) dropped during tessellation: bracket, pin");
  EXPECT_EQ(result.validation_warnings[3],
            "[WARNING] 1 assembly use(s) left out because the assembly contains itself (a cycle): outer");
  // Nor is a small body the fused-shell split left out, told with why: a
  // user of the command line sees no dropped_parts.
  EXPECT_EQ(result.validation_warnings[4],
            "[WARNING] 1 small body(ies) left out by the fused-shell split: Arm_dropped_0 (z)");
  EXPECT_EQ(result.validation_warnings[5],
            "[WARNING] closed-loop mechanism: 1 loop-closing joint(s) cut for the URDF tree (link_a<->link_b).");
  // The lines of what the robot lacks of the input are known for what they
  // are (the console shows every one of them), the others are not.
  for (std::size_t i = 0; i < result.validation_warnings.size(); ++i) {
    SCOPED_TRACE(result.validation_warnings[i]);
    EXPECT_EQ(is_input_split_line(result.validation_warnings[i]), i >= 2 && i <= 4);
  }
  // What the run assumed comes last: the fake material table set no
  // density, so every part stands on the default material.
  EXPECT_TRUE(result.validation_warnings[6].starts_with("[WARNING] masses: 61 part(s) assume solid aluminium"))
      << result.validation_warnings[6];
  EXPECT_EQ(result.dropped_parts, recorder.dropped_by_loader);

  // The loop joint turned with the tree (+Y to +Z) and was shifted by the
  // grounding offset; the finish received it that way.
  ASSERT_EQ(result.loop_joints.size(), 1u);
  // Worked through: the loop starts at (0, 1, 0), the quarter turn makes it (0, 0, 1), and
  // subtracting (1, 2, 3) gives (-1, -2, -2). Shifting before turning would give another point.
  EXPECT_TRUE(result.loop_joints[0].origin_xyz.isApprox(Vec3(-1.0, -2.0, -2.0), 1e-12))
      << result.loop_joints[0].origin_xyz.transpose();
  EXPECT_TRUE(result.loop_joints[0].axis->isApprox(Vec3::UnitZ(), 1e-12));
  // Compared exactly: the finish and the caller must get the same joints, not two separately
  // computed sets.
  EXPECT_EQ(recorder.finish_loops, result.loop_joints);

  // The log line holds the warnings added after the finish.
  const Json logged = Json::parse(slurp(out / "dataset" / "conversions.jsonl"));
  // Seven again, so the log is written after the last warning has been added.
  EXPECT_EQ(logged["warnings"].size(), 7u);
  EXPECT_TRUE(fs::exists(out / "Arm_Mk_2.review.json"));
  EXPECT_TRUE(fs::exists(out / "dataset" / "upload_corpus.jsonl"));
  // The corpus learns the input's file name, never where it lies.
  EXPECT_EQ(recorder.corpus_inputs, std::vector<std::string>{"Arm Mk 2.stl"});
}

// The loader's note of a mesh it split and the line of debris it left out,
// as the conversion words them, are lines of what the robot lacks.
TEST_F(ConvertTest, TheSplitAndDebrisLinesAreKnownForWhatTheyAre) {
  // Two boxes apart and a loose sliver: one mesh split into two links, the sliver left out.
  mesh::TriMesh two = test_support::box_mesh();
  mesh::TriMesh other = test_support::box_mesh();
  // Moves the second box 3 along X, which leaves two separate bodies inside one mesh.
  other.vertices.col(0).array() += 3.0;
  mesh::TriMesh both = mesh::concatenate(std::vector<mesh::TriMesh>{two, other});
  std::vector<Json> dropped;
  std::vector<std::string> notes;
  // Called for the note it writes; the parts it returns are not used. Taking the wording from the
  // loader itself keeps this test in step with it if the text changes.
  ingest::parts_from_single_mesh("blob", both, true, ingest::default_single_body_splits(), true, &dropped, &notes);
  ASSERT_EQ(notes.size(), 1u);
  recorder.dropped_by_loader = {Json{{"name", "blob_debris"}, {"reason", "2 loose triangle(s)"}, {"cause", "debris"}}};
  Stages stages = recorder.stages();
  const auto load = stages.load_assembly;
  stages.load_assembly = [&](const fs::path& path, bool segment, std::vector<Json>* out, std::vector<std::string>* said) {
    Parts parts = load(path, segment, out, said);
    // The note is added after the recorder's loader has run, and only when the caller gave a list
    // to add to.
    if (said) said->push_back(notes.front());
    return parts;
  };
  const ConversionResult result = convert(input, out, {}, stages);
  std::vector<std::string> split;
  for (const std::string& line : result.validation_warnings) {
    // Collects the recognised lines in the order of the result, so the comparison below also fixes
    // that debris comes before the split note.
    if (is_input_split_line(line)) split.push_back(line);
  }
  EXPECT_EQ(split, (std::vector<std::string>{
                       "[WARNING] 1 part(s) left out as loose triangles or debris, never a link: blob_debris (2 loose "
                       "triangle(s))",
                       "[WARNING] " + notes.front()}));
  // Near misses, each off in one respect: a different reason after the same opening, the INFO
  // level, a word in place of the count, and a warning on another subject. Matching on a part of
  // the line would let some of them through.
  for (const char* line : {"[WARNING] 1 part(s) left out as a test", "[INFO] 1 part(s) dropped during tessellation: a",
                           "[WARNING] x part(s) dropped during tessellation: a", "[WARNING] masses: 2 part(s) assume"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(is_input_split_line(line));
  }
}

TEST_F(ConvertTest, RecordsTheTurnTheGroundOffsetAndTheRenames) {
  recorder.renamed = {{"iris rotor 0", "Iris_Rotor_0"}};
  recorder.excluded = {{"link_a", "link_c"}};
  // The suffix matters here: a GLB declares +Y as up, while the fixture's STL declares no axis.
  const fs::path glb = tmp.write("bot.glb", "x");
  convert(glb, out, {}, recorder.stages());
  // The format's declared axis reached the orientation as evidence.
  EXPECT_EQ(recorder.declared_up, std::optional<Vec3>(Vec3::UnitY()));
  ASSERT_TRUE(recorder.finish_record.orientation);
  const Json& o = *recorder.finish_record.orientation;
  // The summary gives the movement, the offset with its sign turned round. The ground_offset field
  // checked below keeps the offset as reported, (1, 2, 3).
  EXPECT_EQ(o["summary"], "turned 90\u00b0 about X to put +Z up (test evidence); moved by (-1.000, -2.000, -3.000) m "
                          "to stand on z = 0, centred over the origin");
  EXPECT_EQ(o["evidence"], "test evidence");
  // The angle is worked out from a matrix built with sines and cosines, so it is compared with a
  // tolerance.
  EXPECT_NEAR(o["turn_deg"].get<double>(), 90.0, 1e-9);
  EXPECT_EQ(o["ground_offset"], Json::array({1.0, 2.0, 3.0}));
  EXPECT_EQ(o["declared_up"], Json::array({0.0, 1.0, 0.0}));
  const std::vector<Json> renamed = {Json{{"from", "iris rotor 0"}, {"to", "Iris_Rotor_0"}}};
  EXPECT_EQ(recorder.finish_record.renamed, renamed);
  // The contacts the joint stage kept out of the mechanism reach the finish.
  EXPECT_EQ(recorder.finish_record.excluded_contacts, recorder.excluded);
  // The map beside the description.
  const Json names = Json::parse(slurp(out / "bot.names.json"));
  EXPECT_EQ(names["schema"], "vantorel.names/1");
  EXPECT_EQ(names["renamed"], Json(renamed));

  // Orientation off: nothing asked, the frame kept and said so.
  Recorder off;
  PipelineOptions options;
  options.orient_up = false;
  convert(input, out, options, off.stages());
  EXPECT_EQ(std::count(off.calls.begin(), off.calls.end(), "orient"), 0);
  ASSERT_TRUE(off.finish_record.orientation);
  EXPECT_EQ((*off.finish_record.orientation)["summary"],
            "kept the input frame (orientation off); moved by (-1.000, -2.000, -3.000) m to stand on z = 0, "
            "centred over the origin");
  EXPECT_FALSE(off.declared_up);  // an STL declares no axis, and it was not asked

  // Orientation off, the frame kept, but the tree still hung from the base:
  // the evidence reaches the record and nothing turns.
  Recorder rehung;
  // The table is a local copy with one more stage filled in. The options still have orientation
  // switched off, so this run shows that hanging the tree from the base does not depend on it.
  Stages rehanging = rehung.stages();
  rehanging.hang_from_base = [&](Parts& parts, Joints& joints, const OrientInput&) {
    rehung.calls.push_back("hang");
    // At this point the joints form a tree: three parts and two joints. The loop joint is kept
    // apart and must not be counted here.
    EXPECT_EQ(joints.size(), parts.size() - 1);
    return std::string("the tree now hangs from 'p2'");
  };
  convert(input, out, options, rehanging);
  EXPECT_EQ(std::count(rehung.calls.begin(), rehung.calls.end(), "orient"), 0);
  EXPECT_EQ(std::count(rehung.calls.begin(), rehung.calls.end(), "hang"), 1);
  ASSERT_TRUE(rehung.finish_record.orientation);
  EXPECT_EQ((*rehung.finish_record.orientation)["evidence"], "the tree now hangs from 'p2'");
  EXPECT_EQ((*rehung.finish_record.orientation)["summary"],
            "kept the input frame (orientation off; the tree now hangs from 'p2'); moved by (-1.000, -2.000, -3.000) "
            "m to stand on z = 0, centred over the origin");
  // No turn took place, so the value is exactly zero and needs no tolerance.
  EXPECT_EQ((*rehung.finish_record.orientation)["turn_deg"], 0.0);
}

// Each row changes the options, runs a fresh Recorder and compares the full list of calls, so a
// stage that runs when switched off, or is left out, shows up at once. The rows write to one
// output folder on purpose, for the count of log lines at the end.
TEST_F(ConvertTest, SwitchesAndNamesSteerTheRun) {
  struct Case {
    const char* label;
    std::string input_name;
    std::function<void(PipelineOptions&)> set;
    std::vector<std::string> calls;
    std::string robot;
    std::optional<bool> visual_simplify;
    // The robot's own words the density catalogue reads names without.
    std::optional<parts::OwnWords> own_words;
  };
  const std::vector<Case> cases = {
      {"step input is neither normalised nor simplified", "model.STEP", [](PipelineOptions&) {},
       {"load(segment)", "density", "scene model.original.glb", "joints", "orient", "ground", "finish", "log model",
        "review model sim", "corpus"},
       "model", false, parts::OwnWords{"model"}},
      {"everything optional off", "arm.stl",
       [](PipelineOptions& o) {
         // Turning a switch off removes its entry from the calls. What remains is the part that
         // cannot be switched off here: loading, joints and the finish.
         o.normalize = o.auto_material_density = o.write_original = o.orient_up = o.ground = false;
         o.log_dataset = o.collect_uploads = o.write_review = false;
         // An explicit false must survive. Left unset, a mesh input such as this STL would get
         // true, as the next row shows.
         o.visual_simplify = false;
       },
       {"load(segment)", "joints", "finish"}, "arm", false, std::nullopt},
      {"empty robot name and record id fall back", "6dof.stl",
       [](PipelineOptions& o) {
         // An empty string counts as not given. The name then comes from the file, and as 6dof
         // starts with a digit it becomes robot_6dof; the record id follows the robot name.
         o.robot_name = "";
         o.record_id = "";
       },
       {"load(segment)", "normalize", "density", "scene robot_6dof.original.glb", "joints", "orient", "ground",
        "finish", "log robot_6dof", "review robot_6dof sim", "corpus"},
       "robot_6dof", true, parts::OwnWords{"6dof"}},
      {"a given name is made safe; record id kept", "arm.stl",
       [](PipelineOptions& o) {
         // Each of the six characters of ../../ and the space turn into an underscore, so the name
         // cannot lead out of the output folder. The own words come from both the file name and
         // the given name: arm, evil, bot.
         o.robot_name = "../../evil bot";
         // The record id goes to the log and the review as given and does not alter the robot
         // name.
         o.record_id = "job-7";
       },
       {"load(segment)", "normalize", "density", "scene ______evil_bot.original.glb", "joints", "orient", "ground",
        "finish", "log job-7", "review job-7 sim", "corpus"},
       "______evil_bot", true, parts::OwnWords{"arm", "evil", "bot"}},
  };
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder rec;
    PipelineOptions options;
    c.set(options);
    const fs::path in = tmp.write(c.input_name, "x");
    const auto result = convert(in, out, options, rec.stages());
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_EQ(result.robot_name, c.robot);
    EXPECT_EQ(rec.finish_options.visual_simplify, c.visual_simplify);
    // Compares optionals, so the row with densities switched off passes only if the stage was
    // never called.
    EXPECT_EQ(rec.density_words, c.own_words);
    // Every report of the run states the gate the review would: the
    // calibration is read wherever it is asked for, review or not.
    EXPECT_EQ(rec.prior_read, options.calibrate_confidence);
    // Three of the four rows leave logging on, so the shared file should end with three lines.
    // Fewer would mean that a run replaced the file instead of adding to it.
    logged += options.log_dataset ? 1 : 0;
  }
  // Every run into the same directory appended its own log line.
  std::ifstream log(out / "dataset" / "conversions.jsonl");
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, logged);
}

// The saved scene must be usable as an input in its own right, with the same parts in the same
// order.
TEST(DefaultStages, InputSceneLoadsBackAsTheSameParts) {
  TempDir tmp;
  Parts parts = box_parts(3);
  // A name with a space shows that the writer and the loader leave names alone; cleaning them is a
  // matter for later stages.
  parts[1].mesh.name = "upper arm";
  const fs::path scene = tmp.path() / "nested" / "arm.original.glb";
  // The folder nested does not exist yet, so the writer has to create it.
  default_stages().write_parts_as_scene(parts, scene);
  // Splitting is on, yet three parts must come back as three: each box is one body and gives
  // nothing to split. Both lists are null, which the default loader has to accept.
  const Parts back = default_stages().load_assembly(scene, true, nullptr, nullptr);
  ASSERT_EQ(back.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(back[i].mesh.name, parts[i].mesh.name);
    EXPECT_EQ(back[i].mesh.num_triangles(), parts[i].mesh.num_triangles());
    // The lowest corner is enough to show that a box kept its place, since the boxes differ by
    // their position along X.
    EXPECT_TRUE(back[i].mesh.vertices.colwise().minCoeff().isApprox(parts[i].mesh.vertices.colwise().minCoeff()));
  }
}

TEST_F(ConvertTest, AnEmptyOutputDirectoryIsTheWorkingDirectory) {
  const fs::path here = tmp.path() / "here";
  fs::create_directories(here);
  // Changes the working directory so that the relative outputs land in the temporary folder. The
  // object is local and is destroyed before the fixture's folder, so the process has left it by
  // the time it is removed.
  test_support::ScopedCwd cwd(here);
  const auto result = convert(input, "", {}, recorder.stages());
  // The path has no leading folder, not even a dot, which a caller may print or join as it stands.
  EXPECT_EQ(result.urdf_path, fs::path("Arm_Mk_2.urdf"));
  EXPECT_TRUE(fs::exists(here / "Arm_Mk_2.review.json"));
  EXPECT_TRUE(fs::exists(here / "dataset" / "conversions.jsonl"));
}

// The round trip's report names the files it read where the user finds
// them, not in the staging folder they were checked in (gone once the run
// ends); a text that names no staged file stays as it is.
TEST_F(ConvertTest, TheRoundTripNamesTheFilesWhereTheyLand) {
  Stages stages = recorder.stages();
  const auto finish = stages.finalize;
  stages.finalize = [finish](const std::string& name, Parts& parts, Joints& joints, const fs::path& out_dir,
                             const PipelineOptions& options, const Joints& loops,
                             const std::vector<models::PortFrame>& ports, const InputRecord& record) {
    ConversionResult r = finish(name, parts, joints, out_dir, options, loops, ports, record);
    const std::string mjcf = (out_dir / (name + ".mjcf.xml")).string();
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is moved to its final place.
    std::ofstream(mjcf) << "<mujoco/>";
    r.mjcf_path = mjcf;
    // Paths sit at different depths here: in an object, in an array, and in an array inside an
    // object. The last one, under drive, is a bare file name that lies in no staging folder.
    r.roundtrip = Json{{"ok", true},
                       {"reference", {{"format", "urdf"}, {"path", r.urdf_path.string()}, {"message", "parsed"}}},
                       {"others", Json::array({{{"format", "mjcf"}, {"path", mjcf}}})},
                       {"motion", {{"checks", Json::array({{{"format", "mjcf"}, {"path", mjcf}}})}}},
                       {"drive", {{"path", name + ".urdf"}}}};
    return r;
  };
  const ConversionResult result = convert(input, out, {}, stages);
  ASSERT_TRUE(result.roundtrip.has_value());
  const Json& roundtrip = *result.roundtrip;
  const fs::path urdf = out / "Arm_Mk_2.urdf";
  const fs::path mjcf = out / "Arm_Mk_2.mjcf.xml";
  EXPECT_EQ(roundtrip["reference"]["path"], urdf.string());
  EXPECT_EQ(roundtrip["others"][0]["path"], mjcf.string());
  EXPECT_EQ(roundtrip["motion"]["checks"][0]["path"], mjcf.string());
  // Proves that the rewritten path leads to a real file after the move, not just that the text
  // looks right.
  EXPECT_TRUE(fs::is_regular_file(roundtrip["others"][0]["path"].get<std::string>()));
  EXPECT_EQ(roundtrip["reference"]["message"], "parsed");
  // A bare name is no path into the staging folder, so it comes through unchanged even though a
  // file of that name was staged.
  EXPECT_EQ(roundtrip["drive"]["path"], "Arm_Mk_2.urdf");
  EXPECT_EQ(result.mjcf_path, mjcf);
}

TEST(DefaultStages, JointStageHandsBackTheJointsItDropped) {
  // Two touching parts loaded under one name: inference joins the name to
  // itself, and the tree drops that joint.
  Parts parts;
  // Unit boxes centred at 0 and 1 share the face at x = 0.5, which gives the inference a contact
  // to make a joint from.
  for (const double x : {0.0, 1.0}) {
    const auto box = test_support::box_mesh(Vec3::Ones(), Vec3(x, 0, 0));
    AssemblyPart part;
    part.mesh.name = "arm";
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    parts.push_back(part);
  }
  PipelineOptions options;
  // Switched off so that the warning can be checked against the name the parts were loaded under.
  options.summarize_names = false;
  JointStageOutputs outputs;
  // The test writes no arm.stl; the stage gets its geometry from the parts passed in.
  const auto [links, joints] = default_stages().prepare_parts_and_joints("arm.stl", parts, options, outputs);
  EXPECT_TRUE(joints.empty());
  EXPECT_EQ(outputs.warnings, std::vector<std::string>{"joint arm -> arm dropped: it joins a part to itself"});
}

TEST_F(ConvertTest, DroppedJointsFollowTheLoopWarning) {
  Stages stages = recorder.stages();
  const auto joint_stage = stages.prepare_parts_and_joints;
  stages.prepare_parts_and_joints = [&](const fs::path& p, Parts parts, const PipelineOptions& o,
                                        JointStageOutputs& outputs) {
    // Added before the recorder's stage adds its loop, yet the result has it after the loop
    // warning, so the order comes from convert() and not from the order of reporting. The level in
    // brackets is put in front there too.
    outputs.warnings.push_back("joint a -> x dropped: no part is named 'x'");
    return joint_stage(p, std::move(parts), o, outputs);
  };
  const auto result = convert(input, out, {}, stages);
  // The finish's line, the loop, the dropped joint and the masses.
  ASSERT_EQ(result.validation_warnings.size(), 4u);
  EXPECT_TRUE(result.validation_warnings[1].starts_with("[WARNING] closed-loop mechanism"));
  EXPECT_EQ(result.validation_warnings[2], "[WARNING] joint a -> x dropped: no part is named 'x'");
}

TEST_F(ConvertTest, LoopJointsStayPutWhenOrientationAndGroundingAreOff) {
  PipelineOptions options;
  options.orient_up = false;
  options.ground = false;
  const auto result = convert(input, out, options, recorder.stages());
  ASSERT_EQ(result.loop_joints.size(), 1u);
  // Exact comparison is right here: with neither a turn nor a shift there is no arithmetic that
  // could disturb the numbers.
  EXPECT_EQ(result.loop_joints[0].origin_xyz, Vec3(0.0, 1.0, 0.0));
  EXPECT_EQ(result.loop_joints[0].axis, Vec3::UnitY());
}

// Each row throws from the loading stage and checks the code and the wording that reach the
// caller. The wording has to separate a file that could not be parsed from a reader that was
// stopped, could not start, or ran out of memory, since in those cases another try may work with
// the same file.
TEST_F(ConvertTest, LoaderFailuresBecomeTheErrorFamily) {
  struct Case {
    std::function<void()> raise;
    std::string code;
    // Compared as the beginning of the message. The text of a filesystem_error depends on the
    // standard library, so that row gives only the part before it.
    std::string message;
  };
  // Ends the messages that lay the failure on the file. The text after it, for memory, says the
  // opposite, so a row with the wrong ending fails.
  const std::string tail = "). The file may be corrupt, non-manifold, or an unsupported variant.";
  const std::string oom = "; the file is not known to be at fault: free memory or raise the memory limit, and try again.";
  const std::vector<Case> cases = {
      {[] { throw ingest::IngestError("no geometry"); }, "ingest_failed", "Could not read 'arm.stl': no geometry"},
      {[] { throw mesh::MeshError("bad header"); }, "ingest_failed",
       "Failed to parse 'arm.stl' (MeshError: bad header" + tail},
      {[] { throw std::invalid_argument("index 9"); }, "ingest_failed",
       "Failed to parse 'arm.stl' (ValueError: index 9" + tail},
      {[] { throw std::out_of_range("face 3"); }, "ingest_failed", "Failed to parse 'arm.stl' (IndexError: face 3" + tail},
      {[] { throw std::filesystem::filesystem_error("read", std::make_error_code(std::errc::io_error)); },
       "ingest_failed", "Failed to parse 'arm.stl' (OSError: "},
      // An open that was refused is named as Python names it.
      {[] { throw mesh::MeshOpenError("arm.stl", std::make_error_code(std::errc::permission_denied)); },
       "ingest_failed", "Failed to parse 'arm.stl' (PermissionError: cannot read mesh file 'arm.stl': Permission denied" + tail},
      {[] { throw mesh::MeshOpenError("arm.stl", std::make_error_code(std::errc::no_such_file_or_directory)); },
       "ingest_failed",
       "Failed to parse 'arm.stl' (FileNotFoundError: cannot read mesh file 'arm.stl': No such file or directory" + tail},
      // A reader stopped from outside while it read does not blame the file.
      {[] {
         // The inner throw is needed because throw_with_nested stores the exception being handled
         // at that moment. The outer MeshError alone looks like a parse error; only the nested
         // ReaderStopped shows that the reader was stopped from outside.
         try {
           throw mesh::ReaderStopped("was killed: signal 9");
         } catch (const mesh::ReaderWorkerFailure& failure) {
           std::throw_with_nested(mesh::MeshError("cannot read mesh file 'arm.stl' (the reader worker " +
                                                  std::string(failure.what()) + ")"));
         }
       },
       "ingest_failed",
       "Reading 'arm.stl' was stopped: cannot read mesh file 'arm.stl' (the reader worker was killed: signal 9); the file "
       "is not known to be at fault: try again."},
      // Nor does a reader worker that a wrapper ran as no child of this
      // process, which read nothing.
      {[] {
         try {
           throw mesh::ReaderNotCallersChild("ended at start-up: it was not started as this process's own child");
         } catch (const mesh::ReaderWorkerFailure& failure) {
           std::throw_with_nested(mesh::MeshError("cannot read mesh file 'arm.stl' (the reader worker " +
                                                  std::string(failure.what()) + ")"));
         }
       },
       "ingest_failed",
       "Could not start the reader for 'arm.stl': cannot read mesh file 'arm.stl' (the reader worker ended at start-up: "
       "it was not started as this process's own child); the file is not known to be at fault: start the reader "
       "worker itself, or through a wrapper that replaces itself with it (exec)."},
      // Memory that ran out, here or in the reader worker behind the
      // loader's error, does not blame the file.
      {[] { throw std::bad_alloc(); }, "ingest_failed", "Ran out of memory reading 'arm.stl': std::bad_alloc" + oom},
      {[] {
         // The memory failure is one level down here, under a MeshError.
         try {
           throw mesh::ReaderOutOfMemory("exceeded the memory limit of 292 MiB");
         } catch (const mesh::ReaderWorkerFailure& failure) {
           std::throw_with_nested(mesh::MeshError("cannot read mesh file 'arm.stl' (the reader worker " +
                                                  std::string(failure.what()) + ")"));
         }
       },
       "ingest_failed",
       "Ran out of memory reading 'arm.stl': cannot read mesh file 'arm.stl' (the reader worker exceeded the memory limit of "
       "292 MiB)" + oom},
      {[] {
         // The same failure two levels down: worker failure, then runtime_error, then IngestError.
         // Looking at the first nested exception alone would find the runtime_error and miss the
         // memory failure.
         try {
           try {
             throw mesh::ReaderOutOfMemory("exceeded the memory limit of 292 MiB");
           } catch (const mesh::ReaderWorkerFailure& failure) {
             std::throw_with_nested(std::runtime_error("OCCT failed to read 'arm.stl' (the reader worker " +
                                                       std::string(failure.what()) + ")"));
           }
         } catch (const std::exception& e) {
           std::throw_with_nested(ingest::IngestError(e.what()));
         }
       },
       "ingest_failed",
       "Ran out of memory reading 'arm.stl': OCCT failed to read 'arm.stl' (the reader worker exceeded the memory limit of 292 "
       "MiB)" + oom},
      // A worker that crashed is still the file's doing, as far as anyone knows.
      {[] {
         try {
           // The plain base class, without the more precise types used above, so the message falls
           // back to blaming the parse and takes its name from the outer MeshError.
           throw mesh::ReaderWorkerFailure("crashed: signal 11");
         } catch (const mesh::ReaderWorkerFailure& failure) {
           std::throw_with_nested(mesh::MeshError("the reader worker " + std::string(failure.what())));
         }
       },
       "ingest_failed", "Failed to parse 'arm.stl' (MeshError: the reader worker crashed: signal 11" + tail},
      {[] { throw std::runtime_error("boom"); }, "ingest_failed", "Failed to parse 'arm.stl' (RuntimeError: boom" + tail},
      {[] { throw errors::UnsupportedInputError("as is"); }, "unsupported_input", "as is"},
  };
  const fs::path arm = tmp.write("arm.stl", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Stages stages = recorder.stages();
    stages.load_assembly = [&](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) -> Parts {
      c.raise();
      // Satisfies the return type; each row's function throws before this is reached.
      return {};
    };
    try {
      convert(arm, out, {}, stages);
      // ADD_FAILURE notes the failure and lets the remaining rows run, where FAIL would end the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const errors::VantorelError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_TRUE(e.message().starts_with(c.message)) << e.message();
      // An error that already belongs to the family passes through with its own code and text. It
      // is not wrapped, so no cause is looked for.
      if (c.code == "ingest_failed") {
        // The loader's error is kept as the cause.
        const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
        // Has to come first: the next line would follow a null pointer if the error carried no
        // cause.
        ASSERT_NE(nested, nullptr);
        EXPECT_ANY_THROW(nested->rethrow_nested());
      }
    }
  }

  // A non-standard exception (an interruption) is not wrapped.
  Stages stages = recorder.stages();
  // An int is not derived from std::exception, so a handler for standard exceptions lets it pass,
  // and the caller must see the same type.
  stages.load_assembly = [](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) -> Parts { throw 42; };
  EXPECT_THROW(convert(arm, out, {}, stages), int);
}

TEST_F(ConvertTest, EmptyLoadIsRefusedByFileName) {
  // The loader returns normally with an empty list, so the refusal must come from a check after
  // loading and not from a loader error.
  recorder.part_count = 0;
  const fs::path empty = tmp.write("empty.stl", "x");
  try {
    convert(empty, out, {}, recorder.stages());
    FAIL() << "no error";
  } catch (const errors::EmptyInputError& e) {
    EXPECT_EQ(e.message(), "'empty.stl' yielded no usable parts.");
  }
}

TEST_F(ConvertTest, QuietStepsSwallowTheirFailures) {
  Stages stages = recorder.stages();
  // A scene that cannot be written costs the user that one file; the conversion goes on.
  stages.write_parts_as_scene = [](const Parts&, const fs::path&) { throw std::runtime_error("no writer"); };
  // An empty slot is accepted for the upload record, unlike the stages in the test of missing ones
  // further down.
  stages.record_upload = nullptr;  // not in this build
  stages.write_diff_drive_config = [](const fs::path&, const std::string&, const std::vector<DrivePair>&)
      -> fs::path { throw std::runtime_error("disk full"); };
  const auto joint_stage = stages.prepare_parts_and_joints;
  stages.prepare_parts_and_joints = [&](const fs::path& p, Parts parts, const PipelineOptions& o,
                                        JointStageOutputs& outputs) {
    outputs.drive_pairs.push_back({"left_wheel", "right_wheel", 0.4, 0.1});
    // Two entries go in, and the result is expected to hold just the one with the archetype.
    outputs.schema_report = {Json{{"archetype", "rover"}}, Json{{"topology_repair", {}}}};
    return joint_stage(p, std::move(parts), o, outputs);
  };
  const auto result = convert(input, out, {}, stages);
  // The pair was found, but its configuration could not be written, so the result must not list a
  // drive that has no file.
  EXPECT_TRUE(result.drive_pairs.empty());
  EXPECT_EQ(result.schema_report, (Json{{"archetype", "rover"}}));
  // None of the three failures adds a line; that is what makes these steps quiet.
  EXPECT_EQ(result.validation_warnings.size(), 3u);  // the finish's, the loop warning, the masses

  // A working writer puts the pairs on the result.
  stages.write_diff_drive_config = recorder.stages().write_diff_drive_config;
  const auto with_pairs = convert(input, out, {}, stages);
  EXPECT_EQ(with_pairs.drive_pairs,
            (std::vector<Json>{
                {{"left", "left_wheel"}, {"right", "right_wheel"}, {"separation", 0.4}, {"radius", 0.1}}}));
}

// A slot that is null for a stage that the options call for must give a named error in place of
// the bad_function_call an empty std::function throws.
TEST_F(ConvertTest, MissingStagesNameThemselves) {
  const std::pair<std::string, std::function<void(Stages&)>> cases[] = {
      {"joint derivation is not available in this build", [](Stages& s) { s.prepare_parts_and_joints = nullptr; }},
      {"orientation is not available in this build", [](Stages& s) { s.orient_assembly = nullptr; }},
      {"the finish is not available in this build", [](Stages& s) { s.finalize = nullptr; }},
      {"the dataset log is not available in this build", [](Stages& s) { s.log_conversion = nullptr; }},
      {"the review document is not available in this build", [](Stages& s) { s.write_review = nullptr; }},
  };
  for (const auto& [message, remove] : cases) {
    SCOPED_TRACE(message);
    Stages stages = recorder.stages();
    remove(stages);
    try {
      convert(input, out, {}, stages);
      ADD_FAILURE() << "no error";
    } catch (const errors::NotAvailableError& e) {
      // The whole text is compared, so an error that names another stage does not pass.
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// The counterpart of the test above: the same two empty slots do no harm once the options switch
// their records off, so a slot must be looked at only when it is needed.
TEST_F(ConvertTest, SwitchedOffRecordsNeedNoStage) {
  Stages stages = recorder.stages();
  stages.log_conversion = nullptr;
  stages.write_review = nullptr;
  PipelineOptions quiet;
  quiet.log_dataset = false;
  quiet.write_review = false;
  const auto off = convert(input, out, quiet, stages);
  for (const auto& w : off.validation_warnings) EXPECT_EQ(w.find("not available"), std::string::npos) << w;
  // The paths come from the pipeline's own helper and constant, so the check follows if the names
  // of the files change.
  EXPECT_FALSE(fs::exists(review_path_for(out, off.robot_name)));
  EXPECT_FALSE(fs::exists(out / CONVERSIONS_LOG));
}

TEST(ConvertBadInput, RefusedInputsWriteNothingAndKeepEarlierOutputs) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out / "dataset");
  // Outputs of an earlier run under the name arm, the same that arm.stl would use, so a run that
  // cleared or opened its targets too early would show.
  std::ofstream(out / "arm.urdf") << "<robot name=\"arm\"/>";
  std::ofstream(out / "dataset" / "conversions.jsonl") << "{\"record_id\": \"arm\"}\n";

  // A binary STL whose header promises 1000 triangles and delivers none.
  std::string truncated(80, ' ');
  // The length must be given, as the bytes include zeros and a plain literal would end at the
  // first one. Read with the low byte first, e8 03 is 0x3e8, or 1000.
  truncated += std::string("\xe8\x03\x00\x00", 4);
  const fs::path big = tmp.path() / "big.stl";
  { std::ofstream touch(big); }
  // 200 * 1024 * 1024 is 209715200, so the file is one byte over 200 MiB. Resizing gives it that
  // length without writing any contents, and the block above has closed the stream before that.
  fs::resize_file(big, 209715201);
  // A directory with an accepted suffix, to show that the suffix alone does not make an input.
  fs::create_directory(tmp.path() / "folder.stl");

  struct Case {
    fs::path input;
    std::string code;
  };
  const Case cases[] = {
      {tmp.write("arm.stl", "solid arm\nfacet normal oops\n"), "ingest_failed"},
      {tmp.write("trunc.stl", truncated), "ingest_failed"},
      {tmp.write("arm.txt", "solid arm\n"), "unsupported_input"},
      {tmp.path() / "folder.stl", "unsupported_input"},
      {tmp.path() / "missing.stl", "input_not_found"},
      {tmp.write("zero.obj", ""), "empty_input"},
      {big, "input_too_large"},
  };
  // Taken once, before the first case, so a change made by one refused input cannot become the
  // accepted state for the next.
  const auto out_before = snapshot(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.string());
    // Covers the folder around the output too, where a staging folder or a changed input would
    // show. It is taken after the table has written its input files.
    const auto around_before = snapshot(tmp.path());
    try {
      convert(c.input, out);
      ADD_FAILURE() << "converted";
    } catch (const errors::VantorelError& e) {
      EXPECT_EQ(e.code(), c.code) << e.message();
    }
    EXPECT_EQ(snapshot(out), out_before);
    EXPECT_EQ(snapshot(tmp.path()), around_before);
  }
  // A refused input creates no folder, however deep the output lies.
  EXPECT_THROW(convert(tmp.path() / "missing.stl", tmp.path() / "fresh" / "dir"), errors::InputNotFoundError);
  EXPECT_FALSE(fs::exists(tmp.path() / "fresh"));
}

// The real loader, orientation and grounding on an arm authored Y-up with its
// base off the origin; only the joint stage and the finish are stand-ins.
TEST(ConvertDefaultStages, YUpArmComesOutZUpAndOnTheGround) {
  TempDir tmp;
  // Each box is built where the arm stands and then moved by (2, -0.4, 1), a shift that grounding
  // has to undo. Places in the table below are therefore given relative to the arm's foot.
  const auto box = [](const std::string& name, const Vec3& extents, const Vec3& at) {
    return test_support::make_part(name, test_support::box_mesh(extents, at + Vec3(2.0, -0.4, 1.0)));
  };
  // Base plate in XZ, links rising along +Y.
  const Parts authored = {box("base", Vec3(0.3, 0.05, 0.3), Vec3(0, 0.025, 0)),
                          box("turret", Vec3(0.1, 0.1, 0.1), Vec3(0, 0.1, 0)),
                          box("upper", Vec3(0.06, 0.4, 0.06), Vec3(0, 0.35, 0)),
                          box("fore", Vec3(0.05, 0.3, 0.05), Vec3(0, 0.7, 0))};
  const fs::path input = tmp.path() / "arm.glb";
  default_stages().write_parts_as_scene(authored, input);

  Stages stages = default_stages();
  stages.prepare_parts_and_joints = [](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
    // The same shift as for the boxes. The joints are given in the authored frame, before any
    // turn, as a joint stage would hand them over.
    const Vec3 at(2.0, -0.4, 1.0);
    // The waist axis comes with the sign a cylinder fit happened to give.
    Joints joints = {test_support::joint_between("base", "turret", JointKind::REVOLUTE, Vec3(0, -1, 0),
                                                 at + Vec3(0, 0.05, 0)),
                     test_support::joint_between("turret", "upper", JointKind::REVOLUTE, Vec3::UnitX(),
                                                 at + Vec3(0, 0.15, 0)),
                     test_support::joint_between("upper", "fore", JointKind::REVOLUTE, Vec3::UnitX(),
                                                 at + Vec3(0, 0.55, 0))};
    // Placed at the tip: the fore link is centred at 0.7 and is 0.3 long, so it ends at 0.85.
    JointPrediction loop = test_support::joint_between("fore", "base", JointKind::REVOLUTE, Vec3::UnitX(),
                                                       at + Vec3(0, 0.85, 0));
    loop.is_loop = true;
    out.loops.push_back(loop);
    return std::make_pair(std::move(parts), std::move(joints));
  };
  Parts finished_parts;
  Joints finished_joints;
  stages.finalize = [&](const std::string& name, Parts& parts, Joints& joints, const fs::path& out_dir,
                        const PipelineOptions&, const Joints&, const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
    // Copied out because the references belong to the running conversion; the checks come after it
    // has returned.
    finished_parts = parts;
    finished_joints = joints;
    return ConversionResult{name, out_dir / (name + ".urdf"), out_dir / "meshes", 4, 3};
  };
  PipelineOptions options;
  options.log_dataset = false;
  options.write_review = false;

  const ConversionResult result = convert(input, tmp.path() / "out", options, stages);

  ASSERT_EQ(finished_parts.size(), 4u);
  std::map<std::string, const AssemblyPart*> by_name;
  // Points into finished_parts, which must not change size from here on. The size check that
  // follows would catch two parts of one name.
  for (const auto& p : finished_parts) by_name[p.mesh.name] = &p;
  ASSERT_EQ(by_name.size(), 4u);
  // Starts with the low corner far above and the high corner far below the arm, so the first part
  // replaces both.
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(1e9), hi = -lo;
  for (const auto& p : finished_parts) {
    lo = lo.cwiseMin(p.mesh.vertices.colwise().minCoeff());
    hi = hi.cwiseMax(p.mesh.vertices.colwise().maxCoeff());
  }
  // Standing on the floor, centred on X and Y, as tall as the arm is long.
  EXPECT_NEAR(lo.z(), 0.0, 1e-9);
  // The lowest and highest X add up to zero exactly when the arm's extent is centred on the
  // origin; the same goes for Y.
  EXPECT_NEAR(lo.x() + hi.x(), 0.0, 1e-9);
  EXPECT_NEAR(lo.y() + hi.y(), 0.0, 1e-9);
  // The base starts at 0 and the fore link ends at 0.7 + 0.15 = 0.85. The tolerance is wider than
  // for the floor because the lengths went through the floats of a GLB, while the floor is made
  // zero after loading.
  EXPECT_NEAR(hi.z(), 0.85, 1e-6);
  EXPECT_NEAR(by_name["base"]->mesh.vertices.col(2).maxCoeff(), 0.05, 1e-6);
  // The fore link starts at 0.55 and the upper one at 0.15, so an arm turned upside down fails
  // here even though its height would be right.
  EXPECT_GT(by_name["fore"]->mesh.vertices.col(2).minCoeff(), by_name["upper"]->mesh.vertices.col(2).minCoeff());

  // +Y turned onto +Z: the joints follow, keeping their own axis signs, and
  // are shifted with the parts; the loop joint goes the same way.
  ASSERT_EQ(finished_joints.size(), 3u);
  // The waist axis was authored as -Y and becomes -Z. Flipping it to +Z would reverse the joint's
  // positive direction.
  EXPECT_LT((*finished_joints[0].axis - Vec3(0, 0, -1)).norm(), 1e-12);
  EXPECT_LT((*finished_joints[1].axis - Vec3::UnitX()).norm(), 1e-12);
  // The authored height of 0.05 along Y is now along Z, and the shift of (2, -0.4, 1) is gone.
  EXPECT_LT((finished_joints[0].origin_xyz - Vec3(0, 0, 0.05)).norm(), 1e-6);
  EXPECT_LT((finished_joints[2].origin_xyz - Vec3(0, 0, 0.55)).norm(), 1e-6);
  ASSERT_EQ(result.loop_joints.size(), 1u);
  // The loop joint travels apart from the tree, so it has its own check that it was turned and
  // moved with the rest.
  EXPECT_LT((result.loop_joints[0].origin_xyz - Vec3(0, 0, 0.85)).norm(), 1e-6);
  EXPECT_LT((*result.loop_joints[0].axis - Vec3::UnitX()).norm(), 1e-12);
}

// The order of the type tests matters: length_error is itself a logic_error, yet it must give
// ValueError where a plain logic_error gives RuntimeError. The derived types therefore have to be
// tried before their bases.
TEST(LoaderErrorTypeName, NamesTheStandardErrorsAsPythonDoes) {
  EXPECT_EQ(loader_error_type_name(std::length_error("x")), "ValueError");
  EXPECT_EQ(loader_error_type_name(std::overflow_error("x")), "OverflowError");
  EXPECT_EQ(loader_error_type_name(std::logic_error("x")), "RuntimeError");
  EXPECT_EQ(loader_error_type_name(std::bad_cast()), "TypeError");
  EXPECT_EQ(loader_error_type_name(std::exception()), "Exception");
  const auto refused = [](std::errc code) { return mesh::MeshOpenError("x.stl", std::make_error_code(code)); };
  EXPECT_EQ(loader_error_type_name(refused(std::errc::operation_not_permitted)), "PermissionError");
  EXPECT_EQ(loader_error_type_name(refused(std::errc::no_such_file_or_directory)), "FileNotFoundError");
  // An open that failed for a reason without a name of its own falls back to the general OSError.
  EXPECT_EQ(loader_error_type_name(refused(std::errc::is_a_directory)), "OSError");
  // The same permission code as a refused open, but in a filesystem_error: the finer names go with
  // MeshOpenError, and this type stays OSError whatever code it carries here.
  EXPECT_EQ(loader_error_type_name(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
            "OSError");
}

}  // namespace
}  // namespace vantorel::pipeline
