/*
 * Tests tier-1 prediction from single decisions up to model files on disk. Scripted classifiers
 * drive decide_joint directly, so the rules for kind, axis and confidence are checked without
 * training. The directory tests train one set of bundles for the whole suite, and a test that
 * changes files does so in a directory of its own. The last test loads the models kept in the
 * source tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "test_support/test_support.h"
#include "test_support/tier1_examples.h"
#include "vantorel/ml/predict.h"
#include "vantorel/ml/tier1_bundle.h"
#include "vantorel/ml/train.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// A corner tetrahedron: three edges of length `size` along the axes from the origin, with faces
// wound so that their normals point outward. Its volume is size^3 / 6, so part("base", 2.0) has
// eight times the volume of the default part.
models::AssemblyPart part(const std::string& name, double size = 1.0) {
  models::Vertices v(4, 3);
  v << 0, 0, 0, size, 0, 0, 0, size, 0, 0, 0, size;
  models::Faces f(4, 3);
  f << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  return models::AssemblyPart{models::PartMesh{name, v, f}};
}

// A classifier with fixed answers that counts its calls and keeps the row it
// was last asked about.
struct FakeClassifier {
  std::vector<std::string> classes;
  std::vector<double> probabilities;
  // Held through shared pointers so that the const classifier() can still count, and so that a
  // copy of the fake reports to the same counter.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<std::vector<double>> last_row = std::make_shared<std::vector<double>>();

  // The closure keeps a pointer to this object, so the fake must outlive the Classifier made from
  // it.
  Classifier classifier() const {
    return {classes, [*this](std::span<const double> x) {
              ++*calls;
              last_row->assign(x.begin(), x.end());
              return probabilities;
            }};
  }
};

FeatureMap features_of(std::vector<double> values) {
  FeatureMap map;
  for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i) map.emplace_back(FEATURE_NAMES[i], values.at(i));
  return map;
}

// Each row fixes the classifiers' answers and states the joint that must follow. The confidence is
// the type's probability alone: the revolute row expects 0.7 although the axis answer has 0.8. The
// call count shows whether the axis model was consulted at all.
TEST(Tier1Predict, DecisionTable) {
  struct Case {
    const char* what;
    FakeClassifier type;
    std::optional<FakeClassifier> axis;
    JointKind kind;
    std::optional<models::Vec3> axis_vec;
    double confidence;
    int axis_calls;
  };
  // Probabilities are matched to these labels by position: {0.1, 0.1, 0.6, 0.2} makes prismatic
  // the winner with 0.6.
  const std::vector<std::string> types = {"continuous", "fixed", "prismatic", "revolute"};
  // A fresh axis classifier per case, so each counts its own calls.
  const auto minus_y = [] { return FakeClassifier{{"+X", "-Y"}, {0.2, 0.8}}; };
  // In the first row 0.4 stands at both continuous and revolute, and the earlier label wins.
  // Without an axis model, or when the winning axis label names no axis ("other" at 0.7), the
  // prismatic joint falls back to +Z. Fixed, floating and planar get no axis and leave the axis
  // model unasked.
  const Case cases[] = {
      {"tie goes to the first label", {types, {0.4, 0.1, 0.1, 0.4}}, minus_y(), JointKind::CONTINUOUS,
       models::Vec3(0, -1, 0), 0.4, 1},
      {"revolute with an axis model", {types, {0.1, 0.1, 0.1, 0.7}}, minus_y(), JointKind::REVOLUTE,
       models::Vec3(0, -1, 0), 0.7, 1},
      {"no axis model", {types, {0.1, 0.1, 0.6, 0.2}}, std::nullopt, JointKind::PRISMATIC, models::Vec3::UnitZ(), 0.6,
       0},
      {"unknown axis label", {types, {0.1, 0.1, 0.6, 0.2}}, FakeClassifier{{"+X", "other"}, {0.3, 0.7}},
       JointKind::PRISMATIC, models::Vec3::UnitZ(), 0.6, 1},
      {"fixed gets no axis", {types, {0.1, 0.7, 0.1, 0.1}}, minus_y(), JointKind::FIXED, std::nullopt, 0.7, 0},
      {"floating becomes fixed", {{"fixed", "floating"}, {0.3, 0.7}}, minus_y(), JointKind::FIXED, std::nullopt, 0.7, 0},
      {"planar keeps its kind, no axis", {{"planar", "revolute"}, {0.9, 0.1}}, minus_y(), JointKind::PLANAR,
       std::nullopt, 0.9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tier1Models models{c.type.classifier(), c.axis ? std::optional(c.axis->classifier()) : std::nullopt};
    const auto joint = decide_joint(models, features_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "base", "arm",
                                    models::Vec3(1, 2, 3));
    EXPECT_EQ(joint.kind, c.kind);
    EXPECT_EQ(joint.axis, c.axis_vec);
    EXPECT_DOUBLE_EQ(joint.confidence, c.confidence);
    EXPECT_EQ(joint.source, "ml:tier1");
    EXPECT_EQ(joint.parent, "base");
    EXPECT_EQ(joint.child, "arm");
    EXPECT_EQ(joint.origin_xyz, models::Vec3(1, 2, 3));
    EXPECT_EQ(joint.limits, std::nullopt);
    EXPECT_EQ(joint.actuated, std::nullopt);
    EXPECT_EQ(c.axis ? *c.axis->calls : 0, c.axis_calls);
  }
}

TEST(Tier1Predict, NonFiniteFeaturesReachBothClassifiersAsZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const FakeClassifier type{{"revolute"}, {1.0}};
  const FakeClassifier axis{{"+X"}, {1.0}};
  const Tier1Models models{type.classifier(), axis.classifier()};
  const auto joint =
      decide_joint(models, features_of({std::nan(""), inf, -inf, 4, 5, 6, 7, 8, 9, 10}), "p", "c", models::Vec3::Zero());
  const std::vector<double> expected = {0, 0, 0, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(*type.last_row, expected);
  EXPECT_EQ(*axis.last_row, expected);
  EXPECT_EQ(joint.axis, models::Vec3::UnitX());
  // The row follows the names, not the map's order; a missing name is an error.
  FeatureMap reversed = features_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The names travel with their values, so the row must come out as 1 to 10 again.
  std::reverse(reversed.begin(), reversed.end());
  decide_joint(models, reversed, "p", "c", models::Vec3::Zero());
  EXPECT_EQ(*type.last_row, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  reversed.pop_back();
  EXPECT_THROW(decide_joint(models, reversed, "p", "c", models::Vec3::Zero()), std::invalid_argument);
  // A classifier that answers with the wrong number of probabilities is an error.
  const FakeClassifier broken{{"a", "b"}, {1.0}};
  EXPECT_THROW(most_probable(broken.classifier(), expected), std::runtime_error);
}

// Trained bundles on disk, from the separable toy table.
class Tier1ModelDir : public ::testing::Test {
 protected:
  // Trains once for all tests of the suite. train puts its bundles in "models" under the given
  // directory, which is where bundle() looks; the stream only takes up the printed evaluation.
  static void SetUpTestSuite() {
    trained_ = new test_support::TempDir();
    const fs::path examples = trained_->write("examples.jsonl", test_support::toy_example_table(4));
    std::ostringstream quiet;
    train(examples, trained_->path(), quiet);
  }
  static void TearDownTestSuite() { delete trained_; }
  static fs::path bundle(std::string_view name) { return trained_->path() / "models" / name; }

  // Shared by the suite's tests, which only read from it; a test that writes uses its own dir_.
  static test_support::TempDir* trained_;
  test_support::TempDir dir_;
};
test_support::TempDir* Tier1ModelDir::trained_ = nullptr;

TEST_F(Tier1ModelDir, AnAxisModelAloneIsNoModelAndComputesNoFeature) {
  fs::copy_file(bundle(AXIS_BUNDLE_FILE), dir_.path() / AXIS_BUNDLE_FILE);
  EXPECT_FALSE(models_available(dir_.path()));
  // A part without triangles would make the features throw.
  models::AssemblyPart empty{models::PartMesh{"empty", models::Vertices(0, 3), models::Faces(0, 3)}};
  // None comes back rather than an exception, which shows that the missing type model is noticed
  // before the parts are measured.
  EXPECT_EQ(predict_joint(empty, empty, models::Vec3::Zero(), dir_.path()), std::nullopt);
}

// Walks one directory through absent, present, damaged and removed, so an answer kept from an
// earlier step would fail the next.
TEST_F(Tier1ModelDir, ModelsWrittenLaterAreSeenAndDamagedFilesRaiseEveryTime) {
  EXPECT_FALSE(models_available(dir_.path()));
  fs::copy_file(bundle(TYPE_BUNDLE_FILE), dir_.path() / TYPE_BUNDLE_FILE);
  EXPECT_TRUE(models_available(dir_.path()));
  // The same directory as text and as a path share one entry.
  EXPECT_TRUE(models_available(dir_.path().string()));
  const auto joint = predict_joint(part("base", 2.0), part("arm"), models::Vec3(1, 2, 3), dir_.path());
  ASSERT_TRUE(joint);
  EXPECT_EQ(joint->source, "ml:tier1");
  EXPECT_EQ(joint->origin_xyz, models::Vec3(1, 2, 3));
  EXPECT_GT(joint->confidence, 0.0);
  EXPECT_LE(joint->confidence, 1.0);

  dir_.write(std::string(TYPE_BUNDLE_FILE), "not a model");
  // The second pass checks that a failed read is not remembered as a missing model or answered
  // from the earlier good one.
  for (int i = 0; i < 2; ++i) {
    try {
      models_available(dir_.path());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cannot read tier-1 model"), std::string::npos) << e.what();
    }
  }
  fs::remove(dir_.path() / TYPE_BUNDLE_FILE);
  EXPECT_FALSE(models_available(dir_.path()));
}

// Conversions on several threads share one loaded model.
TEST_F(Tier1ModelDir, ConcurrentCallsAgreeWithASerialOne) {
  const fs::path dir = trained_->path() / "models";
  const auto serial = predict_joint(part("base", 2.0), part("arm"), models::Vec3::Zero(), dir);
  // Sized before the threads start: each thread writes its own slot, so the vector needs no lock.
  std::vector<std::optional<models::JointPrediction>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) results[t] = predict_joint(part("base", 2.0), part("arm"), models::Vec3::Zero(), dir);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, serial);
}

TEST_F(Tier1ModelDir, SaveAndLoadGiveTheSameProbabilities) {
  const Tier1Bundle loaded = read_bundle(bundle(TYPE_BUNDLE_FILE));
  write_bundle(dir_.path() / "copy.joblib", loaded);
  const Tier1Bundle again = read_bundle(dir_.path() / "copy.joblib");
  const std::vector<float> rows = {0.1f, 1.5f, 0.1f, 0.5f, 0.25f, 3.0f, 2.0f, 0.0f, 5.0f, 0.02f,
                                   0.3f, 1.5f, 0.3f, 0.5f, 0.25f, 1.0f, 2.0f, 0.0f, 2.0f, 0.05f};
  // Exact equality, not nearness: a round trip through the file must not shift a probability even
  // in its last bit.
  EXPECT_EQ(loaded.clf.predict_proba(rows), again.clf.predict_proba(rows));
  const auto p = loaded.clf.predict_proba(rows);
  // Two rows of ten features and four classes give 2 x 4 values, row after row: class c of row r,
  // both from 0, is p[r * 4 + c], so p[7] is r = 1, c = 3.
  ASSERT_EQ(p.size(), 8u);
  // Classes sort as continuous, fixed, prismatic, revolute: row one is
  // prismatic (type index 3), row two revolute (index 1).
  EXPECT_GT(p[2], 0.9);
  EXPECT_GT(p[7], 0.9);
  // The file is one JSON object in any layout; damaged or inconsistent
  // bundles are refused.
  const std::string text = bundle_text(loaded);
  // The model text starts after the eight characters of {"clf": with its space and ends at the
  // features key, so it can be put into other bundles unchanged.
  const std::string clf = text.substr(8, text.find(", \"features\": ") - 8);
  const std::string features = R"(["log_volume", "compactness", "extent_ratio_mid", "extent_ratio_min",)"
                               R"( "inertia_gap_min", "num_cylinders", "num_planes", "max_cyl_area_frac",)"
                               R"( "coaxial_with_parent", "interface_offset"])";
  const std::string classes = R"(["continuous", "fixed", "prismatic", "revolute"])";
  const std::string reordered =
      "\n{ \"classes\" :" + classes + ",\n\"features\":" + features + ", \"clf\":\t" + clf + " }\n";
  EXPECT_EQ(parse_bundle(reordered).clf.predict_proba(rows), p);
  // In order: three classes for a model with four, too few features, a model the tree library
  // cannot load, no model entry, text after the object, and an array instead of an object.
  const std::string bad[] = {
      "{\"clf\": " + clf + ", \"features\": " + features + ", \"classes\": [\"a\", \"b\", \"c\"]}",
      "{\"clf\": " + clf + ", \"features\": [\"log_volume\"], \"classes\": " + classes + "}",
      "{\"clf\": {\"learner\": 1}, \"features\": " + features + ", \"classes\": " + classes + "}",
      "{\"features\": " + features + ", \"classes\": " + classes + "}",
      "{\"clf\": " + clf + ", \"features\": " + features + ", \"classes\": " + classes + "} trailing",
      "[1, 2]",
  };
  for (const std::string& b : bad) EXPECT_THROW(parse_bundle(b), std::runtime_error) << b.substr(0, 60);
}

// A model file that nests a value 100,000 deep killed every conversion with
// learned models on; one that holds a megabyte of text was quoted whole.
// Both are refused in one line of bounded length.
TEST_F(Tier1ModelDir, HostileModelFilesAreRefusedInOneShortLine) {
  const std::string text = bundle_text(read_bundle(bundle(TYPE_BUNDLE_FILE)));
  const std::string clf = text.substr(8, text.find(", \"features\": ") - 8);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string huge = "\"" + std::string(1 << 20, 'x') + "\"";
  // The nested value sits once in the features entry and once inside the model; the long string
  // likewise sits once in the model and once in the feature list, so errors from both places are
  // covered.
  const std::string files[] = {
      "{\"clf\": " + clf + ", \"features\": " + deep + ", \"classes\": []}",
      "{\"clf\": {\"learner\": " + deep + "}, \"features\": [], \"classes\": []}",
      "{\"clf\": {\"learner\": {\"learner_model_param\": {}, \"gradient_booster\": {\"name\": " + huge + "}}}}",
      "{\"clf\": " + clf + ", \"features\": [" + huge + "], \"classes\": []}",
  };
  for (const std::string& content : files) {
    const fs::path file = dir_.path() / "hostile.joblib";
    util::write_text_file(file, content);
    try {
      read_bundle(file);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_LT(what.size(), 700u) << what.substr(0, 200);
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

// The models `make models` ships: both load, and their metrics carry the
// held-out figure that reports quote.
TEST(Tier1ShippedModels, LoadAndServe) {
  const fs::path shipped = test_support::source_dir() / "data/models";
  EXPECT_TRUE(models_available(shipped));
  const auto loaded = load_tier1_models(shipped);
  // Availability needs only the type model, so the axis model is checked separately here.
  ASSERT_TRUE(loaded->type && loaded->axis);
  EXPECT_EQ(loaded->type->classes, (std::vector<std::string>{"continuous", "fixed", "prismatic", "revolute"}));
  EXPECT_EQ(loaded->axis->classes.size(), 6u);
  // Has a value only if the metrics file holds a number under "type", "accuracy".
  const auto accuracy = tier1_type_accuracy(shipped);
  ASSERT_TRUE(accuracy);
  EXPECT_GT(*accuracy, 0.0);
  EXPECT_TRUE(predict_joint(part("base", 2.0), part("arm"), models::Vec3::Zero(), shipped));
}

}  // namespace
}  // namespace vantorel::ml
