/*
 * Puts a URDF's base on a floor, has the physics worker drive it, and turns the measured figures
 * into a verdict. check_base_drive is the entry point: it builds the model text with
 * free_base_on_floor, hands it to roll_base, and folds failures into the report instead of letting
 * them out. roll_base sends the command and settings as JSON and reads the report back the same
 * way, so both ends have to agree on the key names. The verdict itself is not transported:
 * problems() works it out from the report's figures whenever it is asked.
 */
#include "vantorel/validate/base_drive.h"

#include <algorithm>
#include <set>

#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/motion.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::validate {
namespace {

namespace fs = std::filesystem;
using xml::Element;

std::string fixed(double value, int digits) { return util::format_fixed(value, digits); }

Element element(std::string tag, std::vector<std::pair<std::string, std::string>> attributes) {
  Element e(std::move(tag));
  for (auto& [name, value] : attributes) e.attributes.emplace_back(std::move(name), std::move(value));
  return e;
}

// The one link no joint leads to, among the robot's links.
std::string root_link(const Element& robot) {
  // Collect every joint's child link first, since a joint may stand before or after the links it
  // names. A joint with no child element or no link attribute adds nothing.
  std::set<std::string> children;
  for (const Element& e : robot.children) {
    if (e.tag != "joint") continue;
    const Element* child = e.find("child");
    const std::string* link = child != nullptr ? child->get("link") : nullptr;
    if (link != nullptr) children.insert(*link);
  }
  // What remains is the set of named links that are nobody's child. With links a, b, c and joints
  // leading to b and c, only a is left. A robot without named links, or whose links form a closed
  // loop, gives 0, and two separate trees give 2; both are refused, because the floating joint
  // needs exactly one link to carry.
  std::vector<std::string> roots;
  for (const Element& e : robot.children) {
    const std::string* name = e.tag == "link" ? e.get("name") : nullptr;
    if (name != nullptr && !children.contains(*name)) roots.push_back(*name);
  }
  if (roots.size() != 1) throw ModelInputError("the URDF has " + std::to_string(roots.size()) + " root links, not one");
  return roots.front();
}

}  // namespace

// The early returns are ordered by how much of the report means anything: an undriven base has no
// figures, an error stands alone, and figures from a non-finite run are not compared. An
// unavailable report therefore also passes ok(), so callers must look at available to tell it from
// a base that drove well.
std::vector<std::string> BaseDriveReport::problems() const {
  std::vector<std::string> out;
  if (!available) return out;
  if (!error.empty()) return {error};
  if (!finite) return {"the state went non-finite while the base was driven"};
  // Reaching min_forward_m exactly passes, while reaching the yaw limit exactly fails. With a
  // limit of 5, yaws of 5.0 and -5.0 both fail and 4.9 passes. Either condition gives the same
  // single text, which carries both figures.
  if (forward_m < min_forward_m || std::abs(forward_yaw_deg) >= max_forward_yaw_deg) {
    out.push_back("driven forward, the base moved " + fixed(forward_m, 3) + " m of the " + fixed(rolled_m, 3) +
                  " m its wheels were driven to roll (at least " + fixed(min_forward_m, 3) + " m wanted) and yawed " +
                  fixed(forward_yaw_deg, 1) + "\u00b0 (under " + fixed(max_forward_yaw_deg, 1) + "\u00b0 wanted)");
  }
  // The sign matters here, so no absolute value: a base that yaws 20 degrees clockwise has -20 and
  // fails.
  if (turn_yaw_deg < min_turn_yaw_deg) {
    out.push_back("turned left, the base yawed " + fixed(turn_yaw_deg, 1) + "\u00b0 (at least " +
                  fixed(min_turn_yaw_deg, 1) + "\u00b0 counter-clockwise wanted)");
  }
  return out;
}

Json to_json(const BaseDriveCommand& v) {
  return Json{{"left", v.left},
              {"right", v.right},
              {"steer", v.steer},
              {"wheel_radius", v.wheel_radius},
              {"source", v.source}};
}

void from_json(const Json& j, BaseDriveCommand& v) {
  v.left = j.at("left").get<std::vector<std::string>>();
  v.right = j.at("right").get<std::vector<std::string>>();
  v.steer = j.at("steer").get<std::vector<std::string>>();
  v.wheel_radius = j.at("wheel_radius").get<double>();
  v.source = j.at("source").get<std::string>();
}

Json to_json(const BaseDriveSettings& v) {
  return Json{{"speed", v.speed},
              {"ramp_s", v.ramp_s},
              {"settle_s", v.settle_s},
              {"run_s", v.run_s},
              {"servo_s", v.servo_s},
              {"steer_rad", v.steer_rad},
              {"min_forward_share", v.min_forward_share},
              {"max_forward_yaw_deg", v.max_forward_yaw_deg},
              {"min_turn_yaw_deg", v.min_turn_yaw_deg}};
}

// Every key is required: at() throws on a missing one, so the defaults in the struct do not fill
// gaps.
void from_json(const Json& j, BaseDriveSettings& v) {
  v.speed = j.at("speed").get<double>();
  v.ramp_s = j.at("ramp_s").get<double>();
  v.settle_s = j.at("settle_s").get<double>();
  v.run_s = j.at("run_s").get<double>();
  v.servo_s = j.at("servo_s").get<double>();
  v.steer_rad = j.at("steer_rad").get<double>();
  v.min_forward_share = j.at("min_forward_share").get<double>();
  v.max_forward_yaw_deg = j.at("max_forward_yaw_deg").get<double>();
  v.min_turn_yaw_deg = j.at("min_turn_yaw_deg").get<double>();
}

// "ok" and "problems" are derived on writing for readers of the JSON; from_json leaves them out,
// and a report read back computes them again from its fields.
Json to_json(const BaseDriveReport& v) {
  return Json{{"path", v.path},
              {"config", v.config},
              {"available", v.available},
              {"reason", v.reason},
              {"error", v.error},
              {"ok", v.ok()},
              {"problems", v.problems()},
              {"finite", v.finite},
              {"rolled_m", v.rolled_m},
              {"forward_m", v.forward_m},
              {"forward_yaw_deg", v.forward_yaw_deg},
              {"turn_yaw_deg", v.turn_yaw_deg},
              {"min_forward_m", v.min_forward_m},
              {"max_forward_yaw_deg", v.max_forward_yaw_deg},
              {"min_turn_yaw_deg", v.min_turn_yaw_deg}};
}

void from_json(const Json& j, BaseDriveReport& v) {
  v.path = j.at("path").get<std::string>();
  v.config = j.at("config").get<std::string>();
  v.available = j.at("available").get<bool>();
  v.reason = j.at("reason").get<std::string>();
  v.error = j.at("error").get<std::string>();
  v.finite = j.at("finite").get<bool>();
  v.rolled_m = j.at("rolled_m").get<double>();
  v.forward_m = j.at("forward_m").get<double>();
  v.forward_yaw_deg = j.at("forward_yaw_deg").get<double>();
  v.turn_yaw_deg = j.at("turn_yaw_deg").get<double>();
  v.min_forward_m = j.at("min_forward_m").get<double>();
  v.max_forward_yaw_deg = j.at("max_forward_yaw_deg").get<double>();
  v.min_turn_yaw_deg = j.at("min_turn_yaw_deg").get<double>();
}

ModelFiles free_base_on_floor(const fs::path& urdf) {
  ModelFiles files = urdf_as_written(urdf);
  Element root = xml::parse(files.main_text);
  // The robot is either the document's root or the first matching direct child of it; deeper ones
  // are not searched. The pointer refers into root, so what is appended through it shows up when
  // root is written out below.
  Element* robot = root.tag == "robot" ? &root : nullptr;
  for (Element& child : root.children) {
    if (robot == nullptr && child.tag == "robot") robot = &child;
  }
  if (robot == nullptr) throw ModelInputError("'" + urdf.filename().string() + "' has no <robot> element");
  // Must be found before the links and joints below are added: "world" would otherwise count as a
  // root itself.
  const std::string base = root_link(*robot);
  // check_base_drive compares this text word for word to report the base as unavailable rather
  // than faulty, so the two must change together.
  if (base == "world") throw ModelInputError("the base is welded to the world");
  Element floating = element("joint", {{"name", "vantorel_drive_free"}, {"type", "floating"}});
  floating.children.push_back(element("parent", {{"link", "world"}}));
  floating.children.push_back(element("child", {{"link", base}}));
  // A box, not a plane: a URDF has no plane. Its top is z = 0.
  Element floor = element("link", {{"name", std::string(kDriveFloorLink)}});
  Element collision("collision");
  // The box is 1 m high and centred at z = -0.5, so its top lies at -0.5 + 0.5 = 0. It reaches 100
  // m from the origin each way along x and y.
  collision.children.push_back(element("origin", {{"xyz", "0 0 -0.5"}}));
  Element geometry("geometry");
  geometry.children.push_back(element("box", {{"size", "200 200 1"}}));
  collision.children.push_back(std::move(geometry));
  floor.children.push_back(std::move(collision));
  Element weld = element("joint", {{"name", "vantorel_drive_floor_weld"}, {"type", "fixed"}});
  weld.children.push_back(element("parent", {{"link", "world"}}));
  weld.children.push_back(element("child", {{"link", std::string(kDriveFloorLink)}}));
  robot->children.push_back(element("link", {{"name", "world"}}));
  robot->children.push_back(std::move(floating));
  robot->children.push_back(std::move(floor));
  robot->children.push_back(std::move(weld));
  // Only the main text is replaced; the rest of files stays as urdf_as_written returned it.
  files.main_text = xml::to_string(root);
  return files;
}

BaseDriveReport check_base_drive(const fs::path& urdf, const BaseDriveCommand& command,
                                 const BaseDriveSettings& settings) {
  BaseDriveReport report{.path = util::pure_path_text(urdf), .config = command.source};
  if (!physics_worker_present()) {
    report.available = false;
    report.reason = "the physics worker is not there";
    return report;
  }
  ModelFiles files;
  try {
    files = free_base_on_floor(urdf);
  } catch (const ModelInputError& error) {
    // Of the model input errors only the welded base counts as "nothing to drive"; the others,
    // such as several root links, are faults of the URDF and go into error, which makes problems()
    // non-empty.
    if (std::string_view(error.what()) == "the base is welded to the world") {
      report.available = false;
      report.reason = error.what();
    } else {
      report.error = error.what();
    }
    return report;
  } catch (const std::exception& error) {
    report.error = error.what();
    return report;
  }
  try {
    BaseDriveReport ran = roll_base(files, command, settings);
    // The worker is sent neither the URDF's path nor a report to fill in, so the caller's own path
    // and configuration name are put over whatever came back.
    ran.path = report.path;
    ran.config = report.config;
    return ran;
  } catch (const std::exception& error) {
    report.error = error.what();
    return report;
  }
}

BaseDriveReport roll_base(const ModelFiles& files, const BaseDriveCommand& command, const BaseDriveSettings& settings) {
  const Json head = run_urdf_model("roll", files, Json{{"command", to_json(command)}, {"settings", to_json(settings)}});
  const auto it = head.find("report");
  if (it == head.end()) throw PhysicsError("physics worker sent no report");
  // A missing key or a wrong type surfaces as a JSON exception; it is rethrown as PhysicsError so
  // that callers have one type to catch for a bad answer.
  try {
    return it->get<BaseDriveReport>();
  } catch (const nlohmann::json::exception& error) {
    throw PhysicsError(std::string("physics worker sent a malformed report: ") + error.what());
  }
}

}  // namespace vantorel::validate
