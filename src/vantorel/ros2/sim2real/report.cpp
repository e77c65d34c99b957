/*
 * Turns a stack plan and a gate verdict into a list of hand-off notes, then renders the list as
 * Markdown and JSON and writes both to disk. build_reality_gap_report refuses an unproven verdict
 * first, then walks the plan in a fixed order (perception, navigation, controllers, manipulation,
 * calibration) and appends items to the report. The note texts are constants here; a few values of
 * the plan are pasted into the navigation and wheel notes. The category of an item ties the
 * builder to to_markdown, which groups items by comparing it with kSections. save_report calls
 * both renderings on the finished report.
 */
#include "vantorel/ros2/sim2real/report.h"

#include <array>
#include <map>
#include <stdexcept>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::sim2real {
namespace {

// Keys are compared exactly with the plan's "sensor" text, so "camera" and "depth_camera" are
// separate entries and an unlisted sensor simply finds no note. The map is built on the first call
// and lives until the program ends, so callers may hold iterators and references into it.
const std::map<std::string, std::string>& sensor_notes() {
  static const std::map<std::string, std::string> notes = {
      {"lidar_2d",
       "Add range noise (~1-3cm stddev) and angular jitter before trusting sim-tuned SLAM/costmap params on hardware. "
       "Real LiDAR also has ~50-100ms latency vs sim's near-zero -- re-check costmap update/publish rates and any "
       "timeout thresholds against that."},
      {"lidar_3d",
       "Add range + angular noise per-beam; real 3D LiDAR point clouds are also sparser at range than a sim's "
       "idealized rays -- re-verify obstacle-detection distance assumptions."},
      {"camera",
       "Add photometric noise, motion blur, and rolling-shutter effects for any vision pipeline tuned in sim. Expect "
       "~30-100ms end-to-end latency (capture+encode+transport) vs sim's near-instant frames -- this alone can break "
       "tightly-timed visual servoing."},
      {"depth_camera",
       "Real depth cameras have missing/noisy data at edges, low-texture, and reflective surfaces that sim depth "
       "doesn't model -- add dropout + noise, and re-verify any obstacle-inflation margins that assumed clean sim "
       "depth."},
      {"imu",
       "Real IMUs have bias drift and higher noise density than sim defaults -- recalibrate bias at startup (robot "
       "stationary) and re-tune any complementary/Kalman filter (robot_localization) gains; a sim-tuned filter will "
       "drift on real hardware."},
      {"force_torque",
       "Add sensor noise and a settling-time filter; verify sign conventions and zero-offset against the real "
       "sensor's datasheet -- these vary by vendor and sim can't catch a flipped sign."},
  };
  return notes;
}

constexpr const char* kManipulationNote =
    "MoveIt planning parameters (velocity/acceleration scaling, OMPL timeouts) were tuned against sim's ideal joint "
    "tracking -- real actuators have backlash, compliance, and torque limits sim doesn't model. Start with reduced "
    "velocity/acceleration scaling factors and increase gradually.";

// Goes into every report that is built, whatever the plan declares. Like the other constants below
// it is copied into the report, so the report owns its text.
const Sim2RealItem kSensorMounting{
    "calibration", "sensor mounting",
    "Verify base_link -> each sensor frame static transforms against the REAL robot's measured mounting (not just the "
    "CAD/URDF nominal values) -- a few mm/degrees off is invisible in sim but shows up as SLAM/localization drift on "
    "hardware."};
// Added as soon as the plan lists any controller at all, not just a differential drive.
const Sim2RealItem kWheelOdometry{
    "calibration", "wheel odometry",
    "Drive a known straight-line distance and a known in-place rotation on the real robot; if measured drift exceeds "
    "~2%, correct wheel_radius/wheel_separation in controllers.yaml."};
const Sim2RealItem kImuBias{"calibration", "IMU bias",
                            "Calibrate IMU bias with the robot stationary before every real-world session -- sim IMUs "
                            "start with zero bias, real ones don't."};
// Tied to the sensor text "camera"; a plan with only a "depth_camera" does not get it.
const Sim2RealItem kCameraIntrinsics{
    "calibration", "camera intrinsics",
    "Run a standard checkerboard/ChArUco intrinsic calibration on the real camera -- sim camera intrinsics are ideal "
    "(no lens distortion) unless explicitly configured otherwise."};

// The order here is the order of the headings in the Markdown, however the items are ordered. The
// first text of each pair must equal the category the builder writes: an item whose category has
// no row here is left out of the Markdown but still stands in the JSON.
constexpr std::array<std::pair<const char*, const char*>, 4> kSections = {{
    {"sensor", "## Sensor noise & latency sim quietly assumes away"},
    {"controller", "## Controller gains tuned against sim's frictionless kinematics"},
    {"manipulation", "## Manipulation"},
    {"calibration", "## Calibration checklist"},
}};

// A value as it reads in a note: text unchanged, a missing one "None".
std::string text_form(const Json& map, const char* key) {
  if (!map.is_object()) return "None";
  const auto found = map.find(key);
  return found == map.end() ? "None" : util::py_str(*found);
}

// Whether a plan section says anything: an unset optional, null, {} and [] all count as absent.
// Any other value counts as present, even one that is not a map, so callers still have to check
// is_object before looking up keys.
bool present(const std::optional<Json>& value) {
  return value && !value->is_null() && !(value->is_object() && value->empty()) && !(value->is_array() && value->empty());
}

bool has_sensor(const std::vector<Json>& perception, const char* type) {
  for (const auto& entry : perception) {
    // The entry is const, so operator[] cannot add a key that is not there; contains has to be
    // asked first. A sensor value that is not text compares unequal and is passed over.
    if (entry.is_object() && entry.contains("sensor") && entry["sensor"] == type) return true;
  }
  return false;
}

}  // namespace

Json Sim2RealItem::to_dict() const {
  Json j = Json::object();
  j["category"] = category;
  j["subject"] = subject;
  j["note"] = note;
  return j;
}

// mission_checks_skipped is not among the keys, so a skipped mission shows in the Markdown alone.
Json Sim2RealReport::to_dict() const {
  Json j = Json::object();
  j["robot_name"] = robot_name;
  // Starting from an explicit array makes a report without items give [] instead of null.
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.to_dict());
  j["items"] = std::move(list);
  j["hardware_stub_path"] = hardware_stub_path ? Json(hardware_stub_path->string()) : Json(nullptr);
  return j;
}

// Collects the document as a list of lines and joins them at the end. An empty string in the list
// is a blank line, and each block closes with one, which to_markdown relies on for its final line
// feed.
std::string Sim2RealReport::to_markdown() const {
  // A hand-off whose mission was never checked says so before anything else.
  std::vector<std::string> lines = {
      "# Sim2Real handoff report -- " + robot_name +
          (mission_checks_skipped ? " (MISSION NOT CHECKED: the gate's mission stage was skipped, no task given)" : ""),
      "",
      std::string(mission_checks_skipped
                      ? "Your sim bring-up passed the release gate up to its mission stage, which was skipped (no task "
                        "given): nothing showed the mission succeeds."
                      : "Your sim mission passed the release gate.") +
          " This is the honest last mile to hardware --",
      "every item below is a **seeded starting point** to measure/tune on the real robot, not a",
      "guaranteed-correct value.",
      "",
  };
  // Goes over all items once per section, so items of one category come together and keep their
  // order in the report.
  for (const auto& [category, title] : kSections) {
    std::vector<std::string> bullets;
    for (const auto& item : items) {
      if (item.category == category) bullets.push_back("- **" + item.subject + "**: " + item.note);
    }
    // A section without items loses its heading too; a bare plan shows the calibration checklist
    // alone.
    if (bullets.empty()) continue;
    lines.emplace_back(title);
    lines.emplace_back("");
    lines.insert(lines.end(), bullets.begin(), bullets.end());
    lines.emplace_back("");
  }
  if (hardware_stub_path) {
    lines.emplace_back("## Real hardware_interface driver stub");
    lines.emplace_back("");
    lines.push_back(
        "Generated at `" + hardware_stub_path->string() +
        "` -- a real, buildable `hardware_interface::SystemInterface` plugin skeleton wired to the exact same joint "
        "names/interfaces as the sim `<ros2_control>` block. `read()`/`write()` are `TODO`-marked stubs (your motor "
        "driver is robot-specific); once filled in, swapping sim for real is a one-line change to the URDF's "
        "`<ros2_control><hardware><plugin>` name -- same `controllers.yaml`, same `controller_manager`, same "
        "everything else.");
    lines.emplace_back("");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The line feed goes before each line but the first, so the join adds none after the last
    // line.
    if (i) out += '\n';
    out += lines[i];
  }
  // With an empty last line the separator before it already ends the text: the lines "a" and ""
  // join to "a" plus one line feed, and adding another would leave a blank line at the end.
  if (lines.back().empty()) return out;
  return out + "\n";
}

bool only_mission_skipped_for_want_of_a_task(const schema::VerdictReport& verdict) {
  // Keeps out an empty verdict, for which back() below would be undefined, and a mission check
  // standing alone.
  if (verdict.checks.size() < 2) return false;
  // Covers every check but the last. With six checks, indexes 0 to 4 must have passed and index 5
  // is judged by its stage and message.
  for (std::size_t i = 0; i + 1 < verdict.checks.size(); ++i) {
    if (!verdict.checks[i].passed) return false;
  }
  const schema::GateCheck& last = verdict.checks.back();
  // rfind with position 0 can match at the start only, so this asks whether the message begins
  // with the prefix; more text may follow it.
  return last.stage == "mission" && last.message.rfind(kMissionSkippedNoTask, 0) == 0;
}

// The verdict is judged before anything is built, and files are generated last, so neither a
// refusal nor a bad controller entry leaves a driver package behind. Items follow the order of the
// plan's own lists, and repeated entries give repeated items.
Sim2RealReport build_reality_gap_report(const schema::StackPlan& plan, const schema::VerdictReport& verdict,
                                        const std::optional<std::vector<models::JointPrediction>>& joints,
                                        const std::optional<std::filesystem::path>& ws_dir,
                                        bool skipped_mission_hands_off) {
  // Both the caller's consent and the exact shape of the verdict are needed; with the default
  // false a skipped mission is refused like any failure.
  const bool skipped = skipped_mission_hands_off && only_mission_skipped_for_want_of_a_task(verdict);
  if (!verdict.passed() && !skipped) {
    // The message quotes the robot name in Python style and ends with what blocked the gate, or
    // "None" when no check did, as for a verdict without checks.
    throw MissionNotPassedError("sim2real report requires a passing VerdictReport for " +
                                util::py_repr_str(plan.robot_name) + " -- got: " + verdict.blocker().value_or("None"));
  }
  Sim2RealReport report{.robot_name = plan.robot_name};
  report.mission_checks_skipped = skipped;
  auto& items = report.items;
  for (const auto& entry : plan.perception) {
    // Malformed perception entries are passed over without an error, and get<std::string> below is
    // reached with text only.
    if (!entry.is_object() || !entry.contains("sensor") || !entry["sensor"].is_string()) continue;
    const auto note = sensor_notes().find(entry["sensor"].get<std::string>());
    if (note != sensor_notes().end()) items.push_back({"sensor", note->first, note->second});
  }
  if (present(plan.navigation)) {
    const Json& nav = *plan.navigation;
    // Without a named controller the sentence falls back to general words. The plan's max_vel_x is
    // shown under the label desired_linear_vel: 0.5 gives "(desired_linear_vel=0.5 m/s)", and
    // without the key the whole bracket is dropped.
    std::string note = "controller_server's " +
                       (nav.is_object() && nav.contains("controller") ? util::py_str(nav["controller"])
                                                                      : std::string("the selected controller")) +
                       " was tuned against sim's frictionless kinematics";
    if (nav.is_object() && nav.contains("max_vel_x")) note += " (desired_linear_vel=" + text_form(nav, "max_vel_x") + " m/s)";
    note +=
        " -- reduce speed ~20-30% and re-tune gains on real motors before trusting these numbers; real wheel "
        "slip/backlash shows up as tracking error costmap-based nav2 can't see coming.";
    items.push_back({"controller", "nav2 controller_server", note});
  }
  for (const auto& entry : plan.controllers) {
    const std::string type = entry.is_object() && entry.contains("type") ? util::py_str(entry["type"]) : "";
    // A substring is enough, so "diff_drive_controller/DiffDriveController" matches. An entry that
    // is no map or has no type got an empty text above and stops here, which means the lines below
    // can count on a map.
    if (type.find("diff_drive_controller") == std::string::npos) continue;
    // The name becomes the subject of the item, so it is required, while an absent wheel size
    // merely reads "None" in the note.
    if (!entry.contains("name")) throw std::out_of_range("a diff_drive_controller entry has no 'name'");
    items.push_back({"controller", util::py_str(entry["name"]),
                     "wheel_separation=" + text_form(entry, "wheel_separation") +
                         "/wheel_radius=" + text_form(entry, "wheel_radius") +
                         " are measured from the model (real, not seeded) -- but real motor response (acceleration "
                         "limits, velocity PID) still needs tuning on hardware; start conservative and increase gains "
                         "gradually."});
  }
  if (present(plan.manipulation)) items.push_back({"manipulation", "MoveIt planning", kManipulationNote});
  items.push_back(kSensorMounting);
  if (!plan.controllers.empty()) items.push_back(kWheelOdometry);
  if (has_sensor(plan.perception, "imu")) items.push_back(kImuBias);
  if (has_sensor(plan.perception, "camera")) items.push_back(kCameraIntrinsics);
  // The package goes under src, next to the workspace's other packages, and its path is what
  // to_markdown and to_dict report.
  if (ws_dir && joints) report.hardware_stub_path = generate_hardware_interface_stub(plan.robot_name, *joints, *ws_dir / "src");
  return report;
}

// The file names are fixed, so saving again into the same workspace replaces the earlier report.
// The folder is created along with any parents it lacks. If the second write throws, the Markdown
// is already on disk.
std::pair<std::filesystem::path, std::filesystem::path> save_report(const Sim2RealReport& report,
                                                                    const std::filesystem::path& ws_dir) {
  const std::filesystem::path folder = ws_dir / "verify_artifacts";
  std::filesystem::create_directories(folder);
  const auto markdown = folder / "sim2real_report.md";
  const auto json = folder / "sim2real_report.json";
  util::write_text_file(markdown, report.to_markdown());
  util::write_text_file(json, util::json_dumps(report.to_dict(), {.indent = 2, .ensure_ascii = true}));
  return {markdown, json};
}

}  // namespace vantorel::ros2::sim2real
