#include "vantorel/ml/train.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"
#include "test_support/tier1_examples.h"
#include "vantorel/cli/train_command.h"
#include "vantorel/ml/train_report.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

TEST(Tier1Train, ClassWeightsBalanceTheLabels) {
  // 6 revolute, 2 fixed, 4 prismatic: M = 12, K = 3.
  std::vector<std::string> labels;
  for (int i = 0; i < 6; ++i) labels.push_back("revolute");
  for (int i = 0; i < 2; ++i) labels.push_back("fixed");
  for (int i = 0; i < 4; ++i) labels.push_back("prismatic");
  const std::vector<double> w = class_sample_weights(labels);
  ASSERT_EQ(w.size(), labels.size());
  EXPECT_DOUBLE_EQ(w[0], 12.0 / 18.0);
  EXPECT_DOUBLE_EQ(w[6], 2.0);
  EXPECT_DOUBLE_EQ(w[8], 1.0);
  EXPECT_EQ(class_sample_weights({"a", "a", "a"}), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(Tier1Train, EvaluationListsOnlyPresentClassesAndCountsEveryRow) {
  // "floating" is a true label outside the classes and "prismatic" is
  // predicted but never true; "continuous" occurs nowhere.
  const std::vector<std::string> y_true = {"fixed", "fixed", "revolute", "floating", "revolute"};
  const std::vector<std::string> y_pred = {"fixed", "revolute", "revolute", "floating", "prismatic"};
  const Json r = evaluation_record(y_true, y_pred, TYPE_CLASSES);
  EXPECT_DOUBLE_EQ(r["accuracy"].get<double>(), 3.0 / 5.0);
  EXPECT_EQ(r["labels"], Json::parse(R"(["fixed", "revolute", "prismatic"])"));
  EXPECT_EQ(r["confusion"], Json::parse("[[1, 1, 0], [0, 1, 1], [0, 0, 0]]"));
  const Json& report = r["report"];
  EXPECT_FALSE(report.contains("floating"));
  EXPECT_FALSE(report.contains("continuous"));
  EXPECT_FALSE(report.contains("accuracy"));
  EXPECT_TRUE(report.contains("micro avg"));
  EXPECT_EQ(report["prismatic"], Json::parse(R"({"precision": 0.0, "recall": 0.0, "f1-score": 0.0, "support": 0})"));
  EXPECT_DOUBLE_EQ(report["fixed"]["precision"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(report["fixed"]["recall"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(report["revolute"]["f1-score"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(r["macro_f1"].get<double>(), (2.0 / 3.0 + 0.5 + 0.0) / 3.0);
  EXPECT_EQ(report["macro avg"]["support"], 4);
  // Every label present: the overall accuracy replaces the micro average.
  const Json plain = evaluation_record({"+X", "+Z"}, {"+X", "+X"}, AXIS_CLASSES);
  EXPECT_DOUBLE_EQ(plain["report"]["accuracy"].get<double>(), 0.5);
  EXPECT_FALSE(plain["report"].contains("micro avg"));
}

TEST(Tier1Train, PrintedBlock) {
  Json record = evaluation_record({"prismatic", "revolute"}, {"prismatic", "revolute"}, TYPE_CLASSES);
  record["report"]["prismatic"]["support"] = 12;
  EXPECT_EQ(evaluation_block("JOINT TYPE", 812, 270, record),
            "\n=== JOINT TYPE (train=812 test=270) ===\n"
            "  accuracy: 1.000  macro-F1: 1.000\n"
            "    revolute    P=1.00 R=1.00 F1=1.00 n=1\n"
            "    prismatic   P=1.00 R=1.00 F1=1.00 n=12\n");
  const Json axis = evaluation_record({"+Z", "+Z", "-X"}, {"+Z", "-X", "-X"}, AXIS_CLASSES);
  EXPECT_EQ(evaluation_block("AXIS (articulated)", 3, 3, axis),
            "\n=== AXIS (articulated) (train=3 test=3) ===\n"
            "  accuracy: 0.667  macro-F1: 0.667\n"
            "    -X          P=0.50 R=1.00 F1=0.67 n=1\n"
            "    +Z          P=1.00 R=0.50 F1=0.67 n=2\n");
}

std::string read(const fs::path& path) { return util::read_text_file(path); }

TEST(Tier1Train, ASeparableTableIsLearnedExactlyAndTheSameTableGivesTheSameBytes) {
  test_support::TempDir dir;
  const fs::path examples = dir.write("examples.jsonl", test_support::toy_example_table(8));
  std::ostringstream printed;
  const Json metrics = train(examples, dir.path() / "a", printed);
  EXPECT_EQ(metrics["n_examples"], 96);
  EXPECT_EQ(metrics["n_robots"], 8);
  EXPECT_EQ(metrics["type"]["accuracy"], 1.0);
  EXPECT_EQ(metrics["axis"]["accuracy"], 1.0);
  // Two held-out robots of twelve joints: 9 articulated each.
  EXPECT_NE(printed.str().find("=== JOINT TYPE (train=72 test=24) ==="), std::string::npos) << printed.str();
  EXPECT_NE(printed.str().find("=== AXIS (articulated) (train=54 test=18) ==="), std::string::npos);

  std::ostringstream again;
  train(examples, dir.path() / "b", again);
  EXPECT_EQ(again.str(), printed.str());
  for (const auto name : {TYPE_BUNDLE_FILE, AXIS_BUNDLE_FILE, TIER1_METRICS_FILE}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(dir.path() / "a/models" / name), read(dir.path() / "b/models" / name));
  }
  const std::string metrics_text = read(dir.path() / "a/models" / TIER1_METRICS_FILE);
  EXPECT_TRUE(metrics_text.starts_with("{\n  \"n_examples\": 96,\n  \"n_robots\": 8,\n"));
  EXPECT_TRUE(metrics_text.ends_with("}"));
  EXPECT_EQ(tier1_type_accuracy(dir.path() / "a/models"), 1.0);

  const Tier1Bundle type = read_bundle(dir.path() / "a/models" / TYPE_BUNDLE_FILE);
  EXPECT_EQ(type.classes, (std::vector<std::string>{"continuous", "fixed", "prismatic", "revolute"}));
  EXPECT_EQ(type.features.size(), 10u);
  const Tier1Bundle axis = read_bundle(dir.path() / "a/models" / AXIS_BUNDLE_FILE);
  EXPECT_EQ(axis.classes, (std::vector<std::string>{"+X", "+Y", "+Z", "-X", "-Y", "-Z"}));
}

TEST(Tier1Train, ASkippedAxisModelRemovesItsOldBundle) {
  test_support::TempDir dir;
  // No joint has a principal axis: the axis model has no rows.
  std::string table = test_support::toy_example_table(4);
  for (const char* label : {"+X", "-X", "+Y", "-Y", "+Z", "-Z"}) {
    for (auto at = table.find(std::string("\"") + label + "\""); at != std::string::npos;
         at = table.find(std::string("\"") + label + "\"")) {
      table.replace(at, 4, "\"other\"");
    }
  }
  const fs::path examples = dir.write("examples.jsonl", table);
  const fs::path stale = dir.write("out/models/joint_axis.joblib", "an earlier model");
  std::ostringstream printed;
  const Json metrics = train(examples, dir.path() / "out", printed);
  EXPECT_EQ(metrics["axis"], Json::object());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(dir.path() / "out/models" / TYPE_BUNDLE_FILE));
  EXPECT_EQ(printed.str().find("AXIS"), std::string::npos);
  EXPECT_NE(read(dir.path() / "out/models" / TIER1_METRICS_FILE).find("\"axis\": {}"), std::string::npos);
}

// Every training row of a model carries one label: the model has that one
// class and answers it with certainty.
TEST(Tier1Train, OneLabelGivesAOneClassModel) {
  test_support::TempDir dir;
  std::string table;
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 3; ++j) {
      table += test_support::example_line("robot_" + std::to_string(r), "revolute", "+Z",
                                          {std::to_string(r), std::to_string(j), "3", "4", "5", "6", "7", "8", "9",
                                           "10"}) +
               "\n";
    }
  }
  std::ostringstream printed;
  const Json metrics = train(dir.write("examples.jsonl", table), dir.path(), printed);
  EXPECT_EQ(metrics["type"]["accuracy"], 1.0);
  const Tier1Bundle type = read_bundle(dir.path() / "models" / TYPE_BUNDLE_FILE);
  EXPECT_EQ(type.classes, std::vector<std::string>{"revolute"});
  EXPECT_EQ(type.clf.predict_proba(std::vector<float>(10, 0.0f)), std::vector<double>{1.0});
}

TEST(Tier1Train, ARunThatCannotTrainWritesNothing) {
  test_support::TempDir dir;
  const std::string one_robot = test_support::toy_example_table(1);
  const fs::path examples = dir.write("examples.jsonl", one_robot);
  std::ostringstream printed;
  EXPECT_THROW(train(examples, dir.path() / "out", printed), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_TRUE(printed.str().empty());
  EXPECT_EQ(tier1_type_accuracy(dir.path() / "out/models"), std::nullopt);
}

TEST(Tier1Train, CommandLine) {
  test_support::TempDir dir;
  dir.write("examples.jsonl", test_support::toy_example_table(4));
  const test_support::ScopedCwd cwd(dir.path());
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--examples", "examples.jsonl", "--out", "corpus/"};
  EXPECT_EQ(cli::train_main(args, out, err), 0);
  EXPECT_TRUE(out.str().ends_with("\n\n[OK] models saved to corpus//models/\n")) << out.str();
  EXPECT_TRUE(fs::exists(dir.path() / "corpus/models" / TYPE_BUNDLE_FILE));
  std::ostringstream bad_out, bad_err;
  const std::vector<std::string> bad = {"--epochs", "3"};
  EXPECT_EQ(cli::train_main(bad, bad_out, bad_err), 2);
  EXPECT_NE(bad_err.str().find("vantorel-train: error: unrecognized arguments: --epochs 3"), std::string::npos)
      << bad_err.str();
}

}  // namespace
}  // namespace vantorel::ml
