// Segmentation jobs over a stand-in of the conversion worker: the proposal
// run and its first cut, the checks of the confirmed conversion and the
// re-cut in their order, what a refused or failed one leaves behind, and the
// re-cut's options and dataset record.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "vantorel/errors.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/edit_worker_test.h"
#include "vantorel/service/export_source.h"
#include "vantorel/service/turns.h"

namespace vantorel::service {
namespace {

using namespace testing;

class SegmentJobs : public StoreOnWorker {
 protected:
  // A way a job's robot is cut again in place, with a job it cuts.
  struct InPlaceCut {
    std::string label;
    std::function<JobPtr()> job;
    std::function<void(const std::string&)> cut;
  };
  // The re-cut of a finished job by labels and the confirmed split of a
  // parked one.
  std::vector<InPlaceCut> in_place_cuts() {
    return {
        {"a re-cut", [this] { return finished("shell.stl"); },
         [this](const std::string& id) { store_.repaint(id, std::nullopt, std::vector<std::int64_t>{0, 1}); }},
        {"a confirmed split",
         [this] {
           JobPtr job = store_.submit_segment("split.stl", "x");
           wait_finished(*job);
           return job;
         },
         [this](const std::string& id) { store_.apply_segmentation(id, Json{{"groups", Json::array()}}); }},
    };
  }

  // A way a job's export comes to be built from a scene the service cut:
  // the door's entry, the scene it writes, whether the job was converted
  // before it was cut (so the scene's options are that conversion's) and
  // whether the cut oriented the parts.
  struct SceneCut {
    std::string label;
    std::function<JobPtr()> cut;
    std::string entry, scene;
    bool in_place, oriented;
  };
  std::vector<SceneCut> scene_cuts() {
    const auto done = [](JobPtr job) {
      wait_finished(*job);
      return job;
    };
    const std::vector<Json> planes = {Json{{"axis", "z"}, {"t", 0.5}}};
    return {
        {"a re-cut",
         [this] {
           JobPtr job = finished("shell.stl");
           store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
           return job;
         },
         "convert_boundary_painted", "shell.painted.glb", true, true},
        {"a confirmed split",
         [this, done] {
           JobPtr job = done(store_.submit_segment("split.stl", "x"));
           store_.apply_segmentation(job->id(), Json{{"groups", Json::array()}});
           return job;
         },
         "convert_confirmed_segmentation", "split.confirmed.glb", true, false},
        {"a segment job's first cut", [this, done] { return done(store_.submit_segment("first.stl", "x")); },
         "convert_boundary_painted", "first.painted.glb", false, true},
        {"a painted upload", [this, done, planes] { return done(store_.submit_paint("paint.stl", "x", planes)); },
         "convert_boundary_painted", "paint.painted.glb", false, true},
        {"an upload cut as it converts",
         [this, done] {
           pipeline::PipelineOptions options;
           options.auto_segment_monolith = true;
           return done(store_.submit("auto.stl", "x", options));
         },
         "convert_monolith_auto", "auto.painted.glb", false, true},
    };
  }
};

TEST_F(SegmentJobs, AProposalRunParksTheJobWithItsFirstCut) {
  const JobPtr job = store_.submit_segment("dir/shell.stl", "solid x\nendsolid x\n");
  EXPECT_EQ(job->filed_public_dict()["kind"], "segment");
  JobState state = wait_finished(*job);
  EXPECT_EQ(state.status, DONE);
  EXPECT_EQ(state.filename, "shell.stl");
  EXPECT_EQ(state.segmentation->at("num_parts"), 1);
  ASSERT_TRUE(state.result.has_value());
  const auto cuts = worker_.calls("convert_boundary_painted");
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].kwargs["planes"].size(), 1u);
  EXPECT_TRUE(cuts[0].kwargs["labels"].is_null());

  // A failed first cut leaves the proposal without a summary; a failed
  // proposal is the job's error.
  worker_.cut = [](const ConversionCall&) -> Json { throw worker_error("invalid_argument", "boundary painting"); };
  state = wait_finished(*store_.submit_segment("shell.stl", "x"));
  EXPECT_EQ(state.status, DONE);
  EXPECT_TRUE(state.segmentation.has_value());
  EXPECT_FALSE(state.result.has_value());
  EXPECT_EQ(state.robot_name, "shell");
  // The service stopping during the first cut interrupts the job: it is not
  // parked as if its proposal had no cut.
  worker_.cut = [](const ConversionCall&) -> Json { throw security::IsolationStopped(); };
  state = wait_finished(*store_.submit_segment("shell.stl", "x"));
  EXPECT_EQ(state.status, ERROR);
  EXPECT_EQ(state.error_code, INTERRUPTED_CODE);
  worker_.propose = [](const ConversionCall&) -> Json { throw errors::IngestFailedError("'shell' did not load"); };
  state = wait_finished(*store_.submit_segment("shell.stl", "x"));
  EXPECT_EQ(state.status, ERROR);
  EXPECT_FALSE(state.segmentation.has_value());
}

// The text of the refusal an edit meets; "" when it is not refused.
std::string refusal_of(const std::function<void()>& edit) {
  try {
    edit();
  } catch (const EditRefusedError& refused) {
    return refused.what();
  }
  return "";
}

TEST_F(SegmentJobs, AFirstCutOnlyForAMonolithWithPlanes) {
  const Json plane = {{"point", {0, 0, 0}}, {"normal", {0, 0, 1}}};
  struct Case {
    std::string label;
    bool monolith;
    Json planes;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"disjoint shells", false, Json::array({plane}), false},
      {"a featureless shell", true, Json::array(), false},
      {"a shell with necks", true, Json::array({plane, plane}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    worker_.propose = [&](const ConversionCall&) {
      return Json{{"parts", Json::array()}, {"num_parts", 2}, {"is_monolith", c.monolith},
                  {"suggested_cut_planes", c.planes}};
    };
    const std::size_t before = worker_.calls("convert_boundary_painted").size();
    const JobState state = wait_finished(*store_.submit_segment("two.shells.stl", "x"));
    EXPECT_EQ(state.status, DONE);
    EXPECT_EQ(state.kind, "segment");
    EXPECT_EQ(state.result.has_value(), c.cut);
    EXPECT_EQ(worker_.calls("convert_boundary_painted").size() - before, c.cut ? 1u : 0u);
    if (!c.cut) {
      EXPECT_EQ(state.robot_name, "two.shells");
    }
  }
}

TEST_F(SegmentJobs, TheProposalIsThereWhileTheFirstCutRuns) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  worker_.cut = [&](const ConversionCall& call) {
    entered.set_value();
    released.wait();
    return fake_conversion(call);
  };
  const JobPtr job = store_.submit_segment("shell.v2.stl", "x");
  entered.get_future().wait();
  const JobState during = job->snapshot();
  EXPECT_EQ(during.status, RUNNING);
  EXPECT_TRUE(during.segmentation.has_value());
  EXPECT_EQ(during.robot_name, "shell.v2");
  EXPECT_FALSE(during.result.has_value());
  release.set_value();
  EXPECT_TRUE(wait_finished(*job).result.has_value());
}

TEST_F(SegmentJobs, ApplySegmentationChecksInOrderThenConvertsInPlace) {
  const JobPtr plain = finished();
  const JobPtr onshape = store_.submit_onshape("https://cad.onshape.com/documents/x");
  const JobPtr bare = store_.submit_segment("bare.stl", "x");
  const JobPtr segment = store_.submit_segment("shell.stl", "x");
  for (const JobPtr& job : {onshape, bare, segment}) wait_finished(*job);
  fs::remove_all(bare->workdir() / "input");
  const Json plan = {{"groups", Json::array({{{"members", {0}}}})}};
  EXPECT_THROW(store_.apply_segmentation("0123456789ab", plan), UnknownJobError);
  struct Case {
    std::string label;
    JobPtr job;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not a segmentation job", plain, "job " + plain->id() + " is not a segmentation job"},
      {"the kind before the input", onshape, "job " + onshape->id() + " is not a segmentation job"},
      {"no stored input", bare, "segment job has no stored input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(refusal_of([&] { store_.apply_segmentation(c.job->id(), plan); }), c.message);
  }
  EXPECT_TRUE(worker_.calls("convert_confirmed_segmentation").empty());
  EXPECT_EQ(bare->snapshot().kind, "segment");

  // A failed conversion, confirmed or re-cut, changes nothing.
  worker_.cut = [](const ConversionCall&) -> Json {
    throw worker_error("invalid_argument", "Segmentation plan produced no parts (every group empty).");
  };
  const std::vector<std::pair<std::string, std::function<void()>>> failing = {
      {"confirmed", [&] { store_.apply_segmentation(segment->id(), plan); }},
      {"re-cut", [&] { store_.repaint(segment->id(), std::nullopt, std::vector<std::int64_t>{0, 1}); }},
  };
  for (const auto& [label, conversion] : failing) {
    SCOPED_TRACE(label);
    const JobState before = segment->snapshot();
    EXPECT_EQ(refusal_of(conversion), "Segmentation plan produced no parts (every group empty).");
    const JobState unchanged = segment->snapshot();
    EXPECT_EQ(unchanged.kind, "segment");
    EXPECT_EQ(unchanged.status, before.status);
    EXPECT_EQ(unchanged.segmentation, before.segmentation);
    EXPECT_EQ(unchanged.robot_name, before.robot_name);
    EXPECT_EQ(unchanged.result, before.result);
    EXPECT_FALSE(store_.recorded_cut(segment->id()).has_value()) << "no cut made the job's robot";
  }

  worker_.cut = [](const ConversionCall& call) { return fake_conversion(call); };
  store_.apply_segmentation(segment->id(), plan);
  const JobState after = segment->snapshot();
  EXPECT_EQ(after.kind, "convert");
  EXPECT_FALSE(after.segmentation.has_value());
  EXPECT_EQ(after.status, DONE);
  const auto calls = worker_.calls("convert_confirmed_segmentation");
  EXPECT_EQ(calls.back().kwargs["plan"], plan);
  pipeline::PipelineOptions options;
  from_json(calls.back().args[2], options);
  EXPECT_FALSE(options.robot_name.has_value());
  EXPECT_TRUE(options.export_usd && options.export_world && options.export_sdf && options.write_review);
  EXPECT_FALSE(options.log_dataset);
  EXPECT_EQ(manifest(segment)["kind"], "convert");
  // The confirmed split is kept with the options it ran with, for a redo.
  const std::optional<StoredCut> cut = store_.recorded_cut(segment->id());
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->plan, plan);
  EXPECT_FALSE(cut->planes || cut->labels);
  EXPECT_EQ(cut->options, options);
  EXPECT_THROW(store_.apply_segmentation(segment->id(), plan), EditRefusedError);
}

TEST_F(SegmentJobs, AMissingDoorInTheWorkerIsToldAsMissing) {
  const JobPtr job = store_.submit_segment("shell.stl", "x");
  const JobState before = wait_finished(*job);
  worker_.cut = [](const ConversionCall& call) -> Json {
    throw security::IsolatedVantorelError(errors::NotAvailableError::kCode, 501,
                                          call.entry + " is not available in this build", "NotAvailableError", "");
  };
  for (const std::string entry : {"convert_confirmed_segmentation", "convert_boundary_painted"}) {
    SCOPED_TRACE(entry);
    try {
      if (entry == "convert_confirmed_segmentation") {
        store_.apply_segmentation(job->id(), Json::object());
      } else {
        store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
      }
      ADD_FAILURE();
    } catch (const errors::NotAvailableError& missing) {
      EXPECT_EQ(missing.message(), entry + " is not available in this build");
    }
    EXPECT_EQ(job->snapshot().kind, "segment");
    EXPECT_EQ(job->snapshot().result, before.result);
  }
  // Any other error of the user-facing family passes as it came.
  worker_.cut = [](const ConversionCall&) -> Json {
    throw security::IsolatedVantorelError("ingest_failed", 422, "'shell' did not load.", "IngestFailedError", "");
  };
  EXPECT_THROW(store_.apply_segmentation(job->id(), Json::object()), security::IsolatedVantorelError);
}

TEST_F(SegmentJobs, AParkedJobFoundAfterARestartKeepsItsProposalAndCanStillBeConfirmed) {
  const JobPtr parked = store_.submit_segment("shell.stl", "x");
  const JobState before = wait_finished(*parked);
  ASSERT_TRUE(before.segmentation.has_value());
  ASSERT_EQ(wait_manifest_status(*parked, DONE), DONE);
  JobStore restarted(store_.root(), 1, worker_.executor());
  // Listed as it was, before any lookup by id, with the proposal to review.
  ASSERT_EQ(restarted.list_jobs().size(), 1u);
  const JobPtr found = restarted.get(parked->id());
  ASSERT_TRUE(found);
  EXPECT_EQ(found, restarted.list_jobs()[0]);
  EXPECT_EQ(found->snapshot().kind, "segment");
  EXPECT_EQ(found->snapshot().segmentation, before.segmentation);
  EXPECT_EQ(found->public_dict()["segmentation"], *before.segmentation);
  restarted.apply_segmentation(parked->id(), Json{{"groups", Json::array()}});
  EXPECT_EQ(found->snapshot().kind, "convert");
  EXPECT_EQ(found->snapshot().status, DONE);
  // Confirmed, the job has no proposal left, in memory or in its manifest.
  EXPECT_FALSE(found->snapshot().segmentation.has_value());
  EXPECT_EQ(manifest(found)["segmentation"], nullptr);
}

TEST_F(SegmentJobs, ASegmentationStillQueuedOrRunningIsRefused) {
  Gate gate;
  JobStore store(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = store.submit_segment("shell.stl", "x");
  const JobPtr queued = store.submit_segment("other.stl", "x");
  ASSERT_TRUE(gate.wait_started(1));
  for (const auto& [job, status] : {std::pair{running, "running"}, std::pair{queued, "queued"}}) {
    SCOPED_TRACE(status);
    const std::string message = "job " + job->id() + " is not in a completed state (" + status + ")";
    EXPECT_EQ(refusal_of([&] { store.apply_segmentation(job->id(), Json::object()); }), message);
    EXPECT_EQ(refusal_of([&] { store.repaint(job->id(), std::vector<Json>{}, std::nullopt); }), message);
  }
  gate.open(2);
  for (const JobPtr& job : {running, queued}) EXPECT_EQ(wait_finished(*job).kind, "segment");
  // Only the two proposals ever ran.
  EXPECT_EQ(gate.started().size(), 2u);
}

TEST_F(SegmentJobs, RepaintChecksInOrderAndLogsOnlyCutsByPlanes) {
  const JobPtr job = finished("shell.stl");
  const JobPtr onshape = store_.submit_onshape("https://cad.onshape.com/documents/x");
  wait_finished(*onshape);
  const std::vector<Json> planes = {Json{{"axis", "z"}, {"t", 0.5}}};
  const std::vector<std::int64_t> labels = {0, 1};
  struct Case {
    std::string label;
    JobPtr job;
    std::optional<std::vector<Json>> planes;
    std::optional<std::vector<std::int64_t>> labels;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no input comes first", onshape, planes, labels, "job has no stored input file to re-cut"},
      {"both", job, planes, labels, "provide exactly one of planes or labels"},
      {"neither", job, std::nullopt, std::nullopt, "provide exactly one of planes or labels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      store_.repaint(c.job->id(), c.planes, c.labels);
      ADD_FAILURE();
    } catch (const EditRefusedError& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
  EXPECT_THROW(store_.repaint("0123456789ab", planes, labels), UnknownJobError);
  // The conversion reports each plane it was given twice (as resolved).
  worker_.cut = [](const ConversionCall& call) {
    Json result = fake_conversion(call);
    result["cut_planes"] = Json::array();
    for (const Json& plane : call.kwargs["planes"].is_null() ? Json::array() : call.kwargs["planes"]) {
      result["cut_planes"].push_back(plane);
      result["cut_planes"].push_back(plane);
    }
    return result;
  };
  const fs::path log = job->workdir() / "out" / "dataset" / "monolith_cuts.jsonl";
  store_.repaint(job->id(), std::nullopt, labels);
  EXPECT_FALSE(fs::exists(log));
  // The record follows the latest cut, for a redo to repeat.
  EXPECT_EQ(store_.recorded_cut(job->id())->labels, labels);
  store_.repaint(job->id(), planes, std::nullopt);
  EXPECT_EQ(store_.recorded_cut(job->id())->planes, planes);
  EXPECT_FALSE(store_.recorded_cut(job->id())->labels.has_value());
  const std::string lines = util::read_text_file(log);
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  const Json record = util::json_loads(lines.substr(0, lines.find('\n')));
  EXPECT_EQ(record["robot_name"], "shell");
  EXPECT_EQ(record["source_input"], (job->workdir() / "input" / "shell.stl").string());
  EXPECT_EQ(record["num_cuts"], 2);
  EXPECT_EQ(record["cut_planes"].size(), 2u);
  EXPECT_EQ(record["num_links"], job->snapshot().result->at("num_links"));
}

TEST_F(SegmentJobs, ADatasetLogThatCannotBeWrittenLeavesTheRecutStanding) {
  const JobPtr job = finished("shell.stl");
  // A file where the log's folder goes.
  util::write_text_file(job->workdir() / "out" / "dataset", "in the way");
  store_.repaint(job->id(), std::vector<Json>{Json{{"axis", "z"}, {"t", 0.5}}}, std::nullopt);
  EXPECT_EQ(job->snapshot().kind, "convert");
  EXPECT_EQ(worker_.calls("convert_boundary_painted").size(), 1u);
}

// A cut whose record cannot be written still made the job's robot: the job
// stands, but its cut is told as one that cannot be repeated (a redo would
// otherwise convert the upload uncut), also after a restart, until a later
// cut is recorded.
TEST_F(SegmentJobs, ACutThatCouldNotBeRecordedCannotBeRepeated) {
  const std::vector<std::int64_t> labels = {0, 1};
  for (const InPlaceCut& c : in_place_cuts()) {
    SCOPED_TRACE(c.label);
    const JobPtr job = c.job();
    // An empty folder in the record's place: the atomic write cannot replace
    // it, the clean-up after the failure can remove it.
    fs::create_directory(job->workdir() / CUT_RECORD_NAME);
    c.cut(job->id());
    EXPECT_EQ(job->snapshot().status, DONE);
    EXPECT_EQ(job->snapshot().kind, "convert");
    EXPECT_FALSE(fs::exists(job->workdir() / CUT_RECORD_NAME));
    const auto refusal = [&](JobStore& store) {
      try {
        store.recorded_cut(job->id());
      } catch (const UnrepeatableCutError& unrepeatable) {
        return std::string(unrepeatable.what());
      }
      return std::string();
    };
    EXPECT_EQ(refusal(store_), unrecorded_cut_message());
    JobStore restarted(store_.root(), 1, worker_.executor());
    EXPECT_EQ(refusal(restarted), unrecorded_cut_message()) << "after a restart";
    store_.repaint(job->id(), std::nullopt, labels);
    EXPECT_EQ(store_.recorded_cut(job->id())->labels, labels);
    EXPECT_EQ(JobStore(store_.root(), 1, worker_.executor()).recorded_cut(job->id())->labels, labels);
  }
}

TEST_F(SegmentJobs, ARecutKeepsTheJobsRobotNameElseTheFilesStem) {
  const JobPtr named = store_.submit("shell.stl", "x", [] {
    pipeline::PipelineOptions options;
    options.robot_name = "gripper";
    return options;
  }());
  worker_.cut = [](const ConversionCall&) -> Json { throw worker_error("invalid_argument", "< 2 parts"); };
  const JobPtr unnamed = store_.submit_paint("dir/tool.v2.stl", "x", std::vector<Json>{});
  ASSERT_EQ(wait_finished(*unnamed).status, ERROR);
  ASSERT_EQ(wait_finished(*named).robot_name, "gripper");
  ASSERT_FALSE(unnamed->snapshot().robot_name.has_value());
  // Its cut was kept as it was filed, failed or not: a redo repeats it.
  EXPECT_EQ(store_.recorded_cut(unnamed->id())->planes, std::vector<Json>{});
  worker_.cut = [](const ConversionCall& call) { return fake_conversion(call); };
  for (const auto& [job, robot] : {std::pair{named, "gripper"}, std::pair{unnamed, "tool.v2"}}) {
    SCOPED_TRACE(robot);
    store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
    pipeline::PipelineOptions options;
    from_json(worker_.calls("convert_boundary_painted").back().args[2], options);
    EXPECT_EQ(options.robot_name, robot);
    EXPECT_FALSE(options.export_usd || options.export_world || options.log_dataset);
    EXPECT_TRUE(options.export_sdf && options.write_zip && !options.collision_primitive);
    const JobState state = job->snapshot();
    EXPECT_EQ(state.robot_name, robot);
    EXPECT_EQ(state.kind, "convert");
    EXPECT_EQ(state.status, DONE);
  }
}

// A door's stand-in: it writes its scene beside the output as the doors do,
// and an automatic cut that cut reports its planes.
Json cut_writing_its_scene(const ConversionCall& call) {
  Json result = fake_conversion(call);
  const std::string robot = result["robot_name"];
  const bool confirmed = call.entry == "convert_confirmed_segmentation";
  util::write_text_file(call_out_dir(call) / (robot + (confirmed ? ".confirmed.glb" : ".painted.glb")), "scene");
  if (call.entry == "convert_monolith_auto") result["cut_planes"] = Json::array({{{"axis", "z"}, {"t", 0.5}}});
  return result;
}

// A re-cut or a confirmed split places the parts afresh: the job's earlier
// turn goes, in memory and on disk, and the next edit exports without it.
TEST_F(SegmentJobs, ARecutOrAConfirmedSplitDropsTheEarlierTurn) {
  worker_.cut = cut_writing_its_scene;
  for (const InPlaceCut& c : in_place_cuts()) {
    SCOPED_TRACE(c.label);
    const JobPtr job = c.job();
    const std::string robot = *job->snapshot().robot_name;
    const fs::path review = job->workdir() / "out" / (robot + ".review.json");
    util::write_text_file(review, one_joint_review(robot));
    store_.reorient(job->id(), "x", 90);
    ASSERT_TRUE(job->snapshot().manual_rotation.has_value());
    ASSERT_TRUE(fs::exists(job->workdir() / TURN_NAME));

    c.cut(job->id());
    EXPECT_FALSE(job->snapshot().manual_rotation.has_value());
    EXPECT_FALSE(fs::exists(job->workdir() / TURN_NAME));
    util::write_text_file(review, one_joint_review(robot));
    store_.set_motion(job->id(), Json::array());
    pipeline::PipelineOptions options;
    from_json(worker_.calls("apply_review").back().args[2], options);
    EXPECT_FALSE(options.extra_rotation.has_value());
    EXPECT_FALSE(JobStore(store_.root(), 1, worker_.executor()).get(job->id())->snapshot().manual_rotation);
  }
}

// An export built from a scene the service produced is re-exported from that
// scene, read as its conversion read it: the uncut upload has none of the
// cut's links.
TEST_F(SegmentJobs, EditsOfACutJobReexportTheSceneItsExportWasBuiltFrom) {
  worker_.cut = cut_writing_its_scene;
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument&, const Json&) {};
  store_.set_review_tools(tools);
  for (const SceneCut& c : scene_cuts()) {
    SCOPED_TRACE(c.label);
    const JobPtr job = c.cut();
    ASSERT_EQ(job->snapshot().status, DONE);
    const std::string robot = *job->snapshot().robot_name;
    const fs::path out = job->workdir() / "out";
    // The document names the upload, as a client may have written it.
    util::write_text_file(out / (robot + ".review.json"),
                          one_joint_review(robot, (job->workdir() / "input" / (robot + ".stl")).string()));
    store_.set_joint(job->id(), Json{{"child", "arm"}});
    const ConversionCall reexport = worker_.calls("apply_review").back();
    EXPECT_EQ(reexport.kwargs["source_input"], (out / c.scene).string());
    pipeline::PipelineOptions used, converted;
    from_json(reexport.args[2], used);
    from_json(worker_.calls(c.entry).back().args[2], converted);
    converted.robot_name = robot;
    if (!c.oriented) converted.normalize = converted.orient_up = false;
    converted.rigid_groups = false;  // a door reads its own cut without rigid groups
    EXPECT_EQ(used, converted);
    EXPECT_EQ(used.export_sdf, c.in_place) << "the options of the conversion that made the scene";
    EXPECT_EQ(used.orient_up, c.oriented);

    // Without its scene the edit stops before any re-export: the upload
    // would rebuild the robot uncut over the export that stands.
    fs::remove(out / c.scene);
    const std::size_t before = worker_.calls("apply_review").size();
    EXPECT_THROW(store_.set_joint(job->id(), Json{{"child", "arm"}}), EditFailedError);
    EXPECT_EQ(worker_.calls("apply_review").size(), before);
  }
}

// A cut whose scene record cannot be written still made the job's robot:
// the job stands, but no edit re-exports it (the upload would rebuild it
// uncut) and none changes its document, also after a restart, until a later
// cut is recorded.
TEST_F(SegmentJobs, AnEditOfACutWhoseSceneCouldNotBeRecordedIsRefused) {
  ReviewTools tools;
  tools.set_joint = [](review::ReviewDocument&, const Json&) {};
  store_.set_review_tools(tools);
  // An empty folder in the record's place as the door cuts: the atomic
  // write cannot replace it, the clean-up after the failure removes it.
  bool blocked = true;
  worker_.cut = [&blocked](const ConversionCall& call) {
    if (blocked) fs::create_directory(call_out_dir(call).parent_path() / SCENE_RECORD_NAME);
    return cut_writing_its_scene(call);
  };
  struct Edit {
    std::string label;
    std::function<void(JobStore&, const std::string&)> edit;
  };
  const std::vector<Edit> edits = {
      {"apply", [](JobStore& store, const std::string& id) { store.apply(id, one_joint_review("any", "/elsewhere")); }},
      {"a turn", [](JobStore& store, const std::string& id) { store.reorient(id, "x", 90); }},
      {"a joint edit", [](JobStore& store, const std::string& id) { store.set_joint(id, Json{{"child", "arm"}}); }},
      {"a captured motion", [](JobStore& store, const std::string& id) { store.set_motion(id, Json::array()); }},
  };
  for (const SceneCut& c : scene_cuts()) {
    SCOPED_TRACE(c.label);
    blocked = true;
    const JobPtr job = c.cut();
    ASSERT_EQ(job->snapshot().status, DONE);
    EXPECT_TRUE(job->snapshot().result.has_value());
    EXPECT_FALSE(fs::exists(job->workdir() / SCENE_RECORD_NAME));
    const std::string robot = *job->snapshot().robot_name;
    const fs::path review = job->workdir() / "out" / (robot + ".review.json");
    util::write_text_file(review, one_joint_review(robot));
    const std::size_t reexports = worker_.calls("apply_review").size();
    // The store restarted once the run's last manifest is down.
    ASSERT_EQ(wait_manifest_status(*job, DONE), DONE);
    JobStore restarted(store_.root(), 1, worker_.executor());
    restarted.set_review_tools(tools);
    for (JobStore* store : {&store_, &restarted}) {
      for (const Edit& e : edits) {
        SCOPED_TRACE(e.label + (store == &restarted ? " after a restart" : ""));
        try {
          e.edit(*store, job->id());
          ADD_FAILURE() << "the edit was not refused";
        } catch (const UnrecordedSceneError& refused) {
          EXPECT_EQ(refused.what(), unrecorded_scene_message());
        }
        EXPECT_EQ(util::read_text_file(review), one_joint_review(robot));
      }
    }
    EXPECT_EQ(worker_.calls("apply_review").size(), reexports);
    EXPECT_FALSE(job->snapshot().manual_rotation.has_value());

    // A later cut that is recorded names the scene again.
    blocked = false;
    store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
    util::write_text_file(review, one_joint_review(robot));
    store_.set_joint(job->id(), Json{{"child", "arm"}});
    EXPECT_EQ(worker_.calls("apply_review").back().kwargs["source_input"],
              (job->workdir() / "out" / (robot + ".painted.glb")).string());
    JobStore again(store_.root(), 1, worker_.executor());
    again.set_review_tools(tools);
    again.reorient(job->id(), "x", 90);
    EXPECT_EQ(worker_.calls("apply_review").size(), reexports + 2);
  }
}

// With the manifest unwritable too, the marks live on only in memory: the
// log says what a restart would forget.
TEST_F(SegmentJobs, AManifestLostWithTheRecordsSaysWhatARestartWouldForget) {
  const JobPtr job = finished("shell.stl");
  ASSERT_EQ(wait_manifest_status(*job, DONE), DONE);
  for (const char* name : {MANIFEST_NAME, CUT_RECORD_NAME, SCENE_RECORD_NAME}) {
    fs::remove(job->workdir() / name);
    fs::create_directory(job->workdir() / name);
  }
  LogCapture log;
  store_.repaint(job->id(), std::nullopt, std::vector<std::int64_t>{0, 1});
  EXPECT_TRUE(job->snapshot().cut_unrecorded);
  EXPECT_TRUE(job->snapshot().scene_unrecorded);
  const auto entries = log.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, "could not persist job " + job->id() +
                                        "; a restart would forget that cut.json could not be written (a redo would "
                                        "convert the upload uncut) and that scene.json could not be written (an edit "
                                        "would re-export the upload uncut)");
}

}  // namespace
}  // namespace vantorel::service
