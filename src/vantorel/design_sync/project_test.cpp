#include "vantorel/design_sync/project.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/design_sync/store.h"
#include "vantorel/design_sync/sync_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/regex.h"

namespace vantorel::design_sync {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

const char* const kGoldenMeta = R"META({
  "schema": "vantorel.dudaredere.project/1",
  "name": "arm",
  "source_input": "cad/\u00e4rm.glb",
  "version": 2,
  "history": [
    {
      "version": 1,
      "timestamp": "2024-01-02T03:04:05Z",
      "source_input": "cad/\u00e4rm.glb",
      "diff_summary": "initial import",
      "carried": 0,
      "dropped": 0
    },
    {
      "version": 2,
      "timestamp": "2024-02-03T04:05:06Z",
      "source_input": "cad/\u00e4rm.glb",
      "diff_summary": "0 added, 1 removed, 2 modified joint(s)",
      "carried": 3,
      "dropped": 1
    }
  ]
})META";

SyncProject golden_project(const fs::path& dir) {
  const std::string source = "cad/\xC3\xA4rm.glb";
  return {dir,
          "arm",
          source,
          2,
          {{1, "2024-01-02T03:04:05Z", source, "initial import", 0, 0},
           {2, "2024-02-03T04:05:06Z", source, "0 added, 1 removed, 2 modified joint(s)", 3, 1}}};
}

// A conversion's review document in `dir`, with CR LF line ends as an
// editor on another system might leave them.
fs::path crlf_review(const fs::path& dir, const std::string& robot, const std::string& source) {
  std::string text = review::document_text(testing::document(robot, source, {testing::inferred_row("base", "arm")}));
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  fs::create_directories(dir);
  util::write_text_file(dir / (robot + REVIEW_SUFFIX), crlf);
  return dir / (robot + REVIEW_SUFFIX);
}

std::string lf(const std::string& text) { return text_copy(text, "test"); }

TEST(SyncProject, MetadataHasItsExactTextAndReadsBack) {
  const TempDir dir;
  const SyncProject project = golden_project(dir.path());
  EXPECT_EQ(project.meta_text(), kGoldenMeta);
  project.save_meta();
  EXPECT_EQ(util::read_text_file(dir.path() / "arm.dudaredere.json"), kGoldenMeta);
  EXPECT_EQ(SyncProject::load(dir.path()), project);

  SyncProject fresh{dir.path(), "arm", "", 1, {}};
  EXPECT_TRUE(fresh.meta_text().ends_with("\"version\": 1,\n  \"history\": []\n}"));
}

TEST(SyncProject, DerivedPathsFollowTheName) {
  const SyncProject project{"out", "arm", "", 7, {}};
  EXPECT_EQ(project.review_path(), fs::path("out/arm.review.json"));
  EXPECT_EQ(project.meta_path(), fs::path("out/arm.dudaredere.json"));
  EXPECT_EQ(project.version_dir(7), fs::path("out/versions/v7"));
  EXPECT_EQ(version_file(12, SNAPSHOT_URDF), "versions/v12/robot.urdf");
  // As the caller passed it, normalised, never made absolute.
  const TempDir dir;
  fs::create_directories(dir.path() / "out" / "robots");
  const test_support::ScopedCwd cwd(dir.path());
  SyncProject{"out/robots", "arm", "", 1, {}}.save_meta();
  EXPECT_EQ(SyncProject::load("./out//robots/").directory, fs::path("out/robots"));
}

TEST(SyncProject, InitOnTheProjectsOwnDocumentCopiesNothing) {
  for (const char* way : {"relative", "symbolic link"}) {
    SCOPED_TRACE(way);
    const TempDir dir;
    const std::string source = (dir.path() / "arm.glb").string();
    const fs::path review = crlf_review(dir.path() / "proj", "arm", source);
    const std::string stored = util::read_text_file(review);
    dir.write("proj/arm.urdf", "<robot name=\"arm\">\r\n</robot>");
    fs::create_directory_symlink(dir.path() / "proj", dir.path() / "link");
    const test_support::ScopedCwd cwd(dir.path());
    const fs::path given = std::string(way) == "relative" ? fs::path("proj/arm.review.json") : fs::path("link/arm.review.json");

    const SyncProject project = SyncProject::init(dir.path() / "proj", given);
    EXPECT_EQ(project.name, "arm");
    EXPECT_EQ(project.version, 1);
    ASSERT_EQ(project.history.size(), 1u);
    EXPECT_EQ(project.history[0].diff_summary, "initial import");
    EXPECT_EQ(project.history[0].source_input, source);
    EXPECT_TRUE(util::Regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").contains(project.history[0].timestamp));
    EXPECT_EQ(util::read_text_file(review), stored);  // not even its line ends were touched
    EXPECT_EQ(SyncProject::load(dir.path() / "proj"), project);
    EXPECT_EQ(util::read_text_file("proj/versions/v1/review.json"), lf(stored));
    EXPECT_EQ(util::read_text_file("proj/versions/v1/robot.urdf"), "<robot name=\"arm\">\n</robot>");
    EXPECT_FALSE(fs::exists(dir.path() / "proj" / JOURNAL_FILE_NAME));
  }
}

TEST(SyncProject, InitCopiesADocumentFromElsewhereUnderTheRobotsName) {
  const TempDir dir;
  const fs::path elsewhere = crlf_review(dir.path() / "elsewhere", "arm", (dir.path() / "arm.step").string());
  dir.write("proj/arm.review.json", "an older file of that name");
  const SyncProject project = SyncProject::init(dir.path() / "proj", elsewhere);
  const std::string copied = util::read_text_file(dir.path() / "proj" / "arm.review.json");
  EXPECT_EQ(copied, lf(util::read_text_file(elsewhere)));
  EXPECT_EQ(util::read_text_file(project.version_dir(1) / "review.json"), copied);
  EXPECT_FALSE(fs::exists(project.version_dir(1) / "robot.urdf"));  // no <name>.urdf in the project
  EXPECT_EQ(project.review_doc().source_input, (dir.path() / "arm.step").string());
}

// A source given relative to the folder the conversion ran in is recorded
// absolute, in the metadata and the document, so the project works from
// any folder; an Onshape source is no path and stays as it is.
TEST(SyncProject, InitRecordsTheSourceAbsolute) {
  const TempDir dir;
  const test_support::ScopedCwd cwd(dir.path());
  const fs::path review = crlf_review(dir.path() / "proj", "arm", "cad/../cad/arm.glb");
  const SyncProject project = SyncProject::init(dir.path() / "proj", review);
  const std::string absolute = (fs::absolute(dir.path()) / "cad/arm.glb").lexically_normal().string();
  EXPECT_EQ(project.source_input, absolute);
  EXPECT_EQ(project.history[0].source_input, absolute);
  EXPECT_EQ(project.review_doc().source_input, absolute);
  EXPECT_EQ(util::read_text_file(project.version_dir(1) / "review.json"), util::read_text_file(project.review_path()));
  EXPECT_EQ(project.review_doc().joints.size(), 1u);

  const std::string onshape = "https://cad.onshape.com/documents/d/w/w/e/e";
  EXPECT_EQ(recorded_source(onshape), onshape);
  EXPECT_EQ(recorded_source(""), "");
  EXPECT_EQ(source_to_open(dir.path(), "/abs/arm.glb"), "/abs/arm.glb");
  dir.write("proj/cad/arm.glb", "bytes");
  EXPECT_EQ(source_to_open(dir.path() / "proj", "cad/arm.glb"), (dir.path() / "proj/cad/arm.glb").string());
  EXPECT_EQ(source_to_open(dir.path() / "proj", "gone.glb"), "gone.glb");
}

TEST(SyncProject, InitRefusalsWriteNothing) {
  const TempDir dir;
  const fs::path review = crlf_review(dir.path() / "conv", "arm", "arm.glb");
  fs::create_directory(dir.path() / "proj");
  EXPECT_THROW(SyncProject::init(dir.path() / "proj", dir.path() / "conv" / "none.review.json"),
               review::ReviewDocumentError);
  EXPECT_TRUE(fs::is_empty(dir.path() / "proj"));
  EXPECT_THROW(SyncProject::init(dir.path() / "missing", review), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  const fs::path climbing = dir.write("conv/x.review.json", "{\"robot_name\": \"../x\"}");
  EXPECT_EQ(test_support::error_of([&] { SyncProject::init(dir.path() / "proj", climbing); }),
            "'../x' would be written outside '" + (dir.path() / "proj").string() + "'");
  const fs::path nested = dir.write("conv/y.review.json", "{\"robot_name\": \"a/b\"}");
  EXPECT_THROW(SyncProject::init(dir.path() / "proj", nested), std::invalid_argument);
  EXPECT_TRUE(fs::is_empty(dir.path() / "proj"));

  // Replacing is the default; refusing names what is there.
  SyncProject existing = SyncProject::init(dir.path() / "proj", review);
  existing.record_sync("", "0 added, 0 removed, 0 modified joint(s)", 0, 0);
  existing.snapshot();
  EXPECT_EQ(test_support::error_of([&] { SyncProject::init(dir.path() / "proj", review, ExistingProject::Refuse); }),
            (dir.path() / "proj").string() + " already holds project 'arm' (v2)");
  EXPECT_EQ(SyncProject::load(dir.path() / "proj").version, 2);
  const SyncProject replaced = SyncProject::init(dir.path() / "proj", review);
  EXPECT_EQ(SyncProject::load(dir.path() / "proj").history.size(), 1u);
  EXPECT_EQ(replaced.versions(), (std::vector<std::int64_t>{1, 2}));  // earlier snapshots stay
}

TEST(SyncProject, LoadReadsTheFirstMetadataFileAndItsName) {
  const TempDir dir;
  dir.write("b.dudaredere.json", "{\"name\": \"b\"}");
  dir.write("a.dudaredere.json", "{\"name\": \"a\", \"version\": 4}");
  EXPECT_EQ(SyncProject::load(dir.path()).name, "a");

  const TempDir other;
  other.write("y.dudaredere.json", "{\"name\": \"x\", \"unknown\": true}");
  const SyncProject x = SyncProject::load(other.path());
  EXPECT_EQ(x, (SyncProject{other.path(), "x", "", 1, {}}));
  EXPECT_EQ(x.review_path().filename(), "x.review.json");
  x.save_meta();
  EXPECT_EQ(util::read_text_file(other.path() / "y.dudaredere.json"), "{\"name\": \"x\", \"unknown\": true}");
  EXPECT_TRUE(fs::exists(other.path() / "x.dudaredere.json"));
}

TEST(SyncProject, LoadFailuresSayWhatIsWrong) {
  const TempDir dir;
  EXPECT_EQ(test_support::error_of([&] { SyncProject::load(dir.path() / "nowhere"); }),
            "no DudareDere project (*.dudaredere.json) in " + (dir.path() / "nowhere").string());
  EXPECT_THROW(SyncProject::load(dir.path()), ProjectNotFoundError);
  const struct {
    const char* meta;
    const char* error;  // the message's start
  } cases[] = {
      {"{\"version\": 2}", "missing key 'name' in "},
      {"{\"name\": \"../x\"}", "'../x' would be written outside"},
      {"{\"name\": \"x\", \"history\": [{\"timestamp\": \"t\"}]}", "missing key 'version' in a history entry"},
      {"{\"name\": \"x\", \"version\": \"two\"}", "'version' is not an integer: 'two'"},
      {"{\"name\": \"x\", \"history\": [{\"version\": 2, \"carried\": null}]}", "'carried' is not an integer: None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    dir.write("p.dudaredere.json", c.meta);
    EXPECT_TRUE(test_support::error_of([&] { SyncProject::load(dir.path()); }).starts_with(c.error));
  }
  dir.write("p.dudaredere.json", "{\"name\": ");
  EXPECT_THROW(SyncProject::load(dir.path()), nlohmann::json::parse_error);
}

TEST(SyncEntry, ReadsItsIntegersAsIntDoes) {
  const struct {
    Json version;
    std::optional<std::int64_t> read;
  } cases[] = {
      {3, 3}, {2.9, 2}, {-2.9, -2}, {"7", 7}, {" 7 ", 7}, {true, 1},
      {"7.0", std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt}, {1e30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.dump());
    const Json d{{"version", c.version}};
    if (c.read) {
      EXPECT_EQ(SyncEntry::from_dict(d), (SyncEntry{*c.read, "", "", "", 0, 0}));
    } else {
      EXPECT_THROW(SyncEntry::from_dict(d), std::invalid_argument);
    }
  }
  EXPECT_THROW(SyncEntry::from_dict(Json::object()), MissingKeyError);
  const SyncEntry entry{5, "2024-01-01T00:00:00Z", "a.glb", "1 added, 0 removed, 0 modified joint(s)", 2, 1};
  EXPECT_EQ(SyncEntry::from_dict(entry.to_dict()), entry);
  std::vector<std::string> keys;
  const Json d = entry.to_dict();
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "timestamp", "source_input", "diff_summary", "carried", "dropped"}));
}

TEST(SyncProject, VersionsAreTheNumberedSnapshotFolders) {
  const TempDir dir;
  const SyncProject project{dir.path(), "arm", "", 1, {}};
  EXPECT_TRUE(project.versions().empty());
  for (const char* folder : {"v1", "v10", "v2", "v", "v2a", "V3", "notes"}) fs::create_directories(project.versions_dir() / folder);
  dir.write("versions/v4", "a file");
  EXPECT_EQ(project.versions(), (std::vector<std::int64_t>{1, 2, 10}));
}

TEST(SyncProject, SnapshotCopiesWhatExistsAsText) {
  const TempDir dir;
  SyncProject project{dir.path(), "arm", "", 3, {}};
  // Neither file: the empty folder.
  EXPECT_EQ(project.snapshot(), project.version_dir(3));
  EXPECT_TRUE(fs::is_empty(project.version_dir(3)));

  dir.write("arm.review.json", "{\r\n\"robot_name\": \"arm\"\r}");
  dir.write("arm.urdf", "<robot/>\r\n");
  project.record_sync("", "0 added, 0 removed, 0 modified joint(s)", 0, 0);
  const fs::path v4 = project.snapshot(std::nullopt, fs::path());  // empty: <name>.urdf
  EXPECT_EQ(v4, project.version_dir(4));
  EXPECT_EQ(util::read_text_file(v4 / "review.json"), "{\n\"robot_name\": \"arm\"\n}");
  EXPECT_EQ(util::read_text_file(v4 / "robot.urdf"), "<robot/>\n");

  const fs::path other = dir.write("exports/other.urdf", "<robot name=\"other\"/>");
  EXPECT_EQ(util::read_text_file(project.snapshot(9, other) / "robot.urdf"), "<robot name=\"other\"/>");
  const fs::path broken = dir.write("exports/broken.urdf", "<robot name=\"\xff\"/>");
  EXPECT_THROW(project.snapshot(10, broken), std::invalid_argument);
  EXPECT_TRUE(fs::exists(project.version_dir(10) / "review.json"));
  EXPECT_FALSE(fs::exists(project.version_dir(10) / "robot.urdf"));
}

TEST(SyncProject, RecordSyncAdvancesAndKeepsTheSourceWhenGivenNone) {
  const TempDir dir;
  SyncProject project{dir.path(), "arm", "arm_v1.glb", 1, {{1, "t", "arm_v1.glb", INITIAL_SUMMARY, 0, 0}}};
  project.record_sync("", "1 added, 0 removed, 0 modified joint(s)", 2, 1);
  EXPECT_EQ(project.version, 2);
  EXPECT_EQ(project.source_input, "arm_v1.glb");
  ASSERT_EQ(project.history.size(), 2u);
  EXPECT_EQ(project.history[1].version, 2);
  EXPECT_EQ(project.history[1].source_input, "arm_v1.glb");
  EXPECT_EQ(project.history[1].carried, 2);
  EXPECT_EQ(project.history[1].dropped, 1);
  EXPECT_EQ(SyncProject::load(dir.path()), project);
  project.record_sync("arm_v2.glb", "s", 0, 0);
  EXPECT_EQ(SyncProject::load(dir.path()).source_input, "arm_v2.glb");
}

}  // namespace
}  // namespace vantorel::design_sync
