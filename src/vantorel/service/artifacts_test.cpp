/*
 * Checks how a job store turns a job id and a kind of result into a file on disk, and when it
 * refuses to. The fixture runs one conversion to its end before each test, so the tests start from
 * a filled output folder and then read it or tamper with it. The last test builds a second store
 * whose conversions wait on a gate, to look at a job while it is still running. Input files are
 * looked up apart from results and do not depend on the job being finished.
 */
#include "vantorel/service/artifacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/service/job_store.h"

namespace vantorel::service {
namespace {

namespace fs = std::filesystem;
using testing::Gate;
using testing::wait_finished;

// A finished job whose conversion wrote the URDF, the package, the review
// document and the SDF.
class Artifacts : public ::testing::Test {
 protected:
  Artifacts()
      : store_(dir_.path() / "jobs", 1, [](const ConversionCall& call, double) {
          // The conversion runs inside the store's executor, so arm.sdf is on disk before the job
          // can count as finished.
          Json result = testing::fake_conversion(call);
          std::ofstream(testing::call_out_dir(call) / "arm.sdf") << "<sdf/>";
          return result;
        }) {
    job_ = store_.submit("arm.glb", "glTF");
    // Without this wait the tests would race the conversion, and the lookups would find an
    // unfinished job.
    wait_finished(*job_);
    out_ = job_->workdir() / "out";
  }

  // Declared before the store because the store's root is built from this path; it is also
  // destroyed after the store.
  test_support::TempDir dir_;
  JobStore store_;
  JobPtr job_;
  fs::path out_;
};

TEST_F(Artifacts, KindsResolveToTheRobotsFiles) {
  struct Case {
    std::string kind;
    std::optional<std::string> file;
  };
  // "mjcf" and "usd" resolve to nothing here, "URDF" shows that kinds are case-sensitive, and
  // "zip" that a file extension is not a kind.
  const std::vector<Case> cases = {
      {"package", "arm.zip"}, {"urdf", "arm.urdf"},  {"review", "arm.review.json"}, {"sdf", "arm.sdf"},
      {"mjcf", std::nullopt}, {"usd", std::nullopt}, {"URDF", std::nullopt},        {"zip", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::optional<fs::path> path = store_.artifact_path(job_->id(), c.kind);
    EXPECT_EQ(path.has_value(), c.file.has_value());
    if (path && c.file) {
      EXPECT_EQ(*path, store_.root() / job_->id() / "out" / *c.file);
    }
  }
  // The package and the review document resolve as kinds above but are not listed as formats.
  EXPECT_EQ(store_.available_formats(job_->id()), (std::vector<std::string>{"urdf", "sdf"}));
  EXPECT_FALSE(store_.artifact_path("000000000000", "urdf"));
  EXPECT_TRUE(store_.available_formats("000000000000").empty());

  const std::optional<ArtifactFile> opened = store_.open_artifact(job_->id(), "sdf");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 6u);
  char bytes[6];
  EXPECT_EQ(::read(opened->fd(), bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "<sdf/>");
}

TEST_F(Artifacts, LinksAndOtherNonFilesAreNotArtefacts) {
  const fs::path secret = dir_.path() / "secret.txt";
  std::ofstream(secret) << "secret";
  // The real file has to go first, since a symlink cannot be created over an existing path.
  fs::remove(out_ / "arm.urdf");
  fs::create_symlink(secret, out_ / "arm.urdf");
  EXPECT_FALSE(store_.artifact_path(job_->id(), "urdf"));
  EXPECT_FALSE(store_.open_artifact(job_->id(), "urdf"));
  // A named pipe where the package should be is refused, not waited on.
  fs::remove(out_ / "arm.zip");
  ASSERT_EQ(::mkfifo((out_ / "arm.zip").c_str(), 0600), 0);
  EXPECT_FALSE(store_.artifact_path(job_->id(), "package"));
  // The whole output folder swapped for a link leads nowhere either.
  fs::rename(out_, job_->workdir() / "real_out");
  fs::create_directory_symlink(job_->workdir() / "real_out", out_);
  // arm.sdf is still an ordinary file inside real_out, so this refusal comes from the linked
  // folder alone.
  EXPECT_FALSE(store_.artifact_path(job_->id(), "sdf"));
  EXPECT_TRUE(store_.available_formats(job_->id()).empty());
}

TEST_F(Artifacts, InputOfAnyStatusButUnfinishedJobsHaveNoArtefacts) {
  EXPECT_EQ(store_.input_path(job_->id()), store_.root() / job_->id() / "input" / "arm.glb");
  Gate gate;
  // The gate is declared first and so outlives the store whose executor came from it.
  JobStore held(dir_.path() / "held", 1, gate.executor());
  const JobPtr running = held.submit("arm.glb", "glTF");
  ASSERT_TRUE(gate.wait_started(1));
  // Files already on disk do not count before the job is done.
  fs::create_directories(running->workdir() / "out");
  std::ofstream(running->workdir() / "out" / "arm.urdf") << "x";
  EXPECT_FALSE(held.artifact_path(running->id(), "urdf"));
  EXPECT_TRUE(held.available_formats(running->id()).empty());
  EXPECT_EQ(held.input_path(running->id()), held.root() / running->id() / "input" / "arm.glb");
  gate.open();
  wait_finished(*running);
  // A two-pose job gives pose A; an Onshape job has no input.
  const JobPtr poses = held.submit_multipose("b.obj", "v", "a.stl", "solid");
  EXPECT_EQ(held.input_path(poses->id())->filename(), "poseA.obj");
  const JobPtr onshape = held.submit_onshape("https://cad.onshape.com/documents/a/w/b/e/c");
  EXPECT_FALSE(held.input_path(onshape->id()));
  gate.open(2);
  wait_finished(*poses);
  wait_finished(*onshape);
}

}  // namespace
}  // namespace vantorel::service
