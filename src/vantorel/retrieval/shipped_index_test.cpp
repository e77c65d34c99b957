// The shipped retrieval indexes as a user gets them: every row licence-clean
// and from the corpus, and each robot, asked for with its own repository left
// out, answered by a robot of its own class.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/retrieval/nearest.h"
#include "vantorel/retrieval/query.h"
#include "vantorel/ros2/adapt/adapt.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

Json shipped(const char* name) {
  return util::json_loads(util::read_text_file(util::package_data_path(std::string("retrieval/") + name)));
}

// The index without the rows of `repo`.
Json without_repo(const Json& index, const Json& repo) {
  Json rows = Json::array();
  for (const Json& row : index.at("robots")) {
    if (row.at("repo") != repo) rows.push_back(row);
  }
  return Json{{"version", 1}, {"n_robots", rows.size()}, {"robots", rows}};
}

// The dimensions a user would state for a robot of this row's size.
Json stated_dims(const Json& row) {
  Json dims = Json::object();
  const Json& measured = row.at("dims");
  if (const auto box = measured.find("bbox_m"); box != measured.end()) {
    dims["length_m"] = box->at(0), dims["width_m"] = box->at(1), dims["height_m"] = box->at(2);
  }
  for (const char* key : {"wheelbase_m", "track_m", "wheel_radius_m"}) {
    if (measured.contains(key)) dims[key] = measured.at(key);
  }
  return dims;
}

std::vector<std::string> tokens_of(const Json& row) { return row.at("tokens").get<std::vector<std::string>>(); }

TEST(ShippedFileIndex, RowsArePermissiveCorpusFiles) {
  const Json index = shipped("urdf_index.json");
  ASSERT_GT(index.at("n_robots").get<int>(), 0);
  EXPECT_EQ(index.at("n_robots"), index.at("robots").size());
  std::set<std::string> scored;
  if (const auto shared = test_support::shared_data_dir()) {
    for (const auto& entry : fs::directory_iterator(*shared / "robots")) scored.insert(entry.path().filename().string());
  }
  for (const Json& row : index.at("robots")) {
    SCOPED_TRACE(row.at("path").get<std::string>());
    EXPECT_EQ(row.at("license_class"), "permissive");
    EXPECT_TRUE(row.at("path").get<std::string>().starts_with("datasets/corpus/"));
    EXPECT_EQ(scored.count(row.at("repo").get<std::string>()), 0u);
  }
}

// Each row asked for as a user describing that robot would (its class and
// drive, its size, the words of its description), its own repository left
// out: the best candidate is of its class for at least nine rows in ten. And
// the same words asked by an arm mission (class "arm", drive "none") are
// never answered by a robot without movable joints.
TEST(ShippedFileIndex, LeaveOneRepositoryOutFindsTheSameClass) {
  const Json index = shipped("urdf_index.json");
  test_support::TempDir root;
  const CandidateOptions options{.k = 1, .repo_root = root.path()};
  int right = 0, rows = 0;
  for (const Json& row : index.at("robots")) {
    const Json rest = without_repo(index, row.at("repo"));
    const std::string cls = row.at("robot_class").get<std::string>();
    const auto found = retrieve_candidates(cls, row.at("drive_type").get<std::string>(), stated_dims(row),
                                           tokens_of(row), rest, options);
    ++rows;
    const std::string got = found.empty() ? "(none)" : found.front().at("robot_class").get<std::string>();
    right += got == cls ? 1 : 0;
    std::printf("   %-52s %-9s -> %-9s %s\n", row.at("path").get<std::string>().c_str(), cls.c_str(), got.c_str(),
                found.empty() ? "" : found.front().at("name").get<std::string>().c_str());

    const auto arm = retrieve_candidates("arm", "none", std::nullopt, tokens_of(row), rest, options);
    ASSERT_FALSE(arm.empty());
    EXPECT_GT(arm.front().at("dof").get<long>(), 0) << arm.front().at("path");
  }
  std::printf("   class right for %d of %d rows\n", right, rows);
  EXPECT_GE(right * 10, rows * 9);
}

// The warm start of each robot index row's own signature (its class as the
// conversion's classifier reads its words), its repository left out: it never
// transfers across a joint count more than twice apart, and an arm, a
// humanoid, a quadruped or a wheeled base is always answered with its own
// class (a 44-joint humanoid is no arm's prior). Grippers, drones and the
// rest have too few neighbours of their size to ask that of.
TEST(ShippedRobotIndex, LeaveOneRepositoryOutWarmStart) {
  const Json index = shipped("robot_index.json");
  ASSERT_GT(index.at("n_robots").get<int>(), 0);
  const RobotClassifier classify = default_robot_classifier();
  int right = 0, answered = 0, rows = 0;
  for (const Json& row : index.at("robots")) {
    SCOPED_TRACE(row.at("robot").dump());
    const std::string cls = row.at("robot_class").get<std::string>();
    const auto rest = compile_robot_index(without_repo(index, row.at("repo")));
    const Json sig = {{"dof", row.at("dof")},
                      {"type_hist", row.at("type_hist")},
                      {"tokens", row.at("tokens")},
                      {"robot_class", classify(tokens_of(row), row.at("dof"))}};
    const auto start = warm_start_for(sig, 3, rest.get());
    ++rows;
    std::string got = "(none)";
    if (start) {
      ++answered;
      got = start->at("transfer").at("robot_class").get<std::string>();
      right += got == cls ? 1 : 0;
      for (const Json& m : start->at("matches")) {
        EXPECT_TRUE(within_twice(row.at("dof").at("movable").get<double>(), m.at("dof").at("movable").get<double>()))
            << m.at("robot");
      }
    }
    if (cls == "arm" || cls == "humanoid" || cls == "quadruped" || cls == "wheeled") {
      EXPECT_EQ(got, cls);
    }
    std::printf("   %-28s %-9s -> %-9s %s\n", row.at("robot").get<std::string>().c_str(), cls.c_str(), got.c_str(),
                start ? start->at("best").get<std::string>().c_str() : "");
  }
  std::printf("   transferred for %d of %d rows, the class right for %d\n", answered, rows, right);
}

// Missions as the workflow's model stage asks them, on the shipped index and a
// checkout whose datasets/corpus is the corpus: each answered by a robot of
// its kind whose file is there and adapts into a URDF urdfdom reads, a
// stated wheel radius met exactly.
TEST(ShippedFileIndexRealInput, MissionsAreAnsweredByTheirKindAndAdapt) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir checkout;
  fs::create_directories(checkout.path() / "datasets");
  fs::create_directory_symlink(shared / "corpus", checkout.path() / "datasets/corpus");
  const test_support::ScopedEnv root("VANTOREL_REPO_ROOT", checkout.path().string());
  struct Mission {
    std::string cls, drive;
    Json dims;
    std::string index_class;
  };
  const std::vector<Mission> missions = {
      {"arm", "none", Json::object(), "arm"},
      {"arm", "none", Json{{"dof", 6}}, "arm"},
      {"diff_drive", "diff_drive", Json{{"track_m", 0.4}, {"wheel_radius_m", 0.1}}, "wheeled"},
      {"ackermann", "ackermann", Json{{"wheelbase_m", 0.4}}, "wheeled"},
      {"legged", "legged", Json::object(), "quadruped"},
      {"humanoid", "legged", Json::object(), "humanoid"},
      {"drone", "none", Json::object(), "drone"},
  };
  for (const Mission& m : missions) {
    SCOPED_TRACE(m.cls + "/" + m.drive + " " + m.dims.dump());
    const auto found = retrieve_candidates(m.cls, m.drive, m.dims, {});
    ASSERT_FALSE(found.empty());
    const Json& best = found.front();
    EXPECT_EQ(best.at("robot_class"), m.index_class) << best.at("path");
    ASSERT_TRUE(fs::is_regular_file(best.at("resolved_path").get<std::string>()));
    ros2::schema::RobotSpec spec;
    spec.cls = m.cls;
    spec.drive = m.drive;
    spec.source = "retrieved";
    spec.dimensions = m.dims;
    test_support::TempDir out;
    const fs::path adapted = ros2::adapt::adapt_retrieved_urdf(best, spec, out.path());
    const std::string text = util::read_text_file(adapted);
    EXPECT_EQ(test_support::urdfdom_error(text), "");
    if (m.dims.contains("wheel_radius_m")) {
      const xml::Element urdf = xml::parse(text);
      const auto wheels =
          ros2::model_from_urdf::detect_diff_drive_wheels(urdf, ros2::model_from_urdf::joints_from_urdf(urdf));
      ASSERT_TRUE(wheels);
      EXPECT_DOUBLE_EQ(wheels->radius, 0.1);
    }
  }
}

}  // namespace
}  // namespace vantorel::retrieval
