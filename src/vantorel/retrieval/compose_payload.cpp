// A payload robot mounted on a base robot in one package (materialize.h).

#include <array>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "vantorel/retrieval/materialize.h"
#include "vantorel/ros2/model_from_urdf/world_bounds.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/writer.h"

namespace vantorel::retrieval {

namespace fs = std::filesystem;

namespace {

// An empty value stays empty and a missing attribute stays missing, so an unnamed element never
// ends up named by the prefix alone. Nothing detects a prefix that is already there: a second call
// would turn "arm_link1" into "arm_arm_link1".
void prefix_attribute(xml::Element& e, std::string_view attribute, std::string_view prefix) {
  for (auto& [name, value] : e.attributes) {
    if (name == attribute && !value.empty()) value = std::string(prefix) + value;
  }
}

// The search ends at the first child with the tag, even when that child lacks the attribute.
void prefix_first_child(xml::Element& e, std::string_view tag, std::string_view attribute, std::string_view prefix) {
  for (xml::Element& child : e.children) {
    if (child.tag == tag) {
      prefix_attribute(child, attribute, prefix);
      return;
    }
  }
}

// Removes its folder when it goes, whatever happened in between.
struct ScratchFolder {
  // Created as the object is built, so the folder exists for its whole lifetime. The destructor
  // removes it through the error_code overload, since a throw from there during unwinding would
  // end the program.
  fs::path path = util::make_temp_folder("vantorel-payload-");
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// std::to_chars ignores the locale, so the decimal separator is a point everywhere. The sign
// survives rounding: -0.00001 gives "-0.0000".
std::string fixed4(double v) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 4);
  return std::string(buf.data(), res.ptr);
}

// Link, joint and top-level material names the two trees would share.
void refuse_clashes(const xml::Element& base, const xml::Element& payload, const std::string& mount) {
  // Keyed by tag and name together, so a link and a joint may share a name without clashing.
  std::set<std::pair<std::string, std::string>> taken;
  for (const xml::Element& e : base.children) {
    if (e.tag != "link" && e.tag != "joint" && e.tag != "material") continue;
    if (const std::string* name = e.get("name")) taken.emplace(e.tag, *name);
  }
  std::vector<std::pair<std::string, std::string>> added;
  for (const xml::Element& e : payload.children) {
    if (e.tag != "link" && e.tag != "joint" && e.tag != "material") continue;
    if (const std::string* name = e.get("name")) added.emplace_back(e.tag, *name);
  }
  // The mount joint does not exist yet but counts as an added joint, so a payload joint that is
  // called "mount" before prefixing is refused too.
  added.emplace_back("joint", mount);
  for (const auto& [tag, name] : added) {
    // emplace both tests and records the name, so a repeat within the payload's own elements is
    // refused as well.
    if (!taken.emplace(tag, name).second) {
      throw MaterializeError("name clash after prefixing: " + tag + " '" + name + "' is in both the base and the payload");
    }
  }
}

// Copies the payload's packaged meshes into `out_meshes` under the prefix and
// rewrites their references; a name the base's package already holds is
// never overwritten (the payload's copy takes a numbered name).
void merge_payload_meshes(xml::Element& payload, const fs::path& scratch_meshes, const fs::path& out_meshes,
                          const std::string& prefix) {
  // A payload without a packaged mesh folder has nothing to merge, and its references stay as they
  // are.
  std::error_code ec;
  if (!fs::is_directory(scratch_meshes, ec)) return;
  fs::create_directories(out_meshes);
  std::map<std::string, std::string> placed;  // payload file name -> name written
  for (xml::Element* mesh : elements_named(payload, "mesh")) {
    const std::string* filename = mesh->get("filename");
    const std::string name = filename == nullptr ? "" : fs::path(*filename).filename().string();
    // symlink_status does not follow links, so only real files are copied. A reference that is
    // skipped here keeps its old value.
    if (name.empty() || !fs::is_regular_file(fs::symlink_status(scratch_meshes / name, ec))) continue;
    auto it = placed.find(name);
    // A mesh that several elements use is copied once, and each of them gets the same new name.
    if (it == placed.end()) {
      const fs::path own = fs::path(name);
      std::string target = prefix + name;
      // Counts up until the name is free; a dangling symlink also counts as taken. With
      // "arm_link1.stl" present, "link1.stl" becomes "arm_link1_1.stl".
      for (int n = 1; fs::exists(fs::symlink_status(util::contained_path(out_meshes, target), ec)); ++n) {
        target = prefix + own.stem().string() + "_" + std::to_string(n) + own.extension().string();
      }
      util::write_text_file(util::contained_path(out_meshes, target), util::read_text_file(scratch_meshes / name));
      it = placed.emplace(name, target).first;
    }
    for (auto& [attr, value] : mesh->attributes) {
      if (attr == "filename") value = "meshes/" + it->second;
    }
  }
}

}  // namespace

// Names and the references to them must change together, or the joints would point at links that
// no longer exist. The robot's own name and the gazebo plugins stay untouched.
void namespace_robot(xml::Element& robot, std::string_view prefix) {
  for (xml::Element& e : robot.children) {
    if (e.tag == "link") prefix_attribute(e, "name", prefix);
  }
  for (xml::Element& e : robot.children) {
    if (e.tag != "joint") continue;
    prefix_attribute(e, "name", prefix);
    prefix_first_child(e, "parent", "link", prefix);
    prefix_first_child(e, "child", "link", prefix);
    // Unlike parent and child, each mimic child is prefixed, not just the first.
    for (xml::Element& mimic : e.children) {
      if (mimic.tag == "mimic") prefix_attribute(mimic, "joint", prefix);
    }
  }
  for (xml::Element& e : robot.children) {
    if (e.tag == "gazebo") prefix_attribute(e, "reference", prefix);
    // A transmission names its joint (and actuator) by attribute; a
    // ros2_control block names its joints by attribute too.
    if (e.tag == "transmission" || e.tag == "ros2_control") {
      for (xml::Element* joint : elements_named(e, "joint")) prefix_attribute(*joint, "name", prefix);
    }
  }
  // Covers the top-level definitions and the uses inside link visuals, so a visual still finds its
  // material by name.
  for (xml::Element* material : elements_named(robot, "material")) prefix_attribute(*material, "name", prefix);
}

// The base goes straight into `out_dir` and the payload into a scratch folder, from which only its
// meshes and chosen elements are taken over. A failure after the base step leaves the base package
// in `out_dir`; the scratch folder goes either way.
Materialized materialize_composition(const Json& base_candidate, const Json& payload_candidate, const fs::path& out_dir,
                                     std::string_view prefix_text, const XacroSeam& xacro) {
  static const util::Regex kPrefix("[A-Za-z0-9_-]+");
  const std::string prefix(prefix_text);
  // Checked before anything is written, because the prefix becomes part of both element names and
  // mesh file names.
  if (!kPrefix.fullmatch(prefix)) {
    throw MaterializeError("the composition prefix must be letters, digits, '_' or '-': '" + prefix + "'");
  }
  const Materialized base = materialize_retrieved(base_candidate, out_dir, xacro);
  const ScratchFolder scratch;
  const Materialized payload = materialize_retrieved(payload_candidate, scratch.path, xacro);

  xml::Element base_root = read_urdf(base.urdf);
  xml::Element payload_root = read_urdf(payload.urdf);
  const std::optional<std::string> base_link = root_link(base_root);
  const std::optional<std::string> payload_link = root_link(payload_root);
  if (!base_link || base_link->empty() || !payload_link || payload_link->empty()) {
    throw MaterializeError("could not find a root link on base or payload");
  }

  // The mount point when the base has no measurable box: 0.2 above the origin.
  double x = 0.0, y = 0.0, z = 0.2;
  // Measured while `base_root` holds the base alone, so the payload cannot shift its own mount
  // point. The payload sits at the middle of the box in x and y, on its top face.
  if (const auto box = ros2::model_from_urdf::world_aabb(base_root, {.roots = {out_dir}})) {
    const auto& [lo, hi] = *box;
    x = (lo.x() + hi.x()) / 2;
    y = (lo.y() + hi.y()) / 2;
    z = hi.z();
  }

  // Prefixing comes first because the clash check compares final names, and the check comes before
  // the mesh merge so that a refused payload copies no mesh into `out_dir`.
  namespace_robot(payload_root, prefix);
  const std::string mount = prefix + "mount";
  refuse_clashes(base_root, payload_root, mount);
  merge_payload_meshes(payload_root, scratch.path / "meshes", out_dir / "meshes", prefix);

  // Other payload elements, transmission and ros2_control among them, are dropped. The elements
  // are moved out, so `payload_root` must not be read after this loop.
  for (xml::Element& e : payload_root.children) {
    if (e.tag == "link" || e.tag == "joint" || e.tag == "gazebo" || e.tag == "material") {
      base_root.children.push_back(std::move(e));
    }
  }
  xml::Element& joint = xml::add_child(base_root, "joint", {{"name", mount}, {"type", "fixed"}});
  xml::add_child(joint, "parent", {{"link", *base_link}});
  // `payload_link` was read before the payload was prefixed, so the prefix is added here to match
  // the renamed link.
  xml::add_child(joint, "child", {{"link", prefix + *payload_link}});
  xml::add_child(joint, "origin", {{"xyz", fixed4(x) + " " + fixed4(y) + " " + fixed4(z)}, {"rpy", "0 0 0"}});

  // A missing, non-string or empty name falls back to "base", and below to "arm" for the payload.
  const std::string base_name = base_candidate.contains("name") && base_candidate.at("name").is_string() &&
                                        !base_candidate.at("name").get<std::string>().empty()
                                    ? safe_name(base_candidate.at("name").get<std::string>())
                                    : "base";
  const std::string payload_name = payload_candidate.contains("name") && payload_candidate.at("name").is_string() &&
                                           !payload_candidate.at("name").get<std::string>().empty()
                                       ? safe_name(payload_candidate.at("name").get<std::string>())
                                       : "arm";
  const fs::path out = util::contained_path(out_dir, base_name + "_with_" + payload_name + ".urdf");
  write_urdf(base_root, out);
  std::error_code ec;
  // The base's own URDF is removed only once the merged one is written, and not when both are the
  // same path, which would delete the result. A failed removal is ignored.
  if (fs::absolute(base.urdf).lexically_normal() != fs::absolute(out).lexically_normal()) fs::remove(base.urdf, ec);
  return {out, base.meshes + payload.meshes};
}

}  // namespace vantorel::retrieval
