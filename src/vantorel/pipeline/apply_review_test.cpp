#include "vantorel/pipeline/apply_review.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/dataset/logger.h"
#include "vantorel/errors.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/review/generate.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/util/jsonl.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::ConversionResult;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::TempDir;

Parts three_links() {
  Parts parts;
  for (const char* name : {"base", "arm", "tool"}) {
    models::AssemblyPart part;
    const auto box = test_support::box_mesh();
    part.mesh.name = name;
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    parts.push_back(part);
  }
  return parts;
}

// The conversion's final joints, as a review document holds them.
Joints final_joints() {
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = Vec3(0.0, 0.0, 1.0);
  hinge.origin_xyz = Vec3(0.0, 0.0, 0.5);
  hinge.limits = std::pair{-1.0, 1.0};
  hinge.confidence = 0.9;
  hinge.source = "brep:coaxial-pair";
  JointPrediction weld{"arm", "tool", JointKind::FIXED};
  weld.origin_xyz = Vec3(0.0, 0.0, 1.0);
  weld.source = "brep:rigid-contact";
  return {hinge, weld};
}

// Stages that record their calls; orientation turns and grounding shifts
// whatever they are given.
struct Recorder {
  std::vector<std::string> calls;
  std::string finish_name;
  Joints finish_joints;
  PipelineOptions finish_options;
  InputRecord finish_record;
  std::vector<models::PortFrame> finish_ports;
  Joints loops_cut;     // what the joint stage cuts from its tree
  std::vector<std::pair<std::string, std::string>> touching;  // what it finds touching at rest without a joint
  Joints finish_loops;  // what the finish was handed of them
  std::vector<std::string> logged;
  std::vector<std::string> logged_rows;  // "parent -> child" of every correction logged
  bool finish_fails = false;

  // What a declared input's loader reads: the parts, the one joint its
  // author declared, a port and a line for what it left out.
  DeclaredAssembly declared(const std::string& loader, const fs::path& path) {
    calls.push_back(loader + " " + path.filename().string());
    JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
    hinge.axis = Vec3::UnitX();
    return DeclaredAssembly{.parts = three_links(),
                            .joints = {hinge},
                            .ports = {{"tcp", "tool", Vec3(0.0, 0.0, 5.0)}},
                            .warnings = {"[WARNING] left out mesh-less link 'cable'"}};
  }

  Stages stages() {
    Stages s;
    s.load_assembly = [this](const fs::path& p, bool, std::vector<Json>*, std::vector<std::string>*) {
      calls.push_back("load " + p.filename().string());
      return three_links();
    };
    s.normalize_assembly = [this](Parts&) { calls.push_back("normalize"); };
    s.repair_assembly = [this](Parts&) { calls.push_back("repair"); };
    s.load_onshape_assembly = [this](const OnshapeSelection& selection) {
      calls.push_back("onshape " + selection.url.value_or(""));
      return DeclaredAssembly{.parts = three_links(), .joints = {}};
    };
    s.load_contract = [this](const fs::path& p, const ingest::DeclaredReadOptions&) {
      return declared("contract", p);
    };
    s.load_sw_package = [this](const fs::path& p, const ingest::DeclaredReadOptions&) {
      return declared("package", p);
    };
    s.apply_material_density = [this](Parts&, const parts::OwnWords&) { calls.push_back("density"); return 0; };
    s.prepare_parts_and_joints = [this](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
      calls.push_back("joints");
      EXPECT_TRUE(out.output_dir.has_value());
      JointPrediction raw{"base", "arm", JointKind::REVOLUTE};
      raw.axis = Vec3::UnitY();
      out.loops = loops_cut;
      out.excluded_contacts = touching;
      return std::make_pair(std::move(parts), Joints{raw});
    };
    s.orient_assembly = [this](Parts& parts, Joints& joints, const OrientInput&) {
      calls.push_back("orient " + std::to_string(joints.size()));
      for (auto& p : parts) p.mesh.vertices.col(2).array() += 10.0;
      for (auto& j : joints) j.origin_xyz.z() += 10.0;
      return OrientDecision{Eigen::Matrix3d::Identity(), "test evidence", orient::Support::kBase};
    };
    s.apply_rotation = [this](Parts& parts, Joints& joints, const Eigen::Matrix3d& r) {
      calls.push_back("rotate " + std::to_string(joints.size()));
      for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * r.transpose()).eval();
      for (auto& j : joints) {
        j.origin_xyz = r * j.origin_xyz;
        if (j.axis) j.axis = r * *j.axis;
      }
    };
    s.ground_assembly = [this](Parts& parts, Joints& joints, std::vector<models::PortFrame>* ports) -> std::optional<Vec3> {
      calls.push_back("ground " + std::to_string(joints.size()));
      const Vec3 shift(0.0, 0.0, 3.0);
      for (auto& p : parts) p.mesh.vertices.rowwise() -= shift.transpose();
      for (auto& j : joints) j.origin_xyz -= shift;
      if (ports) {
        for (auto& port : *ports) port.xyz -= shift;
      }
      return shift;
    };
    s.finalize = [this](const std::string& name, Parts&, Joints& joints, const fs::path& out_dir,
                        const PipelineOptions& options, const Joints& loops, const std::vector<models::PortFrame>& ports,
                        const InputRecord& record) {
      calls.push_back("finish");
      finish_record = record;
      finish_ports = ports;
      finish_loops = loops;
      if (loops_cut.empty()) {
        EXPECT_TRUE(loops.empty());
      }
      if (finish_fails) throw std::runtime_error("writer crashed");
      finish_name = name;
      finish_joints = joints;
      finish_options = options;
      ConversionResult result{name, out_dir / (name + ".urdf"), out_dir / "meshes", 3, static_cast<int>(joints.size())};
      result.joints = joints;
      return result;
    };
    s.log_corrections = [this](const std::string& record_id, const std::string& robot, const std::string& source,
                               const std::vector<Json>& corrections, const fs::path& path) {
      calls.push_back("log");
      for (const Json& c : corrections) {
        logged_rows.push_back(c.at("parent").get<std::string>() + " -> " + c.at("child").get<std::string>());
      }
      const std::string line = record_id + " " + robot + " " + source + " " + std::to_string(corrections.size());
      logged.push_back(line);
      util::append_line(path, line);
    };
    return s;
  }
};

struct ApplyReviewTest : ::testing::Test {
  TempDir tmp;
  fs::path source = tmp.write("cad/arm.stl", "solid arm\nendsolid arm\n");
  fs::path out = tmp.path() / "out";
  Recorder recorder;

  review::ReviewDocument document(const std::string& src) {
    return review::build_review("arm", "rec-1", src, final_joints());
  }
  fs::path saved(const review::ReviewDocument& doc) { return review::save(doc, out / "arm.review.json"); }
};

// Each step is told as it begins, between the stages it runs, under the
// names a conversion gives them: a front end times an apply as it times a
// conversion.
TEST_F(ApplyReviewTest, EachStepIsToldAsItBegins) {
  const fs::path contract = tmp.write("cad/assembly.JSON", "{}");
  const struct {
    fs::path source;
    std::vector<std::string> calls;
  } cases[] = {
      {source,
       {"> loading", "load arm.stl", "> preparing parts", "normalize", "density", "> joint derivation", "joints",
        "> orientation", "orient 1", "> grounding", "ground 1", "> finish", "finish", "> correction log",
        "> run record", "> moving the output into place"}},
      {contract,
       {"> loading", "contract assembly.JSON", "repair", "> grounding", "ground 1", "> finish", "finish",
        "> correction log", "> run record", "> moving the output into place"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    recorder.calls.clear();
    Stages stages = recorder.stages();
    stages.on_step = [this](std::string_view step) { recorder.calls.push_back("> " + std::string(step)); };
    apply_review(saved(document(c.source.string())), {}, stages);
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST_F(ApplyReviewTest, BadDocumentsFailBeforeAnythingIsReadOrWritten) {
  struct Case {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"empty source", [](review::ReviewDocument& d) { d.source_input = ""; },
       "arm.review.json has no 'source_input'; cannot re-ingest the CAD. Re-run 'convert' to regenerate a complete "
       "review document."},
      {"moved source", [this](review::ReviewDocument& d) { d.source_input = (tmp.path() / "gone/arm.step").string(); },
       "source CAD file '" + (tmp.path() / "gone/arm.step").string() + "' (from review document) not found"},
      {"second row refused", [](review::ReviewDocument& d) { d.joints[1].kind = "hinge"; },
       "joint arm->tool: invalid kind 'hinge'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.calls.clear();
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    const fs::path path = saved(doc);
    try {
      apply_review(path, {}, recorder.stages());
      ADD_FAILURE() << "applied";
    } catch (const std::exception& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(util::tree_entries(out), std::vector<fs::path>{path});
  }
  std::ofstream(out / "arm.review.json") << "{\"robot_name\": ";
  EXPECT_THROW(apply_review(out / "arm.review.json", {}, recorder.stages()), review::ReviewDocumentError);
  EXPECT_TRUE(recorder.calls.empty());
}

// A source that ran out of memory as it was read again is no fault of the
// file, and the apply says so and what to do, in the words a conversion
// uses; any other failure of the reader reaches the caller as it was.
TEST_F(ApplyReviewTest, ASourceThatRanOutOfMemoryIsToldAsAConversionTellsIt) {
  const fs::path path = saved(document(source.string()));
  const auto out_of_memory = [](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) -> Parts {
    try {
      throw mesh::ReaderOutOfMemory("exceeded the memory limit of 292 MiB");
    } catch (const mesh::ReaderWorkerFailure& failure) {
      std::throw_with_nested(mesh::MeshError("cannot read mesh file 'arm.stl' (the reader worker " + std::string(failure.what()) +
                                             ")"));
    }
  };
  Stages stages = recorder.stages();
  stages.load_assembly = out_of_memory;
  try {
    apply_review(path, {}, stages);
    ADD_FAILURE() << "applied";
  } catch (const errors::IngestFailedError& e) {
    EXPECT_EQ(e.message(),
              "Ran out of memory reading 'arm.stl': cannot read mesh file 'arm.stl' (the reader worker exceeded the memory limit "
              "of 292 MiB); the file is not known to be at fault: free memory or raise the memory limit, and try "
              "again.");
  }
  stages.load_assembly = [](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) -> Parts {
    throw mesh::MeshError("bad header");
  };
  EXPECT_THROW(apply_review(path, {}, stages), mesh::MeshError);
}

TEST_F(ApplyReviewTest, UntouchedDocumentReexportsTheDocumentsJoints) {
  const fs::path path = saved(document(source.string()));
  PipelineOptions options;
  options.write_review = true;
  const PipelineOptions before = options;
  const ApplyResult applied = apply_review(path, {.options = options}, recorder.stages());
  EXPECT_EQ(options, before);  // the caller's record is left alone
  // Grounded on the joint tree, as the conversion grounds it (on its root part).
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"load arm.stl", "normalize", "density", "joints", "orient 1",
                                                      "ground 1", "finish"}));
  EXPECT_FALSE(recorder.finish_options.write_review);
  EXPECT_EQ(recorder.finish_name, "arm");
  EXPECT_EQ(applied.num_joints_changed, 0);
  EXPECT_TRUE(applied.corrections.empty());
  EXPECT_TRUE(recorder.logged.empty());
  EXPECT_EQ(applied.result.urdf_path, out / "arm.urdf");
  // Orientation and grounding moved the parts only.
  const Joints expected = review::corrected_joints(review::load(path));
  EXPECT_EQ(recorder.finish_joints, expected);
  EXPECT_EQ(recorder.finish_joints[0].origin_xyz, Vec3(0.0, 0.0, 0.5));
  EXPECT_EQ(recorder.finish_joints[0].confidence, 0.9);
  EXPECT_EQ(recorder.finish_joints[0].source, "brep:coaxial-pair");
}

// The rows nobody edited reach the finish as standing as the conversion
// wrote them: its screen judged them on its own robot, and a person's edit of
// another row is no cause to weld or narrow them. An edited row is judged
// again; a removed one is no row at all.
TEST_F(ApplyReviewTest, TheRowsNobodyEditedStandAsTheConversionWroteThem) {
  struct Case {
    const char* label;
    std::function<void(review::ReviewDocument&)> edit;
    std::set<std::string> settled;
  };
  const Case cases[] = {
      {"nothing edited", [](review::ReviewDocument&) {}, {"arm", "tool"}},
      {"the hinge welded", [](review::ReviewDocument& d) { d.joints[0].kind = "fixed"; }, {"tool"}},
      {"the weld's limits set", [](review::ReviewDocument& d) { d.joints[1].limits = std::vector<double>{0.0, 0.1}; },
       {"arm"}},
      {"a note only", [](review::ReviewDocument& d) { d.joints[0].notes = "checked"; }, {"arm", "tool"}},
      {"the weld removed", [](review::ReviewDocument& d) { d.joints.pop_back(); }, {"arm"}},
  };
  // The conversion's run record beside its review: it screened its robot
  // as an apply with its options does, and cut a pair apart. Each apply
  // writes the record anew and keeps that pair on it, so a row edited in
  // one apply and put back in the next is owed it again.
  fs::create_directories(out);
  const std::vector<finish::SparedPair> cut = {{.guess = "tool", .moving = "tool", .held = "base", .via = "arm"}};
  write_run_record({.robot_name = "arm", .cut_apart = cut}, out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    apply_review(saved(doc), {}, recorder.stages());
    EXPECT_EQ(recorder.finish_record.settled, c.settled);
    EXPECT_EQ(recorder.finish_record.spared, cut);
    const std::optional<RunRecord> record = read_run_record(run_record_path(out, "arm"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cut_apart, cut);
  }
}

// The parts the joint stage renamed reach the finish as a conversion hands
// them over, so the applied package's provenance still says which part of
// the input each link is.
TEST_F(ApplyReviewTest, TheRenamedPartsAreRecordedAsTheConversionRecordsThem) {
  Stages stages = recorder.stages();
  const auto derive = stages.prepare_parts_and_joints;
  stages.prepare_parts_and_joints = [&](const fs::path& p, Parts parts, const PipelineOptions& o, JointStageOutputs& out) {
    out.renamed = {{"arm-input", "arm"}, {"tool 1", "tool"}};
    return derive(p, std::move(parts), o, out);
  };
  apply_review(saved(document(source.string())), {}, stages);
  EXPECT_EQ(recorder.finish_record.renamed,
            (std::vector<Json>{{{"from", "arm-input"}, {"to", "arm"}}, {{"from", "tool 1"}, {"to", "tool"}}}));
  // Nothing renamed, nothing recorded.
  apply_review(saved(document(source.string())), {}, recorder.stages());
  EXPECT_TRUE(recorder.finish_record.renamed.empty());
}

// Only a conversion known to have screened the rows as this apply does
// leaves them standing: with no run record to say how it ran, or with a
// simulation check, limit estimation or collision geometry other than the
// apply's, its screen never judged them so, and they are screened again
// (a guess among them may then be welded or swept).
TEST_F(ApplyReviewTest, RowsStandOnlyWhereTheConversionScreenedThemAlike) {
  PipelineOptions unchecked;
  unchecked.validate_sim = false;
  PipelineOptions unswept;
  unswept.sim_estimate_limits = false;
  PipelineOptions boxes;
  boxes.collision_primitive = true;
  PipelineOptions held;
  held.static_base = true;
  PipelineOptions uniform;  // one density for every part
  uniform.auto_material_density = false;
  // An assembly of more parts than these collides on cheaper geometry in
  // the conversion and the apply alike.
  PipelineOptions large;
  large.fast_collision_above = 2;
  PipelineOptions larger = large;
  larger.degrade_collision_above = 2;
  const struct {
    const char* what;
    std::optional<PipelineOptions> converted, caller;
    bool settled;
  } cases[] = {
      {"the conversion's record", PipelineOptions{}, std::nullopt, true},
      {"no run record", std::nullopt, std::nullopt, false},
      {"converted unchecked, applied checked", unchecked, PipelineOptions{}, false},
      {"converted unswept, applied swept", unswept, PipelineOptions{}, false},
      {"converted checked, applied unchecked", PipelineOptions{}, unchecked, false},
      {"other collision geometry", PipelineOptions{}, boxes, false},
      {"the base held where it was free", PipelineOptions{}, held, false},
      {"other masses", PipelineOptions{}, uniform, false},
      {"the caller's options the conversion's", unswept, unswept, true},
      {"a large assembly's fast collision fit", large, std::nullopt, true},
      {"a large assembly's collision primitives", larger, std::nullopt, true},
      {"fast collision fit asked where the conversion's was full", PipelineOptions{}, large, false},
  };
  const fs::path path = saved(document(source.string()));
  // What the conversion's check cut apart is cut again only for rows that
  // stand: the finish takes the pairs with the rows.
  const std::vector<finish::SparedPair> cut = {{.guess = "tool", .moving = "tool", .held = "base", .via = "arm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(run_record_path(out, "arm"));
    if (c.converted) write_run_record({.robot_name = "arm", .options = *c.converted, .cut_apart = cut}, out);
    apply_review(path, {.options = c.caller}, recorder.stages());
    const std::set<std::string> expected = c.settled ? std::set<std::string>{"arm", "tool"} : std::set<std::string>{};
    EXPECT_EQ(recorder.finish_record.settled, expected);
    EXPECT_EQ(recorder.finish_record.spared, c.settled ? cut : std::vector<finish::SparedPair>{});
  }
}

// A document written before sources were recorded absolute names its
// source relative to the folder the conversion ran in: it is read there
// when that is the working folder, else found from the document's folder
// up, so `cd out && apply arm.review.json` works; one found nowhere is
// refused before anything is read.
TEST_F(ApplyReviewTest, OldRelativeSourcesAreFoundFromAnyFolder) {
  const fs::path path = saved(document("cad/arm.stl"));
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& folder : {tmp.path(), out, elsewhere}) {
    SCOPED_TRACE(folder.string());
    const test_support::ScopedCwd cwd(folder);
    recorder.calls.clear();
    const ApplyResult applied = apply_review(path, {}, recorder.stages());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.front(), "load arm.stl");
    const auto& warnings = applied.result.validation_warnings;
    const std::string note = "[INFO] the review document names its source 'cad/arm.stl' relative to the folder its "
                             "conversion ran in; read '" + source.string() + "'";
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), note), folder == tmp.path() ? 0 : 1);
  }
  const test_support::ScopedCwd cwd(out);
  recorder.calls.clear();
  try {
    apply_review(saved(document("nowhere/arm.stl")), {}, recorder.stages());
    ADD_FAILURE() << "applied";
  } catch (const SourceNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "source CAD file 'nowhere/arm.stl' (from review document) not found");
  }
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ApplyReviewTest, TheJointStageRunsOnceOrNever) {
  const fs::path path = saved(document(source.string()));
  const struct {
    bool consolidate, orient;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, {"load arm.stl", "normalize", "density", "joints", "orient 1", "ground 1", "finish"}},
      {false, true, {"load arm.stl", "normalize", "density", "joints", "orient 1", "ground 1", "finish"}},
      {true, false, {"load arm.stl", "normalize", "density", "joints", "ground 1", "finish"}},
      // No joint stage: the document's own tree names the root.
      {false, false, {"load arm.stl", "normalize", "density", "ground 2", "finish"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.consolidate) + std::to_string(c.orient));
    recorder.calls.clear();
    PipelineOptions options;
    options.consolidate_rigid = c.consolidate;
    options.orient_up = c.orient;
    apply_review(path, {.options = options}, recorder.stages());
    EXPECT_EQ(recorder.calls, c.calls);
  }
}

TEST_F(ApplyReviewTest, SolidCadIsNotNormalisedAndOnshapeIsNotOriented) {
  const fs::path step = tmp.write("cad/arm.STEP", "ISO-10303-21;\n");
  apply_review(saved(document(step.string())), {}, recorder.stages());
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"load arm.STEP", "density", "joints", "orient 1", "ground 1", "finish"}));

  recorder.calls.clear();
  const std::string onshape = "https://cad.onshape.com/documents/abc/w/def/e/ghi";
  apply_review(saved(document(onshape)), {}, recorder.stages());
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"onshape " + onshape, "repair", "ground 2", "finish"}));

  Stages without = recorder.stages();
  without.load_onshape_assembly = nullptr;
  try {
    apply_review(saved(document("onshape:abc")), {}, without);
    ADD_FAILURE() << "applied";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Onshape ingestion is not available in this build");
  }
}

// A document of an input whose author declared its joints (an assembly
// contract, a SolidWorks package or its URDF) is read again by that input's
// own loader and placed as its door placed it: nothing inferred, nothing
// turned, grounded on the declared tree, the package's ports moving with
// the parts.
TEST_F(ApplyReviewTest, DeclaredInputsAreReadByTheirOwnLoader) {
  const fs::path contract = tmp.write("cad/assembly.JSON", "{}");
  const fs::path urdf = tmp.write("pkg/urdf/arm.urdf", "<robot name=\"arm\"/>");
  const struct {
    fs::path source;
    std::string loaded;
  } cases[] = {{contract, "contract assembly.JSON"}, {tmp.path() / "pkg", "package pkg"}, {urdf, "package arm.urdf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    recorder.calls.clear();
    const fs::path path = saved(document(c.source.string()));
    const ApplyResult applied = apply_review(path, {}, recorder.stages());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{c.loaded, "repair", "ground 1", "finish"}));
    EXPECT_EQ(recorder.finish_joints, review::corrected_joints(review::load(path)));
    EXPECT_EQ(recorder.finish_ports, (std::vector<models::PortFrame>{{"tcp", "tool", Vec3(0.0, 0.0, 2.0)}}));
    const auto& warnings = applied.result.validation_warnings;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "[WARNING] left out mesh-less link 'cable'"), warnings.end());
    // Set down as the door set it down, in the frame it was declared in.
    ASSERT_TRUE(recorder.finish_record.orientation.has_value());
    const Json& record = *recorder.finish_record.orientation;
    EXPECT_TRUE(record["summary"].get<std::string>().starts_with("kept the input frame")) << record.dump();
    EXPECT_EQ(record["ground_offset"], Json::array({0.0, 0.0, 3.0}));
  }

  Stages empty = recorder.stages();
  empty.load_contract = [](const fs::path&, const ingest::DeclaredReadOptions&) { return DeclaredAssembly{}; };
  try {
    apply_review(saved(document(contract.string())), {}, empty);
    ADD_FAILURE() << "applied";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Contract produced no parts");
  }
}

TEST_F(ApplyReviewTest, ExtraRotationTurnsPartsAndCorrectedJointsTogether) {
  const fs::path path = saved(document(source.string()));
  const RotationRows quarter_x = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  const struct {
    const char* what;
    RotationRows rows;
    bool turns;
  } cases[] = {
      {"90 degrees about X", quarter_x, true},
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false},
      {"nearly the identity", {{1 + 1e-9, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false},
      {"2x2", {{0, -1}, {1, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.calls.clear();
    PipelineOptions options;
    options.ground = false;
    options.orient_up = false;
    options.extra_rotation = c.rows;
    apply_review(path, {.options = options}, recorder.stages());
    const std::vector<std::string> tail = c.turns ? std::vector<std::string>{"rotate 2", "ground 2", "finish"}
                                                  : std::vector<std::string>{"finish"};
    EXPECT_EQ(std::vector<std::string>(recorder.calls.end() - static_cast<long>(tail.size()), recorder.calls.end()),
              tail);
    const Vec3 expected = c.turns ? Vec3(0.0, -0.5, -3.0) : Vec3(0.0, 0.0, 0.5);
    EXPECT_TRUE(recorder.finish_joints[0].origin_xyz.isApprox(expected, 1e-12)) << recorder.finish_joints[0].origin_xyz;
    // Orientation off, so only a turn makes a record: one that says it.
    ASSERT_EQ(recorder.finish_record.orientation.has_value(), c.turns);
    if (c.turns) {
      const Json& record = *recorder.finish_record.orientation;
      EXPECT_EQ(record["summary"],
                "kept the input frame (orientation off); then turned 90\u00b0 about X by hand and set down again");
      // Grounding was off, but the turned robot was set down all the same.
      EXPECT_EQ(record["grounded"], true);
      EXPECT_EQ(record["manual_ground_offset"], Json::array({0.0, 0.0, 3.0}));
      EXPECT_FALSE(record.contains("ground_offset"));
    }
  }
}

// The loops the re-derived tree cut reach the finish as a conversion hands
// them on (the SDF and MJCF keep them), moved with the parts: set down with
// them and turned by a person's turn. A loop whose pair a row of the
// document joins is a joint of the tree now, not a loop.
TEST_F(ApplyReviewTest, CutLoopsReachTheFinishMovedWithTheParts) {
  JointPrediction slide{"tool", "base", JointKind::PRISMATIC};
  slide.axis = Vec3::UnitY();
  slide.origin_xyz = Vec3(0.0, 1.0, 0.0);
  slide.is_loop = true;
  JointPrediction doubled{"arm", "base", JointKind::REVOLUTE};
  doubled.is_loop = true;
  recorder.loops_cut = {slide, doubled};
  const fs::path path = saved(document(source.string()));
  const struct {
    const char* what;
    std::optional<RotationRows> turn;
    Vec3 origin, axis;
  } cases[] = {
      {"set down", std::nullopt, Vec3(0.0, 1.0, -3.0), Vec3::UnitY()},
      {"turned 90 degrees about X and set down again", RotationRows{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
       Vec3(0.0, 3.0, -2.0), Vec3::UnitZ()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineOptions options;
    options.extra_rotation = c.turn;
    const ApplyResult applied = apply_review(path, {.options = options}, recorder.stages());
    ASSERT_EQ(recorder.finish_loops.size(), 1u);
    const JointPrediction& loop = recorder.finish_loops[0];
    EXPECT_EQ(loop.parent + " -> " + loop.child, "tool -> base");
    EXPECT_TRUE(loop.origin_xyz.isApprox(c.origin, 1e-12)) << loop.origin_xyz;
    ASSERT_TRUE(loop.axis.has_value());
    EXPECT_TRUE(loop.axis->isApprox(c.axis, 1e-12)) << *loop.axis;
    EXPECT_EQ(applied.result.loop_joints, recorder.finish_loops);
  }
}

// A loop between two links a person's rows weld together, through a body
// between them, closes no mechanism: it is neither handed on nor reported,
// where a loop across a joint that moves still is.
TEST_F(ApplyReviewTest, ALoopBetweenLinksTheRowsWeldIsNoLoop) {
  JointPrediction touch{"tool", "base", JointKind::FIXED};
  touch.is_loop = true;
  recorder.loops_cut = {touch};
  for (const auto& [kind, kept] : {std::pair{"revolute", true}, std::pair{"fixed", false}}) {
    SCOPED_TRACE(kind);
    review::ReviewDocument doc = document(source.string());
    doc.joints[0].kind = kind;  // base -> arm; arm -> tool is fixed
    const ApplyResult applied = apply_review(saved(doc), {}, recorder.stages());
    EXPECT_EQ(recorder.finish_loops.size(), kept ? 1u : 0u);
    EXPECT_EQ(applied.result.loop_joints.size(), kept ? 1u : 0u);
    bool warned = false;
    for (const std::string& w : applied.result.validation_warnings) warned |= w.find("closed-loop") != std::string::npos;
    EXPECT_EQ(warned, kept);
  }
}

// What the joint stage says beside its joints reaches the finish whether it
// ran at ingestion or only for the orientation: the parts it finds touching
// at rest without a joint, whose contacts the finish leaves out of the
// simulator formats as the conversion did, and the loops it cut. Without a
// joint stage there are none.
TEST_F(ApplyReviewTest, PartsTouchingAtRestAndCutLoopsReachTheFinish) {
  recorder.touching = {{"base", "tool"}};
  JointPrediction slide{"tool", "base", JointKind::PRISMATIC};
  slide.axis = Vec3::UnitY();
  slide.is_loop = true;
  recorder.loops_cut = {slide};
  const fs::path path = saved(document(source.string()));
  const struct {
    bool consolidate, orient, joint_stage;
  } cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.consolidate) + std::to_string(c.orient));
    PipelineOptions options;
    options.consolidate_rigid = c.consolidate;
    options.orient_up = c.orient;
    apply_review(path, {.options = options}, recorder.stages());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(recorder.finish_record.excluded_contacts, c.joint_stage ? recorder.touching : Pairs{});
    EXPECT_EQ(recorder.finish_loops.size(), c.joint_stage ? 1u : 0u);
  }
}

// The stance orientation read describes the robot before a person turned it
// onto another face: the finish is left to judge the base on the turned
// parts. A turn about the vertical leaves it resting as it did.
TEST_F(ApplyReviewTest, ManualTurnDropsTheStanceReadBeforeIt) {
  const fs::path path = saved(document(source.string()));
  const struct {
    const char* name;
    std::optional<RotationRows> turn;
    bool stance_stands;
  } cases[] = {
      {"no turn", std::nullopt, true},
      {"turned over", RotationRows{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, false},
      {"turned about the vertical", RotationRows{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineOptions options;
    options.extra_rotation = c.turn;
    apply_review(path, {.options = options}, recorder.stages());
    ASSERT_TRUE(recorder.finish_record.orientation.has_value());
    const Json& record = *recorder.finish_record.orientation;
    EXPECT_EQ(record.contains("support"), c.stance_stands);
    EXPECT_EQ(record["summary"].get<std::string>().find("by hand") != std::string::npos, c.turn.has_value());
    EXPECT_EQ(record["evidence"], "test evidence");
  }
}

TEST_F(ApplyReviewTest, CorrectionsAreLoggedAfterTheFinishOnlyWhenSomethingChanged) {
  review::ReviewDocument doc = document(source.string());
  doc.joints[0].kind = "continuous";
  doc.joints[1].origin_xyz = {1, 2, 3};  // origin only: no correction
  const fs::path path = saved(doc);
  const ApplyResult applied = apply_review(path, {}, recorder.stages());
  EXPECT_EQ(recorder.calls.back(), "log");
  EXPECT_EQ(recorder.calls[recorder.calls.size() - 2], "finish");
  EXPECT_EQ(applied.num_joints_changed, 1);
  // The log names the source as the document does: the flywheel re-derives from it.
  EXPECT_EQ(recorder.logged, std::vector<std::string>{"rec-1 arm " + source.string() + " 1"});
  // Staged with the package, appended to the output folder's log with it.
  EXPECT_EQ(util::read_text_file(out / CORRECTIONS_LOG), "rec-1 arm " + source.string() + " 1\n");
  EXPECT_EQ(recorder.finish_joints[0].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(recorder.finish_joints[0].source, "human:review");
  EXPECT_EQ(recorder.finish_joints[1].origin_xyz, Vec3(1, 2, 3));

  recorder.logged.clear();
  apply_review(path, {.log = false}, recorder.stages());
  EXPECT_TRUE(recorder.logged.empty());

  recorder.finish_fails = true;
  EXPECT_THROW(apply_review(path, {}, recorder.stages()), std::runtime_error);
  EXPECT_TRUE(recorder.logged.empty());
}

// Every file below `root` with its bytes ("<dir>" for a folder, "-> target"
// for a link).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      files[key] = "-> " + fs::read_symlink(entry.path()).string();
    } else {
      files[key] = entry.is_regular_file() ? util::read_text_file(entry.path()) : "<dir>";
    }
  }
  return files;
}

TEST_F(ApplyReviewTest, AFailingReexportLeavesTheEarlierPackageAsItWas) {
  review::ReviewDocument doc = document(source.string());
  doc.joints[0].kind = "continuous";
  const fs::path path = saved(doc);
  // The earlier conversion's package beside the document.
  tmp.write("out/arm.urdf", "<robot name=\"arm\"/> old");
  tmp.write("out/arm.zip", "old zip");
  tmp.write("out/meshes/arm/base_visual.stl", "old mesh");
  tmp.write(std::string("out/") + CORRECTIONS_LOG, "old line\n");
  const auto before = snapshot(tmp.path());

  // A finish that writes the new package the way the real one does, then
  // fails at a chosen point.
  std::string fail_at;
  Stages stages = recorder.stages();
  stages.finalize = [&](const std::string& name, Parts&, Joints& joints, const fs::path& dir, const PipelineOptions&,
                        const Joints&, const std::vector<models::PortFrame>&, const InputRecord&) {
    fs::create_directories(dir / "meshes" / name);
    util::write_text_file(dir / "meshes" / name / "base_visual.stl", "new mesh");
    if (fail_at == "meshes") throw std::runtime_error("collision crashed");
    util::write_text_file(dir / (name + ".urdf"), "<robot name=\"arm\"/> new");
    util::write_text_file(dir / (name + ".zip"), "new zip");
    return ConversionResult{name, dir / (name + ".urdf"), dir / "meshes" / name, 3, static_cast<int>(joints.size())};
  };
  const auto failing_log = stages.log_corrections;
  for (const std::string point : {"meshes", "log"}) {
    SCOPED_TRACE(point);
    fail_at = point;
    stages.log_corrections = [&](const std::string& a, const std::string& b, const std::string& c,
                                 const std::vector<Json>& d, const fs::path& log) {
      failing_log(a, b, c, d, log);
      if (fail_at == "log") throw std::runtime_error("disk full");
    };
    EXPECT_THROW(apply_review(path, {}, stages), std::runtime_error);
    EXPECT_EQ(snapshot(tmp.path()), before);  // no staging folder left either
  }

  // A link where the package's URDF goes is refused before anything is read.
  fs::remove(out / "arm.urdf");
  fs::create_symlink(tmp.path() / "elsewhere.urdf", out / "arm.urdf");
  const auto linked = snapshot(tmp.path());
  recorder.calls.clear();
  EXPECT_THROW(apply_review(path, {}, stages), errors::OutputRefusedError);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(snapshot(tmp.path()), linked);
  fs::remove(out / "arm.urdf");
  util::write_text_file(out / "arm.urdf", "<robot name=\"arm\"/> old");

  // One that succeeds replaces the package whole and keeps the document.
  fail_at.clear();
  const ApplyResult applied = apply_review(path, {}, stages);
  EXPECT_EQ(applied.result.urdf_path, out / "arm.urdf");
  EXPECT_EQ(util::read_text_file(out / "arm.urdf"), "<robot name=\"arm\"/> new");
  EXPECT_EQ(util::read_text_file(out / "arm.zip"), "new zip");
  EXPECT_EQ(util::read_text_file(out / "meshes/arm/base_visual.stl"), "new mesh");
  EXPECT_EQ(util::read_text_file(out / CORRECTIONS_LOG), "old line\nrec-1 arm " + source.string() + " 1\n");
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(ApplyReviewTest, ServiceOverridesAndContainedNames) {
  review::ReviewDocument doc = document("/etc/passwd");
  doc.robot_name = "../../x";
  doc.joints[0].kind = "prismatic";
  const fs::path path = saved(doc);
  const fs::path elsewhere = tmp.path() / "job/out";
  const ApplyResult applied =
      apply_review(path, {.out_dir = elsewhere, .source_input = source.string(), .robot_name = "job bot"},
                   recorder.stages());
  EXPECT_EQ(recorder.calls.front(), "load arm.stl");
  EXPECT_EQ(recorder.finish_name, "job_bot");
  EXPECT_EQ(recorder.logged, std::vector<std::string>{"rec-1 job bot " + source.string() + " 1"});
  EXPECT_EQ(util::read_text_file(elsewhere / CORRECTIONS_LOG), "rec-1 job bot " + source.string() + " 1\n");
  EXPECT_EQ(applied.result.urdf_path, elsewhere / "job_bot.urdf");

  // Without overrides the hostile name is flattened to one file name.
  review::save(review::ReviewDocument{"../../x", "r", source.string(), doc.joints}, path);
  apply_review(path, {}, recorder.stages());
  EXPECT_EQ(fs::path(recorder.finish_name).filename().string(), recorder.finish_name);
  EXPECT_EQ(recorder.finish_name.find('/'), std::string::npos);
}

// A re-export reads the input the conversion read and writes the robot it
// wrote but for the rows a person changed: it owes its user the lines the
// conversion gave of what loading left out and of what was assumed, and for
// limits a person set, the line that says so in place of the placeholder's.
TEST_F(ApplyReviewTest, TheReexportSaysWhatTheConversionSaidOfItsInputAndAssumptions) {
  Stages stages = recorder.stages();
  stages.load_assembly = [](const fs::path&, bool, std::vector<Json>* dropped, std::vector<std::string>* notes) {
    if (dropped) dropped->push_back({{"name", "arm_debris"}, {"reason", "2 loose triangle(s)"}, {"cause", "debris"}});
    if (notes) notes->push_back("'arm.stl' is one mesh: split into 3 links");
    return three_links();
  };
  stages.finalize = [](const std::string& name, Parts&, Joints& joints, const fs::path& dir, const PipelineOptions&,
                       const Joints&, const std::vector<models::PortFrame>&, const InputRecord&) {
    ConversionResult result{name, dir / (name + ".urdf"), dir / "meshes", 3, static_cast<int>(joints.size())};
    result.joints = joints;
    return result;
  };
  Joints joints = final_joints();
  joints[0].limits_source = "corpus:motion(token)";
  const std::string corpus_line = "[WARNING] limits: 1 joint(s) carry ranges typical of similar robots (the corpus "
                                  "motion prior), a placeholder that needs review (arm)";
  const std::string person_line = "[INFO] limits: 1 joint(s) take their range from a person's review (arm)";
  struct Case {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    std::string limits_line;
  };
  const Case cases[] = {
      {"applied as it stands", [](review::ReviewDocument&) {}, corpus_line},
      {"its axis edited", [](review::ReviewDocument& d) { d.joints[0].axis = std::vector<double>{1.0, 0.0, 0.0}; },
       corpus_line},
      {"its limits edited", [](review::ReviewDocument& d) { d.joints[0].limits = std::vector<double>{-0.5, 0.5}; },
       person_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    review::ReviewDocument doc = review::build_review("arm", "rec-1", source.string(), joints);
    c.edit(doc);
    const ApplyResult applied = apply_review(saved(doc), {}, stages);
    const auto& warnings = applied.result.validation_warnings;
    const auto said = [&](const std::string& line) { return std::ranges::count(warnings, line) == 1; };
    EXPECT_TRUE(said("[WARNING] 1 part(s) left out as loose triangles or debris, never a link: arm_debris (2 loose "
                     "triangle(s))"));
    EXPECT_TRUE(said("[WARNING] 'arm.stl' is one mesh: split into 3 links"));
    EXPECT_EQ(applied.result.dropped_parts.size(), 1u);
    EXPECT_TRUE(std::ranges::any_of(warnings, [](const std::string& line) {
      return line.starts_with("[WARNING] masses: 3 part(s) assume solid aluminium") && line.ends_with("(base, arm, tool)");
    }));
    EXPECT_TRUE(said(c.limits_line));
    EXPECT_EQ(std::ranges::count(warnings, c.limits_line == corpus_line ? person_line : corpus_line), 0);
  }
}

// Such a row is reported and never reaches the finish, whose simulator
// writers would refuse a joint to a link no part carries. A row naming a
// body the document lists as merged is told how to make it a link: the
// input has it, other options would not help.
TEST_F(ApplyReviewTest, RowsNamingLinksTheInputLacksAreReported) {
  const struct {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    std::string line;
  } cases[] = {
      {"a link the input lacks", [](review::ReviewDocument& d) { d.joints[1].child = "gripper"; },
       "[WARNING] review row arm -> gripper names link 'gripper', which the re-ingested input does not have; the row "
       "was not applied (apply the review with the options of the conversion that wrote it)"},
      // A link renamed in its row: the parts the row was written for are
      // a link of the input that no row hangs now.
      {"a link renamed in its row",
       [](review::ReviewDocument& d) {
         d.joints[1].child = "gripper";
         d.joints[1].child_parts = std::vector<std::string>{"tool"};
       },
       "[WARNING] review row arm -> gripper names link 'gripper', which the re-ingested input does not have; the row "
       "was not applied (it was written for link 'tool', its 'child_parts': a row's child names its link and is not "
       "an edit, so a link keeps its name; put the row's child back to 'tool')"},
      {"a body merged and not split",
       [](review::ReviewDocument& d) {
         d.joints[1].child = "cover";
         d.merged_bodies = {{"cover", "base", "base", "a seam", "group:seam", 0.5, false, ""}};
       },
       "[WARNING] review row arm -> cover names 'cover', a body merged into link 'base', not a link of its own: set "
       "its 'split' to true in 'merged_bodies' to make it one; the row was not applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder fresh;
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    const ApplyResult applied = apply_review(saved(doc), {}, fresh.stages());
    ASSERT_FALSE(applied.result.validation_warnings.empty());
    EXPECT_EQ(applied.result.validation_warnings.back(), c.line);
    ASSERT_EQ(applied.unapplied.size(), 1u);
    EXPECT_NE(c.line.find(applied.unapplied[0].reason()), std::string::npos) << applied.unapplied[0].reason();
    ASSERT_EQ(fresh.finish_joints.size(), 1u);
    EXPECT_EQ(fresh.finish_joints[0].child, "arm");
  }
}

// A link renamed in every row that names it: each row is told to put its
// own side's name back, the row it hangs by and the row it is a parent in.
TEST_F(ApplyReviewTest, ALinkRenamedOnBothSidesOfItsRowsIsToldBackOnEach) {
  review::ReviewDocument doc = document(source.string());
  doc.joints[0].child = "forearm";
  doc.joints[0].child_parts = std::vector<std::string>{"arm"};
  doc.joints[1].parent = "forearm";
  doc.joints[1].parent_parts = std::vector<std::string>{"arm"};
  const ApplyResult applied = apply_review(saved(doc), {}, recorder.stages());
  EXPECT_EQ(applied.unapplied.size(), 2u);
  std::vector<std::string> said;
  for (const std::string& line : applied.result.validation_warnings) {
    if (line.starts_with("[WARNING] review row")) said.push_back(line);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "[WARNING] review row base -> forearm names link 'forearm', which the re-ingested input does "
                      "not have; the row was not applied (it was written for link 'arm', its 'child_parts': a row's "
                      "child names its link and is not an edit, so a link keeps its name; put the row's child back "
                      "to 'arm')",
                      "[WARNING] review row forearm -> tool names link 'forearm', which the re-ingested input does "
                      "not have; the row was not applied (it was written for link 'arm', its 'parent_parts': a row's "
                      "parent names its link and is not an edit, so a link keeps its name; put the row's parent back "
                      "to 'arm')"}));
}

// What the count says was applied: a changed row the finish placed, and a
// row gone from the document (its part is welded to the root); a changed
// row naming a link the input lacks was not applied and is listed apart.
// The log holds what was applied, never a row that was not: a removed row
// as the weld to the root it became, where the re-derived tree (here the
// hinge alone) hung its part otherwise.
TEST_F(ApplyReviewTest, TheCountIsWhatWasApplied) {
  const struct {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    int applied;
    std::vector<std::string> removed;
    std::vector<std::string> unapplied;  // "parent -> child (link)"
    std::vector<std::string> logged;     // "parent -> child"
  } cases[] = {
      {"nothing edited", [](review::ReviewDocument&) {}, 0, {}, {}, {}},
      {"a kind changed", [](review::ReviewDocument& d) { d.joints[0].kind = "prismatic"; }, 1, {}, {}, {"base -> arm"}},
      {"the weld's row removed", [](review::ReviewDocument& d) { d.joints.pop_back(); }, 1, {"tool"}, {}, {}},
      {"both rows removed", [](review::ReviewDocument& d) { d.joints.clear(); }, 2, {"arm", "tool"}, {},
       {"base -> arm"}},
      {"a row removed and another changed",
       [](review::ReviewDocument& d) {
         d.joints.erase(d.joints.begin());
         d.joints[0].actuated = true;
       },
       2, {"arm"}, {}, {"arm -> tool", "base -> arm"}},
      // The person's change to the row naming a ghost is not applied; the
      // part the row hung is no row's child any more.
      {"a changed row naming a link the input lacks",
       [](review::ReviewDocument& d) {
         d.joints[1].child = "gripper";
         d.joints[1].actuated = true;
       },
       1, {"tool"}, {"arm -> gripper (gripper)"}, {}},
      {"beside it a changed row the input has",
       [](review::ReviewDocument& d) {
         d.joints[0].kind = "prismatic";
         d.joints[1].child = "gripper";
         d.joints[1].actuated = true;
       },
       2, {"tool"}, {"arm -> gripper (gripper)"}, {"base -> arm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    recorder.logged_rows.clear();
    const ApplyResult applied = apply_review(saved(doc), {}, recorder.stages());
    EXPECT_EQ(recorder.logged_rows, c.logged);
    EXPECT_EQ(applied.num_joints_changed, c.applied);
    EXPECT_EQ(applied.removed, c.removed);
    std::vector<std::string> unapplied;
    for (const UnappliedRow& row : applied.unapplied) unapplied.push_back(row.parent + " -> " + row.child + " (" + row.link + ")");
    EXPECT_EQ(unapplied, c.unapplied);
  }
}

// A removed row's part is welded to the robot's root, which stays the part
// the conversion hung the robot from (the re-derived tree's root, here
// 'base') wherever the removed part stands in part order: a leaf read
// before the base must not become the root that holds the whole robot.
TEST_F(ApplyReviewTest, ARemovedRowsPartIsWeldedToTheRootTheConversionHad) {
  const struct {
    const char* what;
    std::vector<std::string> order;  // the parts as the input reads them
    std::size_t row_removed;
    std::vector<std::string> removed;
    std::vector<std::string> handed;  // "parent -> child kind" of the joints the finish gets
  } cases[] = {
      {"the tool read last", {"base", "arm", "tool"}, 1, {"tool"}, {"base -> arm revolute"}},
      {"the tool read first", {"tool", "base", "arm"}, 1, {"tool"}, {"base -> arm revolute", "base -> tool fixed"}},
      {"the arm read first, its row removed", {"arm", "tool", "base"}, 0, {"arm"},
       {"arm -> tool fixed", "base -> arm fixed"}},
      {"nothing removed, the tool read first", {"tool", "base", "arm"}, 2, {}, {"base -> arm revolute", "arm -> tool fixed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stages stages = recorder.stages();
    stages.load_assembly = [&](const fs::path&, bool, std::vector<Json>*, std::vector<std::string>*) {
      Parts read;
      for (const std::string& name : c.order) {
        for (models::AssemblyPart& part : three_links()) {
          if (part.mesh.name == name) read.push_back(std::move(part));
        }
      }
      return read;
    };
    review::ReviewDocument doc = document(source.string());
    if (c.row_removed < doc.joints.size()) doc.joints.erase(doc.joints.begin() + static_cast<long>(c.row_removed));
    const ApplyResult applied = apply_review(saved(doc), {}, stages);
    EXPECT_EQ(applied.removed, c.removed);
    std::vector<std::string> handed;
    for (const JointPrediction& j : recorder.finish_joints) {
      handed.push_back(j.parent + " -> " + j.child + " " + std::string(models::to_string(j.kind)));
    }
    EXPECT_EQ(handed, c.handed);
  }
}

// A review kept as it was leaves the correction log there without a new
// record, so its readers count no correction rather than refuse the folder
// as one apply never wrote to; an earlier log keeps its lines, and with the
// log off nothing is made.
TEST_F(ApplyReviewTest, AReviewThatCorrectsNothingLeavesTheLogWithoutARecord) {
  const struct {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    std::optional<std::string> earlier;  // the log's text before the apply
    bool log;
    std::optional<std::string> after;  // none: no log
  } cases[] = {
      {"nothing edited", [](review::ReviewDocument&) {}, std::nullopt, true, ""},
      {"nothing edited over an earlier log", [](review::ReviewDocument&) {}, "old line\n", true, "old line\n"},
      {"only a row naming a link the input lacks changed",
       [](review::ReviewDocument& d) {
         d.joints[1].child = "gripper";
         d.joints[1].actuated = true;
       },
       std::nullopt, true, ""},
      {"nothing edited, the log off", [](review::ReviewDocument&) {}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out / "dataset");
    if (c.earlier) tmp.write("out/dataset/corrections.jsonl", *c.earlier);
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    recorder.logged.clear();
    apply_review(saved(doc), {.log = c.log}, recorder.stages());
    EXPECT_TRUE(recorder.logged.empty());
    ASSERT_EQ(fs::is_regular_file(out / CORRECTIONS_LOG), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(util::read_text_file(out / CORRECTIONS_LOG), *c.after);
    }
  }
}

// The document's rows are compared with the rows as first inferred, so each
// apply of it finds every earlier correction again; the log takes each
// change a person made once. A row changed again is logged with its new
// change, alone; one changed back to what an earlier record said, after a
// later change, is logged again; a record of another conversion in the log,
// however like this one's, is no record of this one's.
TEST_F(ApplyReviewTest, EachCorrectionIsLoggedOnceAcrossApplies) {
  Stages stages = recorder.stages();
  stages.log_corrections = [](const std::string& record_id, const std::string& robot, const std::string& source,
                              const std::vector<Json>& corrections, const fs::path& path) {
    dataset::log_corrections(record_id, robot, source, corrections, path);
  };
  const auto continuous = [](review::ReviewDocument& d) { d.joints[0].kind = "continuous"; };
  const auto actuated = [](review::ReviewDocument& d) { d.joints[1].actuated = true; };
  const auto wider = [](review::ReviewDocument& d) { d.joints[0].limits = std::vector<double>{-2.0, 2.0}; };
  using Edit = std::function<void(review::ReviewDocument&)>;
  const struct {
    const char* what;
    std::vector<Edit> edits;  // on the document as converted
    std::vector<std::string> logged;  // children of the apply's one new record; none: no record
  } steps[] = {
      {"the hinge made continuous", {continuous}, {"arm"}},
      {"the same document again", {continuous}, {}},
      {"the weld actuated too", {continuous, actuated}, {"tool"}},
      {"the hinge given limits instead", {wider, actuated}, {"arm"}},
      {"the hinge continuous again", {continuous, actuated}, {"arm"}},
      {"the same document once more", {continuous, actuated}, {}},
  };
  // Another conversion's record of the very correction the first step makes.
  review::ReviewDocument other = document(source.string());
  continuous(other);
  const std::vector<Json> theirs = diff_corrections(other);
  const std::string earlier = "old line\n" + dataset::corrections_line("rec-0", "arm", source.string(), theirs) + "\n";
  tmp.write("out/dataset/corrections.jsonl", earlier);
  std::vector<std::vector<std::string>> records;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    review::ReviewDocument doc = document(source.string());
    for (const Edit& edit : step.edits) edit(doc);
    const ApplyResult applied = apply_review(saved(doc), {}, stages);
    EXPECT_EQ(applied.num_joints_changed, static_cast<int>(step.edits.size()));
    std::vector<std::string> logged;
    for (const Json& correction : applied.logged) logged.push_back(correction.at("child"));
    EXPECT_EQ(logged, step.logged);
    if (!step.logged.empty()) records.push_back(step.logged);
    std::vector<std::vector<std::string>> in_log;
    for (const util::JsonLine& line : util::read_json_lines(out / CORRECTIONS_LOG)) {
      if (line.value.at("record_id") != "rec-1") continue;
      in_log.emplace_back();
      for (const Json& correction : line.value.at("corrections")) in_log.back().push_back(correction.at("child"));
    }
    EXPECT_EQ(in_log, records);
    EXPECT_TRUE(util::read_text_file(out / CORRECTIONS_LOG).starts_with(earlier));
  }
  // With the log off nothing is logged, and the reply says so.
  review::ReviewDocument doc = document(source.string());
  wider(doc);
  EXPECT_TRUE(apply_review(saved(doc), {.log = false}, stages).logged.empty());
  EXPECT_EQ(util::read_json_lines(out / CORRECTIONS_LOG).size(), records.size() + 1);
}

// The stages with the real correction log and a joint stage that derives
// `tree`.
Stages logging_stages(Recorder& recorder, const Joints& tree) {
  Stages stages = recorder.stages();
  stages.log_corrections = [](const std::string& record_id, const std::string& robot, const std::string& source,
                              const std::vector<Json>& corrections, const fs::path& path) {
    dataset::log_corrections(record_id, robot, source, corrections, path);
  };
  stages.prepare_parts_and_joints = [tree](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs&) {
    return std::make_pair(std::move(parts), tree);
  };
  return stages;
}

// A row a person removed is applied as a weld of its part to the root, and
// the log says so in the fields it has: the joint the re-derived tree hung
// the part by became fixed and hangs from the root. Calibration counts a
// kind so changed against the source that inferred it; a move to the root
// alone is no error of a kind. Without a tree derived or read again there
// is nothing to say what the row was, and nothing is logged; nor where a
// row names a link the input lacks, which leaves its part welded as well.
TEST_F(ApplyReviewTest, ARemovedRowIsLoggedAsTheWeldToTheRootItBecame) {
  const Stages stages = logging_stages(recorder, final_joints());
  PipelineOptions underived;
  underived.consolidate_rigid = false;
  underived.orient_up = false;
  const struct {
    const char* what;
    std::function<void(review::ReviewDocument&)> edit;
    std::optional<PipelineOptions> options;
    const char* logged;  // the records, as JSON
    std::map<std::string, std::int64_t> miscounted;  // joints::count_corrected of the log
  } cases[] = {
      {"the hinge's row removed", [](review::ReviewDocument& d) { d.joints.erase(d.joints.begin()); }, std::nullopt,
       R"([{"parent": "base", "child": "arm", "changes": {"kind": {"from": "revolute", "to": "fixed"}},
            "inferred_source": "brep:coaxial-pair"}])",
       {{"brep", 1}}},
      {"the weld's row removed", [](review::ReviewDocument& d) { d.joints.pop_back(); }, std::nullopt,
       R"([{"parent": "base", "child": "tool", "changes": {"parent": {"from": "arm", "to": "base"}},
            "inferred_source": "brep:rigid-contact"}])",
       {}},
      {"both removed, the tree not derived", [](review::ReviewDocument& d) { d.joints.clear(); }, underived, "[]",
       {}},
      // Its part is welded too, but by a slip, not by a person's judgment.
      {"the weld's row naming a link the input lacks",
       [](review::ReviewDocument& d) { d.joints.back().child = "gripper"; }, std::nullopt, "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out / "dataset");
    fs::remove(out / "arm.run.json");  // an earlier case's options are not this one's
    review::ReviewDocument doc = document(source.string());
    c.edit(doc);
    const fs::path path = saved(doc);
    const ApplyResult applied = apply_review(path, {.options = c.options}, stages);
    EXPECT_EQ(Json(applied.logged), Json::parse(c.logged));
    EXPECT_EQ(joints::count_corrected(out / CORRECTIONS_LOG), c.miscounted);
    // Logged once: applying the same document again finds it there.
    EXPECT_TRUE(apply_review(path, {.options = c.options}, stages).logged.empty());
  }
}

// A body split out of its link had no row in the conversion, so a row a
// person gives it is theirs whatever snapshot it holds (one copied with
// another row's): it is compared with the joint the re-derived tree hangs
// the body from, the joint the apply writes without it, and a difference
// is counted, listed and logged like any correction.
TEST_F(ApplyReviewTest, APersonsRowForASplitBodyIsComparedWithTheJointItReplaces) {
  JointPrediction turn{"arm", "tool", JointKind::REVOLUTE};
  turn.axis = Vec3::UnitZ();
  turn.source = "geometric:screw";
  const Stages stages = logging_stages(recorder, {final_joints()[0], turn});
  const std::string slide = R"([{"parent": "arm", "child": "tool", "changes": {"kind": {"from": "revolute",
      "to": "prismatic"}, "axis": {"from": [0, 0, 1], "to": [1, 0, 0]}}, "inferred_source": "geometric:screw"}])";
  const struct {
    const char* what;
    std::string kind;
    std::vector<double> axis;
    bool copied_snapshot;  // the row keeps the hinge's "_inferred"
    std::string corrections;
    bool driven = false;  // the row copied from a hinge marked driven, with limits
  } cases[] = {
      {"a slide, the row's snapshot dropped", "prismatic", {1, 0, 0}, false, slide},
      {"a slide, the hinge's snapshot kept", "prismatic", {1, 0, 0}, true, slide},
      {"the tree's own joint written out", "revolute", {0, 0, 1}, true, "[]"},
      // A weld has no axis, limits or actuation: what the row copied of
      // them is no correction, its kind is.
      {"a weld copied from a driven hinge", "fixed", {0, 0, 1}, true,
       R"([{"parent": "arm", "child": "tool", "changes": {"kind": {"from": "revolute", "to": "fixed"}},
            "inferred_source": "geometric:screw"}])",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out / "dataset");
    review::ReviewDocument doc = document(source.string());
    doc.joints.pop_back();  // the tool was merged into the arm: no row of its own
    doc.merged_bodies = {{"tool", "arm", "arm", "a seam", "group:seam", 0.5, true, ""}};
    review::JointReview row = doc.joints[0];  // copied from the hinge's row
    row.parent = "arm";
    row.child = "tool";
    row.kind = c.kind;
    row.axis = c.axis;
    row.limits = std::nullopt;
    if (c.driven) {
      row.actuated = true;
      row.limits = std::vector<double>{-1, 1};
    }
    if (!c.copied_snapshot) row.inferred = std::nullopt;
    doc.joints.push_back(row);
    const ApplyResult applied = apply_review(saved(doc), {}, stages);
    const Json expected = Json::parse(c.corrections);
    EXPECT_EQ(Json(applied.corrections), expected);
    EXPECT_EQ(applied.num_joints_changed, static_cast<int>(expected.size()));
    EXPECT_EQ(Json(applied.logged), expected);
    const auto tool = std::ranges::find(recorder.finish_joints, "tool", &JointPrediction::child);
    ASSERT_NE(tool, recorder.finish_joints.end());
    EXPECT_EQ(models::to_string(tool->kind), c.kind);  // the person's row is what is written
  }
}

// A body split out of its link with no row of its own is a merge undone: the
// log holds it as the weld it was becoming the joint the re-derived tree
// hangs it by, against the merge's source, so calibration counts that
// merge's error. The split changes no row: nothing is counted or listed
// among the rows' corrections. A second apply of the same document logs
// nothing again.
TEST_F(ApplyReviewTest, ABodySplitOutWithoutARowIsLoggedAsTheMergeUndone) {
  const auto hung = [](const char* parent, JointKind kind) {
    JointPrediction joint{parent, "tool", kind};
    if (kind != JointKind::FIXED) joint.axis = Vec3::UnitZ();
    joint.source = "geometric:screw";
    return joint;
  };
  const struct {
    const char* what;
    JointPrediction tool;
    std::string logged;
  } cases[] = {
      {"hung from its link by a hinge", hung("arm", JointKind::REVOLUTE),
       R"([{"parent": "arm", "child": "tool", "changes": {"kind": {"from": "fixed", "to": "revolute"}},
            "inferred_source": "group:seam"}])"},
      {"hung from another link", hung("base", JointKind::REVOLUTE),
       R"([{"parent": "base", "child": "tool", "changes": {"kind": {"from": "fixed", "to": "revolute"},
            "parent": {"from": "arm", "to": "base"}}, "inferred_source": "group:seam"}])"},
      {"welded to its link all the same", hung("arm", JointKind::FIXED), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out / "dataset");
    const Stages stages = logging_stages(recorder, {final_joints()[0], c.tool});
    review::ReviewDocument doc = document(source.string());
    doc.joints.pop_back();  // the tool was merged into the arm: no row of its own
    doc.merged_bodies = {{"tool", "arm", "arm", "a seam", "group:seam", 0.5, true, ""}};
    const fs::path path = saved(doc);
    const ApplyResult applied = apply_review(path, {}, stages);
    EXPECT_EQ(Json(applied.logged), Json::parse(c.logged));
    EXPECT_TRUE(applied.corrections.empty());
    EXPECT_EQ(applied.num_joints_changed, 0);
    const std::vector<util::JsonLine> records = util::read_json_lines(out / CORRECTIONS_LOG);
    ASSERT_EQ(records.size(), applied.logged.empty() ? 0u : 1u);
    if (!records.empty()) {
      EXPECT_EQ(records[0].value.at("corrections"), Json::parse(c.logged));
    }
    EXPECT_TRUE(apply_review(path, {}, stages).logged.empty());
  }
}

// A conversion run to leave no training data (`convert --no-log`) says so
// in its run record, and its review's apply leaves none either: no record,
// no empty log. A caller giving the options (the service's job) decides
// with `log` alone.
TEST_F(ApplyReviewTest, AConversionRunWithoutLogsIsAppliedWithoutThem) {
  review::ReviewDocument doc = document(source.string());
  doc.joints[0].kind = "continuous";
  const fs::path path = saved(doc);
  PipelineOptions quiet;
  quiet.log_dataset = false;
  const struct {
    const char* what;
    PipelineOptions converted;
    std::optional<PipelineOptions> caller;
    bool logs;
  } cases[] = {
      {"a conversion that logged", PipelineOptions{}, std::nullopt, true},
      {"a conversion run with --no-log", quiet, std::nullopt, false},
      {"the caller's options", quiet, quiet, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out / "dataset");
    write_run_record({.robot_name = "arm", .options = c.converted}, out);
    recorder.logged.clear();
    apply_review(path, {.options = c.caller}, recorder.stages());
    EXPECT_EQ(recorder.logged.size(), c.logs ? 1u : 0u);
    EXPECT_EQ(fs::exists(out / CORRECTIONS_LOG), c.logs);
  }
}

// Two applies into one folder at once take turns: each waits for the
// folder while another holds it, and holds it itself from before it reads
// the folder until its package and log lines are in place, so the second
// finds the first's record in the log and logs the same correction no
// second time. The lock file is gone once they are through.
TEST_F(ApplyReviewTest, AppliesIntoOneFolderTakeTurns) {
  review::ReviewDocument doc = document(source.string());
  doc.joints[0].kind = "continuous";
  const fs::path path = saved(doc);
  Recorder first_recorder, second_recorder;
  // Whether the folder was held (by the apply itself) at its finish and at
  // its log: nobody else could take it.
  const auto holding = [&](Recorder& recorder) {
    Stages stages = logging_stages(recorder, final_joints());
    const auto held_here = [this, &recorder](const char* step) {
      if (fs::is_regular_file(out / APPLY_LOCK) && !util::FileLock::try_acquire(out / APPLY_LOCK)) {
        recorder.calls.push_back(std::string("held at ") + step);
      }
    };
    stages.finalize = [finish = stages.finalize, held_here](auto&&... a) {
      held_here("finish");
      return finish(a...);
    };
    stages.log_corrections = [log = stages.log_corrections, held_here](auto&&... a) {
      held_here("log");
      log(a...);
    };
    return stages;
  };
  const Stages first_stages = holding(first_recorder);
  const Stages second_stages = holding(second_recorder);
  std::optional<OutputFolderLock> held(std::in_place, out);
  std::promise<void> first_waits, second_waits;
  const auto start = [&](const Stages& stages, std::promise<void>& waits) {
    return std::async(std::launch::async, [&] {
      return apply_review(path, {.on_wait = [&] { waits.set_value(); }}, stages);
    });
  };
  auto first = start(first_stages, first_waits);
  auto second = start(second_stages, second_waits);
  first_waits.get_future().wait();
  second_waits.get_future().wait();
  // Both wait on the folder before reading anything of it.
  EXPECT_TRUE(first_recorder.calls.empty());
  EXPECT_TRUE(second_recorder.calls.empty());
  EXPECT_FALSE(fs::exists(out / CORRECTIONS_LOG));
  held.reset();
  const std::size_t logged = first.get().logged.size() + second.get().logged.size();
  EXPECT_EQ(logged, 1u);
  const auto held_at_finish = [](const Recorder& r) {
    return std::ranges::count(r.calls, std::string("held at finish"));
  };
  EXPECT_EQ(held_at_finish(first_recorder), 1);
  EXPECT_EQ(held_at_finish(second_recorder), 1);
  const auto held_at_log = [](const Recorder& r) { return std::ranges::count(r.calls, std::string("held at log")); };
  EXPECT_EQ(held_at_log(first_recorder) + held_at_log(second_recorder), 1);
  EXPECT_EQ(util::read_json_lines(out / CORRECTIONS_LOG).size(), 1u);
  EXPECT_FALSE(fs::exists(out / APPLY_LOCK));
}

// An apply into a new folder that made the folder and then failed removes
// it again, its lock with it, while a second apply into that folder waits
// on the lock: the second makes the folder anew and runs.
TEST_F(ApplyReviewTest, AnApplyWaitingOnAFolderRemovedUnderItRunsInAFolderMadeAnew) {
  const fs::path path = saved(document(source.string()));
  const fs::path fresh = tmp.path() / "fresh";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(fresh);
    std::optional<OutputFolderLock> first(std::in_place, fresh);
    ASSERT_TRUE(fs::is_directory(fresh));
    std::promise<void> waits;
    auto second = std::async(std::launch::async, [&] {
      return apply_review(path, {.out_dir = fresh, .on_wait = [&] { waits.set_value(); }}, recorder.stages());
    });
    waits.get_future().wait();
    first.reset();  // the first fails: its folder and lock go
    const ApplyResult applied = second.get();
    EXPECT_EQ(applied.result.urdf_path, fresh / "arm.urdf");
    EXPECT_TRUE(fs::is_regular_file(fresh / "arm.run.json"));
    EXPECT_FALSE(fs::exists(fresh / APPLY_LOCK));
  }
}

// A key a person mistyped ("Kind" for "kind") is no field of a row and is
// not read: the apply says so, naming the row and the key, rather than
// reporting "corrections applied: 0" as if nothing had been asked.
TEST_F(ApplyReviewTest, KeysNoRowHoldsAreSaidNotRead) {
  review::ReviewDocument doc = document(source.string());
  doc.merged_bodies = {{"cover", "base", "base", "a seam", "group:seam", 0.5, false, ""}};
  Json text = review::to_dict(doc);
  text["joints"][0]["Kind"] = "fixed";
  text["joints"][1]["axis "] = Json::array({0, 1, 0});
  text["merged_bodies"][0]["splitt"] = true;
  text["comment"] = "top-level keys are the document's own business";
  const fs::path path = saved(doc);
  util::write_text_file(path, text.dump(2));
  const ApplyResult applied = apply_review(path, {}, recorder.stages());
  EXPECT_EQ(applied.num_joints_changed, 0);
  std::vector<std::string> said;
  for (const std::string& line : applied.result.validation_warnings) {
    if (line.find("was not read") != std::string::npos) said.push_back(line);
  }
  const std::string edited = " (the fields a person edits: kind, axis, limits, actuated, parent, origin_xyz, "
                             "origin_rpy, notes)";
  EXPECT_EQ(said, (std::vector<std::string>{
                      "[WARNING] review row base -> arm (joints[0]) holds 'Kind', no field of a row: it was not read" +
                          edited,
                      "[WARNING] review row arm -> tool (joints[1]) holds 'axis ', no field of a row: it was not "
                      "read" + edited,
                      "[WARNING] merged body 'cover' (merged_bodies[0]) holds 'splitt', no field of a merged body: it "
                      "was not read (the fields a person edits: split, notes)"}));
}

// A merged body marked to split stays out of every merge of the joint stage
// and joins the corrected joints by the joint the re-derived tree hangs it
// from, said in a line; one the re-derived robot lacks stays merged, said too,
// and the apply is no success.
TEST_F(ApplyReviewTest, MergedBodiesMarkedToSplitBecomeLinksOfTheirOwn) {
  review::ReviewDocument doc = document(source.string());
  doc.joints.pop_back();  // the tool was merged into the arm: no row of its own
  const std::string seam = "a seam shared with its neighbour (one mesh split in parts)";
  doc.merged_bodies = {{"tool", "arm", "arm", seam, "group:seam", 0.5, true, ""},
                       {"ghost", "arm", "arm", seam, "group:seam", 0.5, true, ""},
                       {"cover", "base", "base", seam, "group:seam", 0.5, false, ""}};
  Stages stages = recorder.stages();
  joints::NameSet kept_apart;
  stages.prepare_parts_and_joints = [&](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
    kept_apart = out.keep_apart;
    JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
    JointPrediction turn{"arm", "tool", JointKind::REVOLUTE};
    turn.source = "geometric:screw";
    return std::make_pair(std::move(parts), Joints{hinge, turn});
  };
  const ApplyResult applied = apply_review(saved(doc), {}, stages);
  EXPECT_EQ(kept_apart, (joints::NameSet{"ghost", "tool"}));
  const auto tool = std::ranges::find(recorder.finish_joints, "tool", &JointPrediction::child);
  ASSERT_NE(tool, recorder.finish_joints.end());
  EXPECT_EQ(tool->parent, "arm");
  EXPECT_EQ(tool->kind, JointKind::REVOLUTE);
  const auto& warnings = applied.result.validation_warnings;
  const auto said = [&](const std::string& line) { return std::ranges::find(warnings, line) != warnings.end(); };
  EXPECT_TRUE(said("[INFO] split body 'tool' out of its link: it hangs from 'arm' by a revolute joint "
                   "(geometric:screw); a row of the review's 'joints' with it as the child gives it another"));
  EXPECT_TRUE(said("[WARNING] merged body 'ghost' marked to split is no link of the re-derived robot; it stays merged"));
  // A split asked for and not made is a person's edit left out, as a row
  // naming a link the input lacks is: no success.
  EXPECT_EQ(applied.unsplit, std::vector<std::string>{"ghost"});
  EXPECT_EQ(apply_failure(applied), "1 merged body(ies) not split");
  EXPECT_FALSE(std::ranges::any_of(warnings, [](const std::string& w) { return w.find("'cover'") != std::string::npos; }));
}

// The line for a body split out says the joint the robot was written with:
// the finish writes a guessed joint whose links overlap at rest fixed, and
// the line read off the tree before it would name a revolute joint no file
// holds.
TEST_F(ApplyReviewTest, ASplitBodysLineSaysTheJointAsWritten) {
  review::ReviewDocument doc = document(source.string());
  doc.joints.pop_back();  // the tool was merged into the arm
  doc.merged_bodies = {{"tool", "arm", "arm", "a seam", "group:seam", 0.5, true, ""}};
  Stages stages = recorder.stages();
  stages.prepare_parts_and_joints = [](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs&) {
    JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
    JointPrediction turn{"arm", "tool", JointKind::REVOLUTE};
    turn.source = "guess:no-motion(seat)";
    return std::make_pair(std::move(parts), Joints{hinge, turn});
  };
  stages.finalize = [finish = stages.finalize](auto&&... a) {
    ConversionResult result = finish(a...);
    for (auto& j : result.joints) {
      if (j.child == "tool") j.kind = JointKind::FIXED;
    }
    return result;
  };
  const ApplyResult applied = apply_review(saved(doc), {}, stages);
  EXPECT_EQ(apply_failure(applied), std::nullopt);
  const auto& warnings = applied.result.validation_warnings;
  EXPECT_EQ(std::ranges::count_if(warnings, [](const std::string& w) { return w.starts_with("[INFO] split body 'tool'"); }),
            1);
  EXPECT_NE(std::ranges::find(warnings, "[INFO] split body 'tool' out of its link: it hangs from 'arm' by a fixed joint "
                                        "(guess:no-motion(seat)); a row of the review's 'joints' with it as the child "
                                        "gives it another"),
            warnings.end());
}

// A label lying on a bracket is merged onto the bracket, and the bracket into
// its servo's link: splitting the bracket out takes the label along, as the
// re-derived robot merges it into the bracket now. That is the split's
// doing, not an edit of the label's entry: said, and no fault of the apply.
// A label its entry says was merged onto the servo itself, or onto a body of
// its own, went with no split body: the re-derived robot moving it to the
// bracket split out is no merge the document lists, and is said as such.
TEST_F(ApplyReviewTest, ABodyMergedOntoABodySplitOutGoesWithIt) {
  struct Case {
    std::string joined_to;
    bool goes_with_the_split;
  };
  for (const Case& c : {Case{"tool", true}, Case{"pin", true}, Case{"arm", false}, Case{"boss", false}}) {
    SCOPED_TRACE(c.joined_to);
    review::ReviewDocument doc = document(source.string());
    doc.joints.pop_back();  // the tool was merged into the arm
    doc.merged_bodies = {{"tool", "arm", "arm", "a coaxial joint collapsed", "collapse:series-coaxial", 0.9, true, ""},
                         {"label", "arm", c.joined_to, "a shell", "group:shell", 0.5, false, ""},
                         {"pin", "arm", "tool", "a shell", "group:shell", 0.5, false, ""},
                         {"boss", "arm", "arm", "a shell", "group:shell", 0.5, false, ""}};
    Stages stages = recorder.stages();
    stages.prepare_parts_and_joints = [](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
      out.merged = {{"label", "tool", "tool", "group:shell", 0.5},
                    {"pin", "tool", "tool", "group:shell", 0.5},
                    {"boss", "arm", "arm", "group:shell", 0.5}};
      JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
      JointPrediction turn{"arm", "tool", JointKind::REVOLUTE};
      return std::make_pair(std::move(parts), Joints{hinge, turn});
    };
    const ApplyResult applied = apply_review(saved(doc), {}, stages);
    const auto& warnings = applied.result.validation_warnings;
    const auto said = [&](const std::string& line) { return std::ranges::find(warnings, line) != warnings.end(); };
    EXPECT_EQ(said("[INFO] merged body 'label' (merged_bodies[1]) goes with 'tool', split out of link 'arm': it is "
                   "merged into link 'tool' now"),
              c.goes_with_the_split);
    EXPECT_TRUE(said("[INFO] merged body 'pin' (merged_bodies[2]) goes with 'tool', split out of link 'arm': it is "
                     "merged into link 'tool' now"));
    if (c.goes_with_the_split) {
      EXPECT_TRUE(applied.unmerged.empty());
      EXPECT_EQ(apply_failure(applied), std::nullopt);
      EXPECT_FALSE(
          std::ranges::any_of(warnings, [](const std::string& w) { return w.starts_with("[WARNING] merged body"); }));
    } else {
      EXPECT_EQ(applied.unmerged, std::vector<std::string>{"label"});
      EXPECT_TRUE(said("[WARNING] merged body 'label' (merged_bodies[1]) is listed as merged into link 'arm', but the "
                       "re-derived robot merges it into link 'tool': the link a body is merged into is its "
                       "conversion's, not an edit apply makes; put the entry's link back to 'tool'"));
    }
  }
}

// A body split out without a row hangs by the joint its contact reads, so
// a row that hangs that body's link from the body closes a loop the rows
// alone do not show. It is refused as a loop of rows is, before the finish,
// and the earlier package stays as it was: the finish would cut the loop
// at the person's edit and weld the rest.
TEST_F(ApplyReviewTest, ALoopOfParentsThroughABodySplitOutIsRefused) {
  review::ReviewDocument doc = document(source.string());
  doc.joints.pop_back();  // the tool was merged into the arm
  doc.joints[0].parent = "tool";
  doc.merged_bodies = {{"tool", "arm", "arm", "a seam", "group:seam", 0.5, true, ""}};
  Stages stages = recorder.stages();
  stages.prepare_parts_and_joints = [](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs&) {
    return std::make_pair(std::move(parts), final_joints());
  };
  const fs::path path = saved(doc);
  util::write_text_file(out / "arm.urdf", "the earlier package");
  try {
    apply_review(path, {}, stages);
    ADD_FAILURE() << "the loop was applied";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "joint tool->arm: the parents loop back to this link ('arm' -> 'tool' -> 'arm', each hanging from the "
              "next): a link cannot hang below itself (a body split out of its link with no row of its own hangs "
              "from the link its contact reads: give it a row to hang it elsewhere)");
  }
  EXPECT_EQ(std::ranges::count(recorder.calls, std::string("finish")), 0);
  EXPECT_EQ(util::read_text_file(out / "arm.urdf"), "the earlier package");
  // Given a row of its own elsewhere, the body breaks the loop.
  JointPrediction weld{"base", "tool", JointKind::FIXED};
  doc.joints.push_back(review::build_review("arm", "rec-1", "", {weld}).joints.front());
  doc.joints.back().inferred.reset();
  EXPECT_NO_THROW(apply_review(saved(doc), {}, stages));
  EXPECT_EQ(std::ranges::count(recorder.calls, std::string("finish")), 1);
}

// A merge is the conversion's: an entry of 'merged_bodies' a person added
// for a body the re-derived robot keeps a link of its own, or one whose
// link was edited, asks for a robot the re-export does not write. Each is
// said, naming the entry and why, and the apply is no success; an entry the
// joint stage merges as listed says nothing.
TEST_F(ApplyReviewTest, MergedBodiesTheJointStageDoesNotMergeAsListedAreSaid) {
  review::ReviewDocument doc = document(source.string());
  doc.merged_bodies = {{"tool", "arm", "arm", "mine", "human", 1.0, false, ""},
                       {"cap", "arm", "arm", "a seam", "group:seam", 0.5, false, ""},
                       {"cover", "base", "base", "a seam", "group:seam", 0.5, false, ""}};
  Stages stages = recorder.stages();
  stages.prepare_parts_and_joints = [](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs& out) {
    out.merged = {{"cap", "base", "base", "group:seam", 0.5}, {"cover", "base", "base", "group:seam", 0.5}};
    return std::make_pair(std::move(parts), final_joints());
  };
  const ApplyResult applied = apply_review(saved(doc), {}, stages);
  EXPECT_EQ(applied.unmerged, (std::vector<std::string>{"tool", "cap"}));
  std::vector<std::string> said;
  for (const std::string& line : applied.result.validation_warnings) {
    if (line.starts_with("[WARNING] merged body")) said.push_back(line);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "[WARNING] merged body 'tool' (merged_bodies[0]) is listed as merged into link 'arm', but the "
                      "re-derived robot keeps it a link of its own (hung by the row arm -> tool): apply merges no "
                      "body its conversion did not merge; remove this entry, and make its row's kind 'fixed' to weld it to "
                      "its parent",
                      "[WARNING] merged body 'cap' (merged_bodies[1]) is listed as merged into link 'arm', but the "
                      "re-derived robot merges it into link 'base': the link a body is merged into is its "
                      "conversion's, not an edit apply makes; put the entry's link back to 'base'"}));
  EXPECT_EQ(apply_failure(applied), "2 merged body(ies) not merged as listed");
  // The rows are placed as they stand: the tool still hangs by its own.
  EXPECT_TRUE(applied.unapplied.empty());
  EXPECT_TRUE(std::ranges::any_of(recorder.finish_joints, [](const JointPrediction& j) { return j.child == "tool"; }));
}

// A review row holds no coupling: the apply takes the follower's mimic and a
// screw's lead back from the re-derived tree where the row still joins that
// pair with that kind (a mimic while its leader still moves), so an
// unchanged review keeps a gripper's fingers coupled; a follower whose
// leader the review makes fixed is written free, and that is said.
TEST_F(ApplyReviewTest, CouplingsTheReviewDoesNotHoldAreKept) {
  const auto slide = [](const char* child, double x) {
    JointPrediction j{"base", child, JointKind::PRISMATIC};
    j.axis = Vec3(x, 0.0, 0.0);
    j.limits = std::pair{0.0, 0.04};
    return j;
  };
  struct Case {
    std::string name;
    JointKind leader_row, follower_row;  // what the document says of them
    bool mimic_kept;
    // A follower set free by an edit of another row is said.
    std::string said = "";
  };
  const std::string freed =
      "[WARNING] the review makes 'arm' fixed, which 'tool' followed (a mimic): written free of it, each moving on "
      "its own";
  const Case cases[] = {
      {"unchanged", JointKind::PRISMATIC, JointKind::PRISMATIC, true},
      {"follower made a hinge by a person", JointKind::PRISMATIC, JointKind::REVOLUTE, false},
      {"leader welded by a person", JointKind::FIXED, JointKind::PRISMATIC, false, freed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    JointPrediction leader = slide("arm", 1.0);
    JointPrediction follower = slide("tool", -1.0);
    Joints rows{leader, follower};
    rows[0].kind = c.leader_row;
    rows[1].kind = c.follower_row;
    if (c.leader_row == JointKind::FIXED) {
      rows[0].axis.reset();
      rows[0].limits.reset();
    }
    if (c.follower_row == JointKind::REVOLUTE) rows[1].limits = std::pair{-1.0, 1.0};
    const fs::path path = saved(review::build_review("arm", "rec-1", source.string(), rows));
    follower.mimic = std::pair{std::string("arm"), 1.0};
    Stages stages = rec.stages();
    stages.prepare_parts_and_joints = [&](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs&) {
      return std::make_pair(std::move(parts), Joints{leader, follower});
    };
    const ApplyResult applied = apply_review(path, {}, stages);
    const auto& warnings = applied.result.validation_warnings;
    const auto mimic_line = std::ranges::find_if(warnings, [](const std::string& w) {
      return w.find("mimic") != std::string::npos;
    });
    EXPECT_EQ(mimic_line == warnings.end() ? "" : *mimic_line, c.said);
    const auto tool = std::ranges::find(rec.finish_joints, "tool", &JointPrediction::child);
    ASSERT_NE(tool, rec.finish_joints.end());
    EXPECT_EQ(tool->mimic.has_value(), c.mimic_kept);
    if (c.mimic_kept) {
      EXPECT_EQ(tool->mimic, follower.mimic);
    }
  }
  // A screw's lead comes back with it.
  Recorder rec;
  JointPrediction screw{"base", "arm", JointKind::SCREW};
  screw.axis = Vec3::UnitZ();
  screw.limits = std::pair{0.0, 1.0};
  const fs::path path = saved(review::build_review("arm", "rec-1", source.string(), {screw}));
  screw.screw_lead = 0.002;
  Stages stages = rec.stages();
  stages.prepare_parts_and_joints = [&](const fs::path&, Parts parts, const PipelineOptions&, JointStageOutputs&) {
    return std::make_pair(std::move(parts), Joints{screw});
  };
  apply_review(path, {}, stages);
  ASSERT_EQ(rec.finish_joints.size(), 1u);
  EXPECT_EQ(rec.finish_joints[0].screw_lead, 0.002);
}

// A finish that writes what the options ask for, as the real one names the
// files; the MJCF export fails when `mjcf_fails`.
Stages writing_stages(Recorder& recorder, const bool& mjcf_fails) {
  Stages stages = recorder.stages();
  stages.finalize = [&recorder, &mjcf_fails](const std::string& name, Parts&, Joints& joints, const fs::path& dir,
                                             const PipelineOptions& options, const Joints&,
                                             const std::vector<models::PortFrame>&, const InputRecord&) {
    recorder.finish_options = options;
    ConversionResult result{name, dir / (name + ".urdf"), dir / "meshes" / name, 3, static_cast<int>(joints.size())};
    util::write_text_file(result.urdf_path, "new urdf");
    fs::create_directories(result.mesh_dir);
    util::write_text_file(result.mesh_dir / "base.stl", "new mesh");
    const auto write = [&](std::optional<fs::path>& path, const std::string& file) {
      path = dir / file;
      util::write_text_file(*path, "new");
    };
    if (options.export_sdf) write(result.sdf_path, name + ".sdf");
    if (options.export_usd) write(result.usd_path, name + ".usd");
    if (options.export_mjcf && mjcf_fails) {
      result.validation_warnings.push_back("[WARNING] MJCF export failed: the worker crashed");
    } else if (options.export_mjcf) {
      write(result.mjcf_path, name + ".mjcf.xml");
      util::write_text_file(dir / (name + ".scene.xml"), "new");
    }
    if (options.write_zip) util::write_text_file(dir / (name + ".zip"), "new");
    return result;
  };
  return stages;
}

TEST_F(ApplyReviewTest, EveryOutputTheConversionWroteIsWrittenAgain) {
  const fs::path path = saved(document(source.string()));
  for (const char* file : {"arm.urdf", "arm.sdf", "arm.mjcf.xml", "arm.scene.xml", "arm.usd", "arm.zip"}) {
    tmp.write(std::string("out/") + file, "old");
  }
  bool mjcf_fails = false;
  const Stages stages = writing_stages(recorder, mjcf_fails);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<PipelineOptions> caller;
    std::optional<std::string> robot_class;  // what reaches the finish
    std::vector<std::string> notes;          // warnings that begin so
  };
  RunRecord conversion{.robot_name = "arm",
                       .written = {{"urdf", "arm.urdf"}, {"sdf", "arm.sdf"}, {"mjcf", "arm.mjcf.xml"},
                                   {"scene", "arm.scene.xml"}, {"usd", "arm.usd"}, {"package", "arm.zip"}}};
  conversion.options.robot_class = "robot arm";
  conversion.options.export_sdf = true;
  PipelineOptions service;
  service.robot_class = "gripper";
  const Case cases[] = {
      // The record holds the outputs and the options they were made with.
      {"the run record", [&] { write_run_record(conversion, out); }, std::nullopt, "robot arm", {}},
      // A package from before the record: what lies there by name.
      {"no record", [&] { fs::remove(out / "arm.run.json"); }, std::nullopt, std::nullopt, {}},
      {"an unreadable record", [&] { tmp.write("out/arm.run.json", "{"); }, std::nullopt, std::nullopt,
       {"[WARNING] run record '" + (out / "arm.run.json").string() + "' cannot be read"}},
      // A caller's own options (the service's job) still get every output.
      {"the caller's options", [&] { write_run_record(conversion, out); }, service, "gripper", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const ApplyResult applied = apply_review(path, {.options = c.caller}, stages);
    const PipelineOptions& asked = recorder.finish_options;
    EXPECT_TRUE(asked.export_sdf && asked.export_mjcf && asked.export_usd && asked.write_zip);
    EXPECT_FALSE(asked.export_drake || asked.export_world || asked.export_ros2 || asked.export_moveit);
    EXPECT_EQ(asked.robot_class, c.robot_class);
    EXPECT_EQ(applied.options.robot_class, c.robot_class);
    for (const char* file : {"arm.urdf", "arm.sdf", "arm.mjcf.xml", "arm.scene.xml", "arm.usd", "arm.zip"}) {
      EXPECT_EQ(util::read_text_file(out / file), file == std::string("arm.urdf") ? "new urdf" : "new") << file;
    }
    for (const std::string& note : c.notes) {
      const auto& w = applied.result.validation_warnings;
      EXPECT_TRUE(std::any_of(w.begin(), w.end(), [&](const std::string& line) { return line.starts_with(note); }))
          << note;
    }
    // The record is written anew: a second correction finds it all again.
    const std::optional<RunRecord> record = read_run_record(out / "arm.run.json");
    ASSERT_TRUE(record);
    for (const char* what : {"urdf", "meshes", "sdf", "mjcf", "scene", "usd", "package", "run"}) {
      EXPECT_NE(record->find(what), nullptr) << what;
    }
    EXPECT_EQ(record->options, applied.options);
  }
}

// The conversion's record is found under the document's robot, however the
// re-export is named: a job's own name or a document name that needs
// flattening still gets every output written again.
TEST_F(ApplyReviewTest, TheRunRecordIsFoundUnderTheDocumentsRobot) {
  bool mjcf_fails = false;
  const Stages stages = writing_stages(recorder, mjcf_fails);
  const struct {
    const char* document_name;
    std::optional<std::string> asked_name;
    std::string finish_name;
  } cases[] = {
      {"arm", "job bot", "job_bot"},
      {"arm v2", std::nullopt, safe_name("arm v2")},
      {"arm v2", "other", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.document_name) + " as " + c.asked_name.value_or("(its own name)"));
    fs::remove_all(out);
    review::ReviewDocument doc = document(source.string());
    doc.robot_name = c.document_name;
    const fs::path path = saved(doc);
    const std::string recorded = safe_name(c.document_name);
    RunRecord conversion{.robot_name = recorded,
                         .written = {{"urdf", recorded + ".urdf"}, {"sdf", recorded + ".sdf"},
                                     {"mjcf", recorded + ".mjcf.xml"}, {"package", recorded + ".zip"}}};
    write_run_record(conversion, out);
    const ApplyResult applied = apply_review(path, {.robot_name = c.asked_name}, stages);
    const PipelineOptions& asked = recorder.finish_options;
    EXPECT_TRUE(asked.export_sdf && asked.export_mjcf && asked.write_zip);
    EXPECT_EQ(applied.result.robot_name, c.finish_name);
    for (const std::string file : {".sdf", ".mjcf.xml", ".zip"}) {
      EXPECT_TRUE(fs::exists(out / (c.finish_name + file))) << file;
    }
  }
}

// A document moved away from the package it came from and applied into
// that package's folder is applied with the package's record: without it
// the re-export asked for no simulator file and the finish removed the
// conversion's as stale. A record beside the document comes first.
TEST_F(ApplyReviewTest, ADocumentMovedAwayIsAppliedWithTheRecordOfTheFolderItIsAppliedInto) {
  bool mjcf_fails = false;
  const Stages stages = writing_stages(recorder, mjcf_fails);
  const fs::path edits = tmp.path() / "edits";
  for (const bool record_beside : {false, true}) {
    SCOPED_TRACE(record_beside ? "a record beside the document too" : "the package's record alone");
    fs::remove_all(out);
    fs::remove_all(edits);
    const fs::path path = review::save(document(source.string()), edits / "arm.review.json");
    for (const char* file : {"arm.urdf", "arm.sdf", "arm.mjcf.xml", "arm.scene.xml", "arm.zip"}) {
      tmp.write("out/" + std::string(file), "old");
    }
    write_run_record({.robot_name = "arm",
                      .written = {{"urdf", "arm.urdf"}, {"sdf", "arm.sdf"}, {"mjcf", "arm.mjcf.xml"},
                                  {"scene", "arm.scene.xml"}, {"package", "arm.zip"}}},
                     out);
    if (record_beside) write_run_record({.robot_name = "arm", .written = {{"urdf", "arm.urdf"}}}, edits);
    const ApplyResult applied = apply_review(path, {.out_dir = out}, stages);
    const PipelineOptions& asked = recorder.finish_options;
    EXPECT_EQ(asked.export_sdf, !record_beside);
    EXPECT_EQ(asked.export_mjcf, !record_beside);
    if (!record_beside) {
      for (const char* file : {"arm.sdf", "arm.mjcf.xml", "arm.scene.xml", "arm.zip"}) {
        ASSERT_TRUE(fs::exists(out / file)) << file;
        EXPECT_EQ(util::read_text_file(out / file), "new") << file;
      }
      EXPECT_FALSE(std::ranges::any_of(applied.result.validation_warnings, [](const std::string& w) {
        return w.find("was not written again") != std::string::npos;
      }));
    }
  }
}

// A robot renamed in its review document is the robot that conversion
// made: the record beside the document under the old name, the one that
// lists the document, says what it wrote, and all of it is written again
// under the new name. Applied in place, the old name's files go, said in a
// line, but what stays the conversion's (the document, the input scene)
// stays, named in the new record; the new package is no second robot.
TEST_F(ApplyReviewTest, ARobotRenamedInItsReviewReplacesTheOldNamesPackage) {
  bool mjcf_fails = false;
  const Stages stages = writing_stages(recorder, mjcf_fails);
  review::ReviewDocument doc = document(source.string());
  const fs::path path = saved(doc);
  for (const char* file : {"arm.urdf", "arm.sdf", "arm.zip", "arm.original.glb", "meshes/arm/base.stl"}) {
    tmp.write("out/" + std::string(file), "old");
  }
  write_run_record({.robot_name = "arm",
                    .written = {{"urdf", "arm.urdf"},
                                {"meshes", "meshes/arm/"},
                                {"sdf", "arm.sdf"},
                                {"package", "arm.zip"},
                                {"review", "arm.review.json"},
                                {"original", "arm.original.glb"}}},
                   out);
  doc.robot_name = "gripper";
  review::save(doc, path);
  const ApplyResult applied = apply_review(path, {}, stages);
  EXPECT_EQ(applied.result.robot_name, "gripper");
  EXPECT_TRUE(recorder.finish_options.export_sdf);
  EXPECT_TRUE(recorder.finish_options.write_zip);
  for (const char* file : {"gripper.urdf", "gripper.sdf", "gripper.zip", "gripper.run.json", "arm.review.json",
                           "arm.original.glb"}) {
    EXPECT_TRUE(fs::exists(out / file)) << file;
  }
  for (const char* file : {"arm.urdf", "arm.sdf", "arm.zip", "arm.run.json", "meshes/arm"}) {
    EXPECT_FALSE(fs::exists(out / file)) << file;
  }
  EXPECT_EQ(std::ranges::count(applied.result.validation_warnings,
                               "[WARNING] the review renames the robot 'arm' to 'gripper': its package is written "
                               "under the new name, and the files of 'arm' were removed (its review document stays)"),
            1);
  const std::optional<RunRecord> record = read_run_record(run_record_path(out, "gripper"));
  ASSERT_TRUE(record.has_value());
  for (const char* what : {"review", "original"}) {
    EXPECT_TRUE(std::ranges::any_of(record->written, [&](const WrittenOutput& w) { return w.what == what; })) << what;
  }
}

// The drive configuration is written for the wheels the joint stage finds
// on the robot as corrected, as a conversion writes it; with no pair left
// to drive, the conversion's file, naming wheels that no longer drive, is
// gone from the package and its record.
TEST_F(ApplyReviewTest, TheDriveConfigurationIsTheCorrectedRobots) {
  bool mjcf_fails = false;
  const DrivePair pair{"arm", "tool", 0.4, 0.1};
  for (const bool pair_left : {true, false}) {
    SCOPED_TRACE(pair_left ? "a pair left to drive" : "no pair left");
    fs::remove_all(out);
    Recorder rec;
    Stages stages = writing_stages(rec, mjcf_fails);
    stages.prepare_parts_and_joints = [&](const fs::path&, Parts parts, const PipelineOptions&,
                                          JointStageOutputs& outputs) {
      if (pair_left) outputs.drive_pairs = {pair};
      return std::make_pair(std::move(parts), final_joints());
    };
    std::vector<DrivePair> written_pairs;
    stages.write_diff_drive_config = [&](const fs::path& dir, const std::string& robot,
                                         const std::vector<DrivePair>& pairs) {
      written_pairs = pairs;
      const fs::path file = dir / (robot + "_diff_drive.yaml");
      util::write_text_file(file, "new");
      return file;
    };
    const fs::path path = saved(document(source.string()));
    tmp.write("out/arm_diff_drive.yaml", "old");
    write_run_record({.robot_name = "arm", .written = {{"urdf", "arm.urdf"}, {"drive", "arm_diff_drive.yaml"}}}, out);
    const ApplyResult applied = apply_review(path, {}, stages);
    EXPECT_EQ(written_pairs, pair_left ? std::vector<DrivePair>{pair} : std::vector<DrivePair>{});
    EXPECT_EQ(fs::exists(out / "arm_diff_drive.yaml"), pair_left);
    if (pair_left) {
      EXPECT_EQ(util::read_text_file(out / "arm_diff_drive.yaml"), "new");
    }
    const std::optional<RunRecord> record = read_run_record(out / "arm.run.json");
    ASSERT_TRUE(record);
    EXPECT_EQ(std::ranges::any_of(record->written, [](const WrittenOutput& w) { return w.what == "drive"; }),
              pair_left);
  }
}

// An output the re-export could not write again is said, with why; in
// place, a description that would pass for the corrected robot is gone.
TEST_F(ApplyReviewTest, AnOutputNotWrittenAgainIsSaidWithWhy) {
  const fs::path path = saved(document(source.string()));
  bool mjcf_fails = true;
  const Stages stages = writing_stages(recorder, mjcf_fails);
  const std::string lost =
      "[WARNING] arm.mjcf.xml (mjcf) was not written again: MJCF export failed: the worker crashed; ";
  const struct {
    const char* what;
    std::optional<fs::path> out_dir;
    std::string fate;
    bool earlier_kept;
  } cases[] = {
      {"in place", std::nullopt, "the earlier file described the robot before the correction and was removed", false},
      {"elsewhere", tmp.path() / "other", "the conversion's copy beside the review document lacks the correction",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tmp.write("out/arm.mjcf.xml", "old");
    tmp.write("out/arm.scene.xml", "old");
    write_run_record({.robot_name = "arm", .written = {{"urdf", "arm.urdf"}, {"mjcf", "arm.mjcf.xml"},
                                                       {"scene", "arm.scene.xml"}}},
                     out);
    const ApplyResult applied = apply_review(path, {.out_dir = c.out_dir}, stages);
    const auto& w = applied.result.validation_warnings;
    EXPECT_NE(std::find(w.begin(), w.end(), lost + c.fate), w.end()) << ::testing::PrintToString(w);
    EXPECT_NE(std::find(w.begin(), w.end(),
                        "[WARNING] arm.scene.xml (scene) was not written again: MJCF export failed: the worker "
                        "crashed; " + c.fate),
              w.end());
    EXPECT_EQ(fs::exists(out / "arm.mjcf.xml"), c.earlier_kept);
    EXPECT_EQ(fs::exists(out / "arm.scene.xml"), c.earlier_kept);
  }
}

TEST(ReviewDiff, CorrectionRecords) {
  const review::JointReview base = review::row_from_prediction(final_joints()[0], {});
  struct Case {
    const char* what;
    std::function<void(review::JointReview&)> edit;
    std::optional<Json> record;
  };
  const Case cases[] = {
      {"untouched", [](review::JointReview&) {}, std::nullopt},
      {"origin only", [](review::JointReview& r) { r.origin_xyz = {1, 1, 1}; }, std::nullopt},
      {"kind with a blank", [](review::JointReview& r) { r.kind = " Revolute"; }, std::nullopt},
      {"axis by 1e-7", [](review::JointReview& r) { (*r.axis)[0] = 1e-7; }, std::nullopt},
      {"axis by 1e-5", [](review::JointReview& r) { (*r.axis)[0] = 1e-5; },
       Json::parse(R"({"parent": "base", "child": "arm", "changes": {"axis": {"from": [0.0, 0.0, 1.0],
           "to": [1e-05, 0.0, 1.0]}}, "inferred_source": "brep:coaxial-pair"})")},
      {"kind, limits and intent",
       [](review::JointReview& r) { r.kind = "PRISMATIC"; r.limits.reset(); r.actuated = true; },
       Json::parse(R"({"parent": "base", "child": "arm", "changes": {
           "kind": {"from": "revolute", "to": "prismatic"}, "limits": {"from": [-1.0, 1.0], "to": null},
           "actuated": {"from": null, "to": true}}, "inferred_source": "brep:coaxial-pair"})")},
      {"re-parented", [](review::JointReview& r) { r.parent = "tool"; },
       Json::parse(R"({"parent": "tool", "child": "arm", "changes": {"parent": {"from": "base", "to": "tool"}},
           "inferred_source": "brep:coaxial-pair"})")},
      {"re-parented before the snapshot held parents",
       [](review::JointReview& r) { r.parent = "tool"; r.inferred->erase("parent"); }, std::nullopt},
      {"empty inferred source", [](review::JointReview& r) { r.kind = "fixed"; (*r.inferred)["source"] = ""; },
       Json::parse(R"({"parent": "base", "child": "arm", "changes": {"kind": {"from": "revolute", "to": "fixed"}}})")},
      {"no inferred source", [](review::JointReview& r) { r.kind = "fixed"; r.inferred->erase("source"); },
       Json::parse(R"({"parent": "base", "child": "arm", "changes": {"kind": {"from": "revolute", "to": "fixed"}}})")},
      {"no snapshot", [](review::JointReview& r) { r.kind = "fixed"; r.inferred.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    review::JointReview row = base;
    c.edit(row);
    EXPECT_EQ(joint_diff(row), c.record);
  }
  review::ReviewDocument doc{"arm", "arm", "arm.stl", {base, base}};
  EXPECT_TRUE(diff_corrections(doc).empty());
  doc.joints[1].kind = "fixed";
  EXPECT_EQ(diff_corrections(doc).size(), 1u);
}

TEST(ReviewDiff, OnshapeSources) {
  const std::pair<const char*, bool> cases[] = {
      {"onshape:abc/def", true},
      {"https://cad.onshape.com/documents/1/w/2/e/3", true},
      {"http://acme.onshape.com/documents/1", true},
      {"HTTPS://CAD.Onshape.COM/documents/1", true},
      {"https://example.com/onshape/arm.step", false},
      {"cad/onshape.com/arm.step", false},
      {"Onshape:abc", false},
  };
  for (const auto& [source, expected] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(is_onshape_source(source), expected);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
