// A conversion into a folder an earlier one wrote: what the earlier run wrote
// and this one does not leaves (another robot's package included), and,
// guarded as the command line converts, nothing a person changed or put
// there is replaced without their word. Real stages on the bundled sample.

#include "vantorel/pipeline/earlier_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/review/document.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

fs::path sample() { return test_support::source_dir() / "examples/arm/arm.glb"; }

PipelineOptions quiet(const std::string& name = "arm") {
  PipelineOptions options;
  options.log_dataset = false;
  options.robot_name = name;
  return options;
}

const OutputPolicy kGuarded{.keep_user_files = true};
const OutputPolicy kForced{.keep_user_files = false};

// Every file below `root` with its bytes, folders as "<dir>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string key = e.path().lexically_relative(root).generic_string();
    out[key] = e.is_regular_file() ? util::read_text_file(e.path()) : std::string("<dir>");
  }
  return out;
}

// The review with one row's limits changed and a note added, as a person edits it.
void edit_review(const fs::path& path) {
  review::ReviewDocument document = review::load(path);
  ASSERT_FALSE(document.joints.empty());
  document.joints.front().limits = std::vector<double>{-0.25, 0.5};
  document.joints.front().notes = "checked on the bench";
  review::save(document, path);
}

// The text of the refusal a guarded conversion gives, or "converted".
std::string refusal(const fs::path& out, const PipelineOptions& options) {
  try {
    convert(sample(), out, options, default_stages(), kGuarded);
  } catch (const errors::OutputRefusedError& e) {
    return e.message();
  }
  return "converted";
}

struct EarlierOutputTest : ::testing::Test {
  test_support::TempDir tmp;
  fs::path out = tmp.path() / "out";
  fs::path review = out / "arm.review.json";
};

// An edited review is refused, by name and with how to carry the edits
// over, and the folder stays as it was; unedited, the re-run goes through;
// --force replaces it.
TEST_F(EarlierOutputTest, AnEditedReviewIsKeptUntilTheUserSaysOtherwise) {
  convert(sample(), out, quiet(), default_stages(), kGuarded);
  EXPECT_EQ(refusal(out, quiet()), "converted");  // nothing edited
  edit_review(review);
  const auto before = snapshot(out);
  EXPECT_EQ(refusal(out, quiet()),
            "'" + review.string() +
                "' was edited since the conversion wrote it, and converting again would replace the edits: carry "
                "them into the robot with 'orvanel-urdf apply " + review.string() +
                "', or move the file away, or convert with --force to replace it");
  EXPECT_EQ(snapshot(out), before);
  for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_EQ(e.path().filename(), "out");  // no staging folder

  // Carried over by apply, the edits stay the review's: a conversion still refuses.
  apply_review(review, {.log = false});
  EXPECT_EQ(review::load(review).joints.front().notes, "checked on the bench");
  EXPECT_NE(refusal(out, quiet()), "converted");

  convert(sample(), out, quiet(), default_stages(), kForced);
  EXPECT_EQ(review::load(review).joints.front().notes, "");
  EXPECT_EQ(refusal(out, quiet()), "converted");
}

// The apply command the refusal names runs as given in a shell where the
// folder's name holds a space.
TEST_F(EarlierOutputTest, TheApplyItNamesIsQuotedForTheShell) {
  const fs::path spaced = tmp.path() / "sp ace" / "out";
  convert(sample(), spaced, quiet(), default_stages(), kGuarded);
  edit_review(spaced / "arm.review.json");
  const std::string said = refusal(spaced, quiet());
  const std::string quoted = "'" + (spaced / "arm.review.json").string() + "'";
  EXPECT_NE(said.find("'orvanel-urdf apply " + quoted + "', or move"), std::string::npos) << said;
}

// The run record says whether the MoveIt package was written, left to the
// conversion to decide or asked either way, and an apply of the same run
// says the same.
TEST_F(EarlierOutputTest, TheRecordSaysWhetherMoveItWasWrittenAfterConvertAndApply) {
  struct Case {
    const char* what;
    std::optional<bool> moveit;
    bool written;
  };
  const Case cases[] = {{"decided by the conversion", std::nullopt, true}, {"asked for", true, true},
                        {"declined", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = tmp.path() / c.what;
    PipelineOptions options = quiet();
    options.export_ros2 = true;
    options.export_moveit = c.moveit;
    convert(sample(), folder, options, default_stages(), kForced);
    ASSERT_EQ(fs::is_directory(folder / "arm_moveit_config"), c.written);
    const std::optional<RunRecord> converted = read_run_record(run_record_path(folder, "arm"));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->options.export_moveit, std::optional<bool>(c.written));
    EXPECT_EQ(converted->find("moveit") != nullptr, c.written);

    const ApplyResult applied = apply_review(folder / "arm.review.json", {.log = false});
    const std::optional<RunRecord> reapplied = read_run_record(run_record_path(folder, "arm"));
    ASSERT_TRUE(reapplied);
    EXPECT_EQ(reapplied->options.export_moveit, std::optional<bool>(c.written));
    EXPECT_EQ(reapplied->find("moveit") != nullptr, c.written);
    EXPECT_EQ(applied.options.export_moveit, std::optional<bool>(c.written));
  }
}

// An apply into a package without a run record (written before there was
// one) lists in the record it writes what it read there: the review, the
// names and the input scene stay the conversion's, and the review, edited,
// still holds a later conversion back.
TEST_F(EarlierOutputTest, AnApplyWithoutARecordListsWhatItRead) {
  convert(sample(), out, quiet(), default_stages(), kGuarded);
  const std::optional<RunRecord> converted = read_run_record(run_record_path(out, "arm"));
  ASSERT_TRUE(converted);
  fs::remove(run_record_path(out, "arm"));
  apply_review(review, {.log = false});
  const std::optional<RunRecord> applied = read_run_record(run_record_path(out, "arm"));
  ASSERT_TRUE(applied);
  for (const char* what : {"review", "names", "original"}) {
    const WrittenOutput* was = converted->find(what);
    ASSERT_NE(was, nullptr) << what;
    const WrittenOutput* listed = applied->find(what);
    ASSERT_NE(listed, nullptr) << what;
    EXPECT_EQ(listed->path, was->path) << what;
    EXPECT_TRUE(fs::is_regular_file(out / listed->path)) << what;
  }
  EXPECT_EQ(refusal(out, quiet()), "converted");  // nothing edited
  edit_review(review);
  EXPECT_NE(refusal(out, quiet()), "converted");
}

// Files no conversion wrote there: one where an output goes is refused
// (guarded) or replaced (forced); one nothing is written over stays.
TEST_F(EarlierOutputTest, AFileNoConversionWroteIsNeverOverwrittenUnasked) {
  const fs::path urdf = tmp.write("out/arm.urdf", "<robot name=\"mine\"/>\n");
  tmp.write("out/notes.txt", "mine");
  EXPECT_EQ(refusal(out, quiet()),
            "'" + urdf.string() +
                "' was not written by a conversion into this folder, and converting would overwrite it: move it "
                "away, or convert with --force to replace it");
  EXPECT_EQ(util::read_text_file(urdf), "<robot name=\"mine\"/>\n");
  convert(sample(), out, quiet(), default_stages(), kForced);
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(urdf)), "");
  EXPECT_EQ(util::read_text_file(out / "notes.txt"), "mine");
  // A URDF changed by hand since the conversion wrote it.
  util::write_text_file(urdf, util::read_text_file(urdf) + "<!-- tuned -->\n");
  EXPECT_EQ(refusal(out, quiet()),
            "'" + urdf.string() +
                "' was changed since the conversion wrote it, and converting again would replace it: move it away, "
                "or convert with --force to replace it");
}

// A refusal offers --force only where a forced conversion writes over what
// stands there: a file where a file goes. A folder where a file goes, or a
// file where a folder goes, stays in the way of a forced run too, so the
// refusal offers another folder, where the conversion is written.
TEST_F(EarlierOutputTest, TheWayOutARefusalOffersWorks) {
  const struct {
    const char* label;
    std::string entry;  // what stands in the way, below the folder
    std::function<void(const fs::path&)> make;
    bool forced_writes;
  } cases[] = {
      {"a file where the URDF goes", "arm.urdf", [](const fs::path& p) { util::write_text_file(p, "mine"); }, true},
      {"a folder where the URDF goes", "arm.urdf",
       [](const fs::path& p) {
         fs::create_directories(p);
         util::write_text_file(p / "kept.txt", "mine");
       },
       false},
      {"a file where the mesh folder goes", "meshes/arm",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         util::write_text_file(p, "mine");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path entry = out / c.entry;
    c.make(entry);
    const std::string message = refusal(out, quiet());
    const std::string_view offered = c.forced_writes ? kForceRemedy : kOtherFolderRemedy;
    EXPECT_NE(message.find("'" + entry.string() + "' was not written by a conversion into this folder, and converting "
                           "would overwrite it: move it away, or " + std::string(offered)),
              std::string::npos)
        << message;
    if (c.forced_writes) {
      convert(sample(), out, quiet(), default_stages(), kForced);
      EXPECT_TRUE(read_run_record(run_record_path(out, "arm")));
    } else {
      EXPECT_THROW(convert(sample(), out, quiet(), default_stages(), kForced), errors::OutputRefusedError);
      const fs::path beside = tmp.path() / "beside";
      convert(sample(), beside, quiet(), default_stages(), kGuarded);
      EXPECT_TRUE(read_run_record(run_record_path(beside, "arm")));
      fs::remove_all(beside);
    }
  }
}

// A record that cannot be read (another version's, or damaged) names
// nothing, so its files are still guarded; the refusal says the record is
// why, not that no conversion wrote them, and says of the record itself
// apart from them that converting would overwrite it.
TEST_F(EarlierOutputTest, AnUnreadableRecordIsNamedAsWhyItsFilesAreGuarded) {
  const fs::path record = run_record_path(out, "arm");
  const fs::path urdf = out / "arm.urdf";
  const struct {
    const char* label;
    std::string text;
    std::string why;
    bool folder = false;  // a folder in the record's place, holding `text`
    // What the line of the record offers last: --force replaces a file,
    // never a folder, so a folder is moved away or written beside.
    std::string_view remedy = kForceRemedy;
  } cases[] = {
      {"another version's", R"({"schema": "vantorel.run/2", "robot_name": "arm", "written": []})",
       "it is no vantorel.run/1 document"},
      {"cut short", "{\"schema\": \"vantorel.run/1\", \"robot_", ""},
      {"a folder", "kept", "it is a folder", true, kOtherFolderRemedy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    convert(sample(), out, quiet(), default_stages(), kGuarded);
    if (c.folder) {
      fs::remove(record);
      fs::create_directory(record);
      util::write_text_file(record / "note.txt", c.text);
    } else {
      util::write_text_file(record, c.text);
    }
    const std::string urdf_text = util::read_text_file(urdf);
    const std::string message = refusal(out, quiet());
    const std::string head = "run record '" + record.string() + "' cannot be read: " + c.why;
    EXPECT_TRUE(message.starts_with(head)) << message;
    // The record is the reason, said once with what converting does to it,
    // and not listed among the files it leaves unnamed.
    EXPECT_NE(message.find("so what it names counts as no conversion's output, and converting would overwrite the "
                           "record: move it away, or " + std::string(c.remedy) + "\n'" + urdf.string() +
                           "' is named by no run record that can be read, and converting would overwrite it: move it "
                           "away, or convert with --force to replace it"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("was not written by a conversion"), std::string::npos) << message;
    EXPECT_EQ(message.find("'" + record.string() + "' is named by"), std::string::npos) << message;
    EXPECT_EQ(util::read_text_file(urdf), urdf_text);
    EXPECT_EQ(util::read_text_file(c.folder ? record / "note.txt" : record), c.text);
    if (c.folder) continue;
    convert(sample(), out, quiet(), default_stages(), kForced);
    EXPECT_TRUE(read_run_record(record));
  }

  // Another robot's record that cannot be read, beside this robot's files
  // without theirs: it is the reason, and nothing writes over it.
  const fs::path other = run_record_path(out, "old");
  util::write_text_file(other, "{");
  fs::remove_all(record);
  const std::string message = refusal(out, quiet());
  EXPECT_TRUE(message.starts_with("run record '" + other.string() + "' cannot be read: ")) << message;
  EXPECT_NE(message.find("so what it names counts as no conversion's output\n'" + urdf.string() + "' is named by"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("overwrite the record"), std::string::npos) << message;
  EXPECT_EQ(message.find("'" + record.string() + "'"), std::string::npos) << message;
}

// Another robot converted into the folder: every file the earlier run's
// record names leaves with the move (its MoveIt config too), what no record
// names stays, and the result says so.
TEST_F(EarlierOutputTest, AnotherRobotsPackageLeavesWithTheMove) {
  PipelineOptions old = quiet("old");
  old.export_ros2 = true;
  old.export_moveit = true;
  old.export_sdf = true;
  convert(sample(), out, old, default_stages(), kGuarded);
  ASSERT_TRUE(fs::is_directory(out / "old_moveit_config"));
  ASSERT_TRUE(fs::is_directory(out / "meshes" / "old"));
  tmp.write("out/notes.txt", "mine");
  const models::ConversionResult result = convert(sample(), out, quiet(), default_stages(), kGuarded);
  for (const auto& [name, what] : snapshot(out)) {
    EXPECT_FALSE(name.starts_with("old")) << name;
    EXPECT_FALSE(name.starts_with("meshes/old")) << name;
  }
  EXPECT_EQ(util::read_text_file(out / "notes.txt"), "mine");
  EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(out / "arm.urdf")), "");
  const auto& warnings = result.validation_warnings;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "[WARNING] the output folder held the conversion of 'old'; its files were removed (a folder "
                      "holds one conversion)"),
            warnings.end());
  EXPECT_EQ(read_earlier_output(out).robots, std::vector<std::string>{"arm"});
}

// What a record names that is no plain entry of the folder is passed over:
// an edited record cannot make a run remove anything elsewhere; a review
// from a record that kept no digests is judged by its own rows.
TEST_F(EarlierOutputTest, ARecordActsOnlyOnPlainNamesAndOldRecordsStillGuardTheReview) {
  convert(sample(), out, quiet(), default_stages(), kGuarded);
  const fs::path outside = tmp.write("outside.txt", "precious");
  const fs::path record_path = run_record_path(out, "arm");
  RunRecord record = *read_run_record(record_path);
  for (const char* path : {"../outside.txt", "/etc/passwd", "meshes/../../outside.txt", "dataset/"}) {
    record.written.push_back({"review", path});
  }
  for (WrittenOutput& output : record.written) output.sha256.clear();  // as an older version wrote it
  std::erase_if(record.written, [](const WrittenOutput& w) { return w.what == "run"; });
  write_run_record(record, out);
  const EarlierOutput earlier = read_earlier_output(out);
  for (const EarlierEntry& entry : earlier.entries) {
    EXPECT_EQ(entry.path.find(".."), std::string::npos) << entry.path;
    EXPECT_FALSE(entry.path.starts_with("/")) << entry.path;
    EXPECT_NE(entry.path, "dataset/");
  }
  EXPECT_EQ(refusal(out, quiet()), "converted");  // the review untouched, by its rows
  EXPECT_EQ(util::read_text_file(outside), "precious");
  write_run_record(record, out);
  edit_review(review);
  EXPECT_NE(refusal(out, quiet()).find("was edited since the conversion wrote it"), std::string::npos);
}

// Two conversions of two robots into one folder at once take turns: the
// second waits while the first, held in its finish, has the folder, then
// finds the first's output as an earlier run's, replaces it and says so;
// what the first's caller writes once its output is in place comes before
// the second reads the folder. Run side by side unheld, both moved their
// files in and the folder held two robots without a word.
TEST_F(EarlierOutputTest, ConversionsIntoOneFolderTakeTurns) {
  std::promise<void> first_in_finish, second_waits;
  std::shared_future<void> second_waited = second_waits.get_future().share();
  Stages held = default_stages();
  held.finalize = [finish = held.finalize, &first_in_finish, second_waited](auto&&... a) {
    first_in_finish.set_value();
    second_waited.wait();
    return finish(a...);
  };
  std::vector<std::string> robots_after_first;
  auto first = std::async(std::launch::async, [&] {
    OutputPolicy policy = kGuarded;
    policy.after_move = [&](const models::ConversionResult&) { robots_after_first = read_earlier_output(out).robots; };
    return convert(sample(), out, quiet("old"), held, policy);
  });
  first_in_finish.get_future().wait();
  bool waited = false;
  OutputPolicy second_policy = kGuarded;
  second_policy.on_wait = [&] {
    waited = true;
    second_waits.set_value();
  };
  models::ConversionResult second;
  try {
    second = convert(sample(), out, quiet(), default_stages(), second_policy);
  } catch (...) {
    if (!waited) second_waits.set_value();
    first.get();
    throw;
  }
  if (!waited) second_waits.set_value();  // lets the first go on when the second never waited
  first.get();
  EXPECT_TRUE(waited);
  EXPECT_EQ(robots_after_first, std::vector<std::string>{"old"});
  for (const auto& [name, what] : snapshot(out)) {
    EXPECT_FALSE(name.starts_with("old")) << name;
    EXPECT_FALSE(name.starts_with("meshes/old")) << name;
  }
  EXPECT_EQ(read_earlier_output(out).robots, std::vector<std::string>{"arm"});
  const auto& warnings = second.validation_warnings;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "[WARNING] the output folder held the conversion of 'old'; its files were removed (a folder "
                      "holds one conversion)"),
            warnings.end());
}

// A conversion into a folder an apply holds waits for the apply to be
// through: run side by side, an apply's package moved in beside the
// conversion's, whose line then said the applied robot's files were gone.
TEST_F(EarlierOutputTest, AConversionWaitsForAnApplyIntoItsFolder) {
  std::optional<OutputFolderLock> applying(std::in_place, out);
  std::mutex mutex;
  std::promise<void> waited_or_done;
  bool said = false, waited = false;
  const auto say = [&](bool waiting) {
    const std::lock_guard lock(mutex);
    waited = waited || waiting;
    if (!std::exchange(said, true)) waited_or_done.set_value();
  };
  OutputPolicy policy = kGuarded;
  policy.on_wait = [&] { say(true); };
  auto converting = std::async(std::launch::async, [&] {
    const models::ConversionResult result = convert(sample(), out, quiet(), default_stages(), policy);
    say(false);
    return result;
  });
  waited_or_done.get_future().wait();
  EXPECT_TRUE(waited);
  EXPECT_FALSE(fs::exists(out / "arm.urdf"));
  applying.reset();
  converting.get();
  EXPECT_EQ(read_earlier_output(out).robots, std::vector<std::string>{"arm"});
}

}  // namespace
}  // namespace vantorel::pipeline
