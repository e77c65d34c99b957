/*
 * Applies one of two fixed repairs to a workspace after a failed build and reports the outcome as
 * a RepairAction. The failure class selects a handler from a table; the handlers share one
 * signature, so each ignores the argument it has no use for. One takes a package name from the log
 * and declares it in the manifests, the other sends a URDF through the doctor and copies the
 * result back. Both find their files with the same sorted search. Only the table and the compiled
 * patterns outlive a call.
 */
#include "vantorel/ros2/verify/repair.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestDeclaration = "<?xml version='1.0' encoding='utf-8'?>";

// Throws before the text is parsed or written anywhere, so a file in another encoding is not
// overwritten.
std::string read_utf8(const fs::path& path) {
  std::string text = util::read_text_file(path);
  if (!util::is_valid_utf8(text)) throw std::runtime_error(path.string() + ": not valid UTF-8 text");
  return text;
}

// `pattern` below <ws>/src: the files <src>/<dir><dir_suffix>/<inner>/<name><name_suffix>, sorted by path.
std::vector<fs::path> files_below_src(const fs::path& ws_dir, const std::string& dir_suffix, const fs::path& inner,
                                      const std::string& name_suffix, bool exact_name) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A workspace without src gives an empty list, which the handlers report as nothing to repair.
  // Iterating a folder that does not exist would throw instead.
  if (!fs::is_directory(ws_dir / "src", ec)) return found;
  for (const auto& pkg : fs::directory_iterator(ws_dir / "src")) {
    // Every name ends with the empty string, so an empty `dir_suffix` accepts each package folder.
    if (!pkg.is_directory(ec) || !pkg.path().filename().string().ends_with(dir_suffix)) continue;
    // With `exact_name`, `inner` is the wanted file itself and `name_suffix` is not used;
    // otherwise `inner` is a folder whose entries are matched by suffix.
    if (exact_name) {
      if (fs::exists(pkg.path() / inner, ec)) found.push_back(pkg.path() / inner);
      continue;
    }
    if (!fs::is_directory(pkg.path() / inner, ec)) continue;
    for (const auto& file : fs::directory_iterator(pkg.path() / inner)) {
      if (file.path().filename().string().ends_with(name_suffix)) found.push_back(file.path());
    }
  }
  // Directory iteration has no defined order. Sorting makes the choice of the first URDF and the
  // list of changed packages repeatable.
  std::sort(found.begin(), found.end(), util::path_order_less);
  return found;
}

}  // namespace

Json RepairAction::to_dict() const {
  return Json{{"target", target}, {"action", action}, {"applied", applied}, {"detail", detail}};
}

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid.
const std::vector<std::pair<std::string, RepairHandler>>& deterministic_repairs() {
  static const std::vector<std::pair<std::string, RepairHandler>> table = {
      {"missing dep/plugin", repair_missing_dependency},
      {"bad inertia/collision", repair_bad_inertia},
  };
  return table;
}

// The class must match exactly. The pointer leads into the static table, so the caller must not
// delete it.
const RepairHandler* repair_for(const std::string& taxonomy_class) {
  for (const auto& [cls, handler] : deterministic_repairs()) {
    if (cls == taxonomy_class) return &handler;
  }
  return nullptr;
}

std::optional<std::string> extract_missing_package(const std::string& log_text) {
  // Compiled once, on the first call. The position in the list is the priority, so a new pattern's
  // place decides which message wins when a log holds several.
  static const std::vector<util::Regex> patterns = [] {
    std::vector<util::Regex> out;
    out.emplace_back(R"(package '([\w-]+)' not found)", util::Regex::kIgnoreCase);
    out.emplace_back(R"(no module named '?([\w.\-]+)'?)", util::Regex::kIgnoreCase);
    // CMake wraps its message at about 70 columns, so any blank of the
    // sentence may be a line break and an indent.
    out.emplace_back(
        R"re(could\s+not\s+find\s+a\s+package\s+configuration\s+file\s+provided\s+by\s+"([\w-]+)")re",
        util::Regex::kIgnoreCase);
    return out;
  }();
  // The whole log is searched for one pattern before the next is tried. Group 1 is the name
  // without its quotes.
  for (const util::Regex& pattern : patterns) {
    if (const auto match = pattern.search(log_text)) return match->group(1);
  }
  return std::nullopt;
}

RepairAction repair_missing_dependency(const fs::path& ws_dir, const std::string& /*robot_name*/,
                                       const std::string& log_text) {
  const std::string action = "repair_missing_dependency";
  const auto name = extract_missing_package(log_text);
  // Returns before any file is touched, since without a name there is nothing to declare.
  if (!name) return {"<workspace>", action, false, "could not extract a package name from the build log"};
  const std::string declaration = "<exec_depend>" + *name + "</exec_depend>";
  std::vector<std::string> changed;
  for (const fs::path& manifest : files_below_src(ws_dir, "", "package.xml", "", true)) {
    const std::string text = read_utf8(manifest);
    // Makes a repeated repair harmless: a manifest that already holds the text is neither
    // rewritten nor counted. The match is literal, so <depend>foo</depend> does not count as a
    // declaration of foo.
    if (text.find(declaration) != std::string::npos) continue;
    xml::Element root;
    try {
      root = xml::parse(text);
    } catch (const xml::ParseError&) {
      continue;
    }
    // The child is added before the indenting so that it gets its own line and indent with the
    // rest of the tree.
    xml::add_child(root, "exec_depend", *name);
    xml::indent(root, "  ");
    util::write_text_file(manifest, xml::document_text(root, kManifestDeclaration));
    // The report names the package's folder, not the <name> inside the manifest.
    changed.push_back(manifest.parent_path().filename().string());
  }
  // No manifest was written, so `applied` stays false.
  if (changed.empty()) return {*name, action, false, "'" + *name + "' already declared everywhere, or no package.xml found"};
  std::string detail = "added " + declaration + " to: ";
  for (std::size_t i = 0; i < changed.size(); ++i) detail += (i ? ", " : "") + changed[i];
  return {*name, action, true, detail};
}

RepairAction repair_bad_inertia(const fs::path& ws_dir, const std::string& robot_name,
                                const std::string& /*log_text*/) {
  const std::string action = "repair_bad_inertia";
  const std::vector<fs::path> urdfs = files_below_src(ws_dir, "_description", "urdf", ".urdf", false);
  if (urdfs.empty()) return {"<workspace>", action, false, "no *_description/urdf/*.urdf found to repair"};
  // Only the first URDF in path order is repaired; any others stay as they are.
  const fs::path& urdf = urdfs.front();
  const std::string file_name = urdf.filename().string();
  // The robot name comes from the plan; its folder must stay in the workspace.
  const fs::path out_dir = util::contained_path(ws_dir, robot_name + "_gate_doctor_repair");
  doctor::DoctorOptions options;
  options.run_sim_check = false;
  const doctor::DoctorReport report = doctor::run_doctor(urdf, out_dir, options);
  // Without a fixed file the workspace's URDF is left alone, and the doctor's reason goes into the
  // detail.
  if (!report.fixed_urdf_path) {
    return {file_name, action, false, "doctor could not produce a fixed URDF: " + report.xacro_error.value_or("None")};
  }
  // The fixed text is read and checked in full before the original is overwritten. This happens
  // even when no inertia changed, so `applied` can be true with a count of 0.
  util::write_text_file(urdf, read_utf8(*report.fixed_urdf_path));
  // Counts only recomputed inertias that were applied; other repairs of the doctor are not in the
  // number.
  const auto recomputed = std::count_if(report.repairs.begin(), report.repairs.end(), [](const auto& repair) {
    return repair.action == "recompute_inertia" && repair.applied;
  });
  return {file_name, action, true,
          "re-ran the URDF Doctor: recomputed inertia for " + std::to_string(recomputed) + " link(s)"};
}

}  // namespace vantorel::ros2::verify
