#include "vantorel/joints/inference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>

#include "test_support/body_fixtures.h"
#include "test_support/box_bodies.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/errors.h"
#include "vantorel/features/contact.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/kind_guess.h"
#include "vantorel/review/gate.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/ml/boosted_trees.h"
#include "vantorel/ml/predict.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/pytext.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::box_mesh;
using test_support::make_part;

// A plate with a post standing on it: one tree edge plate -> post.
std::vector<AssemblyPart> plate_and_post(bool with_brep = false, bool spheres_only = false) {
  std::optional<models::BRepFeatures> brep;
  if (with_brep) {
    brep = models::BRepFeatures{};
    if (spheres_only) brep->spheres.push_back({Vec3::Zero(), 0.01, 1e-3});
    else brep->planes.push_back({Vec3::Zero(), Vec3::UnitZ(), 1e-3});
  }
  return {make_part("plate", box_mesh(Vec3(0.2, 0.2, 0.02), Vec3(0, 0, 0.01)), brep),
          make_part("post", box_mesh(Vec3(0.05, 0.03, 0.1), Vec3(0, 0, 0.07)), brep)};
}

// Counts calls of each learned service; every model is absent unless set.
struct FakeLearned {
  int gnn_calls = 0, pointnet_calls = 0, tier1_calls = 0, structure_calls = 0;
  int pointnet_edge_calls = 0, tier1_edge_calls = 0;
  bool gnn = false, pointnet = false, tier1 = false;
  std::map<ml::IndexPair, JointPrediction> graph;
  std::optional<JointPrediction> per_edge;
  std::optional<JointPrediction> tier1_edge;  // the tier-1 answer when it differs from per_edge
  std::map<ml::IndexPair, double> structure;
  LearnedServices services() {
    return LearnedServices{
        [this] { ++gnn_calls; return gnn; },
        [this] { ++pointnet_calls; return pointnet; },
        [this] { ++tier1_calls; return tier1; },
        [this](const auto&, const auto&) { return graph; },
        [this](const auto&, const auto&) { ++structure_calls; return structure; },
        [this](const auto&, const auto&, const auto&) { ++pointnet_edge_calls; return per_edge; },
        [this](const auto&, const auto&, const auto&) {
          ++tier1_edge_calls;
          return tier1_edge ? tier1_edge : per_edge;
        },
    };
  }
};

// No learned model decided: the contact's own reading, or the guess taken
// where it reads no motion.
bool decided_by_rules(const std::string& source) {
  return source.starts_with("geometric:") || source.starts_with("guess:");
}

// A sure learned answer for the plate and post.
JointPrediction answer(JointKind kind, const char* source) {
  JointPrediction joint{"plate", "post", kind, Vec3::UnitZ()};
  joint.confidence = 0.99;
  joint.source = source;
  return joint;
}

// The joint stage reads every part's mesh where the part holds it: a copy
// of an assembly's meshes would double what a large one keeps in memory.
TEST(PartMeshes, ReadEachPartsOwnArrays) {
  std::vector<AssemblyPart> parts = plate_and_post();
  parts.push_back(make_part("bare", box_mesh()));
  parts.back().mesh.faces.reset();
  const mesh::MeshRefs meshes = part_meshes(parts);
  ASSERT_EQ(meshes.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].mesh.name);
    EXPECT_EQ(meshes[i].vertices.data(), parts[i].mesh.vertices.data());
    if (parts[i].mesh.faces) {
      EXPECT_EQ(meshes[i].faces.data(), parts[i].mesh.faces->data());
    } else {
      EXPECT_EQ(meshes[i].num_faces(), 0);
    }
  }
}

TEST(InferJoints, FewerThanTwoPartsGiveNothing) {
  std::vector<AssemblyPart> one = {make_part("only", box_mesh())};
  std::vector<JointPrediction> loops = {JointPrediction{"x", "y"}};
  EXPECT_TRUE(infer_joints(one, nullptr, &loops).empty());
  EXPECT_EQ(loops.size(), 1u);
  std::vector<AssemblyPart> none;
  EXPECT_TRUE(infer_joints(none).empty());
}

// Called straight, inference holds the parts to the pipeline's ceiling
// before any contact work, naming the count and the argument that raises it.
TEST(InferJoints, MorePartsThanTheCeilingAreRefusedAtOnce) {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < 2001; ++i) parts.push_back(make_part("p" + std::to_string(i), box_mesh(Vec3::Ones(), Vec3(2.0 * i, 0, 0))));
  try {
    infer_joints(parts);
    FAIL() << "2001 parts were accepted";
  } catch (const errors::InputTooLargeError& e) {
    EXPECT_NE(e.message().find("Assembly has 2001 parts, over the 2000-part ceiling"), std::string::npos);
    EXPECT_NE(e.message().find("raise the max_parts argument of infer_joints."), std::string::npos);
  }
  std::vector<AssemblyPart> three(parts.begin(), parts.begin() + 3);
  EXPECT_THROW(infer_joints(three, nullptr, nullptr, default_learned_services(), 2), errors::InputTooLargeError);
  EXPECT_EQ(infer_joints(three, nullptr, nullptr, default_learned_services(), 3).size(), 2u);
}

TEST(InferJoints, LearnedSwitchTable) {
  struct Case {
    std::optional<std::string> value;
    int availability_calls_each;  // gnn, pointnet, tier-1 availability calls
    int structure_calls;
  };
  // With no model present: "auto" asks the three probes once to decide the
  // switch; "1" switches on without asking, then asks each once to choose a
  // model; re-parenting is attempted only under "1" (and finds no network).
  const Case cases[] = {{std::nullopt, 0, 0}, {"0", 0, 0},    {"auto", 1, 0}, {"1", 1, 0},
                        {"true", 0, 0},       {"Auto", 0, 0}, {" 1", 0, 0},   {"yes", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    test_support::ScopedEnv env("VANTOREL_USE_ML", c.value);
    FakeLearned fake;
    auto parts = plate_and_post();
    // A part touching nothing hangs on the root by an orphan edge.
    parts.push_back(make_part("floater", box_mesh(Vec3::Constant(0.02), Vec3(1.0, 1.0, 1.0))));
    const auto joints = infer_joints(parts, nullptr, nullptr, fake.services());
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_EQ(fake.gnn_calls, c.value == "1" ? 2 : c.availability_calls_each);  // re-parenting asks too
    EXPECT_EQ(fake.pointnet_calls, c.availability_calls_each);
    EXPECT_EQ(fake.tier1_calls, c.availability_calls_each);
    EXPECT_EQ(fake.structure_calls, c.structure_calls);
    EXPECT_TRUE(decided_by_rules(joints[0].source)) << joints[0].source;
  }
}

// The files named are those of the model the switch and the probes choose.
TEST(InferJoints, LearnedModelFilesNameTheModelThatServes) {
  test_support::TempDir dir;
  struct Case {
    const char* use_ml;
    bool gnn, pointnet, tier1, axis_file;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"0", true, true, true, true, {}},
      {"1", false, false, false, false, {}},
      {"1", true, true, true, true, {"joint_gnn.pt"}},
      {"auto", false, true, true, true, {"joint_pointnet.pt"}},
      {"1", false, false, true, true, {"joint_type.joblib", "joint_axis.joblib"}},
      {"1", false, false, true, false, {"joint_type.joblib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.use_ml) + " " + std::to_string(c.files.size()));
    test_support::ScopedEnv env("VANTOREL_USE_ML", c.use_ml);
    std::filesystem::remove(dir.path() / "joint_axis.joblib");
    if (c.axis_file) dir.write("joint_axis.joblib", "{}");
    FakeLearned fake;
    fake.gnn = c.gnn;
    fake.pointnet = c.pointnet;
    fake.tier1 = c.tier1;
    std::vector<std::string> files;
    for (const auto& f : learned_model_files(fake.services(), dir.path())) {
      EXPECT_EQ(f.parent_path(), dir.path());
      files.push_back(f.filename().string());
    }
    EXPECT_EQ(files, c.files);
  }
}

// The real model entry points, bound to `dir`; each answer asked of a model
// is counted under its source ("ml:gnn", "ml:pointnet", "ml:tier1").
LearnedServices models_in(const std::filesystem::path& dir, std::map<std::string, int>& asked) {
  return LearnedServices{
      [dir] { return ml::gnn_available(dir); },
      [dir] { return ml::pointnet_available(dir); },
      [dir] { return ml::models_available(dir); },
      [dir, &asked](const auto& parts, const auto& edges) {
        ++asked["ml:gnn"];
        return ml::predict_graph(parts, edges, dir);
      },
      [dir, &asked](const auto& parts, const auto& pairs) {
        ++asked["ml:gnn"];
        return ml::predict_structure(parts, pairs, std::nullopt, dir);
      },
      [dir, &asked](const auto& parent, const auto& child, const auto& xyz) {
        ++asked["ml:pointnet"];
        return ml::predict_joint_pointnet(parent, child, xyz, dir);
      },
      [dir, &asked](const auto& parent, const auto& child, const auto& xyz) {
        ++asked["ml:tier1"];
        return ml::predict_joint(parent, child, xyz, dir);
      },
  };
}

// A model file cut short (an interrupted copy) or written for another
// feature set is refused by name; the conversion's services leave it out and
// the next model in the order serves, or the rules alone, where the plain
// services let the refusal end the joint stage.
TEST(InferJoints, AnUnreadableModelIsLeftOutByName) {
  if (!ml::boosted_trees_available()) GTEST_SKIP() << "no tree library: the tier-1 models cannot load";
  struct Case {
    std::vector<std::pair<std::string, std::string>> damaged;  // file, its text ("" = its first 1000 bytes)
    std::vector<std::string> files;
    std::map<std::string, int> asked;  // answers asked of each model by the run that leaves the damaged out
  };
  const std::string other_features = R"({"clf": {}, "features": ["log_volume"], "classes": ["fixed"]})";
  const Case cases[] = {
      {{{"joint_gnn.pt", ""}}, {"joint_pointnet.pt"}, {{"ml:pointnet", 1}}},
      {{{"joint_gnn.pt", ""}, {"joint_pointnet.pt", "PK"}}, {"joint_type.joblib", "joint_axis.joblib"}, {{"ml:tier1", 1}}},
      {{{"joint_gnn.pt", ""}, {"joint_pointnet.pt", ""}, {"joint_type.joblib", other_features}}, {}, {}},
  };
  const std::filesystem::path shipped = util::package_data_path("models");
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged.size());
    test_support::TempDir dir;
    for (const char* name : {"joint_gnn.pt", "joint_pointnet.pt", "joint_type.joblib", "joint_axis.joblib"}) {
      std::filesystem::copy_file(shipped / name, dir.path() / name);
    }
    for (const auto& [name, text] : c.damaged) {
      dir.write(name, text.empty() ? util::read_text_file(shipped / name).substr(0, 1000) : text);
    }
    std::map<std::string, int> asked;
    const LearnedServices plain = models_in(dir.path(), asked);
    EXPECT_ANY_THROW(learned_model_files(plain, dir.path()));
    std::vector<std::string> notes;
    std::vector<std::string> files;
    for (const auto& f : learned_model_files(plain, dir.path(), &notes)) files.push_back(f.filename().string());
    EXPECT_EQ(files, c.files);
    // With nothing left to serve, a last line says the rules alone decided.
    ASSERT_EQ(notes.size(), c.damaged.size() + (c.files.empty() ? 1 : 0));
    for (std::size_t i = 0; i < c.damaged.size(); ++i) {
      EXPECT_TRUE(notes[i].starts_with("learned model refused, joints inferred without it: ")) << notes[i];
      EXPECT_NE(notes[i].find(c.damaged[i].first), std::string::npos) << notes[i];
    }
    if (c.files.empty()) {
      EXPECT_TRUE(notes.back().ends_with("not found or not read): joints inferred by the rules alone")) << notes.back();
    }

    auto parts = plate_and_post();
    EXPECT_ANY_THROW(infer_joints(parts, nullptr, nullptr, plain));
    asked.clear();
    parts = plate_and_post();
    const auto joints = infer_joints(parts, nullptr, nullptr, without_unreadable_models(plain));
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(asked, c.asked);
    if (c.asked.empty()) {
      EXPECT_TRUE(decided_by_rules(joints[0].source)) << joints[0].source;
    }
  }
}

// `notes` holds `line` alone, or nothing for an empty `line`.
void expect_note(const std::vector<std::string>& notes, const std::string& line) {
  EXPECT_EQ(notes, line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line});
}

// How many files learned_model_files names in `dir`, the tier-1 model alone
// present or none, with `figures` as the recorded figures; and its notes.
std::pair<std::size_t, std::vector<std::string>> files_and_notes(
    bool tier1, std::function<std::optional<ml::ServingFigures>()> figures, const std::filesystem::path& dir) {
  FakeLearned fake;
  fake.tier1 = tier1;
  LearnedServices services = fake.services();
  services.serving_figures = std::move(figures);
  std::vector<std::string> notes;
  const std::size_t files = learned_model_files(services, dir, &notes).size();
  return {files, notes};
}

// Models switched on by name and none there (a mistyped model directory) is
// said; "auto" finding none, or figures choosing the rules over a model
// that is there, is not.
TEST(InferJoints, ModelsSwitchedOnWithNoneThereAreSaid) {
  test_support::TempDir dir;
  // The rules beat the tier-1 classifier on every output.
  const ml::ServingFigures rules_ahead = {
      {"before", {{"type_accuracy_on_matched", 0.9}, {"axis_within_15deg_all_true", 0.9}, {"structure_recall", 0.9}}},
      {"tier1", {{"type_accuracy_on_matched", 0.1}, {"axis_within_15deg_all_true", 0.1}, {"structure_recall", 0.1}}}};
  struct Case {
    const char* use_ml;
    bool tier1;
    bool figures;
    bool said;
  };
  const Case cases[] = {
      {"1", false, false, true}, {"1", false, true, true},  {"auto", false, false, false},
      {"0", false, false, false}, {"1", true, false, false}, {"1", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.use_ml << " tier1=" << c.tier1 << " figures=" << c.figures);
    test_support::ScopedEnv env("VANTOREL_USE_ML", c.use_ml);
    const auto [files, notes] = files_and_notes(
        c.tier1, [&]() -> std::optional<ml::ServingFigures> { return c.figures ? std::optional(rules_ahead) : std::nullopt; },
        dir.path());
    EXPECT_EQ(files == 0, !c.tier1 || c.figures);
    expect_note(notes, c.said ? "VANTOREL_USE_ML is 1, but no learned model in '" + dir.path().string() +
                                    "' could serve (joint_gnn.pt, joint_pointnet.pt and joint_type.joblib were not "
                                    "found or not read): joints inferred by the rules alone"
                              : "");
  }
}

// A figures file beside the models that cannot be read is said, since the
// fixed order then serves in place of the choice it recorded.
TEST(InferJoints, AnUnreadableFiguresFileIsSaid) {
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  const char* figures_schema = R"({"schema": "vantorel.crossfit_figures/1", "figures": {"tier1": {"type_accuracy_on_matched": 0.9}}})";
  struct Case {
    const char* text;  // nullptr: no file
    bool said;
  };
  const Case cases[] = {{nullptr, false},
                        {figures_schema, false},
                        {"{\"schema\": \"vantorel.crossfit_figures/1\", \"figures\":", true},
                        {R"({"schema": "vantorel.crossfit_figures/0", "figures": {"tier1": {"x": 1}}})", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    test_support::TempDir dir;
    if (c.text != nullptr) dir.write("crossfit_figures.json", c.text);
    const auto [files, notes] =
        files_and_notes(true, [path = dir.path()] { return ml::read_serving_figures(path); }, dir.path());
    EXPECT_EQ(files, 1u);
    expect_note(notes, c.said ? "crossfit_figures.json in '" + dir.path().string() +
                                    "' holds no figures this version reads (damaged, or not of schema "
                                    "vantorel.crossfit_figures/1): the models serve in their fixed order"
                              : "");
  }
}

TEST(InferJoints, GraphNetworkServesAndAMissingEdgeGetsNoLearnedCandidate) {
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  FakeLearned fake;
  fake.gnn = true;
  fake.pointnet = true;  // never asked for an edge while the graph network serves
  fake.per_edge = JointPrediction{"plate", "post", JointKind::PRISMATIC, Vec3::UnitZ()};
  fake.per_edge->confidence = 0.99;
  fake.per_edge->source = "ml:pointnet";
  {
    auto parts = plate_and_post();
    const auto joints = infer_joints(parts, nullptr, nullptr, fake.services());
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_TRUE(decided_by_rules(joints[0].source)) << joints[0].source;
  }
  JointPrediction learned{"plate", "post", JointKind::REVOLUTE, Vec3::UnitZ()};
  learned.confidence = 0.99;
  learned.source = "ml:gnn";
  fake.graph[{0, 1}] = learned;
  auto parts = plate_and_post();
  const auto joints = infer_joints(parts, nullptr, nullptr, fake.services());
  ASSERT_EQ(joints.size(), 1u);
  // The network's kind and confidence; the post's footprint turns about the
  // vertical too, so the contact's screw lends its line.
  EXPECT_EQ(joints[0].kind, learned.kind);
  EXPECT_EQ(joints[0].confidence, learned.confidence);
  EXPECT_EQ(joints[0].source, "ml:gnn+screw");
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs(joints[0].axis->z()), 1.0, 1e-6);
  // Both parts with B-Rep faces: the learned models are not consulted.
  auto brep_parts = plate_and_post(/*with_brep=*/true);
  const auto brep_joints = infer_joints(brep_parts, nullptr, nullptr, fake.services());
  EXPECT_NE(brep_joints[0].source, "ml:gnn");
}

// With both per-edge models shipped, the point-cloud network serves the run
// and the tier-1 classifier is neither probed nor asked; without the network
// the tier-1 classifier serves.
TEST(InferJoints, ThePointCloudNetworkServesBeforeTheTier1Classifier) {
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  FakeLearned fake;
  fake.pointnet = fake.tier1 = true;
  fake.per_edge = answer(JointKind::PRISMATIC, "ml:pointnet");
  fake.tier1_edge = answer(JointKind::REVOLUTE, "ml:tier1");
  // Which model served shows in the kind and the source (the contact's screw
  // may lend its line: "ml:<model>+screw").
  const auto only_joint = [&fake] {
    auto parts = plate_and_post();
    const auto joints = infer_joints(parts, nullptr, nullptr, fake.services());
    return joints.size() == 1 ? std::optional(std::pair(joints[0].kind, joints[0].source.substr(0, joints[0].source.find('+'))))
                              : std::nullopt;
  };
  EXPECT_EQ(only_joint(), std::pair(JointKind::PRISMATIC, std::string("ml:pointnet")));
  EXPECT_EQ(fake.tier1_calls, 0);
  EXPECT_EQ(fake.tier1_edge_calls, 0);
  fake.pointnet = false;
  EXPECT_EQ(only_joint(), std::pair(JointKind::REVOLUTE, std::string("ml:tier1")));
  EXPECT_EQ(fake.pointnet_edge_calls, 1);
  EXPECT_EQ(fake.tier1_edge_calls, 1);
}

TEST(InferJoints, NativeMateDecidesItsEdge) {
  auto parts = plate_and_post();
  const auto tree_edge_point = [&] {
    auto copy = parts;
    return features::build_contact_tree(copy, part_meshes(copy)).edges.at(0).interface_xyz;
  }();
  const std::vector<ingest::step::NativeMate> mates = {
      {JointKind::REVOLUTE, tree_edge_point + Vec3(0.001, 0, 0), Vec3::UnitZ(), "revolute_pair"}};
  const auto joints = infer_joints(parts, &mates);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[0].confidence, MATE_CONFIDENCE);
  EXPECT_EQ(joints[0].source, "step:ap242-revolute_pair");
  EXPECT_EQ(joints[0].axis, Vec3::UnitZ());
  EXPECT_EQ(joints[0].origin_xyz, *mates[0].world_origin);
  EXPECT_EQ(parts[1].parent_index, 0);
  EXPECT_EQ(joints[0].parent, "plate");
  EXPECT_EQ(joints[0].child, "post");

  // A mate without an axis is used up and ignored: the edge is inferred.
  const std::vector<ingest::step::NativeMate> axisless = {
      {JointKind::REVOLUTE, tree_edge_point, std::nullopt, "revolute_pair"}};
  auto parts2 = plate_and_post();
  const auto inferred = infer_joints(parts2, &axisless);
  EXPECT_TRUE(decided_by_rules(inferred[0].source)) << inferred[0].source;

  // A ball joint needs no axis; a planar pair's axis is its normal.
  const std::vector<ingest::step::NativeMate> ball = {
      {JointKind::SPHERICAL, tree_edge_point, std::nullopt, "spherical_pair"}};
  auto parts3 = plate_and_post();
  const auto ball_joints = infer_joints(parts3, &ball);
  EXPECT_EQ(ball_joints[0].kind, JointKind::SPHERICAL);
  EXPECT_EQ(ball_joints[0].source, "step:ap242-spherical_pair");
  EXPECT_FALSE(ball_joints[0].axis);
}

TEST(Reconcile, ConfidenceAtThreeDecimalsThenSourceRank) {
  auto make = [](double confidence, const std::string& source) {
    JointPrediction j{"a", "b", JointKind::REVOLUTE};
    j.confidence = confidence;
    j.source = source;
    return j;
  };
  EXPECT_EQ(reconcile({make(0.9004, "geometric:whole-symmetry"), make(0.9, "brep:coaxial-pair")}).source,
            "brep:coaxial-pair");
  EXPECT_EQ(reconcile({make(0.9006, "geometric:whole-symmetry"), make(0.9, "brep:coaxial-pair")}).source,
            "geometric:whole-symmetry");
  EXPECT_EQ(reconcile({make(0.8, "geometric:x"), std::nullopt, make(0.8, "ml:gnn")}).source, "ml:gnn");
  EXPECT_EQ(reconcile({make(0.8, "ml:tier1"), make(0.8, "ml:gnn")}).source, "ml:tier1");  // first wins a full tie
  EXPECT_EQ(reconcile({make(0.8, "step:x"), make(0.8, "pattern:y")}).source, "step:x");
  EXPECT_THROW(reconcile({std::nullopt}), std::invalid_argument);
  EXPECT_EQ(source_rank(make(0.1, "brep")), 3);
  EXPECT_EQ(source_rank(make(0.1, "default")), 0);
}

// With a calibration the candidates compete on their calibrated confidences
// (each source's curve for the answer's family), so a model's sure-looking
// answer that proved seldom right loses to a weaker-looking rule that
// proved often right; the winner keeps its raw confidence, and a source
// without any curve competes with its raw one.
TEST(Reconcile, CalibratedConfidencesDecide) {
  auto make = [](double confidence, const std::string& source, JointKind kind) {
    JointPrediction j{"a", "b", kind};
    j.confidence = confidence;
    j.source = source;
    return j;
  };
  Calibration calibration;
  calibration.curves["ml:tier1|fixed"] = {{0.5, 0.04}};
  calibration.curves["ml:tier1|rotary"] = {{0.5, 0.0}, {0.9, 0.9}};
  calibration.curves["geometric:screw|rotary"] = {{0.5, 0.78}};
  calibration.curves["geometric:fixed-default|fixed"] = {{0.5, 0.14}};
  struct Case {
    const char* name;
    std::vector<std::optional<JointPrediction>> candidates;
    std::string raw_winner;
    std::string calibrated_winner;
  };
  const Case cases[] = {
      {"a seldom-right learned fixed loses to the screw",
       {make(0.6, "geometric:screw", JointKind::REVOLUTE), make(0.95, "ml:tier1", JointKind::FIXED)},
       "ml:tier1", "geometric:screw"},
      {"a learned turn in its reliable range wins over the screw",
       {make(0.6, "geometric:screw", JointKind::REVOLUTE), make(0.95, "ml:tier1", JointKind::REVOLUTE)},
       "ml:tier1", "ml:tier1"},
      {"a learned turn below its reliable range loses to the default",
       {make(0.5, "geometric:fixed-default", JointKind::FIXED), make(0.7, "ml:tier1", JointKind::REVOLUTE)},
       "ml:tier1", "geometric:fixed-default"},
      {"a source without a curve competes raw",
       {make(0.5, "brep:coaxial-pair", JointKind::REVOLUTE), make(0.7, "ml:tier1", JointKind::REVOLUTE)},
       "ml:tier1", "brep:coaxial-pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reconcile(c.candidates).source, c.raw_winner);
    const JointPrediction best = reconcile(c.candidates, &calibration);
    EXPECT_EQ(best.source, c.calibrated_winner);
    for (const auto& candidate : c.candidates) {
      if (candidate->source == best.source) {
        EXPECT_EQ(best.confidence, candidate->confidence);
      }
    }
  }
}

TEST(ConfidentFixed, UpgradeTable) {
  auto brep_part = plate_and_post(true)[0];
  auto sphere_part = plate_and_post(true, true)[0];
  auto mesh_part = plate_and_post()[0];
  struct Case {
    const char* name;
    JointKind kind;
    double confidence;
    std::string source;
    const AssemblyPart* parent;
    double expected_confidence;
    std::string expected_source;
  };
  const Case cases[] = {
      {"geometric fixed upgraded", JointKind::FIXED, 0.5, "geometric:fixed-default", &brep_part, 0.88,
       "brep:rigid-contact"},
      {"other source keeps its name", JointKind::FIXED, 0.6, "ml:gnn", &brep_part, 0.88, "ml:gnn"},
      {"already confident", JointKind::FIXED, 0.88, "geometric:fixed-default", &brep_part, 0.88,
       "geometric:fixed-default"},
      {"movable untouched", JointKind::REVOLUTE, 0.5, "geometric:whole-symmetry", &brep_part, 0.5,
       "geometric:whole-symmetry"},
      {"mesh-only parent", JointKind::FIXED, 0.5, "geometric:fixed-default", &mesh_part, 0.5,
       "geometric:fixed-default"},
      {"spheres only count as mesh-only", JointKind::FIXED, 0.5, "geometric:fixed-default", &sphere_part, 0.5,
       "geometric:fixed-default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JointPrediction j{"a", "b", c.kind};
    j.confidence = c.confidence;
    j.source = c.source;
    maybe_confident_fixed(j, *c.parent, brep_part);
    EXPECT_EQ(j.confidence, c.expected_confidence);
    EXPECT_EQ(j.source, c.expected_source);
  }
  EXPECT_TRUE(has_brep_features(brep_part));
  EXPECT_FALSE(has_brep_features(sphere_part));
  EXPECT_FALSE(has_brep_features(mesh_part));
}

// With cross-fitted figures beside the models every model present is asked
// about, and each output goes to the best one that beats the rules: here the
// tier-1 classifier's kind, though the point-cloud network comes first in the
// fixed order; with the rules best at the kind, no model answers at all, and
// without a structure figure above the rules' the orphans stay put.
TEST(InferJoints, FiguresChooseTheServingModel) {
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  FakeLearned fake;
  fake.pointnet = fake.tier1 = true;
  fake.per_edge = answer(JointKind::PRISMATIC, "ml:pointnet");
  fake.tier1_edge = answer(JointKind::REVOLUTE, "ml:tier1");
  ml::ServingFigures figures = {{"before", {{"type_accuracy_on_matched", 0.5}, {"structure_recall", 0.9}}},
                                {"pointnet", {{"type_accuracy_on_matched", 0.6}}},
                                {"tier1", {{"type_accuracy_on_matched", 0.7}}}};
  LearnedServices services = fake.services();
  services.serving_figures = [&figures] { return std::optional(figures); };
  auto parts = plate_and_post();
  auto joints = infer_joints(parts, nullptr, nullptr, services);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[0].source.substr(0, 8), "ml:tier1");
  EXPECT_EQ(fake.pointnet_edge_calls, 0);
  EXPECT_EQ(fake.structure_calls, 0);
  EXPECT_EQ(fake.pointnet_calls, 1);
  EXPECT_EQ(fake.tier1_calls, 1);

  figures["before"]["type_accuracy_on_matched"] = 0.8;
  auto again = plate_and_post();
  joints = infer_joints(again, nullptr, nullptr, services);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_TRUE(decided_by_rules(joints[0].source)) << joints[0].source;
  EXPECT_EQ(fake.tier1_edge_calls, 1);
}

// A learned answer is weighed against the classifiers as the calibration
// values both, and only while the learned signals are on: the models-off
// path never reads it.
TEST(InferJoints, LearnedAnswerIsWeighedByTheCalibration) {
  FakeLearned fake;
  fake.tier1 = true;
  fake.per_edge = answer(JointKind::REVOLUTE, "ml:tier1");
  int calibration_calls = 0;
  Calibration seldom_right;
  seldom_right.curves["ml:tier1|rotary"] = {{0.5, 0.05}};
  seldom_right.curves["ml:tier1+screw|rotary"] = {{0.5, 0.05}};  // the post's contact lends its line
  seldom_right.curves["geometric:fixed-default|fixed"] = {{0.5, 0.3}};
  LearnedServices services = fake.services();
  services.calibration = [&] {
    ++calibration_calls;
    return std::optional(seldom_right);
  };
  struct Case {
    const char* use_ml;
    bool with_calibration;
    std::string source;
    int calibration_calls;
  };
  const Case cases[] = {{"1", false, "ml:tier1", 0},
                        {"1", true, "guess:no-motion", 1},
                        {"0", true, "guess:no-motion", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.use_ml) + (c.with_calibration ? " calibrated" : " raw"));
    test_support::ScopedEnv env("VANTOREL_USE_ML", c.use_ml);
    calibration_calls = 0;
    LearnedServices these = services;
    if (!c.with_calibration) these.calibration = {};
    auto parts = plate_and_post();
    const auto joints = infer_joints(parts, nullptr, nullptr, these);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].source.substr(0, c.source.size()), c.source);
    EXPECT_EQ(joints[0].confidence, c.source == "ml:tier1" ? 0.99 : 0.5);  // raw, calibrated later
    EXPECT_EQ(calibration_calls, c.calibration_calls);
  }
}

// A channel along X and a rail lying in its slot: the contact frees the
// slide along the slot and nothing else.
mesh::TriMesh slot_channel() {
  return mesh::concatenate(std::vector<mesh::TriMesh>{
      box_mesh(Vec3(0.2, 0.06, 0.01), Vec3(0, 0, -0.005)), box_mesh(Vec3(0.2, 0.02, 0.02), Vec3(0, 0.02, 0.01)),
      box_mesh(Vec3(0.2, 0.02, 0.02), Vec3(0, -0.02, 0.01))});
}
mesh::TriMesh slot_rail() {
  return test_support::translated(test_support::subdivided_box_mesh(Vec3(0.12, 0.02, 0.01), 8), Vec3(0, 0, 0.005));
}

// A learned answer can lose and still change the joint: weighed on the
// calibrated scale it brings, the rules' answers may rank otherwise, as a
// rail's slide read off its slot does below the fixed answer its shape
// gives. Such a joint names the model beside its rule's source; one the
// rules alone would have made the same, or one the model decided itself,
// does not.
TEST(InferJoints, AModelThatSwaysTheRulesIsNamed) {
  const test_support::TempDir empty;
  test_support::ScopedEnv no_table("VANTOREL_DATA_DIR", empty.path().string());
  const mesh::TriMesh channel = slot_channel();
  const mesh::TriMesh rail = slot_rail();
  FakeLearned fake;
  fake.tier1 = true;
  fake.per_edge = JointPrediction{"channel", "rail", JointKind::FIXED};
  fake.per_edge->confidence = 0.99;
  fake.per_edge->source = "ml:tier1";
  Calibration slide_doubted;  // the slide's reading below the shape's fixed answer
  slide_doubted.curves["ml:tier1|fixed"] = {{0.0, 0.05}};
  slide_doubted.curves["geometric:screw|prismatic"] = {{0.0, 0.0}};
  Calibration slide_trusted = slide_doubted;
  slide_trusted.curves["geometric:screw|prismatic"] = {{0.0, 0.9}};
  const struct {
    const char* name;
    const char* use_ml;
    std::optional<Calibration> calibration;
    std::string source;  // its start
    std::vector<std::string> swayed_by;
  } cases[] = {
      {"models off", "0", slide_doubted, "geometric:screw", {}},
      {"the model's answer wins", "1", std::nullopt, "ml:tier1", {}},
      {"the model's answer sways the rules", "1", slide_doubted, "geometric:fixed", {"ml:tier1"}},
      {"the rules win as they would alone", "1", slide_trusted, "geometric:screw", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env("VANTOREL_USE_ML", c.use_ml);
    LearnedServices services = fake.services();
    services.calibration = [&c] { return c.calibration; };
    std::vector<AssemblyPart> parts{make_part("channel", channel), make_part("rail", rail)};
    const auto joints = infer_joints(parts, nullptr, nullptr, services);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_TRUE(joints[0].source.starts_with(c.source)) << joints[0].source;
    EXPECT_EQ(joints[0].swayed_by, c.swayed_by);
  }
}

TEST(InferJoints, RigidContactUpgradeEndToEnd) {
  auto brep = plate_and_post(true);
  const auto joints = infer_joints(brep);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  EXPECT_EQ(joints[0].confidence, CONFIDENT_FIXED);
  EXPECT_EQ(joints[0].source, "brep:rigid-contact");
}

// Without B-Rep faces nothing reads the post's flat seat as turning or as
// bolted: the joint is the guess the corpus makes likeliest (no table here:
// a revolute), turning about the seat's normal through the post, never a
// silent fixed default.
TEST(InferJoints, NoMotionReadIsAGuessedHingeNotAFixedDefault) {
  const test_support::TempDir empty;
  test_support::ScopedEnv no_table("VANTOREL_DATA_DIR", empty.path().string());
  auto mesh_only = plate_and_post();
  const auto plain = infer_joints(mesh_only);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(plain[0].source, "guess:no-motion(seat)");
  EXPECT_EQ(plain[0].confidence, GUESS_CONFIDENCE);
  ASSERT_TRUE(plain[0].axis);
  EXPECT_NEAR(std::abs(plain[0].axis->z()), 1.0, 1e-6);
  EXPECT_NEAR(plain[0].origin_xyz.x(), 0.0, 0.01);
  EXPECT_NEAR(plain[0].origin_xyz.y(), 0.0, 0.01);
  EXPECT_TRUE(plain[0].limits);
}

// Where two parts barely touch and no screw can be read, the guess turns
// about the line the parent's surface there is most circular about: a
// bracket's corner resting on a motor housing hinges on the housing's axis,
// not on a line of the bracket's own corner.
TEST(InferJoints, AContactNothingReadsHingesOnTheParentsRoundLine) {
  const test_support::TempDir empty;
  test_support::ScopedEnv no_table("VANTOREL_DATA_DIR", empty.path().string());
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  // The housing, a thin barrel along X, is round all about the contact.
  mesh::TriMesh housing = test_support::cylinder_mesh(0.03, 0.8, 48);
  const Eigen::Matrix3d z_to_x = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitY()).toRotationMatrix();
  housing.vertices = (housing.vertices * z_to_x.transpose()).eval();
  // The bracket stands on one corner over the housing's top.
  mesh::TriMesh bracket = box_mesh(Vec3(0.04, 0.04, 0.04));
  const Eigen::Matrix3d tilt = (Eigen::AngleAxisd(std::numbers::pi / 4, Vec3::UnitX()) *
                                Eigen::AngleAxisd(std::atan(1.0 / std::sqrt(2.0)), Vec3::UnitY()))
                                   .toRotationMatrix();
  bracket.vertices = (bracket.vertices * tilt.transpose()).eval();
  const double lowest = bracket.vertices.col(2).minCoeff();
  bracket.vertices.col(2).array() += 0.03 - lowest + 1e-4;
  std::vector<AssemblyPart> parts{make_part("housing", housing), make_part("bracket", bracket)};
  const auto joints = infer_joints(parts);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].source, "guess:no-motion(unread)");
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  ASSERT_TRUE(joints[0].axis);
  EXPECT_NEAR(std::abs(joints[0].axis->normalized().x()), 1.0, 0.03) << joints[0].axis->transpose();
}

// A slide the contact shows stays a slide, and so does one a name says is
// linear motion; any other slide reading whose contact frees a turn as well
// (a saddle on a drum) is written as the corpus's likeliest kind for such
// readings, a hinge on the turn where no table counted them, as a guess the
// gate sends to review.
TEST(InferJoints, ASlideThatAlsoTurnsIsAGuessedHingeOnItsTurn) {
  const test_support::TempDir empty;
  test_support::ScopedEnv no_table("VANTOREL_DATA_DIR", empty.path().string());
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  struct Case {
    const char* name;
    std::vector<AssemblyPart> parts;
    JointKind kind;
    const char* source;
    Vec3 axis;
  };
  const mesh::TriMesh channel = slot_channel();
  const mesh::TriMesh rail = slot_rail();
  const mesh::TriMesh drum = test_support::cylinder_mesh(0.05, 0.2, 128);
  const mesh::TriMesh saddle = test_support::saddle_mesh(0.05, 0.06, 40.0 * std::numbers::pi / 180.0, 0.03, 32);
  const Case cases[] = {
      {"rail in slot", {make_part("channel", channel), make_part("rail", rail)}, JointKind::PRISMATIC,
       "geometric:screw", Vec3::UnitX()},
      {"saddle on drum", {make_part("drum", drum), make_part("saddle", saddle)}, JointKind::REVOLUTE,
       "guess:slide-or-turn", Vec3::UnitZ()},
      // The same contact where a name says linear motion: an open bushing
      // on a round rail slides.
      {"slider on a round rail", {make_part("guide_rail", drum), make_part("slider", saddle)}, JointKind::PRISMATIC,
       "geometric:screw", Vec3::UnitZ()},
      {"linear bearing on a drum", {make_part("drum", drum), make_part("linear_bearing", saddle)},
       JointKind::PRISMATIC, "geometric:screw", Vec3::UnitZ()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = c.parts;
    const auto joints = infer_joints(parts);
    ASSERT_EQ(joints.size(), 1u);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.source, c.source);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs(j.axis->dot(c.axis)), 1.0, 1e-3);
    if (c.kind != JointKind::REVOLUTE) continue;
    // Hinged on the drum's axis, with the default travel, never accepted alone.
    EXPECT_NEAR(std::hypot(j.origin_xyz.x(), j.origin_xyz.y()), 0.0, 0.005);
    EXPECT_TRUE(j.limits);
    EXPECT_EQ(j.confidence, GUESS_CONFIDENCE);
    EXPECT_EQ(review::guess_reason(j.source), "slides or turns? the contact frees both");
  }
}

// A slide reading the evidence calibration puts at nothing (no reading of
// its strength was a slide on the corpus) is no motion read: the contact's
// likeliest kind (a hinge, with no table), on the slide's own line, in
// review as a guess. A slide the calibration trusts, or one a name says is
// linear motion, stays a slide.
TEST(InferJoints, ASlideTheCalibrationVoidsIsAGuessOnItsLine) {
  const test_support::TempDir dir;
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  const mesh::TriMesh channel = slot_channel();
  const mesh::TriMesh rail = slot_rail();
  const struct {
    const char* name;
    double share;  // of slide readings right, at every strength
    const char* rail_name;
    JointKind kind;
    const char* source;
  } cases[] = {
      {"never right", 0.0, "block", JointKind::REVOLUTE, "guess:no-motion(slide)"},
      {"trusted", 0.9, "block", JointKind::PRISMATIC, "geometric:screw"},
      {"a name says linear", 0.0, "linear_rail", JointKind::PRISMATIC, "geometric:screw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calibration curves;
    curves.curves["geometric:screw|prismatic"] = {{0.0, c.share}, {1.0, c.share}};
    std::filesystem::create_directories(dir.path() / "joints");
    util::write_text_file(dir.path() / std::string(EVIDENCE_CALIBRATION_FILE), util::json_dumps(curves.to_json()));
    std::vector<AssemblyPart> parts{make_part("channel", channel), make_part(c.rail_name, rail)};
    const auto joints = infer_joints(parts);
    ASSERT_EQ(joints.size(), 1u);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.source, c.source);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs(j.axis->normalized().x()), 1.0, 1e-3) << j.axis->transpose();
    if (c.kind != JointKind::REVOLUTE) continue;
    EXPECT_EQ(j.source, VOID_SLIDE_GUESS_SOURCE);
    EXPECT_EQ(j.confidence, GUESS_CONFIDENCE);
    EXPECT_EQ(review::guess_reason(j.source), "no motion read: kind and axis guessed");
  }
}

// A ball at the end of a chain turns alike about every line through its
// centre, so nothing read on its contact says which turn it would be: it is
// the ball's guess, fixed where no table counted balls, and in review. A
// ball that carries another part is no such leaf.
TEST(InferJoints, ABallLeafIsTheBallsGuessWhateverItsContactReads) {
  const test_support::TempDir dir;
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", dir.path().string());
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  const mesh::TriMesh plate = box_mesh(Vec3(0.2, 0.2, 0.02), Vec3(0, 0, -0.01));
  // Sunk 2 mm into the plate: a cap of contact, whose screw frees turns.
  const mesh::TriMesh ball = test_support::translated(test_support::sphere_mesh(0.03, 16, 24), Vec3(0, 0, 0.028));
  const mesh::TriMesh cap = box_mesh(Vec3(0.02, 0.02, 0.02), Vec3(0, 0, 0.067));
  {
    std::vector<AssemblyPart> parts{make_part("plate", plate), make_part("toe", ball)};
    const auto joints = infer_joints(parts);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
    EXPECT_EQ(joints[0].source, "guess:ball-leaf");
    EXPECT_EQ(joints[0].confidence, GUESS_CONFIDENCE);
    EXPECT_EQ(review::guess_reason(joints[0].source), review::ROUND_LEAF_REASON);
  }
  {
    std::vector<AssemblyPart> parts{make_part("plate", plate), make_part("toe", ball), make_part("cap", cap)};
    for (const auto& j : infer_joints(parts)) {
      SCOPED_TRACE(j.parent + " -> " + j.child);
      EXPECT_FALSE(j.source.starts_with("guess:ball-leaf"));
    }
  }
  // Two balls at the ends of one part are its contact points: they move
  // with it, one rigid group, which consolidation makes one link.
  {
    std::vector<AssemblyPart> parts{
        make_part("base_plate", plate), make_part("toe", ball),
        make_part("heel", test_support::translated(test_support::sphere_mesh(0.03, 16, 24), Vec3(0.1, 0, 0.028)))};
    const auto joints = infer_joints(parts);
    ASSERT_EQ(joints.size(), 2u);
    for (const auto& j : joints) {
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.kind, JointKind::FIXED);
      EXPECT_EQ(j.source, CONTACT_BALLS_SOURCE);
      EXPECT_TRUE(is_rigid_merge_joint(j, {}));
    }
  }
  // Once a table counts balls, it decides: here they turned.
  KindGuesses table;
  table.counts["ball_leaf"] = {{"rotary", 9}, {"fixed", 1}};
  std::filesystem::create_directories(dir.path() / "joints");
  std::ofstream(dir.path() / KIND_GUESSES_FILE) << table.to_json().dump();
  std::vector<AssemblyPart> parts{make_part("plate", plate), make_part("toe", ball)};
  const auto joints = infer_joints(parts);
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[0].source, "guess:ball-leaf");
  ASSERT_TRUE(joints[0].axis);
  EXPECT_TRUE(joints[0].limits);
}

// Four bars touching in a frame: three tree edges and one contact left out.
std::vector<AssemblyPart> triangle_of_bars(bool with_brep) {
  std::optional<models::BRepFeatures> brep;
  if (with_brep) brep = models::BRepFeatures{{}, {{Vec3::Zero(), Vec3::UnitZ(), 1e-3}}, {}};
  return {make_part("base", box_mesh(Vec3(0.3, 0.04, 0.04), Vec3(0, 0, 0)), brep),
          make_part("left", box_mesh(Vec3(0.04, 0.04, 0.2), Vec3(-0.13, 0, 0.12)), brep),
          make_part("right", box_mesh(Vec3(0.04, 0.04, 0.2), Vec3(0.13, 0, 0.12)), brep),
          make_part("top", box_mesh(Vec3(0.3, 0.04, 0.04), Vec3(0, 0, 0.24)), brep)};
}

TEST(InferJoints, LoopContactsAreClassifiedApartAndAFixedOneIsExcluded) {
  auto parts = triangle_of_bars(/*with_brep=*/true);
  std::vector<JointPrediction> loops = {JointPrediction{"earlier", "entry"}};
  NamePairs excluded = {name_pair("earlier", "pair")};
  const auto joints = infer_joints(parts, nullptr, &loops, default_learned_services(),
                                   ceilings::DEFAULT_MAX_PARTS, &excluded);
  EXPECT_EQ(joints.size(), 3u);
  for (const auto& j : joints) EXPECT_FALSE(j.is_loop);
  // The left-out contact reads a fixed joint, which would lock the frame:
  // no loop joint, a pair to exclude instead, beside the earlier contents.
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].child, "entry");
  ASSERT_EQ(excluded.size(), 2u);
  EXPECT_TRUE(excluded.contains(name_pair("earlier", "pair")));
  std::set<std::string> tree_pairs;
  for (const auto& j : joints) tree_pairs.insert(j.parent + ">" + j.child);
  for (const auto& [a, b] : excluded) {
    EXPECT_FALSE(tree_pairs.contains(a + ">" + b) || tree_pairs.contains(b + ">" + a)) << a << " " << b;
  }
  // The tree's fixed joints between B-Rep parts are upgraded all the same.
  EXPECT_EQ(joints[0].source, "brep:rigid-contact");
  // Every non-root part got its tree parent.
  int roots = 0;
  for (const auto& p : parts) roots += p.parent_index == -1 ? 1 : 0;
  EXPECT_EQ(roots, 1);
  // Without a collector the left-out contacts produce nothing, and the result
  // is the same.
  auto again = triangle_of_bars(true);
  EXPECT_EQ(infer_joints(again), joints);
}

// Two coaxial round bodies of one mesh split by material meet only along a
// ring, where no surface of one lies over the other's, so their contact
// reads no motion and the guess hangs them on a hinge when nothing groups
// them; grouped by their seam, their contact is no joint candidate: they
// hang fixed, named after their evidence.
TEST(InferJoints, CoaxialBodiesOfOneGroupTakeNoScrewTurn) {
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  const auto between_halves = [](const std::vector<JointPrediction>& joints) -> const JointPrediction* {
    for (const auto& j : joints) {
      const std::set<std::string> pair{j.parent, j.child};
      if (pair == std::set<std::string>{"drum_lower", "drum_upper"}) return &j;
    }
    return nullptr;
  };
  auto grouped_parts = test_support::split_drum_and_arm().parts;
  const auto grouped = infer_joints(grouped_parts);
  const JointPrediction* group = between_halves(grouped);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->kind, JointKind::FIXED);
  EXPECT_EQ(group->source, "group:seam");
  auto apart_parts = test_support::split_drum_and_arm().parts;
  const auto apart = infer_joints(apart_parts, nullptr, nullptr, default_learned_services(),
                                  ceilings::DEFAULT_MAX_PARTS, nullptr, /*rigid_groups=*/false);
  const JointPrediction* turn = between_halves(apart);
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->source, "guess:no-motion(unread)");
  EXPECT_NE(turn->kind, JointKind::FIXED);
}

// Two floating parts that touch each other are a group: the contact tree
// hangs it from the nearest part (the post) by its nearer part, f, and
// keeps their contact as a tree edge. Re-parenting moves f and takes g
// along; g, below f, is never a parent f could take, and the pair is
// neither a loop nor a pair to exclude.
TEST(InferJoints, ReparentedGroupKeepsItsOwnContact) {
  auto parts = plate_and_post();
  parts.push_back(make_part("f", box_mesh(Vec3::Constant(0.02), Vec3(0.5, 0, 0.5))));
  parts.push_back(make_part("g", box_mesh(Vec3::Constant(0.02), Vec3(0.52, 0, 0.5))));
  {
    test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
    auto plain = parts;
    std::vector<JointPrediction> plain_loops;
    NamePairs plain_excluded;
    infer_joints(plain, nullptr, &plain_loops, default_learned_services(), ceilings::DEFAULT_MAX_PARTS,
                 &plain_excluded);
    EXPECT_EQ(plain[2].parent_index, 1);
    EXPECT_EQ(plain[3].parent_index, 2);
    EXPECT_TRUE(plain_loops.empty());
    EXPECT_TRUE(plain_excluded.empty());
  }
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  FakeLearned fake;
  fake.gnn = true;
  // Equal odds: the last connected candidate scanned would win, and g is
  // scanned after the plate.
  fake.structure = {{{0, 2}, 0.9}, {{2, 3}, 0.9}};
  std::vector<JointPrediction> loops;
  NamePairs excluded;
  const auto joints = infer_joints(parts, nullptr, &loops, fake.services(), ceilings::DEFAULT_MAX_PARTS, &excluded);
  EXPECT_EQ(fake.structure_calls, 1);
  ASSERT_EQ(joints.size(), 3u);
  EXPECT_EQ(parts[2].parent_index, 0);
  EXPECT_EQ(parts[3].parent_index, 2);
  EXPECT_TRUE(loops.empty());
  EXPECT_TRUE(excluded.empty());
}

// Three floating parts touching each other in a triangle: the group's tree
// takes two of the contacts and hangs from the post by h; the third contact
// (boxes resting on each other close no loop) is the one pair to exclude.
// Re-parenting h onto the plate moves the whole group a level up, and the
// left-out contact follows the final depths: still the one pair to exclude.
TEST(InferJoints, LoopsFollowTheReparentedDepths) {
  auto parts = plate_and_post();
  parts.push_back(make_part("f", box_mesh(Vec3::Constant(0.02), Vec3(0.52, 0, 0.5))));
  parts.push_back(make_part("g", box_mesh(Vec3::Constant(0.02), Vec3(0.51, 0, 0.52))));
  parts.push_back(make_part("h", box_mesh(Vec3::Constant(0.02), Vec3(0.50, 0, 0.5))));
  {
    test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
    auto copy = parts;
    std::vector<JointPrediction> plain;
    NamePairs plain_excluded;
    infer_joints(copy, nullptr, &plain, default_learned_services(), ceilings::DEFAULT_MAX_PARTS, &plain_excluded);
    EXPECT_EQ(copy[4].parent_index, 1);
    EXPECT_EQ(copy[2].parent_index, 4);
    EXPECT_EQ(copy[3].parent_index, 4);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(plain_excluded, (NamePairs{name_pair("f", "g")}));
  }
  test_support::ScopedEnv env("VANTOREL_USE_ML", "1");
  FakeLearned fake;
  fake.gnn = true;
  fake.structure = {{{0, 4}, 0.9}, {{3, 4}, 0.9}, {{2, 3}, 0.9}};
  std::vector<JointPrediction> loops;
  NamePairs excluded;
  infer_joints(parts, nullptr, &loops, fake.services(), ceilings::DEFAULT_MAX_PARTS, &excluded);
  ASSERT_EQ(parts[4].parent_index, 0);
  ASSERT_EQ(parts[3].parent_index, 4);
  ASSERT_EQ(parts[2].parent_index, 4);
  EXPECT_TRUE(loops.empty());
  EXPECT_EQ(excluded, (NamePairs{name_pair("f", "g")}));
}

// Parts of every kind the stage meets: a crooked chain of boxes and
// cylinders with contacts that close loops, a row of overlapping tori, and
// separate tetrahedra that touch nothing.
std::vector<AssemblyPart> mixed_assembly() {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < 12; ++i) {
    const Vec3 c(0.09 * i, 0.02 * (i % 3), 0.0);
    parts.push_back(make_part("link_" + std::to_string(i), box_mesh(Vec3(0.1, 0.05 + 0.01 * (i % 2), 0.04), c)));
  }
  for (int i = 0; i < 6; ++i) {
    auto shaft = test_support::cylinder_mesh(0.01, 0.08, 16);
    shaft.vertices.rowwise() += Vec3(0.09 * (2 * i + 1), 0.0, 0.05).transpose();
    parts.push_back(make_part("shaft_" + std::to_string(i), shaft));
  }
  for (int i = 0; i < 8; ++i) {
    auto ring = test_support::torus_mesh(0.03, 0.01, 24, 8);
    ring.vertices.rowwise() += Vec3(0.05 * i, 0.3, 0.0).transpose();
    parts.push_back(make_part("ring_" + std::to_string(i), ring));
  }
  for (int i = 0; i < 8; ++i) {
    parts.push_back(make_part("tet_" + std::to_string(i), test_support::tetra_mesh(0.01, Vec3(0.15 * i, -0.4, 0.3))));
  }
  return parts;
}

// Joints, loops, pairs to exclude and parent links of one run as text.
std::string inference_json(std::vector<AssemblyPart> parts) {
  std::vector<JointPrediction> loops;
  NamePairs excluded;
  const auto joints = infer_joints(parts, nullptr, &loops, default_learned_services(), ceilings::DEFAULT_MAX_PARTS,
                                   &excluded);
  Json out = Json::object();
  out["joints"] = joints;
  out["loops"] = loops;
  Json pairs = Json::array();
  for (const auto& [a, b] : excluded) pairs.push_back(Json::array({a, b}));
  out["excluded"] = pairs;
  Json parents = Json::array();
  for (const auto& p : parts) parents.push_back(p.parent_index);
  out["parents"] = parents;
  return out.dump();
}

TEST(InferJoints, SameJsonAtOneAndManyThreads) {
  const auto parts = mixed_assembly();
  const std::string many = inference_json(parts);
  std::string one;
  {
    const util::ConcurrencyLimit limit(1);
    one = inference_json(parts);
  }
  EXPECT_EQ(one, many);
  // The assembly exercises tree edges, left-out contacts and orphans alike.
  const Json parsed = Json::parse(many);
  EXPECT_EQ(parsed["joints"].size(), parts.size() - 1);
  EXPECT_GE(parsed["loops"].size() + parsed["excluded"].size(), 3u);
}

// Two copies of a base and post side by side touch nowhere: the tree hangs
// one copy from the other without contact, and the join is said with both
// groups and the gap between the nearest boxes; one copy alone has no join.
TEST(InferJoints, GroupsThatTouchNowhereAreSaidWhereJoined) {
  const test_support::TempDir empty;
  test_support::ScopedEnv no_table("VANTOREL_DATA_DIR", empty.path().string());
  test_support::ScopedEnv off("VANTOREL_USE_ML", "0");
  auto copy = [](const std::string& suffix, double x) {
    return std::vector<test_support::BoxSpec>{{"base" + suffix, Vec3(x + 0.05, 0.05, 0.025), Vec3(0.1, 0.1, 0.05)},
                                              {"post" + suffix, Vec3(x + 0.05, 0.05, 0.15), Vec3(0.04, 0.04, 0.2)}};
  };
  std::vector<test_support::BoxSpec> both = copy("_1", 0.0);
  for (auto& box : copy("_2", 0.22)) both.push_back(box);
  auto parts = test_support::box_parts(both);
  GroupJoins joins;
  const auto joints = infer_joints(parts, nullptr, nullptr, default_learned_services(), 100, nullptr, true, &joins);
  ASSERT_EQ(joints.size(), 3u);
  ASSERT_EQ(joins.joins.size(), 1u);
  const GroupJoin& join = joins.joins[0];
  EXPECT_FALSE(join.declared);
  EXPECT_NEAR(join.gap, 0.12, 1e-9);
  // The join is one of the tree's joints, between the two copies.
  EXPECT_TRUE(std::any_of(joints.begin(), joints.end(), [&](const JointPrediction& j) {
    return j.parent == join.parent && j.child == join.child;
  }));
  const auto& groups = joins.groups;
  const std::set<std::string> parent_group(groups.at(join.parent_group).begin(), groups.at(join.parent_group).end());
  const std::set<std::string> child_group(groups.at(join.child_group).begin(), groups.at(join.child_group).end());
  const std::set<std::string> first{"base_1", "post_1"};
  const std::set<std::string> second{"base_2", "post_2"};
  EXPECT_TRUE((parent_group == first && child_group == second) || (parent_group == second && child_group == first));
  EXPECT_TRUE(parent_group.contains(join.parent));
  EXPECT_TRUE(child_group.contains(join.child));

  auto one = test_support::box_parts(copy("_1", 0.0));
  GroupJoins none;
  infer_joints(one, nullptr, nullptr, default_learned_services(), 100, nullptr, true, &none);
  EXPECT_TRUE(none.joins.empty());
}

// Parts in an order that mixes the groups: a robot of three touching parts
// (a0, a1, a2), a loose screw and a loose touching pair. The screw and the
// pair are joins, the pair's parent since moved to a1; the robot is named by
// both joins and held once, each group's names in part order, and each gap
// read from the final parent's box.
TEST(GroupJoins, EachGroupHeldOnceInPartOrder) {
  const auto parts = test_support::box_parts({{"a0", Vec3(0, 0, 0), Vec3(0.1, 0.1, 0.1)},
                                               {"s0", Vec3(0.3, 0, 0), Vec3(0.1, 0.1, 0.1)},
                                               {"a1", Vec3(0, 0, 0.1), Vec3(0.1, 0.1, 0.1)},
                                               {"p0", Vec3(0, 0.5, 0.1), Vec3(0.1, 0.1, 0.1)},
                                               {"a2", Vec3(0, 0, 0.2), Vec3(0.1, 0.1, 0.1)},
                                               {"p1", Vec3(0, 0.6, 0.1), Vec3(0.1, 0.1, 0.1)}});
  const double orphan = std::numeric_limits<double>::infinity();
  const std::vector<features::ContactEdge> built{{0, 2, Vec3::Zero(), 0.0},
                                                 {2, 4, Vec3::Zero(), 0.0},
                                                 {0, 1, Vec3::Zero(), orphan},
                                                 {3, 5, Vec3::Zero(), 0.0},
                                                 {4, 3, Vec3::Zero(), orphan}};
  std::vector<features::ContactEdge> edges = built;
  edges[4].parent_index = 2;
  const GroupJoins joins = group_joins(parts, built, edges, {false, false, true, false, false});
  ASSERT_EQ(joins.joins.size(), 2u);
  const GroupJoin& screw = joins.joins[0];
  const GroupJoin& pair = joins.joins[1];
  EXPECT_EQ(std::make_tuple(screw.parent, screw.child, screw.declared), std::make_tuple("a0", "s0", true));
  EXPECT_EQ(std::make_tuple(pair.parent, pair.child, pair.declared), std::make_tuple("a1", "p0", false));
  EXPECT_NEAR(screw.gap, 0.2, 1e-9);
  EXPECT_NEAR(pair.gap, 0.4, 1e-9);
  ASSERT_EQ(joins.groups.size(), 3u);
  EXPECT_EQ(screw.parent_group, pair.parent_group);
  using Names = std::vector<std::string>;
  EXPECT_EQ(joins.groups.at(screw.parent_group), (Names{"a0", "a1", "a2"}));
  EXPECT_EQ(joins.groups.at(screw.child_group), (Names{"s0"}));
  EXPECT_EQ(joins.groups.at(pair.child_group), (Names{"p0", "p1"}));
  // Nothing loose, nothing joined.
  EXPECT_TRUE(group_joins(parts, {built[0], built[1], built[3]}, {edges[0], edges[1], edges[3]}, {}).groups.empty());
}

}  // namespace
}  // namespace vantorel::joints
