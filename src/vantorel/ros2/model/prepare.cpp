/*
 * Turns an outside URDF into a prepared copy with uniform joint names. prepare_urdf_for_doctor
 * expands the source, parses it, passes the tree to normalize_joint_names and writes the text from
 * urdf_file_text. Renaming takes two passes: the first renames the joints and collects old and new
 * names, the second redirects references, which needs the complete map.
 */
#include "vantorel/ros2/model/prepare.h"

#include <map>
#include <string_view>

#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::model {
namespace {

// Rewrites `attribute` of `e` when it names an old joint; never chained.
void follow(xml::Element& e, std::string_view attribute, const std::map<std::string, std::string>& renamed) {
  const std::string* value = e.get(attribute);
  if (value == nullptr) return;
  const auto it = renamed.find(*value);
  if (it != renamed.end()) set_attribute(e, attribute, it->second);
}

// Every element below `root` in document order, each with whether it sits
// inside a <transmission> or <ros2_control> block; explicit stack, no
// recursion.
template <class Visit>
void walk_mutable(xml::Element& root, Visit visit) {
  // Holds pointers into the child lists, so `visit` may change attributes but must not add or
  // remove elements.
  std::vector<std::pair<xml::Element*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    auto [e, in_block] = stack.back();
    stack.pop_back();
    visit(*e, in_block);
    // Set after the visit, so a block element gets its parent's flag and only its descendants
    // count as inside.
    const bool block = in_block || e->tag == "transmission" || e->tag == "ros2_control";
    // Pushed in reverse so that the first child is popped first, which gives document order.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.emplace_back(&*it, block);
  }
}

}  // namespace

void set_attribute(xml::Element& e, std::string_view name, std::string value) {
  for (auto& [key, text] : e.attributes) {
    if (key == name) {
      text = std::move(value);
      return;
    }
  }
  e.attributes.emplace_back(std::string(name), std::move(value));
}

RenameMap normalize_joint_names(xml::Element& root) {
  RenameMap map;
  std::map<std::string, std::size_t> place;
  for (xml::Element& joint : root.children) {
    if (joint.tag != "joint") continue;
    const xml::Element* child = joint.find("child");
    const std::string* link = child != nullptr ? child->get("link") : nullptr;
    if (link == nullptr || link->empty()) continue;
    const std::string* old_name = joint.get("name");
    if (old_name == nullptr || old_name->empty()) continue;
    std::string new_name = "j_" + *link;
    if (*old_name == new_name) continue;
    // A copy, because old_name points at the attribute text that set_attribute overwrites next.
    const std::string old_text = *old_name;
    set_attribute(joint, "name", new_name);
    // `place` maps an old name to its index in `map`. Two joints named "a" with child links x and
    // y become j_x and j_y, and the one entry ends as a to j_y.
    const auto [it, fresh] = place.emplace(old_text, map.size());
    if (fresh) {
      map.emplace_back(old_text, std::move(new_name));
    } else {
      map[it->second].second = std::move(new_name);
    }
  }
  if (map.empty()) return map;
  const std::map<std::string, std::string> renamed(map.begin(), map.end());
  walk_mutable(root, [&](xml::Element& e, bool in_block) {
    if (&e == &root) return;
    if (e.tag == "mimic") follow(e, "joint", renamed);
    if (in_block && e.tag == "joint") follow(e, "name", renamed);
  });
  return map;
}

std::string prepared_file_name(const std::filesystem::path& urdf_path) {
  std::string stem = util::path_stem(urdf_path);
  constexpr std::string_view kUrdf = ".urdf";
  // Searches again from the same position, since erasing moves the rest left: "a.urdf.v2.urdf"
  // becomes "a.v2.urdf", then "a.v2".
  for (std::size_t at = stem.find(kUrdf); at != std::string::npos; at = stem.find(kUrdf, at)) stem.erase(at, kUrdf.size());
  return stem + ".prepared.urdf";
}

std::string urdf_file_text(xml::Element& root) {
  xml::indent(root, "  ");
  return xml::document_text(root, kUrdfDeclaration);
}

std::filesystem::path prepare_urdf_for_doctor(const std::filesystem::path& urdf_path,
                                              const std::filesystem::path& out_dir,
                                              const dataset::XacroEngine& engine, RenameMap* renamed) {
  std::filesystem::create_directories(out_dir);
  const std::string shown = util::pure_path_text(urdf_path);
  const dataset::XacroResult expanded = dataset::expand_xacro_if_needed(urdf_path, engine);
  // An error that is present but empty counts as success.
  if (expanded.error && !expanded.error->empty()) {
    throw errors::ModelFromUrdfError("could not prepare " + shown + ": " + *expanded.error);
  }
  xml::Element root;
  try {
    root = xml::parse(expanded.urdf_text);
  } catch (const xml::ParseError& e) {
    throw errors::ModelFromUrdfError(shown + " does not parse as URDF: " + e.what());
  }
  RenameMap map = normalize_joint_names(root);
  const std::string text = urdf_file_text(root);
  const std::filesystem::path out = out_dir / prepared_file_name(urdf_path);
  // Comes after expansion, parsing and renaming, so a failure in those leaves an earlier prepared
  // file as it was.
  util::write_text_file(out, text);
  // Filled only once the file is written; on an exception the caller's map keeps its old content.
  if (renamed != nullptr) *renamed = std::move(map);
  return out;
}

}  // namespace vantorel::ros2::model
