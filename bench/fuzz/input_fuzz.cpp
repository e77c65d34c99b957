// input_fuzz: the text inputs beside the mesh and CAD files, mutated the way
// hostile files and requests are: assembly contracts (load_contract), SolidWorks
// packages (load_sw_package), the shipped model files (the serving figures
// and the tier-1 bundle) and the service's JSON routes (a live service on
// loopback with a stand-in conversion). Not a test (it takes minutes):
//
//   build/bench/input_fuzz [mutants per family=500] [seed=1]
//
// The process must survive every mutant, each refusal must be one line of
// bounded length, and the service must still answer /health after each of
// its mutants. The counts of outcomes per family are printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mutate.h"
#include "vantorel/ingest/contract.h"
#include "vantorel/ingest/sw_graph.h"
#include "vantorel/ml/serving.h"
#include "vantorel/ml/tier1_bundle.h"
#include "vantorel/service/http/app.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/package_data.h"

namespace fs = std::filesystem;
using namespace vantorel;

namespace {

const char* kCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

const char* kContract =
    R"({"schema": "vantorel.assembly/1", "units": "mm", "source": "fuzz", "parts": [)"
    R"({"name": "base", "mesh": "cube.obj", "mass": 1.5}, {"name": "arm", "mesh": "cube.obj", )"
    R"("transform": [1,0,0,0, 0,1,0,0, 0,0,1,1000, 0,0,0,1]}], "joints": [{"parent": "base", "child": "arm", )"
    R"("type": "revolute", "axis": [0, 0, 1], "origin": [0, 0, 1000], "limits": [-1.5, 1.5]}]})";

const char* kUrdf =
    "<robot name='r'><link name='base'><visual><geometry><mesh filename='package://pkg/meshes/cube.obj'/>"
    "</geometry></visual></link><link name='arm'><visual><origin xyz='0 0 1'/><geometry><mesh "
    "filename='../meshes/cube.obj' scale='0.5 0.5 0.5'/></geometry></visual></link><joint name='j' "
    "type='revolute'><parent link='base'/><child link='arm'/><axis xyz='0 0 1'/><limit lower='-1' upper='1'/>"
    "</joint></robot>";

// How one call ended, as counted: "ok", the error's kind, or a long or
// multi-line refusal (a fault).
std::string outcome_of(const std::function<void()>& call, std::string& message) {
  try {
    call();
    return "ok";
  } catch (const std::exception& e) {
    message = e.what();
    if (message.size() > 1000) return "refused with a message of " + std::to_string(message.size()) + " bytes";
    if (message.find('\n') != std::string::npos) return "refused on several lines";
    return "refused";
  }
}

struct Tally {
  std::map<std::string, int> counts;
  std::map<std::string, std::string> examples;
  void add(const std::string& family, const std::string& outcome, const std::string& message) {
    const std::string key = family + ": " + outcome;
    ++counts[key];
    examples.try_emplace(key, message.substr(0, 140));
  }
};

void contracts(int mutants, std::mt19937_64& rng, const fs::path& dir, Tally& tally) {
  util::write_text_file(dir / "cube.obj", kCubeObj);
  for (int i = 0; i < mutants; ++i) {
    const fs::path file = dir / "assembly.json";
    util::write_text_file(file, fuzz::mutate_text(kContract, rng));
    std::string message;
    const std::string outcome = outcome_of([&] { ingest::load_contract(file); }, message);
    tally.add("contract", outcome, message);
  }
}

void packages(int mutants, std::mt19937_64& rng, const fs::path& dir, Tally& tally) {
  const fs::path pkg = dir / "pkg";
  fs::create_directories(pkg / "urdf");
  fs::create_directories(pkg / "meshes");
  util::write_text_file(pkg / "meshes/cube.obj", kCubeObj);
  for (int i = 0; i < mutants; ++i) {
    util::write_text_file(pkg / "urdf/r.urdf", fuzz::mutate_text(kUrdf, rng));
    std::string message;
    const std::string outcome = outcome_of([&] { ingest::load_sw_package(pkg); }, message);
    tally.add("package", outcome, message);
  }
}

void model_files(int mutants, std::mt19937_64& rng, const fs::path& dir, Tally& tally) {
  const fs::path shipped = util::package_data_path("models");
  std::error_code missing;
  if (!fs::is_directory(shipped, missing)) {
    tally.add("model files", "skipped: no shipped models", shipped.string());
    return;
  }
  const std::string figures = util::read_text_file(shipped / "crossfit_figures.json");
  const std::string bundle = util::read_text_file(shipped / "joint_axis.joblib");
  const fs::path models = dir / "models";
  fs::create_directories(models);
  for (int i = 0; i < mutants; ++i) {
    util::write_text_file(models / "crossfit_figures.json", fuzz::mutate_text(figures, rng));
    std::string message;
    tally.add("figures", outcome_of([&] { ml::read_serving_figures(models); }, message), message);
    util::write_text_file(models / "joint_axis.joblib", fuzz::mutate_text(bundle, rng));
    tally.add("tier-1 bundle", outcome_of([&] { ml::read_bundle(models / "joint_axis.joblib"); }, message), message);
  }
}

// A stand-in conversion: the routes are what is tried, not the pipeline.
Json stand_in(const service::ConversionCall&, double) { throw std::runtime_error("no conversions here"); }

void service_bodies(int mutants, std::mt19937_64& rng, const fs::path& dir, Tally& tally) {
  service::http::AppConfig config;
  config.work_root = dir / "jobs";
  config.executor = stand_in;
  config.static_dir = dir / "no-front-end";
  config.vlm_switched_on = [] { return false; };
  std::unique_ptr<service::http::App> app = service::http::create_app(config);
  const int port = app->bind("127.0.0.1", 0);
  std::thread serving([&] { app->serve(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"/jobs/0123456789ab/segment-apply", R"({"groups": [{"members": [0, 1], "name": "a"}], "unit_scale": 1})"},
      {"/jobs/0123456789ab/paint-apply", R"({"planes": [{"axis": "x", "t": 0.5}]})"},
      {"/jobs/0123456789ab/motion", R"({"captures": [{"child": "arm", "limits": [-1, 1], "actuated": true}]})"},
      {"/jobs/0123456789ab/joints/set", R"({"child": "arm", "kind": "revolute", "axis": [0, 0, 1]})"},
      {"/jobs/0123456789ab/sensors/add", R"({"link": "arm", "type": "lidar", "spec": {"samples": 360}})"},
      {"/jobs/0123456789ab/ik", R"({"target": [0.1, 0.2, 0.3]})"},
  };
  for (int i = 0; i < mutants; ++i) {
    const auto& [route, body] = routes[static_cast<std::size_t>(i) % routes.size()];
    util::HttpRequest request;
    request.method = "POST";
    request.url = base + route;
    request.body = fuzz::mutate_text(body, rng);
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout_s = 30;
    std::string outcome;
    std::string message;
    try {
      const util::HttpResponse answer = util::http_request(request);
      outcome = std::to_string(answer.status);
    } catch (const util::HttpStatusError& refused) {
      outcome = std::to_string(refused.response.status);
      message = refused.response.body;
    } catch (const std::exception& e) {
      outcome = "no answer";
      message = e.what();
    }
    tally.add("service " + route.substr(route.rfind('/')), outcome, message);
    util::HttpRequest health;
    health.url = base + "/health";
    health.timeout_s = 30;
    try {
      util::http_request(health);
    } catch (const std::exception& e) {
      tally.add("service", "health did not answer", e.what());
    }
  }
  app->stop();
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int mutants = argc > 1 ? std::stoi(argv[1]) : 500;
  if (mutants == 0) return 0;
  const std::uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 1;
  // Every mutant is a request: no rate limit between them.
  util::set_env("VANTOREL_RATE_LIMIT", "0");
  const fs::path dir = fs::temp_directory_path() / ("input_fuzz_" + std::to_string(seed));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937_64 rng(seed);
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  contracts(mutants, rng, dir, tally);
  packages(mutants, rng, dir, tally);
  model_files(mutants, rng, dir, tally);
  service_bodies(mutants, rng, dir, tally);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir);
  std::printf("%d mutants per family (seed %llu) in %.0f s; the process survived all of them\n", mutants,
              static_cast<unsigned long long>(seed), took);
  for (const auto& [outcome, count] : tally.counts) {
    std::printf("  %-52s %5d  %s\n", outcome.c_str(), count, tally.examples[outcome].c_str());
  }
  return 0;
}
