// The service under real conversions, on loopback: concurrent uploads all
// end and none is lost while polls are answered; a conversion child killed
// under its job fails that job alone; hostile requests and files are
// refused or contained, leaving nothing outside their job.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "test_support/processes.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/http/app_fixture_test.h"
#include "vantorel/util/npz.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

fs::path arm_sample(const char* name) { return test_support::source_dir() / "examples" / "arm" / name; }

// The real conversion in its worker, with no spare workers kept warm, so
// that each run's worker is started for that run.
AppConfig real_config(const fs::path& root, int workers) {
  AppConfig config = test_config(root);
  config.max_workers = workers;
  config.executor = [](const ConversionCall& call, double budget) {
    security::IsolationSettings settings = security::isolation_settings();
    // A worker started before a test changed the environment would not see the change.
    // AKilledConversionChildFailsItsJobAndTheServiceGoesOn sets its reader variable after the
    // service is up and relies on the next worker inheriting it.
    settings.spares = 0;
    return security::run_isolated(call.entry, call.args, call.kwargs, budget, settings);
  };
  return config;
}

std::string submitted_id(const util::HttpResponse& answer) {
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a refusal the
  // caller carries on with whatever id the body holds, or an empty one.
  EXPECT_EQ(answer.status, 202) << answer.body;
  return json_of(answer).value("id", "");
}

// Three rounds of four simultaneous uploads go to two workers, so a round holds more jobs than can
// run at once. A separate thread polls the job list throughout and keeps the longest time one poll
// took.
TEST(ServiceBars, ConcurrentUploadsAllEndAndPollsAreAnsweredMeanwhile) {
  test_support::TempDir dir;
  const test_support::ScopedEnv rate("VANTOREL_RATE_LIMIT", "0");
  LiveApp live(real_config(dir.path() / "jobs", 2));
  const std::string glb = util::read_text_file(arm_sample("arm.glb"));
  std::atomic<bool> polling{true};
  std::atomic<int> polls{0};
  std::atomic<double> slowest_poll{0};
  // Destroying a std::thread that has not been joined ends the whole program, so nothing may leave
  // the test between here and poller.join(). The checks in between are therefore EXPECT, not
  // ASSERT.
  std::thread poller([&] {
    while (polling) {
      const auto start = std::chrono::steady_clock::now();
      const auto answer = send("GET", live.url("/jobs"));
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(answer.status, 200);
      // The compare and the store are two separate steps, which loses no update because this
      // thread is the only writer.
      if (took > slowest_poll) slowest_poll = took;
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::set<std::string> ids;
  for (int round = 0; round < 3; ++round) {
    // Sized before the clients start, so that each thread writes to its own element and the vector
    // is not resized under them.
    std::vector<std::string> round_ids(4);
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop goes on changing it. The ids are captured
      // by reference and outlive the threads, which are joined within the round.
      clients.emplace_back([&, i] {
        round_ids[i] = submitted_id(post_form(live.url("/convert"), {{"file", "arm" + std::to_string(i) + ".glb", glb}}));
      });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& id : round_ids) {
      SCOPED_TRACE("round " + std::to_string(round) + " job " + id);
      const Json job = wait_job(live, id, std::chrono::seconds(120));
      // Two checks tell two failures apart: a job that never ended fails both, while one that
      // ended in an error fails just the second.
      EXPECT_TRUE(job["status"] == "done" || job["status"] == "error") << job.dump();
      EXPECT_EQ(job["status"], "done") << job.value("error", Json()).dump();
      ids.insert(id);
    }
  }
  // The flag has to be cleared before the join, or the poller would loop forever. The poll in
  // progress and its pause still run to their end.
  polling = false;
  poller.join();
  // Three rounds of four make 12. The set merges duplicates, so an id handed out twice would leave
  // fewer.
  EXPECT_EQ(ids.size(), 12u);
  const Json listed = json_of(send("GET", live.url("/jobs")))["jobs"];
  std::set<std::string> listed_ids;
  for (const Json& job : listed) listed_ids.insert(job["id"].get<std::string>());
  // Equality works both ways: no submitted job is missing from the list, and no job is there that
  // was not submitted.
  EXPECT_EQ(listed_ids, ids);
  // With no poll made, slowest_poll would still be 0 and the next check would pass without showing
  // anything.
  EXPECT_GT(polls.load(), 0);
  EXPECT_LT(slowest_poll.load(), 5.0) << "a status poll waited on the conversions";
}

TEST(ServiceBars, AKilledConversionChildFailsItsJobAndTheServiceGoesOn) {
  test_support::TempDir dir;
  LiveApp live(real_config(dir.path() / "jobs", 1));
  const std::string glb = util::read_text_file(arm_sample("arm.glb"));
  std::string victim;
  {
    // A mesh reader that never answers holds the conversion in its child.
    const fs::path hang = dir.path() / "hanging-reader";
    // exec replaces the shell with sleep, so the worker's own child carries the name "sleep" that
    // the search below looks for.
    put_file(hang, "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(hang, fs::perms::owner_all);
    // The variable lasts until the end of this block, so the conversion after it runs with the
    // usual reader again.
    const test_support::ScopedEnv reader("VANTOREL_READER_WORKER", hang.string());
    victim = submitted_id(post_form(live.url("/convert"), {{"file", "arm.glb", glb}}));
    pid_t child = 0;
    // Up to 1000 tries with 10 ms pauses give the worker about ten seconds to reach the reader,
    // well within the 60 seconds the reader sleeps.
    for (int i = 0; i < 1000 && child == 0; ++i) {
      for (const auto& worker : test_support::children_of(::getpid())) {
        // State Z is a process already dead but not yet reaped, which a signal would not affect.
        // Linux keeps 15 characters of a process name, exactly the length of the one compared
        // here.
        if (worker.state == 'Z' || worker.name != "vantorel-conver") continue;
        for (const auto& grandchild : test_support::children_of(worker.pid)) {
          // The worker's pid is kept, not the reader's. Having the sleeping child proves that the
          // conversion is under way.
          if (grandchild.name == "sleep") child = worker.pid;
        }
      }
      if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This must stop the test: kill() with pid 0 signals the caller's whole process group, which
    // would take down the test run itself.
    ASSERT_NE(child, 0) << "no conversion child is waiting on the reader";
    EXPECT_EQ(json_of(send("GET", live.url("/jobs/" + victim)))["status"], "running");
    ::kill(child, SIGKILL);
  }
  const Json failed = wait_job(live, victim);
  EXPECT_EQ(failed["status"], "error");
  // The code is the signal's number negated: SIGKILL is 9, hence -9.
  EXPECT_EQ(failed["error"], "SandboxCrash: isolated process died (exit code -9)");
  EXPECT_EQ(json_of(send("GET", live.url("/health")))["status"], "ok");
  const Json next = wait_job(live, submitted_id(post_form(live.url("/convert"), {{"file", "arm.glb", glb}})));
  EXPECT_EQ(next["status"], "done") << next.dump();
}

// Every file under `root` by its name alone.
std::set<std::string> file_names_under(const fs::path& root) {
  // Equal names from different folders merge, so the set tells whether a name occurs, not where or
  // how often.
  std::set<std::string> names;
  for (const fs::path& entry : util::tree_entries(root)) names.insert(entry.filename().string());
  return names;
}

TEST(ServiceBars, OversizedAndCompressedBodiesAreRefusedAndWriteNothing) {
  test_support::TempDir dir;
  LiveApp live(test_config(dir.path() / "jobs"));
  // The headers stop without the closing blank line, so that each request can add its own length
  // header and then end them.
  const std::string form_head = "POST /convert HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                                std::string(kBoundary) + "\r\n";
  // Opens the file part and begins its content. No closing boundary follows in either upload that
  // uses it.
  const std::string part_head = std::string("--") + kBoundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.stl\"\r\n\r\nsolid big\n";
  const std::string mebibyte(1 << 20, ' ');
  // Sized: refused as the file passes the ceiling, its size told from the
  // declared length; the rest of the body is never stored.
  const RawAnswer sized = raw_exchange(live.port(), form_head + "Content-Length: 62914560\r\n\r\n",
                                       [&](const auto& write) {
                                         if (!write(part_head)) return;
                                         for (int i = 0; i < 60 && write(mebibyte); ++i) {
                                         }
                                       });
  EXPECT_EQ(sized.status, 413);
  EXPECT_TRUE(sized.complete);
  // 62914560 bytes are 60 times 1048576, hence the 60 MB in the message.
  EXPECT_EQ(util::json_loads(sized.body)["detail"], "'big.stl' is 60 MB, over the 50 MB upload ceiling.");
  // Chunked: refused once the file passes the ceiling, not after the body.
  const RawAnswer chunked =
      raw_exchange(live.port(), form_head + "Transfer-Encoding: chunked\r\n\r\n", [&](const auto& write) {
        const auto chunk = [&](const std::string& bytes) {
          char size[32];
          // A chunk is its size in hexadecimal, a line break, the bytes and another line break.
          // One mebibyte gets the size line "100000".
          std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
          return write(size) && write(bytes) && write("\r\n");
        };
        if (!chunk(part_head)) return;
        // A zero-length chunk would end the body and none is sent here, so the 413 answers an
        // unfinished upload. The 200 chunks are a bound well above the 50 MB ceiling.
        for (int i = 0; i < 200 && chunk(mebibyte); ++i) {
        }
      });
  EXPECT_EQ(chunked.status, 413);
  EXPECT_TRUE(chunked.complete);
  // Any other body: refused from its declared length, before a byte of it.
  const RawAnswer other = raw_exchange(
      live.port(), "POST /convert/onshape?url=https://cad.onshape.com/documents/a HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nContent-Length: 9437184\r\n\r\n");
  // 9437184 bytes are 9 times 1048576, just over the 8 MB cap. No body is written, so the headers
  // alone must bring the answer.
  EXPECT_EQ(other.status, 413);
  EXPECT_TRUE(other.complete);
  EXPECT_EQ(util::json_loads(other.body)["detail"], "The request body is larger than 8 MB.");
  // Compressed: an inflated body would pass every cap.
  const auto gzip = send("POST", live.url("/convert"), multipart_body({{"file", "arm.stl", "solid a\n"}}),
                         {multipart_type(), {"Content-Encoding", "gzip"}});
  // The body sent is plain multipart text; the header alone says gzip.
  EXPECT_EQ(gzip.status, 415);
  EXPECT_TRUE(json_of(gzip)["detail"].get<std::string>().starts_with("Compressed request bodies are not accepted"));
  // Checked after all four requests, so something left behind by any of them shows here.
  EXPECT_TRUE(job_folders(dir.path() / "jobs").empty());
  EXPECT_EQ(spooled_files(dir.path() / "jobs"), 0u);
}

// A 3MF holding one triangle, beside entries named to land outside any
// folder they were unpacked into.
std::string zip_slip_3mf(const fs::path& scratch) {
  // Four vertices and four triangles form a closed tetrahedron, with each edge run in opposite
  // directions by its two triangles. The shape itself gives no reason to refuse the file.
  const std::string model =
      R"(<?xml version="1.0" encoding="UTF-8"?><model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">)"
      R"(<resources><object id="1" type="model"><mesh><vertices><vertex x="0" y="0" z="0"/><vertex x="10" y="0" z="0"/>)"
      R"(<vertex x="0" y="10" z="0"/><vertex x="0" y="0" z="10"/></vertices><triangles><triangle v1="0" v2="2" v3="1"/>)"
      R"(<triangle v1="0" v2="1" v3="3"/><triangle v1="1" v2="2" v3="3"/><triangle v1="0" v2="3" v3="2"/></triangles>)"
      R"(</mesh></object></resources><build><item objectid="1"/></build></model>)";
  // The first three entries make up the 3MF package. The last two try both ways out of a folder:
  // climbing with "../" and an absolute path.
  const util::npz::Files files = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>)"
       R"(</Relationships>)"},
      {"3D/3dmodel.model", model},
      {"../../zip-slip-x", "escaped"},
      {"/zip-slip-abs", "escaped"},
  };
  util::npz::write_zip(scratch, files);
  return util::read_text_file(scratch);
}

TEST(ServiceBars, HostileFilesReadAndWriteNothingOutsideTheirJob) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "jobs";
  LiveApp live(real_config(root, 1));
  // A good triangle where "../../" from a job's input/ lands: read, it
  // would make the job succeed.
  const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  put_file(root / "secret.bin", std::string(reinterpret_cast<const char*>(corners), sizeof corners));
  // Three VEC3 positions of 4-byte floats (5126) take 36 bytes, exactly the size of secret.bin.
  // With that file as the buffer, the only thing wrong is where it lies.
  const auto gltf_at = [](const std::string& uri) {
    return Json{
      {"asset", {{"version", "2.0"}}},
      {"scene", 0},
      {"scenes", {{{"nodes", {0}}}}},
      {"nodes", {{{"name", "tri"}, {"mesh", 0}}}},
      {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
      {"accessors",
       {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}, {"min", {0, 0, 0}},
         {"max", {1, 1, 0}}}}},
      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}}}},
      {"buffers", {{{"byteLength", 36}, {"uri", uri}}}}}.dump();
  };
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {{"slip.3mf", zip_slip_3mf(dir.path() / "scratch.zip")},
                                   {"escape.gltf", gltf_at("../../secret.bin")},
                                   {"passwd.gltf", gltf_at("../../etc/passwd")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json job = wait_job(live, submitted_id(post_form(live.url("/convert"), {{"file", c.name, c.content}})));
    if (c.name.ends_with(".gltf")) {
      EXPECT_EQ(job["status"], "error") << "a buffer outside the upload was read: " << job.dump();
    } else {
      // Either end is accepted for the 3MF, since a reader may refuse the archive or ignore the
      // extra entries. What counts is where files appear, checked below.
      EXPECT_TRUE(job["status"] == "done" || job["status"] == "error") << job.dump();
    }
  }
  // Looked at once the three jobs have ended, and from the folder above the job root, so that a
  // file which climbed out of the root is found too.
  const std::set<std::string> names = file_names_under(dir.path());
  EXPECT_FALSE(names.contains("zip-slip-x") || names.contains("zip-slip-abs"));
  EXPECT_FALSE(fs::exists("/zip-slip-abs"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "zip-slip-x"));
}

}  // namespace
}  // namespace vantorel::service::http
