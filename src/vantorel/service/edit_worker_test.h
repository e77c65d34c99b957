#pragma once
// The stand-in conversion worker of the edit tests: plain conversions as
// fake_conversion, the review apply, the proposal and the cuts as the test
// sets them, every call remembered; and a store that runs on it.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/service/job_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::service::testing {

// A worker failure as it reaches the service from the worker process.
inline security::IsolatedCallError worker_error(const std::string& kind, const std::string& message) {
  return security::IsolatedCallError("isolated call failed: " + kind + ": " + message, kind + ": " + message + "\n");
}

// The stand-in worker: plain conversions as fake_conversion; the other
// entries (the automatic cut among the cuts) by what the test sets; every
// call remembered.
class Worker {
 public:
  // The re-export writes the package but never the review document.
  std::function<Json(const ConversionCall&)> apply_review = [](const ConversionCall& call) {
    const fs::path review = call.args[0].get<std::string>();
    const std::string document = util::read_text_file(review);
    const Json result = fake_conversion(ConversionCall{"convert", Json::array({call.kwargs["source_input"],
                                                                               call.args[1], call.args[2]})});
    util::write_text_file(review, document);
    return Json{{"result", result}, {"num_joints_changed", 1}, {"corrections", Json::array({{{"child", "arm"}}})}};
  };
  std::function<Json(const ConversionCall&)> propose = [](const ConversionCall&) {
    return Json{{"parts", Json::array()}, {"num_parts", 1}, {"suggested_unit_scale", 1.0}, {"suggested_up_axis", "z"},
                {"is_monolith", true}, {"suggested_cut_planes", Json::array({{{"point", {0, 0, 0}}, {"normal", {0, 0, 1}}}})}};
  };
  std::function<Json(const ConversionCall&)> cut = [](const ConversionCall& call) { return fake_conversion(call); };

  ConversionExecutor executor() {
    return [this](const ConversionCall& call, double) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      if (call.entry == "apply_review") return apply_review(call);
      if (call.entry == "propose_segmentation") return propose(call);
      if (call.entry == "simulate_urdf") return Json{{"available", false}, {"urdf", call.args[0]}};
      if (call.entry == "convert_boundary_painted" || call.entry == "convert_confirmed_segmentation" ||
          call.entry == "convert_monolith_auto") {
        return cut(call);
      }
      return fake_conversion(call);
    };
  }
  std::vector<ConversionCall> calls(const std::string& entry) {
    std::lock_guard lock(mutex_);
    std::vector<ConversionCall> found;
    for (const ConversionCall& call : calls_) {
      if (call.entry == entry) found.push_back(call);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<ConversionCall> calls_;
};

// A store over the stand-in worker, two runs at a time.
class StoreOnWorker : public ::testing::Test {
 protected:
  StoreOnWorker() : store_(dir_.path() / "jobs", 2, worker_.executor()) {}

  JobPtr finished(const std::string& name = "arm.stl") {
    JobPtr job = store_.submit(name, "solid x\nendsolid x\n");
    EXPECT_EQ(wait_finished(*job).status, DONE);
    return job;
  }
  Json manifest(const JobPtr& job) { return util::json_loads(util::read_text_file(job->workdir() / MANIFEST_NAME)); }

  test_support::TempDir dir_;
  Worker worker_;
  JobStore store_;
};

}  // namespace vantorel::service::testing
