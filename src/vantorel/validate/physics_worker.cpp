#include "vantorel/validate/physics_worker.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "vantorel/util/sha256.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/motion.h"

namespace vantorel::validate {
namespace {

constexpr const char* kWorkerName = "vantorel-physics-worker";

// One request; the reply's head, or PhysicsError with the worker's error or
// how it failed.
Json ask(const Json& request) {
  Json head;
  try {
    mesh::run_in_worker(physics_worker_path(), request, physics_limits(),
                        [&](mesh::ReplyReader& reply) { head = reply.head(); });
  } catch (const mesh::ReaderWorkerFailure& failure) {
    throw PhysicsError(std::string("physics worker ") + failure.what());
  }
  if (!head.is_object()) throw PhysicsError("physics worker sent a malformed reply");
  if (const auto error = head.find("error"); error != head.end()) throw PhysicsError(error->get<std::string>());
  return head;
}

Json reply_member(const Json& head, const char* name) {
  const auto it = head.find(name);
  if (it == head.end()) throw PhysicsError(std::string("physics worker sent no ") + name);
  return *it;
}

template <typename T>
T read_member(const Json& head, const char* name) {
  try {
    return reply_member(head, name).get<T>();
  } catch (const nlohmann::json::exception& error) {
    throw PhysicsError(std::string("physics worker sent a malformed ") + name + ": " + error.what());
  }
}

// A digest of everything MuJoCo is handed: names and bytes, each after its
// length, so no two different models read alike.
std::string model_digest(const ModelFiles& files) {
  util::Sha256 digest;
  const auto add = [&](const std::string& text) {
    const std::string length = std::to_string(text.size()) + ":";
    digest.update(length);
    digest.update(text);
  };
  add(files.main_name);
  add(files.main_text);
  for (const auto& [name, bytes] : files.files) {
    add(name);
    add(bytes);
  }
  return digest.digest();
}

// The last model measured and its boxes: the description package and the
// MoveIt configuration both frame their cameras on the same URDF, which
// MuJoCo then compiles once, or not at all after a screen of that URDF,
// which measures them on its own compile.
struct MeasuredBoxes {
  std::mutex mutex;
  std::string digest;
  std::vector<LinkBox> boxes;
  // The last few models MuJoCo refused, by digest, with its reason: a
  // robot's boxes are asked for by several exporters, and a model MuJoCo
  // refuses once it refuses again.
  std::deque<std::pair<std::string, std::string>> refused;
};
constexpr std::size_t kRefusalsKept = 4;

MeasuredBoxes& measured_boxes() {
  static MeasuredBoxes last;
  return last;
}

void remember_boxes(const std::string& digest, const std::vector<LinkBox>& boxes) {
  MeasuredBoxes& last = measured_boxes();
  const std::lock_guard lock(last.mutex);
  last.digest = digest;
  last.boxes = boxes;
}

// The hull tables of the last models compiled for this process's motion
// checks (MujocoModel::with_hull_tables), and the compiles prepared for a
// check that are under way: a conversion checks the robot as its last
// passes wrote it, whose meshes an earlier check or prepared compile met.
struct KnownHulls {
  struct Prepared {
    std::vector<std::string> files;  // the names of the mesh files it compiles
    std::shared_future<void> compile;
  };
  std::mutex mutex;
  std::deque<std::vector<std::uint8_t>> recent;  // packed tables per model, newest last
  std::vector<Prepared> prepared;
  std::size_t reused = 0;  // checks whose model took its tables from these
};

std::vector<std::string> file_names(const ModelFiles& files) {
  std::vector<std::string> names;
  names.reserve(files.files.size());
  for (const auto& file : files.files) names.push_back(file.first);
  return names;
}

bool ended(const std::shared_future<void>& compile) {
  return compile.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}
constexpr std::size_t kHullModelsKept = 2;

KnownHulls& known_hulls() {
  static KnownHulls known;
  return known;
}

void keep_hulls(const Json& head) {
  const auto it = head.find("hulls");
  if (it == head.end() || !it->is_binary() || it->get_binary().empty()) return;
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  // A check of the model a prepared compile met answers with its tables.
  if (!known.recent.empty() && std::ranges::equal(known.recent.back(), it->get_binary())) return;
  known.recent.emplace_back(it->get_binary().begin(), it->get_binary().end());
  if (known.recent.size() > kHullModelsKept) known.recent.pop_front();
}

Json with_known_hulls(Json request) {
  std::vector<std::uint8_t> tables;
  {
    KnownHulls& known = known_hulls();
    const std::lock_guard lock(known.mutex);
    for (const auto& model : known.recent) tables.insert(tables.end(), model.begin(), model.end());
  }
  if (!tables.empty()) request["hulls"] = Json::binary(std::move(tables));
  return request;
}

// Waits for the compiles prepared for a model of these mesh files (another
// conversion's robot is not waited for), then forgets those that ended.
void wait_for_prepared(const ModelFiles& files) {
  KnownHulls& known = known_hulls();
  const std::vector<std::string> names = file_names(files);
  std::vector<std::shared_future<void>> under_way;
  {
    const std::lock_guard lock(known.mutex);
    for (const auto& prepared : known.prepared) {
      if (prepared.files == names) under_way.push_back(prepared.compile);
    }
  }
  for (const auto& compile : under_way) compile.wait();
  const std::lock_guard lock(known.mutex);
  std::erase_if(known.prepared, [](const KnownHulls::Prepared& prepared) { return ended(prepared.compile); });
}

std::shared_future<void> ready_now() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

}  // namespace

std::filesystem::path physics_worker_path() {
  return mesh::worker_beside_library(kWorkerName, "VANTOREL_PHYSICS_WORKER");
}

bool physics_worker_present() {
  const std::filesystem::path program = physics_worker_path();
  std::error_code error;
  return std::filesystem::is_regular_file(program, error) && ::access(program.c_str(), X_OK) == 0;
}

mesh::ReaderLimits physics_limits() {
  return mesh::worker_limits("VANTOREL_PHYSICS_TIMEOUT_S", "VANTOREL_PHYSICS_MEMORY_MB");
}

ModelTables compile_model(const ModelFiles& files) {
  const Json head = ask(Json{{"op", "compile"}, {"model", to_json(files)}});
  return read_member<ModelTables>(head, "tables");
}

SavedModel save_model(const ModelFiles& files) {
  const Json head = ask(Json{{"op", "mjcf"}, {"model", to_json(files)}});
  return SavedModel{read_member<std::string>(head, "xml"), read_member<ModelTables>(head, "tables")};
}

std::vector<LinkBox> link_boxes(const ModelFiles& files) {
  const std::string digest = model_digest(files);
  MeasuredBoxes& last = measured_boxes();
  {
    const std::lock_guard lock(last.mutex);
    if (last.digest == digest) return last.boxes;
    for (const auto& [model, reason] : last.refused) {
      if (model == digest) throw PhysicsError(reason);
    }
  }
  Json head;
  try {
    head = ask(Json{{"op", "boxes"}, {"model", to_json(files)}});
  } catch (const PhysicsError& error) {
    // Only MuJoCo's own refusal: a worker that crashed or timed out may
    // answer another time.
    if (std::string_view(error.what()).starts_with("MuJoCo: ")) {
      const std::lock_guard lock(last.mutex);
      last.refused.emplace_back(digest, error.what());
      if (last.refused.size() > kRefusalsKept) last.refused.pop_front();
    }
    throw;
  }
  std::vector<LinkBox> boxes = read_member<std::vector<LinkBox>>(head, "boxes");
  remember_boxes(digest, boxes);
  return boxes;
}

std::vector<LinkBox> rest_link_boxes(const std::filesystem::path& urdf) {
  RestPose rest = rest_pose(urdf, true);
  if (rest.welded) return std::move(rest.placed);
  return link_boxes(rest.model);
}

MotionReport check_motion(const ModelFiles& files, const MotionSettings& settings) {
  // The tables serve a URDF alone (MujocoModel::with_hull_tables).
  const bool urdf = files.main_name.ends_with(".urdf");
  if (urdf) wait_for_prepared(files);
  Json request{{"op", "motion"}, {"model", to_json(files)}, {"settings", to_json(settings)}};
  if (urdf) request = with_known_hulls(std::move(request));
  const Json head = ask(request);
  if (urdf) {
    keep_hulls(head);
    if (const auto reused = head.find("reused_hulls"); reused != head.end() && reused->is_boolean() && reused->get<bool>()) {
      KnownHulls& known = known_hulls();
      const std::lock_guard lock(known.mutex);
      ++known.reused;
    }
  }
  return read_member<MotionReport>(head, "report");
}

std::shared_future<void> prepare_motion_check(const std::filesystem::path& urdf) {
  if (!physics_worker_present()) return ready_now();
  std::optional<ModelFiles> files;
  try {
    files = urdf_as_written(urdf);
  } catch (const std::exception&) {
    return ready_now();  // the check says what is wrong with the files
  }
  std::vector<std::string> names = file_names(*files);
  // The compile takes a worker of its own, and leaves the one waiting
  // warm to the screen it runs beside.
  mesh::prewarm_worker(physics_worker_path(), physics_limits(), 2);
  std::shared_future<void> compile;
  try {
    compile = std::async(std::launch::async, [files = std::move(*files)] {
                try {
                  keep_hulls(ask(with_known_hulls(Json{{"op", "hulls"}, {"model", to_json(files)}})));
                } catch (const std::exception&) {
                  // Refused or failed here, the model is refused or fails in
                  // the check, which compiles it again and says why.
                }
              }).share();
  } catch (const std::system_error&) {
    return ready_now();  // no thread to spare: the check compiles for itself
  }
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  std::erase_if(known.prepared, [](const KnownHulls::Prepared& prepared) { return ended(prepared.compile); });
  known.prepared.push_back({std::move(names), compile});
  return compile;
}

std::size_t motion_checks_with_known_hulls() {
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  return known.reused;
}

SimReport screen_model(const ScreenModel& model, const ScreenSettings& settings) {
  const Json head = ask(Json{{"op", "screen"}, {"screen", to_json(model)}, {"settings", to_json(settings)}});
  SimReport report = read_member<SimReport>(head, "report");
  // The screen measured the robot's boxes at rest on its compile: the
  // exports after the last screen ask for the same model's (rest_pose).
  if (head.contains("boxes")) remember_boxes(model_digest(model.model), read_member<std::vector<LinkBox>>(head, "boxes"));
  return report;
}

}  // namespace vantorel::validate
