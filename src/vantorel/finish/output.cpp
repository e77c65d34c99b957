// What the finish promises about its output before and after it runs: the
// requests it can serve, the robot's own mesh folder, the mesh files its
// descriptions name (and nothing else), the MuJoCo compiler hint, and
// failures that say where they happened.

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "vantorel/errors.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/escape.h"

namespace vantorel::finish {

namespace {

namespace fs = std::filesystem;

std::string step_message(const std::string& step, const std::optional<std::string>& part, const std::string& text) {
  return step + " failed" + (part ? " for part '" + *part + "'" : std::string()) + ": " + text;
}

constexpr const char* kDescriptionSuffixes[] = {".urdf", ".sdf", ".world.sdf", ".mjcf.xml", ".scene.xml", ".usd",
                                                ".dmd.yaml"};

// A character that may stand right before a reference: the start of an
// attribute value, of element text, of a USD asset path or a YAML scalar.
bool opens_reference(char c) {
  return c == '"' || c == '\'' || c == '>' || c == '@' || c == '(' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r' || c == '=' || c == ':';
}

// File names may hold blanks (a robot name given to the finish as it is),
// and a part's name any of the other characters ("bracket (1)", "a@b",
// "Bob's arm"): a reference in quotes, between "@" or in parentheses ends
// only at its own closing character, element text at the next tag.
bool closes_reference(char opener, char c) {
  if (c == '\t' || c == '\n' || c == '\r') return true;
  switch (opener) {
    case '"':
    case '\'':
    case '@':
      return c == opener;
    case '(':
      return c == ')';
    case '>':
      return c == '<';
    default:
      return c == '"' || c == '\'' || c == '<' || c == '@' || c == ')';
  }
}

// A reference as the XML reader gives it back (named entities and character
// references decoded), read as what it was written in: an attribute value
// when it opened with a quote, element text otherwise. (An attribute may
// hold "]]>" unescaped, as pugixml writes one; element text may not.) Text
// the reader refuses, an unknown entity say, stays as written, so the
// reference fails the existence check instead of naming some other file.
std::string xml_reference_text(std::string_view raw, char opener) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  try {
    if (opener == '"' || opener == '\'') {
      const std::string quote(1, opener);
      const xml::Element element = xml::parse("<r a=" + quote + std::string(raw) + quote + "/>");
      return *element.get("a");
    }
    return xml::parse("<r>" + std::string(raw) + "</r>").text;
  } catch (const xml::ParseError&) {
    return std::string(raw);
  }
}

void collect_references(const std::string& text, bool xml_text, std::set<std::string>& out) {
  static constexpr std::string_view kHead = "meshes/";
  for (std::size_t at = text.find(kHead); at != std::string::npos; at = text.find(kHead, at + 1)) {
    if (at > 0 && !opens_reference(text[at - 1])) continue;
    const char opener = at > 0 ? text[at - 1] : '\0';
    std::size_t end = at;
    while (end < text.size() && !closes_reference(opener, text[end])) ++end;
    // A folder ("meshes/<robot>/", MuJoCo's mesh folder) names no file.
    if (text[end - 1] == '/') continue;
    const std::string_view raw = std::string_view(text).substr(at, end - at);
    out.insert(xml_text ? xml_reference_text(raw, opener) : std::string(raw));
  }
}

bool is_xml_description(const char* suffix) {
  const std::string_view s(suffix);
  return s == ".urdf" || s == ".sdf" || s == ".world.sdf" || s == ".mjcf.xml" || s == ".scene.xml";
}

// A reference is a plain relative path below "meshes/".
bool plain_reference(const std::string& reference) {
  if (reference.rfind("meshes/", 0) != 0) return false;
  std::size_t start = 0;
  while (start <= reference.size()) {
    const std::size_t slash = reference.find('/', start);
    const std::string part = reference.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool regular_file(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FinishStepError::FinishStepError(std::string step_name, std::optional<std::string> part_name, std::string text_)
    : std::runtime_error(step_message(step_name, part_name, text_)),
      step(std::move(step_name)),
      part(std::move(part_name)),
      text(std::move(text_)) {}

Path robot_mesh_dir(const Path& out_dir, const std::string& robot_name) {
  return output_file(out_dir / "meshes", robot_name, "");
}

std::vector<std::string> unavailable_requests(const PipelineOptions& o, const FinishServices& s) {
  std::vector<std::string> missing;
  // `there` runs only for a request, so an availability probe is asked only
  // when its format is.
  const auto need = [&](bool asked, const auto& there, const char* what) {
    if (asked && !there()) missing.emplace_back(what);
  };
  need(o.export_ros2, [&] { return bool(s.export_ros2_package); }, "the ROS 2 package exporter (export_ros2, --ros2)");
  need(o.export_moveit.value_or(false), [&] { return s.export_ros2_package && s.export_moveit_config; },
       "the MoveIt configuration exporter (export_moveit, --moveit true)");
  need(o.export_sdf || o.export_world, [&] { return bool(s.export_sdf); }, "the SDF exporter (export_sdf, --sdf)");
  need(o.export_world, [&] { return bool(s.export_world); }, "the SDF world exporter (export_world, --world)");
  need(o.export_usd, [&] { return s.export_usd && s.usd_available && s.usd_available(); },
       "the USD exporter (export_usd, --usd)");
  need(o.export_mjcf, [&] { return s.export_mjcf && s.mjcf_available && s.mjcf_available(); },
       "the MJCF exporter (export_mjcf, --mjcf)");
  need(o.export_drake, [&] { return bool(s.export_drake); }, "the Drake exporter (export_drake, --drake)");
  need(o.verify_roundtrip, [&] { return bool(s.verify_result); },
       "the export round-trip check (verify_roundtrip, --verify)");
  need(o.validate_sim && (o.sim_repair || o.sim_demote), [&] { return bool(s.repair_with_sim); },
       "the simulation repair (sim_repair, --sim-repair)");
  need(o.template_ && !o.template_->empty(), [&] { return bool(s.check_template); },
       "the template check (template, --template)");
  need(!o.user_sensors.empty(), [&] { return s.make_sensor && s.inject_sensor_blocks; },
       "the sensor tools (user_sensors)");
  return missing;
}

std::string unavailable_message(const std::vector<std::string>& missing) {
  std::string listed;
  for (std::size_t i = 0; i < missing.size(); ++i) listed += (i ? ", " : "") + missing[i];
  return listed + (missing.size() == 1 ? " is" : " are") + " not available in this build";
}

void require_requests(const PipelineOptions& options, const FinishServices& services) {
  const std::vector<std::string> missing = unavailable_requests(options, services);
  if (!missing.empty()) throw StageUnavailable(unavailable_message(missing));
}

std::vector<std::pair<Path, std::string>> referenced_mesh_files(const Path& out_dir, const Path& urdf_path,
                                                                const std::string& robot_name) {
  std::set<std::string> references;
  collect_references(util::read_text_file(urdf_path), true, references);
  for (const char* suffix : kDescriptionSuffixes) {
    const Path sibling = output_file(out_dir, robot_name, suffix);
    if (sibling != urdf_path && regular_file(sibling)) {
      collect_references(util::read_text_file(sibling), is_xml_description(suffix), references);
    }
  }
  std::vector<std::pair<Path, std::string>> files;
  for (const std::string& reference : references) {
    if (!plain_reference(reference)) {
      throw std::runtime_error("the description names the mesh '" + reference + "', which is not a plain path below meshes/");
    }
    // A plain reference stays inside the output folder's "meshes"; files a
    // front door placed there itself (collision files it was given) count.
    const Path file = (out_dir / reference).lexically_normal();
    if (!regular_file(file)) {
      throw std::runtime_error("the description names the mesh '" + reference + "', which was not written");
    }
    files.emplace_back(file, reference);
  }
  return files;
}

std::vector<std::string> description_file_names(const std::string& robot_name) {
  std::vector<std::string> names;
  for (const char* suffix : kDescriptionSuffixes) names.push_back(robot_name + suffix);
  return names;
}

void prune_unreferenced_meshes(const Path& mesh_dir, const std::vector<std::pair<Path, std::string>>& referenced) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(mesh_dir, ec))) return;
  // A named file keeps the folders it lies in, down from `mesh_dir`.
  const Path top = mesh_dir.lexically_normal();
  // Lexically normal paths are equal exactly when their texts are: the
  // texts are what is looked up, a path compare being component by
  // component (a robot of thousands of meshes asks as many times).
  std::unordered_set<Path::string_type> keep;
  std::unordered_set<Path::string_type> keep_folders;
  for (const auto& [file, reference] : referenced) {
    const Path normal = file.lexically_normal();
    keep.insert(normal.native());
    const Path inside = normal.lexically_relative(top);
    if (inside.empty() || *inside.begin() == "..") continue;
    for (Path folder = normal.parent_path(); folder != top && folder.has_relative_path(); folder = folder.parent_path()) {
      if (!keep_folders.insert(folder.native()).second) break;
    }
  }
  std::vector<Path> drop;
  std::vector<Path> folders{mesh_dir};
  while (!folders.empty()) {
    const Path folder = std::move(folders.back());
    folders.pop_back();
    for (const auto& entry : fs::directory_iterator(folder)) {
      const Path normal = entry.path().lexically_normal();
      if (keep.contains(normal.native())) continue;
      if (keep_folders.contains(normal.native()) && entry.is_directory() && !entry.is_symlink()) {
        folders.push_back(entry.path());
      } else {
        drop.push_back(entry.path());
      }
    }
  }
  for (const Path& path : drop) fs::remove_all(path);
}

void prune_package_meshes(const Path& package_dir, const Path& urdf_name, const Path& mesh_dir) {
  std::error_code ec;
  const Path folder = package_dir / "meshes";
  const Path urdf = package_dir / "urdf" / urdf_name;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_regular_file(fs::symlink_status(urdf, ec))) return;
  const std::string text = util::read_text_file(urdf);
  const std::string named = "package://" + package_dir.filename().string() + "/meshes/";
  std::vector<Path> drop;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!fs::is_regular_file(entry.symlink_status(ec))) continue;
    const std::string name = entry.path().filename().string();
    const std::string suffix = util::ascii_lower(entry.path().extension().string());
    if (suffix == ".mtl" || !exporters::mesh_suffixes().contains(suffix)) continue;
    if (text.find(named + name + "\"") != std::string::npos) continue;
    if (fs::exists(fs::symlink_status(mesh_dir / name, ec))) continue;
    drop.push_back(entry.path());
  }
  for (const Path& path : drop) fs::remove(path, ec);
}

std::string add_mujoco_compiler(const std::string& urdf, const std::string& meshdir) {
  std::size_t open = urdf.find("<robot");
  while (open != std::string::npos && open + 6 < urdf.size() && urdf[open + 6] != ' ' && urdf[open + 6] != '>' &&
         urdf[open + 6] != '\n' && urdf[open + 6] != '\t') {
    open = urdf.find("<robot", open + 1);
  }
  if (open == std::string::npos) return urdf;
  const std::size_t close = urdf.find('>', open);
  if (close == std::string::npos || urdf[close - 1] == '/') return urdf;
  const std::string element = "\n  <mujoco>\n    <compiler meshdir=\"" + xml::escape(meshdir) +
                              "\" discardvisual=\"true\"/>\n  </mujoco>";
  return urdf.substr(0, close + 1) + element + urdf.substr(close + 1);
}

}  // namespace vantorel::finish
