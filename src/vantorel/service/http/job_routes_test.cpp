// Following a job: its record, the downloads with their names and media
// types, the formats list, the physics-preview spec, the errors by status,
// jobs listed again after a restart as they were, and the viewer's files with everything
// that tries to leave the job's output folder.

#include <gtest/gtest.h>

#include "vantorel/service/http/app_fixture_test.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

// Holds no facets: the tests here check how results are served, and the uploaded file's name
// decides what the conversion yields.
const std::string kStl = "solid part\nendsolid part\n";

// Runs a live application over a temporary folder. The uploaded name steers the outcome:
// full_arm.stl yields every format, arm.stl a URDF and a package but no MJCF or simspec, and
// fail_arm.stl an error.
class JobRoutes : public ::testing::Test {
 protected:
  void SetUp() override { live_ = std::make_unique<LiveApp>(test_config(root())); }
  // The restart test opens a second application on this same folder to find the jobs again.
  fs::path root() const { return dir_.path() / "jobs"; }
  // A finished (or failed) job converted from `name`.
  Json finished(const std::string& name) {
    // 202 says only that the job was filed; its outcome comes from wait_job, so callers check
    // "status" themselves.
    const auto answer = post_form(live_->url("/convert"), {{"file", name, kStl}});
    EXPECT_EQ(answer.status, 202) << answer.body;
    return wait_job(*live_, json_of(answer)["id"]);
  }
  std::string job_path(const Json& job, const std::string& rest = "") {
    return live_->url("/jobs/" + job["id"].get<std::string>() + rest);
  }

  // Declared before live_, so it is destroyed after it: the application is gone before its folder
  // is.
  test_support::TempDir dir_;
  std::unique_ptr<LiveApp> live_;
};

TEST_F(JobRoutes, DownloadsCarryTheirMediaTypeAndTheFileName) {
  const Json job = finished("full_arm.stl");
  ASSERT_EQ(job["status"], "done");
  EXPECT_EQ(job["links"]["urdf"], "/jobs/" + job["id"].get<std::string>() + "/urdf");
  struct Case {
    std::string kind, media_type, file;
  };
  const std::vector<Case> cases = {
      {"package", "application/zip", "full_arm.zip"},      {"urdf", "application/xml", "full_arm.urdf"},
      {"sdf", "application/xml", "full_arm.sdf"},          {"usd", "application/octet-stream", "full_arm.usd"},
      {"mjcf", "application/xml", "full_arm.mjcf.xml"},    {"drake", "application/x-yaml", "full_arm.dmd.yaml"},
      {"world", "application/xml", "full_arm.world.sdf"},  {"review", "application/json", "full_arm.review.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto answer = send("GET", job_path(job, "/" + c.kind));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), c.media_type);
    // The offered name is the stored file's own, so the ending can differ from the kind: mjcf
    // arrives as full_arm.mjcf.xml.
    EXPECT_EQ(answer.header("Content-Disposition"), "attachment; filename=\"" + c.file + "\"");
    EXPECT_EQ(answer.body, "x");
  }
  const Json formats = json_of(send("GET", job_path(job, "/formats")));
  // Array equality includes order, so this fixes the order of the list too. "package" and "review"
  // can be downloaded but are not listed as formats.
  EXPECT_EQ(formats["formats"], Json::array({"urdf", "sdf", "mjcf", "usd", "drake", "world"}));
  EXPECT_EQ(formats["urls"]["drake"], "/jobs/" + job["id"].get<std::string>() + "/drake");
  const Json spec = json_of(send("GET", job_path(job, "/simspec")));
  EXPECT_EQ(spec["schema"], "vantorel.simspec/1");
}

TEST_F(JobRoutes, MissingFormatsAreNotListedAndAnswer404) {
  const Json job = finished("arm.stl");
  const auto mjcf = send("GET", job_path(job, "/mjcf"));
  EXPECT_EQ(mjcf.status, 404);
  EXPECT_EQ(json_of(mjcf)["detail"], "No mjcf artifact for this job.");
  const Json formats = json_of(send("GET", job_path(job, "/formats")));
  EXPECT_EQ(formats["formats"], Json::array({"urdf"}));
  EXPECT_EQ(formats["urls"], Json({{"urdf", "/jobs/" + job["id"].get<std::string>() + "/urdf"}}));
  // The package is still served although the formats list holds just "urdf".
  EXPECT_EQ(send("GET", job_path(job, "/package")).status, 200);
  const auto spec = send("GET", job_path(job, "/simspec"));
  EXPECT_EQ(spec.status, 404);
  EXPECT_EQ(json_of(spec)["detail"], "No simspec for this job.");
}

// One failed job gives three different texts: a download quotes the error, the formats list names
// the status and the simspec says just "Job not ready."
TEST_F(JobRoutes, FailedJobsAreNeverNotReadyOnDownloads) {
  const Json job = finished("fail_arm.stl");
  ASSERT_EQ(job["status"], "error");
  EXPECT_EQ(job["error"], "'fail_arm' did not load.");
  EXPECT_EQ(job["error_code"], "ingest_failed");
  const auto urdf = send("GET", job_path(job, "/urdf"));
  EXPECT_EQ(urdf.status, 409);
  EXPECT_EQ(json_of(urdf)["detail"], "Conversion failed: 'fail_arm' did not load.");
  const auto formats = send("GET", job_path(job, "/formats"));
  EXPECT_EQ(formats.status, 409);
  EXPECT_EQ(json_of(formats)["detail"], "Job not ready (status: error).");
  EXPECT_EQ(json_of(send("GET", job_path(job, "/simspec")))["detail"], "Job not ready.");
}

TEST_F(JobRoutes, UnfinishedJobsAreNotReady) {
  // Declared before the application that uses its executor, so it is still there while that
  // application shuts down.
  service::testing::Gate gate;
  AppConfig config = test_config(dir_.path() / "held");
  config.executor = gate.executor();
  LiveApp held(config);
  const Json job = json_of(post_form(held.url("/convert"), {{"file", "arm.stl", kStl}}));
  // Without this wait the requests below could arrive before the conversion has started, and the
  // status might not yet read "running".
  ASSERT_TRUE(gate.wait_started(1));
  const std::string id = job["id"];
  const auto urdf = send("GET", held.url("/jobs/" + id + "/urdf"));
  EXPECT_EQ(urdf.status, 409);
  EXPECT_EQ(json_of(urdf)["detail"], "Job not ready (status: running).");
  EXPECT_EQ(json_of(send("GET", held.url("/jobs/" + id)))["status"], "running");
  // Lets the one held conversion go on, so the same job can be followed to "done".
  gate.open(1);
  EXPECT_EQ(wait_job(held, id)["status"], "done");
}

TEST_F(JobRoutes, UnknownIdsAnswer404OnEveryRoute) {
  // An id of the usual look that was never filed, one of another shape and one in upper case must
  // all read the same to a client.
  for (const std::string id : {"0123456789ab", "not-a-job", "0123456789AB"}) {
    // The viewer route is included to show that the job is looked up first: the detail is "Unknown
    // job id.", not "File not found."
    for (const std::string rest : {"", "/simspec", "/package", "/urdf", "/formats", "/review", "/files/x.urdf"}) {
      SCOPED_TRACE(id + rest);
      const auto answer = send("GET", live_->url("/jobs/" + id + rest));
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(json_of(answer)["detail"], "Unknown job id.");
    }
  }
}

TEST_F(JobRoutes, AfterARestartTheListShowsEveryJobAsItWas) {
  // A finished job, a failed one and one more finished, filed in that order.
  const Json first = finished("arm.stl");
  finished("fail_arm.stl");
  const Json last = finished("full_arm.stl");
  const Json before = json_of(send("GET", live_->url("/jobs")));
  ASSERT_EQ(before["jobs"].size(), 3u);
  // The first application must be gone before another opens the same folder. From here live_ is
  // null, so job_path cannot be used and addresses come from again.
  live_.reset();
  LiveApp again(test_config(root()));
  // Listed before any of them is asked for by id, in the order they were
  // filed, each view as it read before the restart.
  EXPECT_EQ(json_of(send("GET", again.url("/jobs"))), before);
  EXPECT_EQ(json_of(send("GET", again.url("/health")))["jobs"], 3);
  // The first job filed stands at index 0, so the list runs from oldest to newest.
  EXPECT_EQ(json_of(send("GET", again.url("/jobs/" + first["id"].get<std::string>()))), before["jobs"][0]);
  EXPECT_EQ(send("GET", again.url("/jobs/" + last["id"].get<std::string>() + "/urdf")).body, "x");
  // Asked once more because the requests by id in between must not change or reorder the list.
  EXPECT_EQ(json_of(send("GET", again.url("/jobs"))), before);
}

// The viewer's files, requested raw so that no client tidies the path.
class ViewerFiles : public JobRoutes {
 protected:
  // The target goes into the request line exactly as given, so ".." and "%2e%2e" reach the server
  // unresolved.
  RawAnswer get(const std::string& target) {
    return raw_exchange(live_->port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
};

TEST_F(ViewerFiles, ServesOnlyViewerFilesInsideTheOutputFolder) {
  const Json job = finished("arm.stl");
  const std::string id = job["id"];
  const fs::path out = root() / id / "out";
  // The upper-case ending checks that file types are matched without regard to case.
  put_file(out / "meshes" / "base.STL", "solid base");
  put_file(out / "meshes" / "link.obj", "v 0 0 0");
  put_file(out / "meshes" / "scan.ply", "ply");
  // This file and notes.3mf do exist, so their 404 below comes from their type and not from
  // absence.
  put_file(out / "arm.sdf", "<sdf/>");
  put_file(out / "notes.3mf", "PK");
  const fs::path secret = dir_.path() / "secret.stl";
  put_file(secret, "solid secret");
  // The link's name lies inside the output folder and its target outside, so the expected 403
  // needs the link to be followed before the place is judged.
  fs::create_symlink(secret, out / "meshes" / "escape.stl");
  // A directory with a viewer file's ending must answer 404 like a missing file.
  fs::create_directories(out / "dir.stl");
  struct Case {
    std::string path;
    int status;
    std::string media_or_detail;
  };
  // Dot segments are judged by where they end: meshes/../arm.urdf stays inside and is served,
  // while ../job.json leaves and gets 403. Leaving counts whether or not a file is there: two
  // encoded steps up from out lead to jobs/secret.stl, where nothing was put, and the answer is
  // still 403 rather than 404.
  const std::vector<Case> cases = {
      {"meshes/base.STL", 200, "model/stl"},
      {"arm.urdf", 200, "application/xml"},
      {"meshes/../arm.urdf", 200, "application/xml"},
      {"meshes/%2e%2e/arm.urdf", 200, "application/xml"},
      {"meshes/link.obj", 200, "text/plain"},
      {"meshes/scan.ply", 200, "application/octet-stream"},
      {"arm.sdf", 404, "File not found."},
      {"arm.zip", 404, "File not found."},
      {"arm.review.json", 404, "File not found."},
      {"notes.3mf", 404, "File not found."},
      {"", 404, "File not found."},
      {"dir.stl", 404, "File not found."},
      {"missing.stl", 404, "File not found."},
      {"../job.json", 403, "Path outside job directory."},
      {"../input/arm.stl", 403, "Path outside job directory."},
      {"%2e%2e/%2e%2e/secret.stl", 403, "Path outside job directory."},
      {"/etc/passwd", 403, "Path outside job directory."},
      {"meshes/escape.stl", 403, "Path outside job directory."},
      {"arm.urdf%00.stl", 403, "Path outside job directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RawAnswer answer = get("/jobs/" + id + "/files/" + c.path);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // The status decides how the third column is read: a media type for 200, otherwise the error's
    // detail.
    if (c.status == 200) {
      EXPECT_EQ(answer.header("Content-Type"), c.media_or_detail);
      // Viewer files are not offered for download, unlike the artefacts, which carry this header.
      EXPECT_FALSE(answer.header("Content-Disposition"));
    } else {
      EXPECT_EQ(util::json_loads(answer.body)["detail"], c.media_or_detail);
    }
  }
}

// The viewer route does not ask for a finished job: the /urdf download answers 409 for a failed
// one, while a file in its output folder is served here.
TEST_F(ViewerFiles, FilesOfAFailedJobAreServedOnceTheyExist) {
  const Json job = finished("fail_arm.stl");
  // Written after the job has ended, so the answer must come from the disk at request time.
  put_file(root() / job["id"].get<std::string>() / "out" / "fail_arm.urdf", "<robot/>");
  const RawAnswer answer = get("/jobs/" + job["id"].get<std::string>() + "/files/fail_arm.urdf");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<robot/>");
}

}  // namespace
}  // namespace vantorel::service::http
