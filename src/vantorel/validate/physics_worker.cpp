#include "vantorel/validate/physics_worker.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "vantorel/util/parallel.h"
#include "vantorel/util/sha256.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/motion.h"

namespace vantorel::validate {
namespace {

constexpr const char* kWorkerName = "vantorel-physics-worker";

// One request, whose markers name `blocks` (to_json of a model with
// blocks), `sent` told once it has gone whole (mesh::run_in_worker); the
// reply's head, or PhysicsError with the worker's error or how it failed.
Json ask(const Json& request, std::vector<std::string_view> blocks = {}, const std::function<void()>& sent = {}) {
  Json head;
  try {
    mesh::run_in_worker(physics_worker_path(), request, std::move(blocks), physics_limits(),
                        [&](mesh::ReplyReader& reply) { head = reply.head(); }, sent);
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

// One text into a digest, after its length, so no two sequences of texts
// read alike.
void add_sized(util::Sha256& digest, std::string_view text) {
  digest.update(std::to_string(text.size()) + ":");
  digest.update(text);
}

// A digest of everything MuJoCo is handed: names and bytes.
std::string model_digest(const ModelFiles& files) {
  util::Sha256 digest;
  add_sized(digest, files.main_name);
  add_sized(digest, files.main_text);
  for (const auto& [name, bytes] : files.files) {
    add_sized(digest, name);
    add_sized(digest, bytes);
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

// The hull tables this process's compiles made (MujocoModel::hull_tables),
// by the key of the mesh file each was made for, the compiles and checks
// prepared ahead that are under way, and the answers of the last checks
// made ahead: a conversion checks the robot as its last passes wrote it,
// whose meshes an earlier check or prepared compile met, and which is most
// often the robot as it was written before its last screen.
struct KnownHulls {
  struct Prepared {
    std::vector<std::string> keys;  // of the mesh files whose tables it makes
    std::string check;              // what a check made ahead runs (check_key); empty for a compile
    std::shared_future<void> done;
  };
  std::mutex mutex;
  std::unordered_map<std::string, std::string> tables;  // packed entry (key, count, ints) by file key
  std::deque<std::string> order;                        // the keys, oldest first
  std::size_t bytes = 0;
  std::vector<Prepared> prepared;
  std::deque<std::pair<std::string, Json>> answered;  // by check_key, newest last
  std::size_t reused = 0;      // checks whose model took its tables from these
  std::size_t made_ahead = 0;  // runs of checks begun ahead
};

constexpr std::size_t kTableBytesKept = std::size_t{64} << 20;
constexpr std::size_t kAnswersKept = 32;  // a service's conversions check ahead at once, a check and its drive each
// Compiles a model's new meshes are split over, at most, and the threads
// each needs to spare: MuJoCo compiles one model at a time in a process, so
// each takes a worker of its own, and the screen that runs beside them one
// more.
constexpr std::size_t kMostCompilesAtOnce = 3;
constexpr std::size_t kThreadsPerCompile = 4;

bool ended(const std::shared_future<void>& work) {
  return work.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::vector<std::string> table_keys(const ModelFiles& files) {
  std::vector<std::string> keys;
  keys.reserve(files.files.size());
  for (const auto& [name, bytes] : files.files) keys.push_back(hull_table_key(name, bytes));
  return keys;
}

// What a check's answer depends on: the model (its text, and each file's
// name and bytes, by the file's table key) and the settings. The keys spare
// reading every mesh's bytes a second time.
std::string check_key(const ModelFiles& files, const std::vector<std::string>& keys, const MotionSettings& settings) {
  util::Sha256 digest;
  add_sized(digest, files.main_name);
  add_sized(digest, files.main_text);
  for (std::size_t i = 0; i < files.files.size(); ++i) {
    add_sized(digest, files.files[i].first);
    add_sized(digest, keys[i]);
  }
  add_sized(digest, to_json(settings).dump());
  return digest.digest();
}

KnownHulls& known_hulls() {
  static KnownHulls known;
  return known;
}

// Drops the prepared work that has ended; under the store's lock.
void forget_ended(KnownHulls& known) {
  std::erase_if(known.prepared, [](const KnownHulls::Prepared& prepared) { return ended(prepared.done); });
}

// Keeps the tables of a reply (packed_tables), the oldest forgotten past
// kTableBytesKept.
void keep_hulls(const Json& head) {
  const auto it = head.find("hulls");
  if (it == head.end() || !it->is_binary()) return;
  const auto& packed = it->get_binary();
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  for (const PackedTable& table :
       packed_tables(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()))) {
    std::string key(table.key);
    if (known.tables.contains(key)) continue;
    known.bytes += table.entry.size();
    known.tables.emplace(key, std::string(table.entry));
    known.order.push_back(std::move(key));
  }
  while (known.bytes > kTableBytesKept && !known.order.empty()) {
    const auto oldest = known.tables.find(known.order.front());
    known.bytes -= oldest->second.size();
    known.tables.erase(oldest);
    known.order.pop_front();
  }
}

// Asks `request`, whose markers name `blocks`, with the known tables of the
// files of `keys` as its "hulls": sent from where they are gathered here,
// not from a copy in the request, and let go of once sent, as ask tells
// `sent`.
Json ask_with_known_hulls(Json request, std::vector<std::string_view> blocks, const std::vector<std::string>& keys,
                          const std::function<void()>& sent = {}) {
  std::string tables;
  {
    KnownHulls& known = known_hulls();
    const std::lock_guard lock(known.mutex);
    // Gathered once at their whole size: a robot's tables run to megabytes.
    std::vector<const std::string*> sent;
    std::set<std::string_view> met;
    std::size_t size = 0;
    for (const std::string& key : keys) {
      const auto found = known.tables.find(key);
      if (found != known.tables.end() && met.insert(key).second) {
        sent.push_back(&found->second);
        size += found->second.size();
      }
    }
    tables.reserve(size);
    for (const std::string* table : sent) tables += *table;
  }
  if (!tables.empty()) request["hulls"] = mesh::request_bytes(tables, blocks);
  return ask(request, std::move(blocks), [&] {
    std::string().swap(tables);
    if (sent) sent();
  });
}

// Waits for the compiles prepared for any of these mesh files (a check
// made ahead is not waited for), then forgets the work that ended.
void wait_for_prepared(const std::vector<std::string>& keys) {
  KnownHulls& known = known_hulls();
  const std::set<std::string_view> wanted(keys.begin(), keys.end());
  std::vector<std::shared_future<void>> under_way;
  {
    const std::lock_guard lock(known.mutex);
    for (const auto& prepared : known.prepared) {
      if (prepared.check.empty() &&
          std::ranges::any_of(prepared.keys, [&](const std::string& key) { return wanted.contains(key); })) {
        under_way.push_back(prepared.done);
      }
    }
  }
  for (const auto& compile : under_way) compile.wait();
  const std::lock_guard lock(known.mutex);
  forget_ended(known);
}

// The answer of a check made ahead of the same model with the same
// settings, once it has ended: the worker's reply, or {"failed": what the
// worker said}; none when there was none or it ended otherwise.
std::optional<Json> answered_ahead(const std::string& key) {
  KnownHulls& known = known_hulls();
  std::vector<std::shared_future<void>> under_way;
  {
    const std::lock_guard lock(known.mutex);
    for (const auto& prepared : known.prepared) {
      if (prepared.check == key) under_way.push_back(prepared.done);
    }
  }
  for (const auto& check : under_way) check.wait();
  const std::lock_guard lock(known.mutex);
  for (const auto& [made, head] : known.answered) {
    if (made == key) return head;
  }
  return std::nullopt;
}

void keep_answer(std::string key, Json head) {
  head.erase("hulls");  // kept by keep_hulls
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  known.answered.emplace_back(std::move(key), std::move(head));
  if (known.answered.size() > kAnswersKept) known.answered.pop_front();
}

void count_reused(const Json& head) {
  if (const auto reused = head.find("reused_hulls"); reused != head.end() && reused->is_boolean() && reused->get<bool>()) {
    KnownHulls& known = known_hulls();
    const std::lock_guard lock(known.mutex);
    ++known.reused;
  }
}

// The keys a driven test alone and a settle alone are answered under,
// beside their check's.
std::string drive_key(const std::string& check) { return "drive " + check; }
std::string settle_key(const std::string& check) { return "settle " + check; }

// An answer made ahead as the worker's reply, or the failure it was told
// thrown again.
const Json& replied(const Json& ahead) {
  if (const auto failed = ahead.find("failed"); failed != ahead.end()) throw PhysicsError(failed->get<std::string>());
  return ahead;
}

// A run of `files` in the worker: the whole check, or its "settle" or
// "drive" alone; its files' bytes are sent from `files` as `blocks`.
Json motion_request(const ModelFiles& files, const MotionSettings& settings, std::vector<std::string_view>& blocks,
                    const std::string& op = "motion") {
  return Json{{"op", op}, {"model", to_json(files, blocks)}, {"settings", to_json(settings)}};
}

// The reply to `op` on the model `files`, its bytes sent from where they are.
Json ask_model(const char* op, const ModelFiles& files) {
  std::vector<std::string_view> blocks;
  Json request{{"op", op}, {"model", to_json(files, blocks)}};
  return ask(request, std::move(blocks));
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

std::size_t compiles_at_once(std::size_t threads) {
  return std::clamp<std::size_t>(threads / kThreadsPerCompile, 1, kMostCompilesAtOnce);
}

std::size_t physics_workers_at_once(std::size_t threads) { return threads > 1 ? compiles_at_once(threads) + 1 : 1; }

std::size_t physics_workers_at_once() { return physics_workers_at_once(util::concurrency()); }

ModelTables compile_model(const ModelFiles& files) {
  const Json head = ask_model("compile", files);
  return read_member<ModelTables>(head, "tables");
}

SavedModel save_model(const ModelFiles& files) {
  const Json head = ask_model("mjcf", files);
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
    head = ask_model("boxes", files);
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

namespace {

// The drive alone of a URDF (its table keys and check key given): made
// ahead, or now, compiled with the tables known as the check is so that
// both run the same model.
MotionReport drive_answer(const ModelFiles& files, const std::vector<std::string>& keys, const std::string& key,
                          const MotionSettings& settings) {
  if (const std::optional<Json> ahead = answered_ahead(drive_key(key))) return read_member<MotionReport>(replied(*ahead), "report");
  wait_for_prepared(keys);
  std::vector<std::string_view> blocks;
  Json request = motion_request(files, settings, blocks, "drive");
  return read_member<MotionReport>(ask_with_known_hulls(std::move(request), std::move(blocks), keys), "report");
}

}  // namespace

MotionReport check_motion(const ModelFiles& files, const MotionSettings& settings) {
  // The tables serve a URDF alone (MujocoModel::with_hull_tables).
  const bool urdf = files.main_name.ends_with(".urdf");
  std::vector<std::string> keys;
  if (urdf) {
    keys = table_keys(files);
    // A run is a function of the model and the settings alone: what failed
    // ahead fails again, the same model run the same way.
    const std::string key = check_key(files, keys, settings);
    if (const std::optional<Json> ahead = answered_ahead(key)) {
      count_reused(replied(*ahead));
      return read_member<MotionReport>(*ahead, "report");
    }
    // Or its two runs made ahead apart (the drive's made now if it was not).
    if (const std::optional<Json> settled = answered_ahead(settle_key(key))) {
      count_reused(replied(*settled));
      MotionReport settle = read_member<MotionReport>(*settled, "report");
      if (!settle.finite) return settle;
      return merged_motion(std::move(settle), drive_answer(files, keys, key, settings));
    }
    wait_for_prepared(keys);
  }
  std::vector<std::string_view> blocks;
  Json request = motion_request(files, settings, blocks);
  const Json head = ask_with_known_hulls(std::move(request), std::move(blocks), keys);  // none for an MJCF
  if (urdf) {
    keep_hulls(head);
    count_reused(head);
  }
  return read_member<MotionReport>(head, "report");
}

Json run_urdf_model(const std::string& op, const ModelFiles& files, Json fields) {
  const std::vector<std::string> keys = table_keys(files);
  wait_for_prepared(keys);
  std::vector<std::string_view> blocks;
  fields["op"] = op;
  fields["model"] = to_json(files, blocks);
  const Json head = ask_with_known_hulls(std::move(fields), std::move(blocks), keys);
  keep_hulls(head);
  count_reused(head);
  return head;
}

MotionReport check_drive(const ModelFiles& files, const MotionSettings& settings) {
  if (files.main_name.ends_with(".urdf")) {
    const std::vector<std::string> keys = table_keys(files);
    return drive_answer(files, keys, check_key(files, keys, settings), settings);
  }
  std::vector<std::string_view> blocks;
  const Json request = motion_request(files, settings, blocks, "drive");
  return read_member<MotionReport>(ask(request, std::move(blocks)), "report");
}

namespace {

// The files of `keys` whose tables are neither known nor under way, each
// once, split into groups of about equal bytes (a table's cost grows with
// its mesh), largest first: compiles_at_once of them, beside the screen.
std::vector<std::vector<std::size_t>> new_meshes(const ModelFiles& files, const std::vector<std::string>& keys) {
  std::vector<std::size_t> unknown;
  {
    KnownHulls& known = known_hulls();
    const std::lock_guard lock(known.mutex);
    std::set<std::string_view> met;
    for (const auto& prepared : known.prepared) {
      if (prepared.check.empty()) met.insert(prepared.keys.begin(), prepared.keys.end());
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!known.tables.contains(keys[i]) && met.insert(keys[i]).second) unknown.push_back(i);
    }
  }
  std::ranges::stable_sort(unknown, std::greater<>(), [&](std::size_t i) { return files.files[i].second.size(); });
  std::vector<std::vector<std::size_t>> groups(std::min(unknown.size(), compiles_at_once(util::concurrency())));
  std::vector<std::size_t> load(groups.size(), 0);
  for (const std::size_t i : unknown) {
    const std::size_t lightest = static_cast<std::size_t>(std::ranges::min_element(load) - load.begin());
    groups[lightest].push_back(i);
    load[lightest] += files.files[i].second.size();
  }
  return groups;
}

// Runs `work` on a thread of its own, as a future that never throws. What
// `work` holds (a robot's mesh bytes) goes once it has ended, not with the
// last of the future's copies, which a conversion keeps to its end.
template <typename Work>
std::optional<std::shared_future<void>> beside(Work&& work) {
  try {
    return std::async(std::launch::async, [held = std::optional<std::decay_t<Work>>(std::forward<Work>(work))]() mutable {
             try {
               (*held)();
             } catch (const std::exception&) {
               // Refused or failed here, the model is refused or fails in
               // the check, which runs it again and says why.
             }
             held.reset();
           }).share();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to spare: the check does the work itself
  }
}

// The motion runs `work` asks for started beside the caller, each answer
// kept under its own key; ready once every run has ended.
std::shared_future<void> prepare_motion_runs(ModelFiles files, const std::vector<std::string>& keys,
                                             PreparedWork work) {
  KnownHulls& known = known_hulls();
  const MotionSettings settings{};
  const std::string key = check_key(files, keys, settings);
  // The runs ahead: the check, or its settle and its driven test apart
  // (the drive's answer there sooner), each answer kept under its own key.
  std::vector<std::pair<std::string, std::string>> runs = {{"motion", key}};
  if (work == PreparedWork::check_and_drive) runs = {{"settle", settle_key(key)}, {"drive", drive_key(key)}};
  // A run of the same files with the same settings, under way or
  // answered, answers as this one would: it is not made twice (a pass
  // begins its check on the limits it most likely estimates, and asks
  // again once they are known).
  std::vector<std::shared_future<void>> started;
  {
    const std::lock_guard lock(known.mutex);
    forget_ended(known);
    std::erase_if(runs, [&](const std::pair<std::string, std::string>& run) {
      const auto under_way = std::ranges::find(known.prepared, run.second, &KnownHulls::Prepared::check);
      if (under_way != known.prepared.end()) {
        started.push_back(under_way->done);
        return true;
      }
      return std::ranges::any_of(known.answered, [&](const auto& answer) { return answer.first == run.second; });
    });
  }
  // Each run takes a worker of its own, and leaves the one waiting warm
  // to the screen it runs beside.
  if (!runs.empty()) mesh::prewarm_worker(physics_worker_path(), physics_limits(), runs.size() + 1);
  auto shared = std::make_shared<const ModelFiles>(std::move(files));  // each run lets go of it once sent
  for (const auto& [op, answer_key] : runs) {
    std::optional<std::shared_future<void>> done = beside([shared, keys, op, answer_key, settings]() mutable {
      wait_for_prepared(keys);  // the tables of the compiles prepared for these meshes
      Json head;
      try {
        std::vector<std::string_view> blocks;
        Json request = motion_request(*shared, settings, blocks, op);
        // The robot's bytes go once every run has sent them: the worker
        // holds its own while it runs them, which takes the longest.
        head = ask_with_known_hulls(std::move(request), std::move(blocks), keys, [&shared] { shared.reset(); });
        read_member<MotionReport>(head, "report");
      } catch (const PhysicsError& error) {
        // A refusal, a worker that crashed or ran out of time: the check
        // says so without running the model a second time.
        keep_answer(answer_key, Json{{"failed", error.what()}});
        return;
      }
      keep_hulls(head);
      keep_answer(answer_key, std::move(head));
    });
    if (!done) break;
    const std::lock_guard lock(known.mutex);
    forget_ended(known);
    known.prepared.push_back({keys, answer_key, *done});
    ++known.made_ahead;
    started.push_back(*done);
  }
  if (started.empty()) return util::ready_future();
  if (started.size() == 1) return started.front();
  return std::async(std::launch::deferred, [started] {
           for (const auto& run : started) run.wait();
         }).share();
}

// The hull tables of the meshes no earlier compile met, made beside the
// caller; ready once every group of them has ended.
std::shared_future<void> prepare_hull_tables(ModelFiles files, const std::vector<std::string>& keys) {
  KnownHulls& known = known_hulls();
  // The meshes no earlier compile met, each on one link of a URDF of its
  // own group, which MuJoCo reads as it reads them in the robot.
  const std::vector<std::vector<std::size_t>> groups = new_meshes(files, keys);
  if (groups.empty()) return util::ready_future();
  std::vector<std::string> texts;
  try {
    texts = urdf_meshes_alone(files, groups);
  } catch (const std::exception&) {
    return util::ready_future();
  }
  // The groups' meshes, held once for all of them while their compiles
  // run (each file is in one group); the rest of the robot's bytes go now.
  auto meshes = std::make_shared<ModelFiles>(ModelFiles{.main_name = files.main_name, .main_text = "", .files = {}});
  std::vector<std::vector<std::size_t>> held(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::size_t i : groups[g]) {
      held[g].push_back(meshes->files.size());
      meshes->files.push_back(std::move(files.files[i]));
    }
  }
  mesh::prewarm_worker(physics_worker_path(), physics_limits(), groups.size() + 1);
  // Ready once every group has ended.
  struct Groups {
    std::atomic<std::size_t> left;
    std::promise<void> ended;
    void one_ended() {
      if (left.fetch_sub(1) == 1) ended.set_value();
    }
  };
  const auto all = std::make_shared<Groups>();
  all->left = groups.size();
  std::shared_future<void> all_ended = all->ended.get_future().share();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::optional<std::shared_future<void>> done = beside(
        [meshes = std::shared_ptr<const ModelFiles>(meshes), text = std::move(texts[g]), picked = std::move(held[g]),
         all]() mutable {
          const struct Ends {
            Groups& groups;
            ~Ends() { groups.one_ended(); }
          } ends{*all};  // after its tables are kept, or its compile failed
          std::vector<std::string_view> blocks;
          const Json request{{"op", "hulls"}, {"model", to_json(*meshes, text, picked, blocks)}};
          // The meshes go once every group has sent them, as a check's do.
          keep_hulls(ask(request, std::move(blocks), [&meshes] { meshes.reset(); }));
        });
    if (!done) {
      for (std::size_t rest = g; rest < groups.size(); ++rest) all->one_ended();
      break;
    }
    std::vector<std::string> group_keys;
    for (const std::size_t i : groups[g]) group_keys.push_back(keys[i]);
    const std::lock_guard lock(known.mutex);
    known.prepared.push_back({std::move(group_keys), std::string(), *done});
  }
  const std::lock_guard lock(known.mutex);
  forget_ended(known);
  return all_ended;
}

}  // namespace

std::shared_future<void> prepare_motion_check(const std::filesystem::path& urdf, PreparedWork work) {
  if (!physics_worker_present()) return util::ready_future();
  std::optional<ModelFiles> files;
  try {
    files = urdf_as_written(urdf);
  } catch (const std::exception&) {
    return util::ready_future();  // the check says what is wrong with the files
  }
  const std::vector<std::string> keys = table_keys(*files);
  if (work == PreparedWork::check || work == PreparedWork::check_and_drive) {
    return prepare_motion_runs(std::move(*files), keys, work);
  }
  return prepare_hull_tables(std::move(*files), keys);
}

std::size_t motion_checks_with_known_hulls() {
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  return known.reused;
}

std::size_t motion_runs_made_ahead() {
  KnownHulls& known = known_hulls();
  const std::lock_guard lock(known.mutex);
  return known.made_ahead;
}

SimReport screen_model(const ScreenModel& model, const ScreenSettings& settings) {
  std::vector<std::string_view> blocks;
  const Json request{{"op", "screen"}, {"screen", to_json(model, blocks)}, {"settings", to_json(settings)}};
  const Json head = ask(request, std::move(blocks));
  SimReport report = read_member<SimReport>(head, "report");
  // The screen measured the robot's boxes at rest on its compile: the
  // exports after the last screen ask for the same model's (rest_pose).
  if (head.contains("boxes")) remember_boxes(model_digest(model.model), read_member<std::vector<LinkBox>>(head, "boxes"));
  return report;
}

}  // namespace vantorel::validate
