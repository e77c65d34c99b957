#include "vantorel/ros2/verify/workspace_refs.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "vantorel/ros2/verify/urdfdom_check.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xacro/errors.h"
#include "vantorel/xacro/yaml_values.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

// The links and joints of one URDF.
struct Tree {
  std::set<std::string> links;
  std::set<std::string> joints;
};

// A name a file uses, and where in the file it stands.
struct Reference {
  std::string name;
  std::string where;
};

struct FileReferences {
  std::vector<Reference> joints, links, frames;
};

class Problems {
 public:
  void add(std::string problem) {
    if (seen_.insert(problem).second) list_.push_back(std::move(problem));
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  std::set<std::string> seen_;
  std::vector<std::string> list_;
};

// Files below `root` whose name ends in one of `suffixes`, in path order.
std::vector<fs::path> files_below(const fs::path& root, std::initializer_list<std::string_view> suffixes) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code probe;
    if (!it->is_regular_file(probe)) continue;
    const std::string name = it->path().filename().string();
    for (std::string_view suffix : suffixes) {
      if (name.ends_with(suffix)) {
        out.push_back(it->path());
        break;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string relative_to(const fs::path& file, const fs::path& src_root) {
  return file.lexically_relative(src_root).generic_string();
}

std::optional<xml::Element> parsed_xml(const fs::path& file) {
  try {
    return xml::parse(util::read_text_file(file));
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
}

Tree tree_of(const xml::Element& robot) {
  Tree tree;
  for (const xml::Element& child : robot.children) {
    const std::string* name = child.get("name");
    if (name == nullptr) continue;
    if (child.tag == "link") tree.links.insert(*name);
    if (child.tag == "joint") tree.joints.insert(*name);
  }
  return tree;
}

// The description: the robot's own package first, else any description package.
std::optional<fs::path> description_urdf(const fs::path& src_root, const std::string& robot_name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator pkg(src_root, ec), end; !ec && pkg != end; pkg.increment(ec)) {
    const std::string name = pkg->path().filename().string();
    if (!name.ends_with("_description")) continue;
    for (const fs::path& urdf : files_below(pkg->path() / "urdf", {".urdf"})) {
      if (urdf.parent_path() == pkg->path() / "urdf") found.push_back(urdf);
    }
  }
  std::sort(found.begin(), found.end());
  const fs::path own = src_root / (robot_name + "_description");
  for (const fs::path& urdf : found) {
    if (urdf.parent_path().parent_path() == own) return urdf;
  }
  if (found.empty()) return std::nullopt;
  return found.front();
}

void add_names(const xacro::Value& value, const std::string& where, std::vector<Reference>& out) {
  if (value.is_str()) {
    out.push_back({value.as_str(), where});
  } else if (value.is_sequence()) {
    for (const xacro::Value& item : value.items()) {
      if (item.is_str()) out.push_back({item.as_str(), where});
    }
  }
}

bool names_joints(const std::string& key) {
  return key == "joints" || key == "joint_names" || key.ends_with("_wheel_names") || key.ends_with("_wheels_names");
}

bool names_frame(const std::string& key) {
  return key == "frame_id" || key.ends_with("_frame") || key.ends_with("_frame_id");
}

void walk_yaml(const xacro::Value& value, const std::string& path, FileReferences& out) {
  if (value.is_sequence()) {
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      walk_yaml(value.items()[i], path + "[" + std::to_string(i) + "]", out);
    }
    return;
  }
  if (value.kind() != xacro::Value::Kind::Dict) return;
  for (const auto& [key_value, item] : value.as_dict().items) {
    if (!key_value.is_str()) continue;
    const std::string& key = key_value.as_str();
    const std::string where = path.empty() ? key : path + "." + key;
    if (names_joints(key)) add_names(item, where, out.joints);
    if ((key == "joint_limits" || key == "initial_positions") && item.kind() == xacro::Value::Kind::Dict) {
      for (const auto& [joint, limits] : item.as_dict().items) {
        if (joint.is_str()) out.joints.push_back({joint.as_str(), where});
      }
    }
    if (names_frame(key) && item.is_str() && !item.as_str().empty()) out.frames.push_back({item.as_str(), where});
    walk_yaml(item, where, out);
  }
}

void attribute_reference(const xml::Element& e, std::string_view attribute, std::vector<Reference>& out) {
  if (const std::string* name = e.get(attribute)) out.push_back({*name, e.tag + " " + std::string(attribute)});
}

FileReferences srdf_references(const xml::Element& srdf) {
  FileReferences out;
  xml::walk(srdf, [&](const xml::Element& e) {
    if (e.tag == "joint" || e.tag == "passive_joint") attribute_reference(e, "name", out.joints);
    if (e.tag == "link") attribute_reference(e, "name", out.links);
    if (e.tag == "chain") {
      attribute_reference(e, "base_link", out.links);
      attribute_reference(e, "tip_link", out.links);
    }
    if (e.tag == "disable_collisions") {
      attribute_reference(e, "link1", out.links);
      attribute_reference(e, "link2", out.links);
    }
    if (e.tag == "end_effector") attribute_reference(e, "parent_link", out.links);
    if (e.tag == "virtual_joint") {
      attribute_reference(e, "child_link", out.links);
      attribute_reference(e, "parent_frame", out.frames);
    }
    return true;
  });
  // A virtual joint's own name is no joint of the URDF.
  std::set<std::string> virtual_joints;
  xml::walk(srdf, [&](const xml::Element& e) {
    if (e.tag == "virtual_joint" && e.get("name")) virtual_joints.insert(*e.get("name"));
    return true;
  });
  std::erase_if(out.joints, [&](const Reference& r) { return virtual_joints.contains(r.name); });
  return out;
}

struct Described {
  std::string label;  // "<pkg>/urdf/<file>"
  Tree tree;
};

// Every name of `refs` checked against the description.
void check_names(const std::string& file, const FileReferences& refs, const Described& description,
                        Problems& problems) {
  for (const Reference& r : refs.joints) {
    if (!description.tree.joints.contains(r.name)) {
      problems.add(file + ": joint '" + r.name + "' (" + r.where + ") is not a joint of " + description.label);
    }
  }
  for (const Reference& r : refs.links) {
    if (!description.tree.links.contains(r.name)) {
      problems.add(file + ": link '" + r.name + "' (" + r.where + ") is not a link of " + description.label);
    }
  }
  for (const Reference& r : refs.frames) {
    if (!description.tree.links.contains(r.name) && !stack_frames().contains(r.name)) {
      problems.add(file + ": frame '" + r.name + "' (" + r.where + ") is neither a link of " + description.label +
                   " nor a frame the stacks publish (earth, map, odom, world)");
    }
  }
}

// urdfdom's verdict on every URDF, and each one's ros2_control joints.
Json check_urdfs(const fs::path& src_root, Problems& problems) {
  Json checked = Json::array();
  for (const fs::path& urdf : files_below(src_root, {".urdf"})) {
    const std::string label = relative_to(urdf, src_root);
    const UrdfdomVerdict verdict = urdfdom_verdict(util::read_text_file(urdf));
    checked.push_back(Json{{"urdf", label}, {"urdfdom", verdict.ok}});
    if (!verdict.ok) {
      problems.add(label + ": urdfdom refuses it (" + (verdict.error.empty() ? "no reason given" : verdict.error) +
                   ")");
    }
    const std::optional<xml::Element> robot = parsed_xml(urdf);
    if (!robot) continue;
    const Tree tree = tree_of(*robot);
    for (const xml::Element& block : robot->children) {
      if (block.tag != "ros2_control") continue;
      for (const xml::Element& joint : block.children) {
        const std::string* name = joint.tag == "joint" ? joint.get("name") : nullptr;
        if (name && !tree.joints.contains(*name)) {
          problems.add(label + ": joint '" + *name + "' (ros2_control) is not a joint of " + label);
        }
      }
    }
  }
  return checked;
}

// Joint and frame names of the YAML and SRDF files; {joints+links, frames} counted.
std::pair<std::size_t, std::size_t> check_named_files(const fs::path& src_root, const Described* description,
                                                      Problems& problems) {
  std::size_t joints = 0, frames = 0;
  const auto count = [&](const std::string& label, const FileReferences& refs) {
    if (description == nullptr) return;
    check_names(label, refs, *description, problems);
    joints += refs.joints.size() + refs.links.size();
    frames += refs.frames.size();
  };
  for (const fs::path& file : files_below(src_root, {".yaml", ".yml"})) {
    const std::string label = relative_to(file, src_root);
    FileReferences refs;
    try {
      xacro::Budget budget;
      walk_yaml(xacro::yaml_values(util::read_text_file(file), label, budget), "", refs);
    } catch (const xacro::Error& e) {
      problems.add(label + ": does not parse as YAML (" + e.what() + ")");
      continue;
    }
    count(label, refs);
  }
  for (const fs::path& file : files_below(src_root, {".srdf"})) {
    const std::string label = relative_to(file, src_root);
    const std::optional<xml::Element> srdf = parsed_xml(file);
    if (!srdf) {
      problems.add(label + ": does not parse as XML");
      continue;
    }
    count(label, srdf_references(*srdf));
  }
  return {joints, frames};
}

constexpr std::array<std::string_view, 9> kDependTags = {
    "depend",          "build_depend", "build_export_depend", "buildtool_depend", "buildtool_export_depend",
    "exec_depend",     "run_depend",   "test_depend",         "doc_depend"};

bool in_ament_index(const std::string& name) {
  std::vector<std::string> prefixes;
  const std::string paths = util::get_env("AMENT_PREFIX_PATH").value_or("");
  for (std::size_t start = 0; start <= paths.size();) {
    const std::size_t end = std::min(paths.find(':', start), paths.size());
    if (end > start) prefixes.push_back(paths.substr(start, end - start));
    start = end + 1;
  }
  prefixes.emplace_back("/usr");
  std::error_code ec;
  for (const std::string& prefix : prefixes) {
    if (fs::exists(fs::path(prefix) / "share/ament_index/resource_index/packages" / name, ec)) return true;
  }
  return false;
}

// Every declared dependency of every manifest; returns how many were checked.
std::size_t check_dependencies(const fs::path& src_root, const std::string& distro, Problems& problems) {
  std::map<fs::path, xml::Element> manifests;
  std::set<std::string> workspace;
  std::error_code ec;
  for (fs::directory_iterator pkg(src_root, ec), end; !ec && pkg != end; pkg.increment(ec)) {
    std::error_code probe;
    if (!fs::is_regular_file(pkg->path() / "package.xml", probe)) continue;
    workspace.insert(pkg->path().filename().string());
    std::optional<xml::Element> manifest = parsed_xml(pkg->path() / "package.xml");
    if (!manifest) continue;
    if (const xml::Element* name = manifest->find("name")) workspace.emplace(util::py_strip(name->text));
    manifests.emplace(pkg->path() / "package.xml", std::move(*manifest));
  }
  const std::set<std::string>& known = distro_packages(distro);
  std::size_t checked = 0;
  for (const auto& [path, manifest] : manifests) {
    const std::string label = relative_to(path, src_root);
    for (const xml::Element& child : manifest.children) {
      if (std::find(kDependTags.begin(), kDependTags.end(), child.tag) == kDependTags.end()) continue;
      const std::string name(util::py_strip(child.text));
      ++checked;
      if (name.empty() || workspace.contains(name) || known.contains(name) || in_ament_index(name)) continue;
      problems.add(label + ": " + child.tag + " '" + name +
                   "' is no package of the workspace, of the ament index or of the known " + distro + " packages");
    }
  }
  return checked;
}

}  // namespace

const std::set<std::string>& distro_packages(const std::string& distro) {
  static const std::map<std::string, std::set<std::string>> registry = [] {
    std::map<std::string, std::set<std::string>> out;
    const fs::path file = util::package_data_path("ros2/distro_packages.json");
    const Json doc = util::json_loads(util::read_file_bytes(file), false);
    for (const auto& [name, packages] : doc.items()) {
      for (const Json& package : packages) out[name].insert(package.get<std::string>());
    }
    return out;
  }();
  static const std::set<std::string> none;
  const auto found = registry.find(distro);
  return found == registry.end() ? none : found->second;
}

std::vector<std::pair<std::string, std::string>> nav2_frames(const fs::path& ws_dir, const std::string& robot_name) {
  const fs::path file = ws_dir / "src" / (robot_name + "_navigation") / "config" / "nav2_params.yaml";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  FileReferences refs;
  try {
    xacro::Budget budget;
    walk_yaml(xacro::yaml_values(util::read_text_file(file), file.string(), budget), "", refs);
  } catch (const xacro::Error&) {
    return {};
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const Reference& r : refs.frames) out.emplace_back(r.where, r.name);
  return out;
}

WorkspaceReferences check_workspace_references(const fs::path& ws_dir, const schema::StackPlan& plan) {
  const fs::path src_root = ws_dir / "src";
  Problems problems;
  WorkspaceReferences out;
  Json urdfs = check_urdfs(src_root, problems);
  std::optional<Described> described;
  if (const auto urdf = description_urdf(src_root, plan.robot_name)) {
    if (const std::optional<xml::Element> robot = parsed_xml(*urdf)) {
      described = Described{relative_to(*urdf, src_root), tree_of(*robot)};
    }
  } else {
    problems.add("no robot description: the workspace has no src/*_description/urdf/*.urdf (a skeleton written "
                 "from a plan alone), so nothing of the robot was checked");
  }
  const auto [joint_refs, frame_refs] = check_named_files(src_root, described ? &*described : nullptr, problems);
  const std::size_t dependencies = check_dependencies(src_root, plan.distro, problems);
  out.problems = problems.take();
  out.evidence = Json{{"description", described ? Json(described->label) : Json(nullptr)},
                      {"urdfs_checked", std::move(urdfs)},
                      {"joint_references", joint_refs},
                      {"frame_references", frame_refs},
                      {"dependencies", dependencies}};
  return out;
}

}  // namespace vantorel::ros2::verify
