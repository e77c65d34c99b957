#include "vantorel/export/urdf_text.h"

#include <set>

#include "vantorel/util/regex.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

const util::Regex& link_declaration() {
  static const util::Regex pattern(R"re(<link\s+name="([^"]+)")re");
  return pattern;
}

const util::Regex& child_reference() {
  static const util::Regex pattern(R"re(<child\s+link="([^"]+)"\s*/>)re");
  return pattern;
}

std::vector<std::string> captured_names(const util::Regex& pattern, std::string_view text) {
  std::vector<std::string> names;
  for (const auto& match : pattern.find_all(text)) names.push_back(attribute_text(*match.group(1)));
  return names;
}

}  // namespace

std::string attribute_text(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos && raw.find_first_of("\t\n\r") == std::string_view::npos) {
    return std::string(raw);
  }
  try {
    const xml::Element element = xml::parse("<a v=\"" + std::string(raw) + "\"/>");
    return *element.get("v");
  } catch (const xml::ParseError&) {
    return std::string(raw);
  }
}

bool is_movable(models::JointKind kind) {
  return kind == models::JointKind::REVOLUTE || kind == models::JointKind::CONTINUOUS ||
         kind == models::JointKind::PRISMATIC;
}

std::vector<std::string> declared_link_names(std::string_view urdf_text) {
  return captured_names(link_declaration(), urdf_text);
}

std::string with_mujoco_meshdir(std::string_view urdf_text, std::string_view meshdir) {
  static const util::Regex pattern(R"re(<compiler\b[^>]*?\bmeshdir=")re");
  const std::optional<util::RegexMatch> found = pattern.search(urdf_text);
  if (!found) return std::string(urdf_text);
  const std::size_t close = urdf_text.find('"', found->end);
  if (close == std::string_view::npos) return std::string(urdf_text);
  return std::string(urdf_text.substr(0, found->end)) + xml::escape(std::string(meshdir)) +
         std::string(urdf_text.substr(close));
}

std::string urdf_root_link(std::string_view urdf_text) {
  const std::vector<std::string> links = declared_link_names(urdf_text);
  if (links.empty()) return "base_link";
  const std::vector<std::string> children_list = captured_names(child_reference(), urdf_text);
  const std::set<std::string> children(children_list.begin(), children_list.end());
  for (const auto& link : links) {
    if (children.count(link) == 0) return link;
  }
  return links.front();
}

std::string splice_before_robot_end(std::string_view urdf_text, std::string_view block) {
  static constexpr std::string_view kEnd = "</robot>";
  std::string out;
  out.reserve(urdf_text.size() + block.size() + 1);
  std::size_t pos = 0;
  for (std::size_t at = urdf_text.find(kEnd); at != std::string_view::npos; at = urdf_text.find(kEnd, pos)) {
    out.append(urdf_text.substr(pos, at - pos));
    out.append(block);
    out += '\n';
    out.append(kEnd);
    pos = at + kEnd.size();
  }
  out.append(urdf_text.substr(pos));
  return out;
}

}  // namespace vantorel::exporters
