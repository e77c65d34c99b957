/*
 * Checks how a job's state turns into what clients see, into the stored manifest and back, and
 * which strings pass as job ids. The first and third tests run tables in which each case has a
 * name, an input and an expected outcome, and the case name is attached to any failure. The
 * manifest tests form a pair: one writes a full state and reads it back, the other feeds
 * hand-written manifests to the reader to pin its fallbacks. Key lists are compared as ordered
 * vectors, so adding, dropping or moving a key in either JSON form fails here.
 */
#include "vantorel/service/job.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantorel::service {
namespace {

// Keys come out in the object's own iteration order, so comparing the result with a vector tests
// order as well as presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

JobState sample_state() {
  JobState s;
  s.id = "0123456789ab";
  s.filename = "arm.glb";
  s.workdir = "/srv/jobs/0123456789ab";
  s.created_at = 1700000000.25;
  return s;
}

TEST(PublicDict, TableOfStates) {
  const std::vector<std::string> always = {"id",         "filename",   "status",      "kind",
                                           "created_at", "started_at", "finished_at", "robot_name"};
  // Extras go after the fixed keys, so an expected list also says that optional keys come last.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = always;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct Case {
    std::string name;
    std::function<void(JobState&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"new job", [](JobState&) {}, always},
      {"failed with message and code",
       [](JobState& s) {
         s.error = "bad";
         s.error_code = "empty_input";
       },
       with({"error", "error_code"})},
      {"code without message",
       [](JobState& s) {
         // The message decides whether either error key shows: with an empty one, the code is
         // withheld too.
         s.error_code = "x";
         s.error = "";
       },
       always},
      {"message without code", [](JobState& s) { s.error = "bad"; }, with({"error"})},
      {"empty segmentation shows", [](JobState& s) { s.segmentation = Json::object(); }, with({"segmentation"})},
      {"result shows links",
       [](JobState& s) {
         // No case sets links itself; a non-empty result is what brings them in.
         s.result = Json{{"robot_name", "arm"}};
       },
       with({"result", "links"})},
      {"empty result hides", [](JobState& s) { s.result = Json::object(); }, always},
      {"private fields never show",
       [](JobState& s) {
         // Each of these gets a real value, so the unchanged key list shows they are withheld and
         // not merely empty.
         s.meta = {{"client", "x"}};
         s.error_status = 504;
         s.manual_rotation = std::vector<std::vector<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
       },
       always},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case keeps one change from reaching the next.
    JobState state = sample_state();
    c.change(state);
    EXPECT_EQ(keys(public_dict(state)), c.expected);
  }
  JobState done = sample_state();
  done.result = Json{{"robot_name", "arm"}};
  const Json view = public_dict(done);
  EXPECT_EQ(view["links"]["urdf"], "/jobs/0123456789ab/urdf");
  EXPECT_EQ(view["links"]["package"], "/jobs/0123456789ab/package");
  // A job that never started still has the key, with null as its value.
  EXPECT_EQ(view["started_at"], nullptr);
  // Searching the whole serialized view also catches the work directory inside a nested value.
  EXPECT_EQ(view.dump().find("/srv/jobs"), std::string::npos);
}

TEST(Manifest, RoundTripKeepsWhatItStores) {
  JobState s = sample_state();
  // The status has to be a finished one: queued or running would be rewritten on reading and the
  // round trip would not match.
  s.status = ERROR;
  s.started_at = 1700000001.5;
  s.finished_at = 1700000002.75;
  s.error = "Conversion exceeded the time limit and was stopped. Try a smaller/simpler file.";
  s.error_code = "timeout";
  s.error_status = 504;
  s.meta = {{"source", "web"}};
  s.robot_name = "arm";
  s.kind = "segment";
  s.segmentation = Json{{"num_parts", 2}, {"parts", Json::array({{{"index", 0}, {"name", "base"}}})}};
  s.cut_unrecorded = true;
  s.scene_unrecorded = true;
  const Json manifest = manifest_json(s);
  // The result key is listed although no result was set. The work directory is not stored, so the
  // reader takes it as an argument.
  EXPECT_EQ(keys(manifest),
            (std::vector<std::string>{"id", "filename", "status", "kind", "robot_name", "meta", "created_at",
                                      "started_at", "finished_at", "error", "error_code", "result",
                                      "segmentation", "cut_unrecorded", "scene_unrecorded"}));
  // The 5.0 is a fallback creation time. The manifest has its own, so 5.0 must not appear in the
  // rebuilt job.
  const JobState back = job_from_manifest(manifest, s.id, s.workdir, 5.0);
  EXPECT_EQ(public_dict(back), public_dict(s));
  // The two marks and meta are not part of the public view, so the comparison above cannot cover
  // them and they are checked one by one.
  EXPECT_EQ(back.segmentation, s.segmentation);
  EXPECT_TRUE(back.cut_unrecorded);
  EXPECT_TRUE(back.scene_unrecorded);
  // A job without a proposal stores none and reads back without one.
  s.segmentation.reset();
  EXPECT_EQ(manifest_json(s)["segmentation"], nullptr);
  EXPECT_FALSE(job_from_manifest(manifest_json(s), s.id, s.workdir, 5.0).segmentation);
  // Each mark reads back as itself, the one without the other.
  s.cut_unrecorded = false;
  const JobState scene_only = job_from_manifest(manifest_json(s), s.id, s.workdir, 5.0);
  EXPECT_FALSE(scene_only.cut_unrecorded);
  EXPECT_TRUE(scene_only.scene_unrecorded);
  EXPECT_EQ(back.meta, s.meta);
  // The 504 set above comes back as 400, the value a rebuilt job takes.
  EXPECT_EQ(back.error_status, 400);  // not stored
}

TEST(Manifest, RebuildDefaultsAndInterruptedRuns) {
  const std::filesystem::path dir = "/srv/jobs/0123456789ab";
  struct Case {
    std::string name;
    Json manifest;
    std::function<void(const JobState&)> check;
  };
  const std::vector<Case> cases = {
      {"empty object", Json::object(),
       [&](const JobState& s) {
         EXPECT_EQ(s.id, "0123456789ab");
         EXPECT_EQ(s.filename, "");
         EXPECT_EQ(s.status, DONE);
         EXPECT_EQ(s.kind, "convert");
         EXPECT_EQ(s.created_at, 77.0);
         EXPECT_EQ(s.meta, Json::object());
         EXPECT_FALSE(s.segmentation);
         EXPECT_FALSE(s.cut_unrecorded);
         EXPECT_FALSE(s.scene_unrecorded);
       }},
      {"created_at 0 and null meta", Json{{"created_at", 0}, {"meta", nullptr}},
       [](const JobState& s) {
         // A stored 0 counts as no time at all, so the fallback 77.0 is used.
         EXPECT_EQ(s.created_at, 77.0);
         EXPECT_EQ(s.meta, Json::object());
       }},
      {"another id in the manifest", Json{{"id", "ffffffffffff"}},
       [&](const JobState& s) {
         // The stored id wins over the one passed in, while the work directory still comes from
         // the caller.
         EXPECT_EQ(s.id, "ffffffffffff");
         EXPECT_EQ(s.workdir, dir);
       }},
      {"wrong types take defaults",
       Json{{"status", 3},
            {"filename", Json::array()},
            {"result", "x"},
            {"segmentation", Json::array({1})},
            {"cut_unrecorded", "yes"},
            {"scene_unrecorded", 1}},
       [](const JobState& s) {
         EXPECT_EQ(s.status, DONE);
         EXPECT_EQ(s.filename, "");
         EXPECT_FALSE(s.result);
         EXPECT_FALSE(s.segmentation);
         // Only a real boolean sets a mark: neither "yes" nor 1 is read as true.
         EXPECT_FALSE(s.cut_unrecorded);
         EXPECT_FALSE(s.scene_unrecorded);
       }},
      // A job converted before summaries carried the verdict reads as the
      // command line would have judged it, not as a success by default.
      {"a summary stored without its verdict",
       Json{{"status", "done"},
            {"result", {{"robot_name", "arm"}, {"validation_warnings", Json::array({"[ERROR] two parents"})}}}},
       [](const JobState& s) {
         EXPECT_EQ(s.status, DONE);
         // Stops this check before an empty result is dereferenced; the loop still goes on to the
         // next case.
         ASSERT_TRUE(s.result);
         EXPECT_EQ(s.result->at("result_status"), "failed");
         EXPECT_EQ(s.result->at("result_failure"), "invalid description");
       }},
      // The message names the way to run the job again: the redo of its
      // stored upload, or for an Onshape document, which has none, a new
      // submission.
      {"queued", Json{{"status", "queued"}, {"filename", "arm.stl"}},
       [](const JobState& s) {
         EXPECT_EQ(s.status, ERROR);
         EXPECT_EQ(s.error_code, INTERRUPTED_CODE);
         EXPECT_EQ(s.error,
                   "The service stopped before this job finished; run it again with POST /jobs/0123456789ab/redo.");
       }},
      {"an Onshape document", Json{{"status", "running"}, {"filename", "https://cad.onshape.com/documents/a/w/b/e/c"}},
       [](const JobState& s) {
         EXPECT_EQ(s.error_code, INTERRUPTED_CODE);
         EXPECT_EQ(s.error,
                   "The service stopped before this job finished; submit the document again with POST "
                   "/convert/onshape.");
       }},
      {"running", Json{{"status", "running"}, {"started_at", 5.5}},
       [](const JobState& s) {
         EXPECT_EQ(s.status, ERROR);
         EXPECT_EQ(s.error_code, INTERRUPTED_CODE);
         // Turning the run into an error keeps the start time it had stored.
         EXPECT_EQ(s.started_at, 5.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(job_from_manifest(c.manifest, "0123456789ab", dir, 77.0));
  }
}

TEST(JobId, FormAndFreshness) {
  // Between them these fix the form at 12 lower-case hex digits: 11 and 13 characters, capitals, a
  // "g" and path pieces are all refused.
  for (const char* bad : {"", "..", "0123456789a", "0123456789abc", "0123456789AB", "0123456789ag", "../../etc/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_job_id(bad));
  }
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_job_id();
    ASSERT_TRUE(is_job_id(id)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so a full 1000 means no id came twice. Twelve hex digits allow about
  // 2.8e14 values, so evenly drawn ids would collide here about twice in a billion runs.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace vantorel::service
