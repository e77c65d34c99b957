/*
 * Removes the end-effector links of a URDF file with everything below them, or tells whether there
 * is something to remove. Both entry points read the file, compute the same cut set and check it
 * against the root link; a root in the set makes `strip_end_effector` throw and `has_end_effector`
 * answer false. The tree is filtered in memory and written back last, so an earlier failure leaves
 * the file as it was.
 */
#include "vantorel/retrieval/edit.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "vantorel/retrieval/materialize.h"

namespace vantorel::retrieval {

namespace fs = std::filesystem;

bool is_end_effector_name(const std::optional<std::string>& name) {
  std::string low = name.value_or("");
  // Taking the character as unsigned matters: `std::tolower` is undefined for negative values
  // other than EOF.
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  if (low.empty()) return false;
  for (const std::string_view keep : KEEP_WORDS) {
    if (low.find(keep) != std::string::npos) return false;
  }
  return std::any_of(EE_WORDS.begin(), EE_WORDS.end(),
                     [&](std::string_view word) { return low.find(word) != std::string::npos; });
}

namespace {

// Null stands for a missing element as well as for a missing link attribute.
const std::string* link_of(const xml::Element& joint, std::string_view end) {
  const xml::Element* e = joint.find(end);
  return e == nullptr ? nullptr : e->get("link");
}

// The links to cut: the seeds and everything below them.
std::set<std::string> cut_set(const xml::Element& robot) {
  std::map<std::string, std::vector<std::string>> children;
  for (const xml::Element& joint : robot.children) {
    if (joint.tag != "joint" || joint.find("parent") == nullptr || joint.find("child") == nullptr) continue;
    const std::string* parent = link_of(joint, "parent");
    const std::string* child = link_of(joint, "child");
    children[parent ? *parent : ""].push_back(child ? *child : "");
  }
  std::set<std::string> cut;
  std::vector<std::string> stack;
  for (const xml::Element& link : robot.children) {
    if (link.tag != "link" || link.get("name") == nullptr) continue;
    // Seeds are found by name alone, so a link that no joint mentions is cut too.
    if (is_end_effector_name(*link.get("name")) && cut.insert(*link.get("name")).second) {
      stack.push_back(*link.get("name"));
    }
  }
  while (!stack.empty()) {
    const std::string name = stack.back();
    stack.pop_back();
    const auto it = children.find(name);
    if (it == children.end()) continue;
    for (const std::string& child : it->second) {
      // A name is pushed only when newly inserted, so the walk ends even if the joints form a
      // loop.
      if (cut.insert(child).second) stack.push_back(child);
    }
  }
  return cut;
}

bool cuts_root(const xml::Element& robot, const std::set<std::string>& cut) {
  const std::optional<std::string> root = root_link(robot);
  return root && cut.count(*root) > 0;
}

}  // namespace

std::size_t strip_end_effector(const fs::path& urdf) {
  xml::Element robot = read_urdf(urdf);
  const std::set<std::string> cut = cut_set(robot);
  if (cut.empty()) return 0;
  if (cuts_root(robot, cut)) {
    throw std::invalid_argument("the root link '" + *root_link(robot) +
                                "' reads as an end effector: removing it would remove the whole robot");
  }
  const auto in_cut = [&](const std::string* name) { return name != nullptr && cut.count(*name) > 0; };
  std::erase_if(robot.children, [&](const xml::Element& e) {
    if (e.tag == "link") return in_cut(e.get("name"));
    // One cut end is enough: the joint from the flange to the hand goes although the flange stays.
    if (e.tag == "joint") return in_cut(link_of(e, "parent")) || in_cut(link_of(e, "child"));
    return false;
  });
  write_urdf(robot, urdf);
  // Counts names, not removed elements: a child named by a joint is included even without a link
  // element of its own.
  return cut.size();
}

bool has_end_effector(const fs::path& urdf) {
  const xml::Element robot = read_urdf(urdf);
  const std::set<std::string> cut = cut_set(robot);
  return !cut.empty() && !cuts_root(robot, cut);
}

}  // namespace vantorel::retrieval
