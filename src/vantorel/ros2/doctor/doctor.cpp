/*
 * Runs a robot description from input text to repaired file in one pass: expansion, parsing, a
 * check that output names fit, audit, repairs, writing, then an optional physics screen. One XML
 * tree carries the data throughout: the audit reads it, the repairs change it in place, and the
 * warnings and the size check look at the repaired result. The report is filled along the way and
 * saved last, so its order follows the order of the steps. A run stopped by its input returns
 * early with `xacro_error` set and writes neither the fixed file nor a report file. The helpers
 * around the run name packages, find folders for lookup and make the screen's numbers fit for
 * JSON.
 */
#include "vantorel/ros2/doctor/doctor.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"
#include "vantorel/validate/simulate.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

// Searches nested arrays and objects to any depth. Integers, strings, null and empty containers
// count as finite, since only a floating-point value can hold NaN or infinity.
bool has_non_finite(const Json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_array() || v.is_object()) {
    return std::any_of(v.begin(), v.end(), [](const Json& item) { return has_non_finite(item); });
  }
  return false;
}

// Rebuilds arrays item by item so that positions survive: [1.0, nan, 2.0] becomes [1.0, null,
// 2.0]. Objects come back unchanged, which suffices because finite_sim_check passes only plain
// values and arrays without nested containers.
Json nulled(const Json& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return nullptr;
  if (!v.is_array()) return v;
  Json out = Json::array();
  for (const Json& item : v) out.push_back(nulled(item));
  return out;
}

// The text of a flat URDF whose only xacro markers are "$(" substitutions
// that could not be expanded, such as the controllers path this doctor
// injects ("$(find <robot>_description)/..."), which resolves at launch and
// names a package that does not exist yet; nullopt for anything else. Such
// a file is audited as it stands, its substitutions left as written.
std::optional<std::string> substitutions_only(const fs::path& path) {
  // The ending decides before the text is read: a file named as xacro keeps its expansion error
  // and is not taken as flat.
  if (util::py_lower(util::path_name(path)).ends_with(".xacro")) return std::nullopt;
  std::string text;
  try {
    text = util::normalize_newlines(corpus::read_file_bytes(path));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A marker inside an XML comment does not count. One found elsewhere means real xacro content,
  // which cannot be audited unexpanded.
  if (corpus::occurs_outside_comments(text, {"xacro:", "${"})) return std::nullopt;
  try {
    // The tree is discarded; the parse only proves the text is XML that the run can parse again
    // under the same depth limit.
    xml::parse(text, {.max_depth = MAX_URDF_DEPTH});
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
  return text;
}

// Room a file name needs beside the robot name (".doctor_report.json",
// "_doctor_meshes", ".mjcf.xml") and beside a link's name ("_<n>_hull.stl").
constexpr std::size_t kRobotNameRoom = 32;
constexpr std::size_t kLinkNameRoom = 24;

// Why the outputs cannot be named after the robot or one of its links, or
// nullopt when every name fits a file name. The name itself is not quoted:
// it is what is too long.
std::optional<std::string> unnameable(const std::string& robot, const xml::Element& root) {
  // The robot name arrives already sanitised, so it is plain ASCII and its bytes equal its
  // characters.
  if (robot.size() + kRobotNameRoom > assemble::kMaxFileNameBytes) {
    return "the robot name is " + std::to_string(robot.size()) + " bytes long; the doctor's file names allow at most " +
           std::to_string(assemble::kMaxFileNameBytes - kRobotNameRoom) + ": shorten <robot name>";
  }
  std::size_t index = 0;
  for (const xml::Element& e : root.children) {
    if (e.tag != "link") continue;
    ++index;
    // The length is taken from the file-safe form of the name, as that is what ends up in a file
    // name, while the message quotes the link's own label.
    const std::size_t bytes = util::safe_file_stem(label(e)).size();
    if (bytes + kLinkNameRoom > assemble::kMaxFileNameBytes) {
      return "link " + std::to_string(index) + "'s name is " + std::to_string(bytes) +
             " bytes long; the doctor's file names allow at most " +
             std::to_string(assemble::kMaxFileNameBytes - kLinkNameRoom) + ": shorten it (" +
             util::clip_quoted(label(e)) + ")";
    }
  }
  return std::nullopt;
}

// The outermost folder at or above `start` (at most eight levels up) that
// holds `marker`, or the nearest one with `nearest`.
std::optional<fs::path> folder_holding(const fs::path& start, const char* marker, bool nearest) {
  // Level 0 is `start` itself, so up to nine folders are looked at. Without `nearest`, each hit
  // overwrites the one before, which leaves the outermost.
  std::optional<fs::path> found;
  std::error_code ec;
  // Made absolute and normalised first, because parent_path only cuts text: a relative path would
  // run out of parents early, and a ".." would be climbed as if it were a folder.
  fs::path folder = fs::absolute(start, ec).lexically_normal();
  if (ec) return std::nullopt;
  for (int level = 0; level <= 8; ++level) {
    // With the error-code overload, a folder that cannot be examined counts as not holding the
    // marker instead of throwing.
    if (fs::exists(folder / marker, ec)) {
      found = folder;
      if (nearest) break;
    }
    // The filesystem root is its own parent, which ends the climb early.
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return found;
}

// `piece` must not be empty: an empty one is found at every position and erases nothing, so the
// loop would not end.
std::string without_all(std::string text, std::string_view piece) {
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
  return text;
}

// MuJoCo's URDF compiler looks a mesh up by its file name alone, in its mesh
// folder (the model's own unless told): the fixed file names the doctor's
// folder, whose names are unique, so MuJoCo loads the file as written.
void point_mujoco_at(xml::Element& root, const std::string& folder_name) {
  const std::string prefix = folder_name + "/";
  bool used = false;
  xml::walk(root, [&](const xml::Element& e) {
    // `used` is overwritten at each visited element, so the visitor returns false on the first
    // match to stop with it still true.
    const std::string* file = e.tag == "mesh" ? e.get("filename") : nullptr;
    used = file != nullptr && file->starts_with(prefix);
    return !used;
  });
  // Without a mesh in the doctor's folder the tree stays as it is, and no <mujoco> element is
  // added.
  if (!used) return;
  std::vector<xml::Element*> mujoco = children(root, "mujoco");
  if (mujoco.empty()) {
    root.children.insert(root.children.begin(), xml::Element("mujoco"));
    // The pointer is taken after the insertion, since inserting at the front moves the children.
    mujoco.push_back(&root.children.front());
  }
  std::vector<xml::Element*> compiler = children(*mujoco.front(), "compiler");
  // An existing <compiler> is reused so that its other settings stay in force.
  set_attribute(compiler.empty() ? xml::add_child(*mujoco.front(), "compiler") : *compiler.front(), "meshdir", prefix);
}

// A mesh reference the repairs could not copy stays as written, and from
// the fixed file's folder it names nothing: the link has lost geometry the
// author gave it, which a screen of the fixed file cannot stand in for.
std::vector<Finding> missing_meshes(const std::vector<RepairAction>& repairs) {
  std::vector<Finding> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const RepairAction& r : repairs) {
    // The tests run in this order so that only failed mesh copies enter `seen`. A link whose
    // visual and collision name the same lost mesh then gives one finding, not two.
    if (r.action != "copy_mesh" || r.applied || !seen.emplace(r.target, r.detail).second) continue;
    const std::string where = r.target == ROBOT_TARGET ? r.target : "link '" + r.target + "'";
    out.push_back({"error", "sim_readiness", std::string(MISSING_MESH_CODE), r.target,
                   where + " keeps a mesh the fixed file does not carry (" + r.detail + ")"});
  }
  return out;
}

}  // namespace

// Built once, on the first call, and kept until the program ends, so the reference can serve as
// run_doctor's default argument.
const DoctorServices& default_doctor_services() {
  static const DoctorServices services{
      dataset::default_xacro_engine(),
      // As MuJoCo itself loads the file: a screen that softened the mass and
      // inertia bounds would pass what a user's MuJoCo refuses.
      [](const fs::path& urdf) { return validate::simulate_urdf(urdf, {}, false); },
  };
  return services;
}

// Works in two passes. The first turns each run of other bytes into one "_", but an underscore
// already in the name can still sit beside it: "a_-b" becomes "a__b". The second pass folds these
// into "a_b" and drops leading underscores.
std::string sanitize_pkg_name(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : util::py_lower(name)) {
    const bool valid = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (valid) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  std::string collapsed;
  for (char c : out) {
    if (c == '_' && (collapsed.empty() || collapsed.back() == '_')) continue;
    collapsed += c;
  }
  while (!collapsed.empty() && collapsed.back() == '_') collapsed.pop_back();
  if (collapsed.empty()) return "robot";
  // After the trimming, the first character is a letter or a digit, so only a leading digit gets
  // the prefix.
  if (collapsed[0] < 'a' || collapsed[0] > 'z') return "robot_" + collapsed;
  return collapsed;
}

// The fallback is used only for a missing or empty name. A name of punctuation alone, such as
// "--", is not empty and becomes "robot".
std::string robot_name(const xml::Element& root, std::string_view fallback) {
  const std::string* name = root.get("name");
  return sanitize_pkg_name(name != nullptr && !name->empty() ? std::string_view(*name) : fallback);
}

// Order is priority here, with the caller's folders first. For a description in /ws/src/arm/urdf,
// with .git in /ws and package.xml in /ws/src/arm, the folders added are /ws, /ws/src/arm and
// /ws/src.
std::vector<fs::path> package_search_paths(const fs::path& urdf_path, const std::vector<fs::path>& mesh_dirs) {
  std::vector<fs::path> paths = mesh_dirs;
  const fs::path folder = fs::path(util::pure_parent_text(urdf_path));
  const auto add = [&](const std::optional<fs::path>& p) {
    // Paths are compared as written, so a relative mesh folder and the absolute path of the same
    // folder count as two entries.
    if (p && std::find(paths.begin(), paths.end(), *p) == paths.end()) paths.push_back(*p);
  };
  add(folder_holding(folder, ".git", true));
  add(folder_holding(folder, "package.xml", false));
  if (const std::optional<fs::path> own = folder_holding(folder, "package.xml", true)) add(own->parent_path());
  return paths;
}

Json finite_sim_check(const Json& screen) {
  if (screen.is_array()) {
    Json out = Json::array();
    for (const Json& item : screen) out.push_back(finite_sim_check(item));
    return out;
  }
  if (!screen.is_object()) return screen;
  Json out = Json::object();
  for (const auto& [key, value] : screen.items()) {
    // Only values with containers inside them are descended into. A flat array of numbers is
    // handled as one value, so it gets a single text entry instead of one per item.
    if (value.is_object() || (value.is_array() && std::any_of(value.begin(), value.end(), [](const Json& item) {
                                return item.is_object() || item.is_array();
                              }))) {
      out[key] = finite_sim_check(value);
    } else if (has_non_finite(value)) {
      // For "pos": [1.0, inf] the array keeps its length with null in second place, and "pos_text"
      // holds the text of the whole array.
      out[key] = nulled(value);
      out[key + "_text"] = util::py_repr(value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

std::vector<std::string> immovable_joint_warnings(const xml::Element& root, const std::map<std::string, std::string>& shown) {
  std::vector<std::string> out;
  for (const xml::Element* joint : children(root, "joint")) {
    // A joint without a type is read as fixed, and so is skipped.
    const std::string type = attribute_or(*joint, "type", "fixed");
    if (type != "revolute" && type != "prismatic") continue;
    const xml::Element* limit = joint->find("limit");
    if (limit == nullptr) continue;
    // A bound left out reads as 0, so a <limit> with only upper="0.0" compares 0 with 0 and is
    // reported.
    const std::optional<double> lower = read_number(attribute_or(*limit, "lower", "0"));
    const std::optional<double> upper = read_number(attribute_or(*limit, "upper", "0"));
    // A bound that is not a readable number gives no warning here. The comparison is exact, so
    // even a tiny range counts as movable.
    if (!lower || !upper || *lower != *upper) continue;
    const std::string name = label(*joint);
    const auto user = shown.find(name);
    const std::string named = user == shown.end() ? "'" + name + "'" : "'" + user->second + "' (prepared as '" + name + "')";
    out.push_back("warning: joint " + named + " (" + type + ") cannot move: its <limit> gives lower = upper (" +
                  number_text(*lower) + ")");
  }
  return out;
}

namespace {

// The first size of a collision primitive that is zero or negative, as
// "<shape> <attribute> <value>".
std::optional<std::string> unsized_primitive(const xml::Element& collision) {
  const xml::Element* geometry = collision.find("geometry");
  if (geometry == nullptr) return std::nullopt;
  // The table's order, not the document's, decides which shape is looked at first.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kSizes = {
      {"sphere", {"radius"}},
      {"box", {"size"}},
      {"cylinder", {"radius", "length"}},
  };
  for (const auto& [shape, names] : kSizes) {
    const xml::Element* primitive = geometry->find(shape);
    if (primitive == nullptr) continue;
    for (const std::string_view name : names) {
      const std::optional<std::string> text = attribute(*primitive, name);
      if (!text) continue;
      // A box holds three sides in one attribute: "0.1 0 0.2" is split and reported as "box size
      // 0". Pieces that are not numbers are passed over.
      for (const std::string_view piece : util::py_split(*text)) {
        const std::optional<double> value = read_number(piece);
        if (value && *value <= 0) return std::string(shape) + " " + std::string(name) + " " + number_text(*value);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> unsized_collision_warnings(const xml::Element& root) {
  std::vector<std::string> out;
  for (const xml::Element* link : children(root, "link")) {
    std::size_t count = 0;
    std::string first;
    for (const xml::Element* collision : children(*link, "collision")) {
      if (const std::optional<std::string> unsized = unsized_primitive(*collision)) {
        // Counts <collision> elements, not bad sizes, since unsized_primitive stops at its first
        // hit. The text is kept from the first one only.
        if (count++ == 0) first = *unsized;
      }
    }
    if (count == 0) continue;
    out.push_back("warning: link '" + label(*link) + "' has " + std::to_string(count) +
                  " <collision> primitive(s) of zero or negative size (" + first +
                  ", the first): MuJoCo refuses the file, so no MJCF is made of it and the MuJoCo screen cannot run");
  }
  return out;
}

DoctorReport run_doctor(const fs::path& urdf_path, const fs::path& out_dir, const DoctorOptions& options,
                        const DoctorServices& services) {
  // The output folder is made once the input is known to name files that
  // fit; a run stopped by its input still leaves it, as callers expect.
  const std::vector<fs::path> package_paths = package_search_paths(urdf_path, options.mesh_search_paths);
  std::string ros_package_path;
  // Joined with colons, the form of ROS_PACKAGE_PATH, in the order of package_search_paths.
  for (const fs::path& p : package_paths) ros_package_path += (ros_package_path.empty() ? "" : ":") + p.string();
  dataset::XacroResult expanded =
      dataset::expand_xacro_if_needed(urdf_path, services.xacro, options.packages, ros_package_path);
  // A failed expansion gets a second chance as a flat file. If substitutions_only accepts it, the
  // error is cleared and the report treats the input as plain URDF; otherwise the expansion error
  // stands.
  if (expanded.error && expanded.was_xacro) {
    if (std::optional<std::string> flat = substitutions_only(urdf_path)) expanded = {std::move(*flat), false, std::nullopt};
  }
  DoctorReport report{.source = urdf_path.string(), .was_xacro = expanded.was_xacro};
  if (expanded.error && !expanded.error->empty()) {
    fs::create_directories(out_dir);
    report.xacro_error = expanded.error;
    return report;
  }
  xml::Element root;
  try {
    root = xml::parse(expanded.urdf_text, {.max_depth = MAX_URDF_DEPTH});
  } catch (const xml::DepthError& e) {
    fs::create_directories(out_dir);
    report.xacro_error = std::string("URDF refused: ") + e.what();
    return report;
  } catch (const xml::ParseError& e) {
    fs::create_directories(out_dir);
    report.xacro_error = std::string("URDF does not parse: ") + e.what();
    return report;
  }
  // "arm.urdf.xacro" has the stem "arm.urdf", which leaves "arm".
  const std::string fallback = without_all(without_all(util::path_stem(urdf_path), ".urdf"), ".xacro");
  const std::string name = robot_name(root, fallback);
  if (std::optional<std::string> refused = unnameable(name, root)) {
    report.xacro_error = std::move(refused);
    return report;
  }
  fs::create_directories(out_dir);
  report.robot_name = name;

  // Mesh references are resolved from the input's folder, where they were written, not from the
  // output folder.
  const corpus::MeshResolver resolver(fs::path(util::pure_parent_text(urdf_path)), options.mesh_search_paths);
  // The audit has to come before the repairs, which take its findings as input and change the
  // tree.
  report.findings = audit_urdf(root, resolver);
  report.repairs = repair_urdf(root, report.findings, resolver,
                               {.mesh_dir = out_dir / (name + "_doctor_meshes"),
                                .packages = xacro::PackageResolver(options.packages, package_paths),
                                .distro = options.distro,
                                .sim = options.sim,
                                .robot_name = name,
                                .controllers_pkg_suffix = options.controllers_pkg_suffix});
  // Added after the repairs because only their outcome shows which meshes could not be copied.
  for (Finding& f : missing_meshes(report.repairs)) report.findings.push_back(std::move(f));

  // Has to follow the repairs, which write the mesh paths it looks for, and precede the writing of
  // the file.
  point_mujoco_at(root, name + "_doctor_meshes");
  xml::indent(root, "  ", FIXED_INDENT_LEVELS);
  const fs::path fixed = out_dir / (name + ".fixed.urdf");
  util::write_file_atomic(fixed, "<?xml version=\"1.0\"?>\n" + xml::to_string(root));
  report.fixed_urdf_path = fixed;
  report.mujoco_refusal = mujoco_size_refusal(root);
  report.warnings = immovable_joint_warnings(root, options.shown_joint_names);
  for (std::string& warning : unsized_collision_warnings(root)) report.warnings.push_back(std::move(warning));

  if (options.run_sim_check) {
    std::set<std::string> unsafe;
    for (const Finding& f : report.findings) {
      if (std::find(UNSAFE_FOR_SIM_CHECK.begin(), UNSAFE_FOR_SIM_CHECK.end(), f.code) != UNSAFE_FOR_SIM_CHECK.end()) {
        unsafe.insert(f.code);
      }
    }
    // Structural findings take precedence: when both reasons apply, the screen's entry names the
    // finding codes and not the size.
    if (unsafe.empty() && report.mujoco_refusal) {
      report.sim_check = Json{
          {"available", false}, {"engine", "skipped-too-large"}, {"error", "skipped: " + *report.mujoco_refusal}};
    } else if (unsafe.empty()) {
      // The screen loads the file from disk, so the fixed URDF must be written by now.
      report.sim_check = finite_sim_check(services.simulate(fixed).to_dict());
    } else {
      // The codes come from a set, so each appears once and in sorted order however many findings
      // share it.
      Json codes = Json::array();
      for (const std::string& code : unsafe) codes.push_back(code);
      report.sim_check = Json{{"available", false},
                              {"engine", "skipped-unsafe-structure"},
                              {"error", "skipped: unresolved structural finding(s) " + util::py_repr(codes) +
                                            " can crash the MuJoCo URDF importer; resolve them (see repairs) before "
                                            "simulating."}};
    }
  }
  // Saved last so that it includes the screen's result. An exception from the screen passes
  // through, leaving the fixed file written but no report from this run.
  report.save(out_dir / (name + ".doctor_report.json"));
  return report;
}

}  // namespace vantorel::ros2::doctor
