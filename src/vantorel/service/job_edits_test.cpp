// Edits of finished jobs over stand-ins of the conversion worker: what
// reaches the worker, what a refused or failed edit leaves behind, the order
// of the checks, and that edits of one job never overlap.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "test_support/test_support.h"
#include "vantorel/review/document.h"
#include "vantorel/errors.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/edit_worker_test.h"
#include "vantorel/service/export_source.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/service/turns.h"
#include "vantorel/service/user_sensors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service {
namespace {

using namespace testing;

class JobEdits : public StoreOnWorker {
 protected:
  fs::path review_file(const JobPtr& job) { return job->workdir() / "out" / (*job->snapshot().robot_name + ".review.json"); }
  // A one-joint review document for the job and a joint tool that only
  // retypes its row.
  void retyping_tool(const JobPtr& job) {
    util::write_text_file(review_file(job), one_joint_review("arm", ""));
    ReviewTools tools;
    tools.set_joint = [](review::ReviewDocument& document, const Json& edit) {
      document.joints.front().kind = edit.at("kind").get<std::string>();
    };
    store_.set_review_tools(tools);
  }
};

TEST_F(JobEdits, ApplyReexportsFromTheJobsOwnInputAndName) {
  const JobPtr job = finished();
  // The document names another file and another robot: neither is used.
  store_.apply(job->id(), one_joint_review("intruder", "/etc/passwd"));
  const auto calls = worker_.calls("apply_review");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kwargs["source_input"], (job->workdir() / "input" / "arm.stl").string());
  EXPECT_EQ(calls[0].kwargs["robot_name"], "arm");
  EXPECT_EQ(calls[0].args[0], review_file(job).string());
  EXPECT_EQ(util::read_text_file(review_file(job)), one_joint_review("intruder", "/etc/passwd"));
  const JobState state = job->snapshot();
  EXPECT_EQ(state.status, DONE);
  EXPECT_EQ(state.result->at("corrections_applied"), 1);
  // The manifest follows the edit, so a restarted store shows the new summary.
  EXPECT_EQ(manifest(job)["result"]["corrections_applied"], 1);
}

// A conversion killed mid-run after the store started leaves its staging
// folder in the job's folder; the job's next edit clears it before it
// re-exports, and the output it writes is the edit's.
TEST_F(JobEdits, TheNextEditClearsStagingFoldersOfKilledConversions) {
  const JobPtr job = finished();
  const fs::path stale = stale_staging_of_a_killed_run(job->workdir() / "out");
  ASSERT_TRUE(fs::exists(stale));
  store_.apply(job->id(), one_joint_review("arm", ""));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
  EXPECT_EQ(job->snapshot().status, DONE);
}

// Only an Onshape job re-exports from its address; a job whose stored
// upload is gone is never re-exported from its client-given file name.
TEST_F(JobEdits, TheReexportSourceIsTheStoredUploadOrTheOnshapeAddress) {
  const std::string url = "https://cad.onshape.com/documents/x";
  const JobPtr onshape = store_.submit_onshape(url);
  ASSERT_EQ(wait_finished(*onshape).status, DONE);
  store_.apply(onshape->id(), one_joint_review("x", ""));
  EXPECT_EQ(worker_.calls("apply_review").back().kwargs["source_input"], url);

  const JobPtr job = finished();
  fs::remove(job->workdir() / "input" / "arm.stl");
  try {
    store_.apply(job->id(), one_joint_review("arm", ""));
    ADD_FAILURE();
  } catch (const EditFailedError& failed) {
    EXPECT_EQ(std::string(failed.what()), "job " + job->id() + " has no stored input file to re-export");
  }
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
}

// A recorded scene is followed only to a regular scene file straight inside
// out/. A job without a record re-exports its upload under its submitted
// options; a record that cannot be followed stops the edit before any
// re-export, since the upload would rebuild the robot uncut.
TEST_F(JobEdits, ARecordedSceneIsFollowedOnlyInsideTheOutput) {
  const JobPtr job = finished();
  retyping_tool(job);
  const fs::path out = job->workdir() / "out";
  const fs::path outside = job->workdir() / "outside.painted.glb";
  util::write_text_file(outside, "scene");
  util::write_text_file(out / "arm.painted.glb", "scene");
  fs::create_directory(job->workdir() / "elsewhere");
  util::write_text_file(job->workdir() / "elsewhere" / "arm.painted.glb", "scene");
  fs::create_directory_symlink(job->workdir() / "elsewhere", out / "sub");
  fs::create_symlink(outside, out / "linked.painted.glb");
  pipeline::PipelineOptions recorded;
  recorded.orient_up = false;
  const std::string good = util::json_dumps(Json{{"scene", "arm.painted.glb"}, {"options", Json(recorded)}});
  enum class Expect { Upload, Scene, Refused };
  struct Case {
    std::string label;
    std::optional<std::string> record;  // the record's text; none: no record
    Expect expect;
  };
  const auto naming = [&](const std::string& scene) {
    return util::json_dumps(Json{{"scene", scene}, {"options", Json(recorded)}});
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, Expect::Upload},
      {"a scene in out/", good, Expect::Scene},
      {"climbs out", naming("../outside.painted.glb"), Expect::Refused},
      {"absolute", naming(outside.string()), Expect::Refused},
      {"through a link", naming("linked.painted.glb"), Expect::Refused},
      {"in a linked folder", naming("sub/arm.painted.glb"), Expect::Refused},
      {"no such file", naming("gone.painted.glb"), Expect::Refused},
      {"not a scene", naming("arm.urdf"), Expect::Refused},
      {"no options", util::json_dumps(Json{{"scene", "arm.painted.glb"}}), Expect::Refused},
      {"damaged", "{\"scene\": ", Expect::Refused},
  };
  util::write_text_file(out / "arm.urdf", "<robot name=\"arm\"/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(job->workdir() / SCENE_RECORD_NAME);
    if (c.record) util::write_text_file(job->workdir() / SCENE_RECORD_NAME, *c.record);
    const std::size_t before = worker_.calls("apply_review").size();
    if (c.expect == Expect::Refused) {
      EXPECT_THROW(store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "fixed"}}), EditFailedError);
      EXPECT_EQ(worker_.calls("apply_review").size(), before);
      continue;
    }
    store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "fixed"}});
    const ConversionCall reexport = worker_.calls("apply_review").back();
    pipeline::PipelineOptions used;
    from_json(reexport.args[2], used);
    if (c.expect == Expect::Scene) {
      EXPECT_EQ(reexport.kwargs["source_input"], (out / "arm.painted.glb").string());
      EXPECT_EQ(used, recorded);
    } else {
      EXPECT_EQ(reexport.kwargs["source_input"], (job->workdir() / "input" / "arm.stl").string());
      EXPECT_EQ(used, store_.stored_options(job->id()));
    }
  }
}

// A job rebuilt from disk is filed under its folder's name, whatever id its
// manifest holds; its edits read that folder.
TEST_F(JobEdits, AJobFiledUnderAnotherFolderReexportsFromItsOwnFolder) {
  const JobPtr job = finished();
  ASSERT_EQ(wait_manifest_status(*job, DONE), DONE);
  const std::string moved = job->id() == "0123456789ab" ? "ba9876543210" : "0123456789ab";
  fs::rename(job->workdir(), store_.root() / moved);
  JobStore restarted(store_.root(), 1, worker_.executor());
  const JobPtr found = restarted.get(moved);
  ASSERT_TRUE(found);
  util::write_text_file(found->workdir() / "out" / "arm.review.json", one_joint_review("arm"));
  restarted.apply(moved, one_joint_review("arm"));
  EXPECT_EQ(worker_.calls("apply_review").back().kwargs["source_input"],
            (store_.root() / moved / "input" / "arm.stl").string());
}

TEST_F(JobEdits, ABrokenDocumentLeavesTheStoredOneByteForByte) {
  const JobPtr job = finished();
  const std::string before = util::read_text_file(review_file(job));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{\"robot_name\": "},
      {"no robot name", R"({"source_input": "a.stl", "joints": []})"},
      {"not UTF-8", std::string("{\"robot_name\": \"\xff\"}")},
      {"row that does not convert", [] {
         Json doc = util::json_loads(one_joint_review("arm", ""));
         doc["joints"][0]["axis"] = Json::array({0, 1});
         return doc.dump();
       }()},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    EXPECT_THROW(store_.apply(job->id(), text), EditRefusedError);
    EXPECT_EQ(util::read_text_file(review_file(job)), before);
  }
  EXPECT_TRUE(worker_.calls("apply_review").empty());
}

TEST_F(JobEdits, RefusalsAndFailuresOfTheReexport) {
  const JobPtr job = finished();
  const Json result_before = *job->snapshot().result;
  EXPECT_THROW(store_.apply("0123456789ab", one_joint_review("arm", "")), UnknownJobError);
  struct Case {
    std::string kind, message;
    bool refusal;
  };
  const std::vector<Case> cases = {
      {"invalid_argument", "joint base->arm: axis must be [x, y, z]", true},
      {"SourceNotFoundError", "source CAD file 'a.stl' (from review document) not found", false},
      {"IngestFailedError", "it: did not load", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    worker_.apply_review = [&](const ConversionCall&) -> Json { throw worker_error(c.kind, c.message); };
    try {
      store_.apply(job->id(), one_joint_review("arm", ""));
      ADD_FAILURE() << "no error";
    } catch (const EditRefusedError& refused) {
      EXPECT_TRUE(c.refusal);
      EXPECT_EQ(std::string(refused.what()), c.message);
    } catch (const EditFailedError& failed) {
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(std::string(failed.what()), c.message);
    }
    // The package is the one made before, and so is its summary; but the
    // stored document is the failed one's, and the record of the edit says
    // it failed and why, and that the package is an earlier export's, in
    // memory and in the manifest.
    Json expected = result_before;
    expected["apply_status"] = "failed";
    expected["apply_failure"] = c.message;
    expected["package_from"] = "earlier_export";
    EXPECT_EQ(*job->snapshot().result, expected);
    EXPECT_EQ(manifest(job)["result"], expected);
  }
}

TEST_F(JobEdits, AnUnfinishedJobIsRefusedAtOnce) {
  Gate gate;
  JobStore store(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = store.submit("a.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  const JobPtr queued = store.submit("b.stl", "x");
  for (const JobPtr& job : {running, queued}) {
    const std::string status = job->snapshot().status;
    SCOPED_TRACE(status);
    try {
      store.apply(job->id(), one_joint_review("a", ""));
      ADD_FAILURE() << "accepted";
    } catch (const JobNotReadyError& refused) {
      EXPECT_EQ(std::string(refused.what()), "job " + job->id() + " is not in a completed state (" + status + ")");
    }
  }
  gate.open(2);
  wait_finished(*queued);
}

// Every edit of a finished job, by name, as the routes call it.
using Edit = std::function<void(JobStore&, const std::string&)>;
const std::vector<std::pair<std::string, Edit>>& every_edit() {
  static const std::vector<std::pair<std::string, Edit>> edits = {
      {"queue", [](JobStore& s, const std::string& id) { s.review_queue(id); }},
      {"wizard", [](JobStore& s, const std::string& id) { s.review_wizard(id); }},
      {"bulk", [](JobStore& s, const std::string& id) { s.bulk_edit(id, "rotate", std::nullopt); }},
      {"joint", [](JobStore& s, const std::string& id) { s.set_joint(id, Json{{"child", "arm"}}); }},
      {"motion", [](JobStore& s, const std::string& id) { s.set_motion(id, Json::array()); }},
      {"drag", [](JobStore& s, const std::string& id) { s.set_motion_trajectory(id, Json::array()); }},
      {"turn", [](JobStore& s, const std::string& id) { s.reorient(id, "x", 90); }},
  };
  return edits;
}

// Every re-exporting edit rewrites the manifest, so a restarted store shows
// the summary of the last export.
TEST_F(JobEdits, EachReexportingEditRewritesTheManifest) {
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"joint", [](JobStore& s, const std::string& id) { s.set_joint(id, Json{{"child", "arm"}, {"kind", "fixed"}}); }},
      {"motion", [](JobStore& s, const std::string& id) { s.set_motion(id, Json::array()); }},
      {"turn", [](JobStore& s, const std::string& id) { s.reorient(id, "x", 90); }},
  };
  for (const auto& [label, edit] : edits) {
    SCOPED_TRACE(label);
    const JobPtr job = finished();
    retyping_tool(job);
    ASSERT_FALSE(manifest(job)["result"].contains("corrections_applied"));
    edit(store_, job->id());
    EXPECT_EQ(manifest(job)["result"], Json(*job->snapshot().result));
    EXPECT_EQ(manifest(job)["result"]["corrections_applied"], 1);
  }
}

// An edit that replaced the job's document and then failed must not leave
// the earlier edit's "ok" behind, nor its corrections to be read as this
// edit's: the package's own fields stay, said to be an earlier export's.
// The next edit that succeeds says "ok" again, of its own package. A turn
// stores no document: its failure leaves the record as it was.
TEST_F(JobEdits, AnEditThatFailsAfterStoringItsDocumentReadsFailed) {
  const std::vector<std::pair<std::string, Edit>> edits = {
      {"apply", [](JobStore& s, const std::string& id) { s.apply(id, one_joint_review("arm", "")); }},
      {"joint", [](JobStore& s, const std::string& id) { s.set_joint(id, Json{{"child", "arm"}, {"kind", "fixed"}}); }},
      {"motion", [](JobStore& s, const std::string& id) { s.set_motion(id, Json::array()); }},
      {"drag", [](JobStore& s, const std::string& id) { s.set_motion_trajectory(id, Json::array()); }},
  };
  const Worker fresh;
  for (const auto& [label, edit] : edits) {
    SCOPED_TRACE(label);
    const JobPtr job = finished();
    retyping_tool(job);
    worker_.apply_review = fresh.apply_review;
    edit(store_, job->id());
    const Json applied = *job->snapshot().result;
    ASSERT_EQ(applied["apply_status"], "ok");
    const std::string input = (job->workdir() / "input" / "arm.stl").string();
    worker_.apply_review = [&](const ConversionCall&) -> Json {
      throw worker_error("SourceNotFoundError", "source CAD file '" + input + "' not found");
    };
    EXPECT_THROW(edit(store_, job->id()), EditFailedError);
    Json expected = applied;
    for (const char* key : {"corrections_applied", "corrections", "corrections_logged", "not_applied", "welded_to_root"}) {
      ASSERT_TRUE(expected.contains(key)) << key;
      expected.erase(key);
    }
    expected["apply_status"] = "failed";
    expected["apply_failure"] = "source CAD file 'arm.stl' not found";  // no folder of the server
    expected["package_from"] = "earlier_export";
    EXPECT_EQ(*job->snapshot().result, expected);
    EXPECT_EQ(manifest(job)["result"], expected);
    EXPECT_THROW(store_.reorient(job->id(), "x", 90), EditFailedError);
    EXPECT_EQ(*job->snapshot().result, expected);
    worker_.apply_review = fresh.apply_review;
    edit(store_, job->id());
    EXPECT_EQ(job->snapshot().result->at("apply_status"), "ok");
    EXPECT_FALSE(job->snapshot().result->contains("apply_failure"));
    EXPECT_FALSE(job->snapshot().result->contains("package_from"));
    EXPECT_EQ(job->snapshot().result->at("corrections_applied"), 1);
  }
}

// A service killed while an edit re-exports records nothing itself. A store
// started on the job's folder meanwhile, as a restart would start, reads an
// edit that replaced the job's document as failed, its package an earlier
// export's, and how to export the edit; the job in memory keeps its verdict
// until the edit ends and says "ok" of its own package. A service stopping
// under the re-export is told alike. A turn stores no document: a restart
// during it reads the record as it was.
TEST_F(JobEdits, AnEditCutShortByTheServiceReadsFailedAfterARestart) {
  struct Case {
    std::string label;
    Edit edit;
    bool stores_document;
  };
  const std::vector<Case> cases = {
      {"apply", [](JobStore& s, const std::string& id) { s.apply(id, one_joint_review("arm", "")); }, true},
      {"joint", [](JobStore& s, const std::string& id) { s.set_joint(id, Json{{"child", "arm"}, {"kind", "fixed"}}); },
       true},
      {"motion", [](JobStore& s, const std::string& id) { s.set_motion(id, Json::array()); }, true},
      {"drag", [](JobStore& s, const std::string& id) { s.set_motion_trajectory(id, Json::array()); }, true},
      {"turn", [](JobStore& s, const std::string& id) { s.reorient(id, "x", 90); }, false},
  };
  const Worker fresh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const JobPtr job = finished();
    retyping_tool(job);
    worker_.apply_review = fresh.apply_review;
    c.edit(store_, job->id());
    const Json applied = *job->snapshot().result;
    ASSERT_EQ(applied["apply_status"], "ok");
    // The record of `done` as an edit cut short leaves it.
    const auto cut_short = [&](Json done) {
      for (const char* key :
           {"corrections_applied", "corrections", "corrections_logged", "not_applied", "welded_to_root"}) {
        done.erase(key);
      }
      done["apply_status"] = "failed";
      done["apply_failure"] = interrupted_edit_message(job->id());
      done["package_from"] = "earlier_export";
      return done;
    };
    const Json expected = cut_short(applied);

    Json after_restart;
    Json in_memory;
    worker_.apply_review = [&](const ConversionCall& call) {
      JobStore restarted(store_.root(), 1, [](const ConversionCall&, double) -> Json { return Json(); });
      const JobPtr found = restarted.get(job->id());
      after_restart = found ? Json(*found->snapshot().result) : Json();
      in_memory = *job->snapshot().result;
      return fresh.apply_review(call);
    };
    c.edit(store_, job->id());
    EXPECT_EQ(after_restart, c.stores_document ? expected : applied);
    EXPECT_EQ(in_memory, applied);
    EXPECT_EQ(job->snapshot().result->at("apply_status"), "ok");
    EXPECT_EQ(manifest(job)["result"], Json(*job->snapshot().result));

    if (!c.stores_document) continue;
    // Cut short now, the edit leaves the export just made, whose clock
    // fields (the provenance's time) may be a second past the first's.
    const Json stopped = cut_short(*job->snapshot().result);
    worker_.apply_review = [](const ConversionCall&) -> Json { throw security::IsolationStopped(); };
    EXPECT_THROW(c.edit(store_, job->id()), security::IsolationStopped);
    EXPECT_EQ(*job->snapshot().result, stopped);
    EXPECT_EQ(manifest(job)["result"], stopped);
  }
}

// Two edits of one job at once: the second waits for the first's lock and
// runs the moment it is let go, yet each hands back the job as it left it,
// so what the first logged is read as the first's however soon the second
// replaces the job's summary.
TEST_F(JobEdits, EachOfTwoEditsAtOnceHandsBackItsOwnState) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  std::promise<void> first_inside, let_first_go;
  const std::shared_future<void> first_released = let_first_go.get_future().share();
  std::atomic<int> calls{0};
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    const int n = calls++;
    if (n == 0) {
      first_inside.set_value();
      first_released.wait();
    }
    Json reply = base(call);
    const Json logged = Json::array({{{"child", n == 0 ? "arm" : "leg"}}});
    reply["corrections"] = logged;
    reply["logged"] = logged;
    return reply;
  };
  auto first = std::async(std::launch::async, [&] { return store_.apply(job->id(), one_joint_review("arm", "")); });
  first_inside.get_future().wait();
  // Started while the first holds the job: it cannot run before it.
  auto second = std::async(std::launch::async, [&] { return store_.set_motion(job->id(), Json::array()); });
  let_first_go.set_value();
  const JobState second_state = second.get();
  const JobState first_state = first.get();
  EXPECT_EQ(first_state.result->at("corrections_logged"), Json::array({{{"child", "arm"}}}));
  EXPECT_EQ(second_state.result->at("corrections_logged"), Json::array({{{"child", "leg"}}}));
  EXPECT_EQ(*job->snapshot().result, *second_state.result);
}

// Readiness first, then the document: missing, or there but unusable (here
// without its robot name), each a refusal whatever the edit; nothing is
// written and nothing re-exported.
TEST_F(JobEdits, EveryEditRefusesAJobNotReadyOrWithoutAUsableDocument) {
  Gate gate;
  JobStore held(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = held.submit("a.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  const JobPtr missing = finished();
  fs::remove(review_file(missing));
  const JobPtr unusable = finished("leg.stl");
  const std::string nameless = R"({"source_input": "leg.stl", "joints": []})";
  util::write_text_file(review_file(unusable), nameless);
  for (const auto& [label, edit] : every_edit()) {
    SCOPED_TRACE(label);
    try {
      edit(held, running->id());
      ADD_FAILURE() << "accepted";
    } catch (const JobNotReadyError& refused) {
      EXPECT_EQ(std::string(refused.what()), "job " + running->id() + " is not in a completed state (running)");
    }
    try {
      edit(store_, missing->id());
      ADD_FAILURE() << "accepted";
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), "job " + missing->id() + " has no review document");
    }
    try {
      edit(store_, unusable->id());
      ADD_FAILURE() << "accepted";
    } catch (const EditRefusedError& refused) {
      // Named as an upload is named: the client learns no folder of the server.
      EXPECT_EQ(std::string(refused.what()),
                "cannot load review document 'leg.review.json': document: missing key 'robot_name'");
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not a refusal: " << other.what();
    }
    EXPECT_EQ(util::read_text_file(review_file(unusable)), nameless);
  }
  EXPECT_FALSE(missing->snapshot().manual_rotation.has_value());
  EXPECT_FALSE(unusable->snapshot().manual_rotation.has_value());
  EXPECT_TRUE(worker_.calls("apply_review").empty());
  gate.open(1);
  wait_finished(*running);
}

TEST_F(JobEdits, EditsOfOneJobRunOneAfterAnother) {
  const JobPtr job = finished();
  const JobPtr other = finished("leg.stl");
  std::atomic<int> inside{0}, most{0};
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return base(call);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { store_.apply(job->id(), one_joint_review("arm", "", i % 2 ? "prismatic" : "fixed")); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(worker_.calls("apply_review").size(), 4u);
  // The document left is one of the uploads, whole.
  EXPECT_NO_THROW(review::parse_document(util::read_text_file(review_file(job)), "left"));
  // Different jobs do not wait for each other: each edit waits until the
  // other is inside too, which two edits held one after the other never are
  // (a busy machine can start one thread after the other has ended, so a
  // pause alone would not show it).
  most = 0;
  std::mutex both_mutex;
  std::condition_variable both_inside;
  bool met = false;
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    std::unique_lock lock(both_mutex);
    const int now = ++inside;
    most = std::max(most.load(), now);
    met = met || now >= 2;
    both_inside.notify_all();
    both_inside.wait_for(lock, std::chrono::seconds(60), [&] { return met; });
    --inside;
    lock.unlock();
    return base(call);
  };
  std::thread a([&] { store_.apply(job->id(), one_joint_review("arm", "")); });
  std::thread b([&] { store_.apply(other->id(), one_joint_review("leg", "")); });
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 2);
}

// The hook runs with no lock of the store held: a hook that edits the job it
// is told about gets its edit done while it waits (a held job lock would
// keep the edit waiting until the hook gave up).
TEST_F(JobEdits, ACompletionHookMayEditItsOwnJob) {
  std::mutex mutex;
  std::map<std::string, bool> edited;  // by kind: the edit ended, and well, while the hook waited
  std::vector<std::future<void>> stuck;
  store_.set_completion_hook([&](const Job& done) {
    const JobState state = done.snapshot();
    std::future<void> edit = std::async(std::launch::async, [&, state] {
      if (state.kind == "segment") {
        store_.apply_segmentation(state.id, Json{{"groups", Json::array()}});
      } else {
        util::write_text_file(state.workdir / "out" / (*state.robot_name + ".review.json"),
                              one_joint_review(*state.robot_name));
        store_.set_motion(state.id, Json::array());
      }
    });
    bool ended = edit.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (ended) {
      try {
        edit.get();
      } catch (const std::exception& error) {
        ADD_FAILURE() << state.kind << ": " << error.what();
        ended = false;
      }
    } else {
      stuck.push_back(std::move(edit));
    }
    std::lock_guard lock(mutex);
    edited[state.kind] = ended;
  });
  const JobPtr upload = store_.submit("arm.stl", "x");
  const JobPtr segment = store_.submit_segment("shell.stl", "x");
  for (int i = 0; i < 4000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (edited.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(edited, (std::map<std::string, bool>{{"convert", true}, {"segment", true}}));
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
  EXPECT_EQ(segment->snapshot().kind, "convert");
}

// --- Turns ------------------------------------------------------------------------

// The rotation the last re-export was given.
Json last_rotation(Worker& worker) {
  pipeline::PipelineOptions options;
  from_json(worker.calls("apply_review").back().args[2], options);
  return options.extra_rotation ? Json(*options.extra_rotation) : Json();
}

TEST_F(JobEdits, ATurnIsRefusedBeforeAnythingChanges) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  store_.reorient(job->id(), " Z ", 90);
  const auto rotation = job->snapshot().manual_rotation;
  ASSERT_TRUE(rotation.has_value());
  EXPECT_NEAR((*rotation)[0][1], -1.0, 1e-12);
  EXPECT_NEAR((*rotation)[1][0], 1.0, 1e-12);
  const std::vector<std::pair<std::string, double>> refused = {
      {"xy", 90}, {"", 90}, {"w", 90}, {"x", std::nan("")}, {"x", INFINITY}};
  for (const auto& [axis, degrees] : refused) {
    SCOPED_TRACE(axis);
    EXPECT_THROW(store_.reorient(job->id(), axis, degrees), EditRefusedError);
    EXPECT_EQ(job->snapshot().manual_rotation, rotation);
  }
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
}

TEST_F(JobEdits, TurnsComposeLaterOnTheLeftAndStayOnlyWhenExported) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  store_.reorient(job->id(), "x", 90);
  store_.reorient(job->id(), "z", 90);
  const Eigen::Matrix3d expected = turn_matrix("z", 90) * turn_matrix("x", 90);
  const auto rows = *job->snapshot().manual_rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(rows[i][j], expected(i, j));
  }
  EXPECT_EQ(last_rotation(worker_), Json(rows));
  // z·x is not x·z: the order is what the test is about.
  EXPECT_GT((expected - turn_matrix("x", 90) * turn_matrix("z", 90)).norm(), 1.0);

  // A failed re-export keeps the earlier rotation, its file and the earlier
  // result.
  const Json result = *job->snapshot().result;
  const std::string kept = util::read_text_file(job->workdir() / TURN_NAME);
  worker_.apply_review = [](const ConversionCall&) -> Json { throw worker_error("IngestFailedError", "gone"); };
  EXPECT_THROW(store_.reorient(job->id(), "y", 90), EditFailedError);
  EXPECT_EQ(*job->snapshot().manual_rotation, rows);
  EXPECT_EQ(*job->snapshot().result, result);
  EXPECT_EQ(util::read_text_file(job->workdir() / TURN_NAME), kept);

  // Other edits export with the turns made so far (the robot must not snap
  // back) and keep them; the next turn applies them again under its own.
  worker_.apply_review = Worker().apply_review;
  store_.set_motion(job->id(), Json::array());
  EXPECT_EQ(last_rotation(worker_), Json(rows));
  EXPECT_EQ(*job->snapshot().manual_rotation, rows);
  store_.reorient(job->id(), "y", 90);
  EXPECT_EQ(last_rotation(worker_), Json(compose_turn(turn_matrix("y", 90), rows)));

  // Two half turns about one axis come back to the identity.
  const JobPtr other = finished("leg.stl");
  util::write_text_file(review_file(other), one_joint_review("leg", ""));
  store_.reorient(other->id(), "y", 180);
  store_.reorient(other->id(), "y", 180);
  const auto back = *other->snapshot().manual_rotation;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[i][j], i == j ? 1.0 : 0.0, 1e-12);
  }
  // No review document: refused, nothing kept.
  fs::remove(review_file(other));
  try {
    store_.reorient(other->id(), "x", 90);
    ADD_FAILURE();
  } catch (const EditRefusedError& refused) {
    EXPECT_EQ(std::string(refused.what()), "job " + other->id() + " has no review document");
  }
  EXPECT_EQ(*other->snapshot().manual_rotation, back);
}

// Once the turned export stands the turn is the job's, even when its file
// cannot be written: the edit succeeded and the next one exports turned.
TEST_F(JobEdits, ATurnThatCannotBeWrittenDownStillStands) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  // A folder where the file goes.
  fs::create_directory(job->workdir() / TURN_NAME);
  LogCapture log;
  store_.reorient(job->id(), "z", 90);
  const auto turned = job->snapshot().manual_rotation;
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(last_rotation(worker_), Json(*turned));
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::Warning);
  EXPECT_EQ(entries[0].message, "could not keep the turn of job " + job->id());
  EXPECT_FALSE(fs::exists(job->workdir() / TURN_NAME)) << "no earlier turn left for a restart to bring back";
  store_.set_motion(job->id(), Json::array());
  EXPECT_EQ(last_rotation(worker_), Json(*turned));
}

// Every re-export starts from the source again: an edit of the review after
// a turn must carry the turn, or the robot would fall back to its first
// orientation.
TEST_F(JobEdits, ReviewEditsAfterATurnKeepTheTurn) {
  const JobPtr job = finished();
  retyping_tool(job);
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}});
  EXPECT_EQ(last_rotation(worker_), Json()) << "no turn yet";
  store_.reorient(job->id(), "x", 90);
  const Json turned(*job->snapshot().manual_rotation);
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"set_joint", [&] { store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "revolute"}}); }},
      {"apply", [&] { store_.apply(job->id(), one_joint_review("arm", "")); }},
      {"motion", [&] { store_.set_motion(job->id(), Json::array({{{"child", "arm"}, {"actuated", true}}})); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit();
    EXPECT_EQ(last_rotation(worker_), turned);
  }
  EXPECT_EQ(Json(*job->snapshot().manual_rotation), turned);

  // A restarted service finds the turn again with the job; a damaged turn
  // file is no turn rather than a broken job.
  JobStore restarted(dir_.path() / "jobs", 1, worker_.executor());
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument&, const Json&) {};
  restarted.set_review_tools(tools);
  restarted.set_joint(job->id(), Json{{"child", "arm"}});
  EXPECT_EQ(last_rotation(worker_), turned);
  for (const std::string damaged : {"[[1, 0, 0], [0, 1, 0]]", "[[1, 0, 0], [0, 1, 0], [0, 0, NaN]]", "{"}) {
    SCOPED_TRACE(damaged);
    util::write_text_file(job->workdir() / TURN_NAME, damaged);
    EXPECT_FALSE(JobStore(dir_.path() / "jobs", 1, worker_.executor()).get(job->id())->snapshot().manual_rotation);
  }
}

TEST_F(JobEdits, ReSimulationReadsTheCurrentUrdf) {
  Gate gate;
  JobStore held(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = held.submit("a.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  try {
    held.simulate_current(running->id());
    ADD_FAILURE();
  } catch (const EditRefusedError& refused) {
    EXPECT_EQ(std::string(refused.what()), "job " + running->id() + " has no exported URDF");
  }
  gate.open(1);
  wait_finished(*running);
  EXPECT_THROW(store_.simulate_current("0123456789ab"), UnknownJobError);
  const JobPtr job = finished();
  const Json report = store_.simulate_current(job->id());
  EXPECT_EQ(report["urdf"], (job->workdir() / "out" / "arm.urdf").string());
}

// --- Through the review tools ---------------------------------------------------------

TEST_F(JobEdits, BulkOperatorsAreNamedExactlyAndAlwaysSave) {
  const JobPtr job = finished();
  std::vector<std::string> ran;
  ReviewTools tools;
  tools.bulk_edit = [&](review::ReviewDocument& document, const std::string& op, const std::optional<std::string>&) {
    ran.push_back(op);
    document.record_id = "saved by " + op;
    return 0;
  };
  store_.set_review_tools(tools);
  // The stand-in conversion's review file does not load: the document's
  // refusal comes before the operator's.
  EXPECT_THROW(store_.bulk_edit(job->id(), "rotate", std::nullopt), EditRefusedError);
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  struct Case {
    std::string op;
    std::optional<std::string> source_child;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Merge_Fasteners", std::nullopt, "unknown bulk operator 'Merge_Fasteners'"},
      {" merge_fasteners", std::nullopt, "unknown bulk operator ' merge_fasteners'"},
      {"rotate", "arm", "unknown bulk operator 'rotate'"},
      {"propagate_instances", std::nullopt, "propagate_instances requires 'source_child'"},
      {"propagate_instances", "", "propagate_instances requires 'source_child'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    try {
      store_.bulk_edit(job->id(), c.op, c.source_child);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(store_.bulk_edit(job->id(), "merge_fasteners", std::nullopt),
            (Json{{"operator", "merge_fasteners"}, {"changed", 0}}));
  EXPECT_EQ(review::load(review_file(job)).record_id, "saved by merge_fasteners");
  EXPECT_TRUE(worker_.calls("apply_review").empty());
}

// The store's own tools are the review tools: an edit, an operator, the
// queue and the wizard work on the job's document; sensors are not mounted.
TEST_F(JobEdits, TheStoresToolsAreTheReviewTools) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}, {"axis", {1, 0, 0}}});
  const review::ReviewDocument edited = review::load(review_file(job));
  EXPECT_EQ(edited.joints.front().kind, "prismatic");
  EXPECT_EQ(edited.joints.front().source, "human:authored");
  EXPECT_THROW(store_.set_joint(job->id(), Json{{"child", "arm"}, {"axis", "up"}}), std::invalid_argument);
  EXPECT_EQ(store_.bulk_edit(job->id(), "merge_fasteners", std::nullopt)["changed"], 0);
  const Json queue = store_.review_queue(job->id());
  ASSERT_EQ(queue["ranked"].size(), 1u);
  EXPECT_EQ(queue["ranked"][0]["child"], "arm");
  // The authored row needs no step.
  EXPECT_EQ(store_.review_wizard(job->id())["n_steps"], 0);
}

// The wizard reads three reports of the job's summary; a summary without
// them, or none at all, gives none for each.
TEST_F(JobEdits, TheWizardTakesItsReportsFromTheSummary) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  std::vector<Json> seen;
  ReviewTools tools;
  tools.review_wizard = [&](const review::ReviewDocument&, const Json& schema, const Json& sim, const Json& dof) {
    seen = {schema, sim, dof};
    return Json::object();
  };
  store_.set_review_tools(tools);
  const std::vector<std::pair<std::optional<Json>, std::vector<Json>>> cases = {
      {Json{{"schema_report", {{"ok", true}}}, {"sim", {{"available", false}}}, {"template_report", 3}},
       {Json{{"ok", true}}, Json{{"available", false}}, Json(3)}},
      {Json{{"sim", nullptr}}, {Json(), Json(), Json()}},
      {Json::object(), {Json(), Json(), Json()}},
      {std::nullopt, {Json(), Json(), Json()}},
  };
  for (const auto& [summary, reports] : cases) {
    SCOPED_TRACE(summary ? summary->dump() : "none");
    job->update([&](JobState& state) { state.result = summary; });
    store_.review_wizard(job->id());
    EXPECT_EQ(seen, reports);
  }
}

TEST_F(JobEdits, AJointEditLooksTheJobUpThenTheChildThenTheTool) {
  const JobPtr job = finished();
  EXPECT_THROW(store_.set_joint("0123456789ab", Json::object()), UnknownJobError);
  for (const Json& edit : {Json::object(), Json{{"child", ""}}, Json{{"child", nullptr}}}) {
    SCOPED_TRACE(edit.dump());
    try {
      store_.set_joint(job->id(), edit);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), "edit requires a 'child' link");
    }
  }
  store_.set_review_tools(ReviewTools{});
  try {
    store_.set_joint(job->id(), Json{{"child", "arm"}});
    ADD_FAILURE();
  } catch (const errors::NotAvailableError& missing) {
    EXPECT_EQ(missing.message(), "set_joint is not available in this build");
  }
  retyping_tool(job);
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}});
  EXPECT_EQ(review::load(review_file(job)).joints.front().kind, "prismatic");
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
  // A document without its robot name is a refusal, not an unknown job.
  util::write_text_file(review_file(job), R"({"joints": []})");
  EXPECT_THROW(store_.review_doc(job->id()), EditRefusedError);
}

TEST_F(JobEdits, JointEditsAndATurnOfOneJobDoNotInterleave) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument& document, const Json& edit) {
    document.joints.front().notes += edit.at("notes").get<std::string>();
  };
  store_.set_review_tools(tools);
  std::atomic<int> inside{0}, most{0};
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inside;
    return base(call);
  };
  std::thread a([&] { store_.set_joint(job->id(), Json{{"child", "arm"}, {"notes", "a"}}); });
  std::thread b([&] { store_.set_joint(job->id(), Json{{"child", "arm"}, {"notes", "b"}}); });
  std::thread turn([&] { store_.reorient(job->id(), "z", 90); });
  a.join();
  b.join();
  turn.join();
  EXPECT_EQ(most.load(), 1);
  // Both joint edits survive: neither saved over the other's document.
  const std::string notes = review::load(review_file(job)).joints.front().notes;
  EXPECT_TRUE(notes == "ab" || notes == "ba") << notes;
  EXPECT_TRUE(job->snapshot().manual_rotation.has_value());
}

// A capture value that cannot be used changes nothing; captures that match
// no row still save and re-export once.
TEST_F(JobEdits, MotionCapturesReexportOnceOrChangeNothing) {
  const JobPtr job = finished();
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  const std::string before = util::read_text_file(review_file(job));
  try {
    store_.set_motion(job->id(), Json::array({{{"child", "arm"}, {"limits", {"abc", 1}}}}));
    ADD_FAILURE();
  } catch (const EditRefusedError& refused) {
    EXPECT_EQ(std::string(refused.what()), "could not convert string to float: 'abc'");
  }
  EXPECT_EQ(util::read_text_file(review_file(job)), before);
  EXPECT_TRUE(worker_.calls("apply_review").empty());

  store_.set_motion(job->id(), Json::array({{{"child", "nope"}}, {{"parent", "hip"}, {"child", "arm"}}}));
  EXPECT_EQ(worker_.calls("apply_review").size(), 1u);
  EXPECT_EQ(review::load(review_file(job)), review::parse_document(before, "before"));
  EXPECT_EQ(job->snapshot().result->at("corrections_applied"), 1);

  store_.set_motion(job->id(), Json::array({{{"child", "arm"}, {"limits", {0.5, -0.5}}, {"actuated", 0}}}));
  EXPECT_EQ(worker_.calls("apply_review").size(), 2u);
  const review::JointReview row = review::load(review_file(job)).joints.front();
  EXPECT_EQ(row.limits, (std::vector<double>{-0.5, 0.5}));
  EXPECT_EQ(row.actuated, false);
  EXPECT_EQ(row.source, "human:motion");
}

// The robot's URDF as a conversion writes it; `tag` marks which run wrote it.
std::string arm_urdf(const std::string& tag = "") {
  return "<robot name=\"arm\"><link name=\"base\"/><link name=\"arm\"/>" + tag + "</robot>";
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(JobEdits, ASensorRequestIsCheckedBeforeAnythingIsStored) {
  const JobPtr job = finished();
  const fs::path out = job->workdir() / "out";
  util::write_text_file(out / "arm.urdf", arm_urdf());
  EXPECT_THROW(store_.add_sensor("0123456789ab", Json{{"link", "arm"}, {"type", "imu"}}), UnknownJobError);
  struct Case {
    Json sensor;
    bool refusal;  // a refusal (409) rather than a failed request (400)
    std::string message;
  };
  const std::vector<Case> cases = {
      {Json{{"type", "radar"}}, true, "unsupported sensor type 'radar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "Lidar"}, {"link", "arm"}}, true,
       "unsupported sensor type 'Lidar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "lidar"}}, true, "a sensor must be attached to a link"},
      {Json{{"type", "lidar"}, {"link", ""}}, true, "a sensor must be attached to a link"},
      {Json{{"type", "lidar"}, {"link", "wing"}}, true, "link 'wing' is not a link of the job's URDF"},
      {Json{{"type", "lidar"}, {"link", "arm"}, {"spec", {{"samples", -1}}}}, true,
       "sensor parameter 'samples' must be a finite positive whole number, not -1"},
      {Json{{"type", "lidar"}, {"link", 5}}, false, "'link' must be text"},
      {Json{{"type", "radar"}, {"link", 5}}, true,
       "unsupported sensor type 'radar'; valid: ['lidar', 'camera', 'imu']"},
      {Json{{"type", "lidar"}, {"link", 5}, {"spec", {{"samples", -1}}}}, true,
       "sensor parameter 'samples' must be a finite positive whole number, not -1"},
      {Json{{"link", 5}, {"type", 5}}, false, "'type' must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensor.dump());
    try {
      store_.add_sensor(job->id(), c.sensor);
      ADD_FAILURE();
    } catch (const EditRefusedError& refusal) {
      EXPECT_TRUE(c.refusal);
      EXPECT_EQ(std::string(refusal.what()), c.message);
    } catch (const std::runtime_error& failure) {
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(user_sensors_path(out)));
  EXPECT_EQ(util::read_text_file(out / "arm.urdf"), arm_urdf());
  store_.set_review_tools(ReviewTools{});
  try {
    store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "imu"}});
    ADD_FAILURE();
  } catch (const errors::NotAvailableError& missing) {
    EXPECT_EQ(missing.message(), "make_sensor is not available in this build");
  }
}

// A mounted sensor used to survive a joint edit alone; every other
// re-export dropped it. Mounting re-exports, and so does every edit after it,
// each time with the stored sensors among the options (so the finish writes
// them into every format) and every description in out/ carrying them.
TEST_F(JobEdits, MountedSensorsSurviveEveryReexport) {
  const JobPtr job = finished();
  const fs::path out = job->workdir() / "out";
  util::write_text_file(review_file(job), one_joint_review("arm", ""));
  util::write_text_file(out / "arm.urdf", arm_urdf());
  // A stale description of an earlier name gets the sensors too; one in a
  // sub-folder is not the job's.
  util::write_text_file(out / "old.urdf", arm_urdf());
  fs::create_directories(out / "meshes");
  util::write_text_file(out / "meshes" / "inner.urdf", arm_urdf());
  int exports = 0;
  std::vector<Json> mounted_options;
  worker_.apply_review = [&, base = worker_.apply_review](const ConversionCall& call) {
    Json reply = base(call);
    pipeline::PipelineOptions options;
    from_json(call.args.at(2), options);
    mounted_options.push_back(Json(options.user_sensors));
    util::write_text_file(out / "arm.urdf", arm_urdf("<!-- export " + std::to_string(++exports) + " -->"));
    return reply;
  };
  store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "lidar"}});
  const std::string mounted = util::read_text_file(out / "arm.urdf");
  EXPECT_NE(mounted.find("<!-- export 1 -->"), std::string::npos);
  EXPECT_EQ(occurrences(mounted, "sensor name=\"lidar_arm\""), 1u);
  EXPECT_EQ(occurrences(util::read_text_file(out / "old.urdf"), "sensor name=\"lidar_arm\""), 1u);
  EXPECT_EQ(util::read_text_file(out / "meshes" / "inner.urdf"), arm_urdf());
  EXPECT_EQ(job->snapshot().status, DONE);

  // The same name again (normalised the same): replaced in the sidecar,
  // moved to the end, and re-exported with the settings stored last.
  store_.add_sensor(job->id(), Json{{"link", "base"}, {"type", "imu"}});
  store_.add_sensor(job->id(), Json{{"link", "arm"}, {"type", "lidar"}, {"name", "lidar arm"},
                                    {"spec", {{"samples", 720}}}});
  const Json stored = load_user_sensors(out);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["name"], "imu_base");
  EXPECT_EQ(stored[1]["name"], "lidar_arm");
  EXPECT_EQ(stored[1]["spec"]["samples"], 720);

  const auto check = [&](const char* edit, int export_number) {
    SCOPED_TRACE(edit);
    const std::string text = util::read_text_file(out / "arm.urdf");
    EXPECT_NE(text.find("<!-- export " + std::to_string(export_number) + " -->"), std::string::npos);
    EXPECT_EQ(occurrences(text, "sensor name=\"lidar_arm\""), 1u);
    EXPECT_EQ(occurrences(text, "sensor name=\"imu_base\""), 1u);
    EXPECT_EQ(occurrences(text, "<samples>720</samples>"), 1u);
    ASSERT_EQ(mounted_options.size(), static_cast<std::size_t>(export_number));
    EXPECT_EQ(mounted_options.back(), stored);
    EXPECT_EQ(load_user_sensors(out), stored);
  };
  check("the third mount", 3);
  store_.set_joint(job->id(), Json{{"child", "arm"}, {"kind", "prismatic"}, {"axis", {1, 0, 0}}});
  check("a joint edit", 4);
  store_.apply(job->id(), one_joint_review("arm", ""));
  check("an applied document", 5);
  store_.reorient(job->id(), "z", 90);
  check("a turn", 6);
  store_.set_motion(job->id(), Json::array({{{"child", "arm"}}}));
  check("a motion capture", 7);
}

}  // namespace
}  // namespace vantorel::service
