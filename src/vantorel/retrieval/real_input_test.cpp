// The file-backed index over the shared robots as a checkout holds them:
// datasets/robots and datasets/corpus link to the shared folders, the
// catalogue is built from the checkout, then the index; the licence files
// decide which robots are candidates.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/retrieval/build_file_index.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

TEST(FileIndexRealInput, SharedRobotsIndexedWithTheirDriveTypes) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "datasets");
  fs::create_directory_symlink(shared / "robots", tmp.path() / "datasets" / "robots");
  fs::create_directory_symlink(shared / "corpus", tmp.path() / "datasets" / "corpus");
  const test_support::ScopedCwd cwd(tmp.path());
  dataset::build_catalog({"datasets/robots", "datasets/corpus"}, "out/dataset_catalog");

  CorpusPackages packages;
  std::ostringstream out, err;
  ASSERT_EQ(build_file_index_main({"--out", "out/urdf_index.json"}, out, err, {dataset::default_xacro_engine(), &packages}),
            0);
  std::printf("%s", out.str().c_str());
  EXPECT_EQ(out.str(),
            "[build_file_index] 37 permissive candidates, 36 indexed, 1 skipped (1 with a floating joint)\n"
            "[build_file_index] 36 robots -> out/urdf_index.json\n");
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(tmp.path() / "out/urdf_index.json"), "");
  }

  const Json index = util::json_loads(util::read_text_file("out/urdf_index.json"));
  std::map<std::string, Json> by_repo_file;
  std::set<std::string> paths;
  for (const Json& row : index.at("robots")) {
    EXPECT_EQ(row.at("license_class"), "permissive");
    paths.insert(row.at("path").get<std::string>());
    by_repo_file[fs::path(row.at("path").get<std::string>()).stem().string()] = row;
    std::printf("   %-28s %-10s %-9s %s\n", fs::path(row.at("path").get<std::string>()).stem().c_str(),
                row.at("drive_type").get<std::string>().c_str(), row.at("robot_class").get<std::string>().c_str(),
                util::json_dumps(row.at("dims")).c_str());
  }
  // The one with a real xacro property is expanded and indexed; the floating
  // joint is skipped.
  EXPECT_EQ(paths.count("datasets/corpus/mycobot_description/urdf/ultraArm_p340/ultraArm_p340.urdf"), 1u);
  EXPECT_EQ(paths.count("datasets/corpus/skydio_x2_description/urdf/skydio_x2.urdf"), 0u);

  struct Expected {
    std::string stem, drive_type;
  };
  for (const auto& [stem, drive] : std::vector<Expected>{{"racecar", "ackermann"},
                                                         {"jackal", "diff_drive"},
                                                         {"turtlebot3_burger", "diff_drive"},
                                                         {"mir", "none"},  // ten wheel-named joints
                                                         {"panda", "arm"},
                                                         {"anymal", "legged"}}) {
    SCOPED_TRACE(stem);
    ASSERT_EQ(by_repo_file.count(stem), 1u);
    EXPECT_EQ(by_repo_file[stem].at("drive_type"), drive);
  }
  // Each against its description: jackal's wheels at x +-0.131, y +-0.187795,
  // radius 0.098; turtlebot3's at y +-0.08, radius 0.033; racecar's front
  // hinges at x 0.325 and y +-0.1 (the left one revolute), radius 0.05.
  const std::map<std::string, std::string> dims = {
      {"jackal", R"({"bbox_m": [0.5106, 0.43, 0.261], "wheelbase_m": 0.262, "track_m": 0.3756, "wheel_radius_m": 0.098})"},
      {"turtlebot3_burger", R"({"bbox_m": [0.14, 0.1781, 0.1913], "track_m": 0.16, "wheel_radius_m": 0.033})"},
      {"racecar", R"({"bbox_m": [0.4565, 0.29, 0.175], "wheelbase_m": 0.325, "track_m": 0.2, "wheel_radius_m": 0.05})"},
  };
  for (const auto& [stem, text] : dims) EXPECT_EQ(util::json_dumps(by_repo_file[stem].at("dims")), text) << stem;
  // Panda's meshes are named from its collection's root, above its own
  // folder, and resolve there: the box is the whole arm's, as the rest-pose
  // bounds measure it, not its finger boxes'. Eve's hands come from a
  // package the checkout does not hold as one, so it has no box at all.
  EXPECT_EQ(util::json_dumps(by_repo_file["panda"].at("dims")), R"({"bbox_m": [0.3253, 0.2593, 1.1147]})");
  EXPECT_EQ(util::json_dumps(by_repo_file["anymal"].at("dims")), R"({"bbox_m": [1.049, 0.6623, 0.9149]})");
  EXPECT_EQ(util::json_dumps(by_repo_file["eve_r3"].at("dims")), "{}");
}

}  // namespace
}  // namespace vantorel::retrieval
