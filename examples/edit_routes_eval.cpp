// The edits of finished jobs over HTTP, on real robots: a measurement run by
// hand, never by ctest (a few minutes).
//
//   edit_routes_eval [ROBOTS_DIR] [--robots URDF,URDF,...] [--keep DIR]
//
// ROBOTS_DIR defaults to the shared robots (../shared/data/robots from the
// worktree); --robots names descriptions relative to it (default: the
// panda, ANYmal C and the Kinova arm: the conversion gets kinds wrong on
// each). Each description is placed at rest, its links'
// meshes saved as one GLB scene, and the GLB uploaded to `orvanel-urdf
// serve` (started here on a free port over a fresh job root). On the
// finished job, in order:
//   /joints/set   the first joint whose kind the conversion got wrong gets
//                 the description's kind (the description's joint of the
//                 same pair, else of the pair reversed, else of the same
//                 child);
//   /bulk         merge_fasteners;
//   /apply        the downloaded review document with the description's
//                 kind typed into every row that has it wrong;
//   /reorient     x 90, twice, then a joint edit ("/joints/set*": the first
//                 row set to its own kind) that must keep the turns;
//   /sensors/add  a lidar on the root link;
//   /ik           (the panda only) the chain's tip where it is with every
//                 joint at the middle of its limits.
// After each, the job's URDF is fetched and read by urdfdom, and the edit is
// looked for in it: the joint's type, every movable joint's axis turned by
// the accumulated turn, the sensor's Gazebo block, the tip reaching the
// target through the returned joint values. Bulk operators only save the
// review document (no re-export): its rows are compared instead. One line
// per edit, then per route the median time and the checks that held.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>
#include <urdf_parser/urdf_parser.h>

#include "test_support/fake_http.h"
#include "test_support/urdf_geometry.h"
#include "vantorel/benchmark/robot_scene.h"
#include "vantorel/kinematics/urdf_chain.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"
#include "vantorel/util/http.h"
#include "vantorel/util/json.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/pytext.h"

namespace {

namespace fs = std::filesystem;
namespace util = vantorel::util;
namespace bm = vantorel::benchmark;
using vantorel::Json;
using Clock = std::chrono::steady_clock;

// --- The service ---------------------------------------------------------------

struct Answer {
  util::HttpResponse response;
  double ms = 0;
  Json json() const { return util::parse_json(response.body, false); }
};

// One request; the answer whatever its status, with its wall time.
Answer send(const std::string& method, const std::string& url, std::optional<std::string> body = std::nullopt,
            std::vector<util::HttpHeader> headers = {}) {
  util::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout_s = 900;
  const auto start = Clock::now();
  Answer answer;
  try {
    answer.response = util::http_request(request);
  } catch (const util::HttpStatusError& refused) {
    answer.response = refused.response;
  }
  answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return answer;
}

Json json_body(const Answer& answer) { return answer.json(); }

// `orvanel-urdf serve` on a free port over `root`, its output in `log`,
// until the object goes.
class Served {
 public:
  Served(const fs::path& root, const fs::path& log) : port_(vantorel::test_support::closed_loopback_port()) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    util::SpawnOptions options;
    options.program = VANTOREL_CLI_PATH;
    options.args = {"serve", "--port", std::to_string(port_)};
    options.descriptors = {{out, 1}, {out, 2}};
    options.environment = std::vector<std::string>{};
    for (char** entry = environ; *entry != nullptr; ++entry) options.environment->emplace_back(*entry);
    options.environment->push_back("VANTOREL_WORK_ROOT=" + root.string());
    options.environment->push_back("VANTOREL_RATE_LIMIT=0");
    pid_ = util::spawn_process(options);
    ::close(out);
    for (int i = 0; i < 600; ++i) {
      try {
        if (send("GET", url("/health")).response.status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("serve did not answer /health (see " + log.string() + ")");
  }
  ~Served() {
    ::kill(pid_, SIGTERM);
    util::reap(pid_);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_;
  pid_t pid_ = 0;
};

constexpr const char* kBoundary = "edit-routes-eval-boundary";

std::string form(const std::string& filename, const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

util::HttpHeader form_type() { return {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}; }

util::HttpHeader json_type() { return {"Content-Type", "application/json"}; }

// --- The URDF as urdfdom reads it ---------------------------------------------------

using Frames = std::map<std::string, Eigen::Isometry3d>;

// Every link's frame in the root link's frame, joints at `q` (by joint name,
// absent ones at zero).
Frames link_frames(const urdf::ModelInterface& model, const std::map<std::string, double>& q = {}) {
  Frames frames;
  std::vector<urdf::LinkConstSharedPtr> open{model.getRoot()};
  frames[model.getRoot()->name] = Eigen::Isometry3d::Identity();
  while (!open.empty()) {
    const urdf::LinkConstSharedPtr link = open.back();
    open.pop_back();
    for (const urdf::JointSharedPtr& joint : link->child_joints) {
      Eigen::Isometry3d motion = Eigen::Isometry3d::Identity();
      const auto found = q.find(joint->name);
      const double value = found == q.end() ? 0.0 : found->second;
      const Eigen::Vector3d axis(joint->axis.x, joint->axis.y, joint->axis.z);
      if (joint->type == urdf::Joint::REVOLUTE || joint->type == urdf::Joint::CONTINUOUS) {
        motion.rotate(Eigen::AngleAxisd(value, axis.normalized()));
      } else if (joint->type == urdf::Joint::PRISMATIC) {
        motion.translate(value * axis.normalized());
      }
      frames[joint->child_link_name] =
          frames[link->name] * vantorel::test_support::isometry_of(joint->parent_to_joint_origin_transform) * motion;
      open.push_back(model.getLink(joint->child_link_name));
    }
  }
  return frames;
}

// Every movable joint's axis in the root link's frame, by joint name.
std::map<std::string, Eigen::Vector3d> world_axes(const urdf::ModelInterface& model) {
  const Frames frames = link_frames(model);
  std::map<std::string, Eigen::Vector3d> axes;
  for (const auto& [name, joint] : model.joints_) {
    if (joint->type == urdf::Joint::FIXED || joint->type == urdf::Joint::FLOATING) continue;
    const Eigen::Isometry3d at =
        frames.at(joint->parent_link_name) * vantorel::test_support::isometry_of(joint->parent_to_joint_origin_transform);
    axes[name] = (at.linear() * Eigen::Vector3d(joint->axis.x, joint->axis.y, joint->axis.z)).normalized();
  }
  return axes;
}

std::string type_name(int type) {
  switch (type) {
    case urdf::Joint::REVOLUTE: return "revolute";
    case urdf::Joint::CONTINUOUS: return "continuous";
    case urdf::Joint::PRISMATIC: return "prismatic";
    case urdf::Joint::FLOATING: return "floating";
    case urdf::Joint::PLANAR: return "planar";
    case urdf::Joint::FIXED: return "fixed";
    default: return "unknown";
  }
}

// Revolute and continuous are one family: limits decide between them.
std::string family(const std::string& kind) { return kind == "continuous" ? "revolute" : kind; }

// --- One robot -------------------------------------------------------------------

struct Check {
  std::string robot;
  std::string route;
  int status = 0;
  double ms = 0;
  bool visible = false;
  std::string detail = {};
};

struct Wrong {
  std::size_t row;
  std::string kind;  // the description's
  Eigen::Vector3d axis;  // the description's, in the document's frame
};

class RobotRun {
 public:
  RobotRun(const Served& served, const fs::path& jobs_root, std::string robot, std::vector<Check>& checks)
      : served_(served), jobs_root_(jobs_root), robot_(std::move(robot)), checks_(checks) {}

  bool convert(const fs::path& glb, const bm::RobotScene& truth);
  void set_joint();
  void bulk();
  void apply();
  void reorient_twice();
  void add_sensor();
  void ik();
  int corrections_typed() const { return typed_; }
  int corrections_recorded() const { return recorded_; }

 private:
  std::string url(const std::string& tail) const { return served_.url("/jobs/" + id_ + tail); }
  Json review() const { return json_body(send("GET", url("/review"))); }
  std::string urdf_text() const { return send("GET", url("/urdf")).response.body; }
  urdf::ModelInterfaceSharedPtr model(Check& check) const;
  std::vector<Wrong> wrong_rows(const Json& document) const;
  Json row_edit(const Json& row, const Wrong& wrong) const;
  bool urdf_has_kind(const urdf::ModelInterface& model, const std::string& parent, const std::string& child,
                     const std::string& kind) const;
  void record(Check check) { checks_.push_back(std::move(check)); }
  void load_rotation();

  const Served& served_;
  fs::path jobs_root_;
  std::string robot_;
  std::vector<Check>& checks_;
  std::string id_;
  std::string robot_name_;
  const bm::RobotScene* truth_ = nullptr;
  Eigen::Matrix3d input_to_document_ = Eigen::Matrix3d::Identity();
  int typed_ = 0;
  int recorded_ = 0;
};

bool RobotRun::convert(const fs::path& glb, const bm::RobotScene& truth) {
  truth_ = &truth;
  const Answer posted = send("POST", served_.url("/convert"), form(glb.filename().string(), util::read_text_file(glb)),
                             {form_type()});
  id_ = json_body(posted).value("id", "");
  Json job;
  for (int i = 0; i < 60000 && !id_.empty(); ++i) {
    job = json_body(send("GET", served_.url("/jobs/" + id_)));
    if (job.value("status", "") == "done" || job.value("status", "") == "error") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Check check{robot_, "/convert", posted.response.status};
  check.visible = job.value("status", "") == "done";
  if (check.visible) {
    check.ms = 1000.0 * (job["finished_at"].get<double>() - job["started_at"].get<double>());
    robot_name_ = job["robot_name"].get<std::string>();
    load_rotation();
  }
  check.detail = check.visible ? "job " + id_ : "job failed: " + job.dump();
  record(check);
  return check.visible;
}

// The turn the conversion gave the input (its provenance record), so the
// description's axes can be typed in the document's frame.
void RobotRun::load_rotation() {
  const fs::path manifest = jobs_root_ / id_ / "out" / (robot_name_ + ".provenance.json");
  try {
    const Json rotation = util::json_loads(util::read_text_file(manifest))["orientation"]["rotation"];
    if (!rotation.is_array()) return;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) input_to_document_(r, c) = rotation[r][c].get<double>();
    }
  } catch (const std::exception&) {
    // No turn recorded: the input's frame is the document's.
  }
}

urdf::ModelInterfaceSharedPtr RobotRun::model(Check& check) const {
  const std::string text = urdf_text();
  urdf::ModelInterfaceSharedPtr parsed = urdf::parseURDF(text);
  if (!parsed) check.detail += " [urdfdom could not read the URDF]";
  return parsed;
}

// The description's joint that moves a row's child: the same pair, else the
// pair reversed, else any joint of that child (the conversion hung it from
// another link). Null when the description has none.
const bm::TrueJoint* true_joint(const bm::RobotScene& truth, const Json& row) {
  const auto find = [&](auto&& same) -> const bm::TrueJoint* {
    for (const bm::TrueJoint& joint : truth.joints) {
      if (same(joint)) return &joint;
    }
    return nullptr;
  };
  const std::string parent = row["parent"], child = row["child"];
  if (const auto* joint = find([&](const auto& j) { return j.parent == parent && j.child == child; })) return joint;
  if (const auto* joint = find([&](const auto& j) { return j.parent == child && j.child == parent; })) return joint;
  return find([&](const auto& j) { return j.child == child; });
}

std::vector<Wrong> RobotRun::wrong_rows(const Json& document) const {
  std::vector<Wrong> wrong;
  const Json& rows = document["joints"];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bm::TrueJoint* truth = true_joint(*truth_, rows[i]);
    if (truth && family(truth->type) != family(rows[i].value("kind", ""))) {
      wrong.push_back({i, truth->type, input_to_document_ * truth->axis_world});
    }
  }
  return wrong;
}

// The row's kind (and, for a joint that moves and has no axis yet, the
// description's axis) as a reviewer types it.
Json RobotRun::row_edit(const Json& row, const Wrong& wrong) const {
  Json edit = {{"parent", row["parent"]}, {"child", row["child"]}, {"kind", wrong.kind}};
  const bool has_axis = row.contains("axis") && row["axis"].is_array();
  if (wrong.kind != "fixed" && !has_axis) edit["axis"] = {wrong.axis.x(), wrong.axis.y(), wrong.axis.z()};
  return edit;
}

bool RobotRun::urdf_has_kind(const urdf::ModelInterface& model, const std::string& parent, const std::string& child,
                             const std::string& kind) const {
  for (const auto& [name, joint] : model.joints_) {
    if (joint->child_link_name == child && joint->parent_link_name == parent) {
      return family(type_name(joint->type)) == family(kind);
    }
  }
  return false;
}

void RobotRun::set_joint() {
  const Json document = review();
  const std::vector<Wrong> wrong = wrong_rows(document);
  Check check{robot_, "/joints/set"};
  if (wrong.empty()) {
    check.detail = "every matched joint's kind was right; nothing to set";
    record(check);
    return;
  }
  const Json& row = document["joints"][wrong.front().row];
  const Json edit = row_edit(row, wrong.front());
  const Answer answer = send("POST", url("/joints/set"), edit.dump(), {json_type()});
  check.status = answer.response.status;
  check.ms = answer.ms;
  check.detail = row["parent"].get<std::string>() + " -> " + row["child"].get<std::string>() + ": " +
                 row.value("kind", "") + " set to " + wrong.front().kind;
  if (answer.response.status != 200) check.detail += "; answer " + answer.response.body.substr(0, 200);
  if (const auto parsed = model(check)) {
    check.visible = urdf_has_kind(*parsed, row["parent"], row["child"], wrong.front().kind);
  }
  if (check.visible) ++typed_;
  record(check);
}

void RobotRun::bulk() {
  const Json before = review();
  const Answer answer = send("POST", url("/bulk?operator=merge_fasteners"));
  Check check{robot_, "/bulk", answer.response.status, answer.ms};
  const Json after = review();
  int differing = 0;
  for (std::size_t i = 0; i < std::min(before["joints"].size(), after["joints"].size()); ++i) {
    if (before["joints"][i] != after["joints"][i]) ++differing;
  }
  const int changed = json_body(answer).value("changed", -1);
  check.detail = "changed " + std::to_string(changed) + ", saved rows differing " + std::to_string(differing) +
                 " (the URDF is re-exported by a later edit)";
  const auto parsed = model(check);
  check.visible = answer.response.status == 200 && changed == differing && parsed != nullptr;
  record(check);
}

void RobotRun::apply() {
  Json document = review();
  const std::vector<Wrong> wrong = wrong_rows(document);
  for (const Wrong& w : wrong) {
    Json& row = document["joints"][w.row];
    const Json edit = row_edit(row, w);
    row["kind"] = w.kind;
    if (edit.contains("axis")) row["axis"] = edit["axis"];
    if (w.kind == "fixed") row["axis"] = nullptr, row["limits"] = nullptr;
  }
  const Answer answer =
      send("POST", url("/apply"), form(robot_name_ + ".review.json", util::json_dumps(document, {.indent = 2})),
           {form_type()});
  Check check{robot_, "/apply", answer.response.status, answer.ms};
  const Json job = json_body(answer);
  recorded_ = job.contains("result") ? job["result"].value("corrections_applied", 0) : 0;
  int shown = 0;
  if (const auto parsed = model(check)) {
    for (const Wrong& w : wrong) {
      const Json& row = document["joints"][w.row];
      if (urdf_has_kind(*parsed, row["parent"], row["child"], w.kind)) ++shown;
    }
    check.visible = answer.response.status == 200 && shown == static_cast<int>(wrong.size());
  }
  typed_ += static_cast<int>(wrong.size());
  check.detail = std::to_string(wrong.size()) + " kinds typed in, " + std::to_string(shown) +
                 " of them in the URDF; corrections recorded by the job: " + std::to_string(recorded_);
  if (answer.response.status != 200) check.detail += "; answer " + answer.response.body.substr(0, 200);
  record(check);
}

// How far every movable joint's axis in `model` is from its axis in
// `before` turned by `turn`: the worst angle (rad) and how many were compared.
std::pair<double, int> turn_error(const urdf::ModelInterface& model,
                                  const std::map<std::string, Eigen::Vector3d>& before, const Eigen::Matrix3d& turn) {
  double worst = 0;
  int compared = 0;
  for (const auto& [name, axis] : world_axes(model)) {
    const auto found = before.find(name);
    if (found == before.end()) continue;
    worst = std::max(worst, std::acos(std::clamp((turn * found->second).dot(axis), -1.0, 1.0)));
    ++compared;
  }
  return {worst, compared};
}

// Two turns of 90 degrees about x, then a joint edit (the first row set to
// its own kind), which re-exports too and must keep both turns.
void RobotRun::reorient_twice() {
  Check first_read{robot_, "/reorient"};
  const auto start = model(first_read);
  if (!start) return record(first_read);
  const std::map<std::string, Eigen::Vector3d> before = world_axes(*start);
  for (int step = 1; step <= 3; ++step) {
    const int turns = std::min(step, 2);
    Answer answer;
    if (step < 3) {
      answer = send("POST", url("/reorient?axis=x&degrees=90"));
    } else {
      const Json row = review()["joints"][0];
      const Json edit = {{"parent", row["parent"]}, {"child", row["child"]}, {"kind", row["kind"]}};
      answer = send("POST", url("/joints/set"), edit.dump(), {json_type()});
    }
    Check check{robot_, step < 3 ? "/reorient" : "/joints/set*", answer.response.status, answer.ms};
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(turns * M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
    std::pair<double, int> error{0, 0};
    if (const auto parsed = model(check)) error = turn_error(*parsed, before, turn);
    check.visible = answer.response.status == 200 && error.second > 0 && error.first < 0.5 * M_PI / 180;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %d movable joints' axes, worst %.3f deg from x %d",
                  step < 3 ? "turn" : "joint edit after the turns", error.second, error.first * 180 / M_PI,
                  turns * 90);
    check.detail = text + check.detail;
    if (answer.response.status != 200) check.detail += "; answer " + answer.response.body.substr(0, 200);
    record(check);
  }
}

void RobotRun::add_sensor() {
  Check probe{robot_, "/sensors/add"};
  const auto start = model(probe);
  const std::string link = start ? start->getRoot()->name : "";
  const Json sensor = {{"link", link}, {"type", "lidar"}, {"name", "eval_lidar"}};
  const Answer answer = send("POST", url("/sensors/add"), sensor.dump(), {json_type()});
  Check check{robot_, "/sensors/add", answer.response.status, answer.ms};
  const std::string text = urdf_text();
  pugi::xml_document xml;
  bool found = false;
  if (urdf::parseURDF(text) && xml.load_string(text.c_str())) {
    for (const pugi::xml_node gazebo : xml.child("robot").children("gazebo")) {
      if (link == gazebo.attribute("reference").value() &&
          gazebo.find_child_by_attribute("sensor", "name", "eval_lidar")) {
        found = true;
      }
    }
  } else {
    check.detail += "[urdfdom could not read the URDF] ";
  }
  check.visible = answer.response.status == 200 && found;
  check.detail += "lidar on '" + link + "'" + (found ? " in the URDF" : " not in the URDF");
  if (answer.response.status != 200) check.detail += "; answer " + answer.response.body.substr(0, 200);
  record(check);
}

void RobotRun::ik() {
  Check check{robot_, "/ik"};
  const std::string text = urdf_text();
  const urdf::ModelInterfaceSharedPtr parsed = urdf::parseURDF(text);
  if (!parsed) {
    check.detail = "urdfdom could not read the URDF";
    return record(check);
  }
  // A target the chain reaches within its limits: the tip with every joint
  // at the middle of its range (at zero where it has none).
  const vantorel::kinematics::UrdfChain chain = vantorel::kinematics::read_urdf_chain(text);
  std::map<std::string, double> middle;
  for (const auto& joint : chain.joints) {
    const urdf::JointConstSharedPtr j = parsed->getJoint(joint.name);
    if (j && j->limits && j->type != urdf::Joint::CONTINUOUS) {
      middle[joint.name] = 0.5 * (j->limits->lower + j->limits->upper);
    }
  }
  const Eigen::Vector3d target = link_frames(*parsed, middle).at(chain.tip).translation();
  const Json body = {{"target", {target.x(), target.y(), target.z()}}};
  const Answer answer = send("POST", url("/ik"), body.dump(), {json_type()});
  check.status = answer.response.status;
  check.ms = answer.ms;
  const Json solved = json_body(answer);
  std::map<std::string, double> q;
  std::size_t next = 0;
  const auto& values = solved.is_object() ? solved.value("joints", Json::array()) : Json::array();
  for (const auto& joint : chain.joints) {
    const urdf::JointConstSharedPtr j = parsed->getJoint(joint.name);
    if (!j || j->type == urdf::Joint::FIXED || j->type == urdf::Joint::FLOATING || j->type == urdf::Joint::PLANAR) {
      continue;
    }
    if (next < values.size()) q[joint.name] = values[next++].get<double>();
  }
  const double miss = (link_frames(*parsed, q).at(chain.tip).translation() - target).norm();
  check.visible = answer.response.status == 200 && next == values.size() && miss < 1e-3;
  char detail[200];
  std::snprintf(detail, sizeof detail, "tip '%s', %zu joint values, tip %.2f mm from the target", chain.tip.c_str(),
                values.size(), miss * 1000);
  check.detail = detail;
  if (answer.response.status != 200) check.detail += "; answer " + answer.response.body.substr(0, 200);
  record(check);
}

// --- The run ---------------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_summary(const std::vector<Check>& checks, int typed, int recorded) {
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::pair<int, int>> held;
  std::vector<std::string> order;
  for (const Check& check : checks) {
    if (!held.contains(check.route)) order.push_back(check.route);
    if (check.status == 200 || check.route == "/convert") times[check.route].push_back(check.ms);
    held[check.route].first += check.visible ? 1 : 0;
    held[check.route].second += 1;
  }
  std::printf("\n%-14s %8s %6s %s\n", "route", "median", "runs", "edit visible");
  for (const std::string& route : order) {
    std::printf("%-14s %6.0fms %6zu %d of %d\n", route.c_str(), median(times[route]), times[route].size(),
                held[route].first, held[route].second);
  }
  std::printf("corrections typed in (set + apply): %d; recorded by the jobs: %d\n", typed, recorded);
}

struct Args {
  fs::path robots = fs::path("..") / "shared" / "data" / "robots";
  std::vector<std::string> urdfs = {"panda_description/urdf/panda.urdf", "anymal_c_simple_description/urdf/anymal.urdf",
                                    "kinova_description/robots/kinova.urdf"};
  std::optional<fs::path> keep;
};

Args parse(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--robots" && i + 1 < argc) {
      args.urdfs.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) args.urdfs.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (arg == "--keep" && i + 1 < argc) {
      args.keep = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: edit_routes_eval [ROBOTS_DIR] [--robots URDF,...] [--keep DIR]\n");
      std::exit(0);
    } else {
      args.robots = arg;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  const fs::path work = args.keep.value_or(fs::temp_directory_path() / ("edit_routes_eval." + std::to_string(::getpid())));
  fs::create_directories(work / "glb");
  std::vector<Check> checks;
  int typed = 0, recorded = 0;
  try {
    const Served served(work / "jobs", work / "serve.log");
    for (const std::string& relative : args.urdfs) {
      const fs::path urdf = args.robots / relative;
      const bm::RobotScene truth = bm::build_robot_scene(urdf, args.robots);
      const fs::path glb = work / "glb" / (urdf.stem().string() + ".glb");
      bm::save_scene_glb(truth, glb);
      RobotRun run(served, work / "jobs", urdf.stem().string(), checks);
      if (run.convert(glb, truth)) {
        run.set_joint();
        run.bulk();
        run.apply();
        run.reorient_twice();
        run.add_sensor();
        if (urdf.stem() == "panda") run.ik();
      }
      typed += run.corrections_typed();
      recorded += run.corrections_recorded();
      for (const Check& check : checks) {
        if (check.robot != urdf.stem().string()) continue;
        std::printf("%-16s %-13s %4d %8.0fms %-3s %s\n", check.robot.c_str(), check.route.c_str(), check.status,
                    check.ms, check.visible ? "yes" : "no", check.detail.c_str());
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "edit_routes_eval: %s\n", error.what());
    return 1;
  }
  print_summary(checks, typed, recorded);
  if (!args.keep) fs::remove_all(work);
  return 0;
}
