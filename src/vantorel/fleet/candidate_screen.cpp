#include "vantorel/fleet/candidate_screen.h"

#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/simulate.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::fleet {
namespace {

namespace fs = std::filesystem;
using xml::Element;

constexpr std::string_view kPackage = "package://";

std::optional<fs::path> regular_inside(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || !util::resolves_inside(file, root)) return std::nullopt;
  return file;
}

// A package folder inside `folder` (a project holding its packages).
std::optional<fs::path> in_package_folder(std::string_view rest, const fs::path& folder) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  // A package named "." or ".." is the folder itself or its parent: no
  // package of the project.
  const std::string_view name = rest.substr(0, slash);
  if (name == "." || name == "..") return std::nullopt;
  const fs::path package = folder / std::string(name);
  const fs::path inside(rest.substr(slash + 1));
  if (inside.empty() || inside.is_absolute()) return std::nullopt;
  return regular_inside(package / inside, package);
}

// Removes the stage however the screen ends; a kill leaves it for the next
// screen, which removes it first.
struct Stage {
  explicit Stage(fs::path folder) : path(std::move(folder)) {
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
  }
  ~Stage() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  fs::path path;
};

// `file` as `target`: a hard link, else a copy.
void place(const fs::path& file, const fs::path& target) {
  std::error_code ec;
  fs::create_hard_link(fs::canonical(file), target, ec);
  if (ec) fs::copy_file(file, target);
}

Element* robot_of(Element& root) {
  if (root.tag == "robot") return &root;
  for (Element& child : root.children) {
    if (child.tag == "robot") return &child;
  }
  return nullptr;
}

// Every collision mesh of the document found in `folders`, placed in the
// stage under a name of its own and renamed there.
void stage_meshes(Element& robot, const std::vector<fs::path>& folders, const fs::path& stage) {
  std::size_t count = 0;
  for (Element& link : robot.children) {
    if (link.tag != "link") continue;
    for (Element& collision : link.children) {
      if (collision.tag != "collision") continue;
      for (Element& geometry : collision.children) {
        if (geometry.tag != "geometry") continue;
        for (Element& mesh : geometry.children) {
          const std::string* name = mesh.tag == "mesh" ? mesh.get("filename") : nullptr;
          if (name == nullptr) continue;
          const std::optional<fs::path> file = find_mesh(*name, folders);
          if (!file) continue;
          const std::string staged = std::to_string(count++) + "_" + file->filename().string();
          place(*file, util::contained_path(stage, staged));
          ros2::doctor::set_attribute(mesh, "filename", staged);
        }
      }
    }
  }
}

}  // namespace

std::vector<fs::path> mesh_folders(const GateCandidate& candidate) {
  const fs::path own = candidate.path.parent_path().empty() ? fs::path(".") : candidate.path.parent_path();
  return {own, candidate.project_dir};
}

std::optional<fs::path> find_mesh(std::string_view reference, const std::vector<fs::path>& folders) {
  const std::string text(reference);
  for (const fs::path& folder : folders) {
    if (reference.starts_with(kPackage)) {
      if (auto file = in_package_folder(reference.substr(kPackage.size()), folder)) return file;
    }
    // Else where the physics screen itself looks inside a folder.
    const std::optional<fs::path> file = validate::resolve_mesh(text, folder);
    std::error_code ec;
    if (file && fs::is_regular_file(*file, ec)) return file;
  }
  return std::nullopt;
}

validate::SimReport screen_candidate(const GateCandidate& candidate, const ScreenUrdf& simulate) {
  if (!simulate && !validate::simulate_available()) return validate::simulate_urdf(candidate.path);
  Element root = xml::parse(candidate.text);
  const Stage stage(candidate.project_dir / SCREEN_STAGE_DIR_NAME);
  if (Element* robot = robot_of(root)) stage_meshes(*robot, mesh_folders(candidate), stage.path);
  const fs::path urdf = stage.path / "candidate.urdf";
  util::write_text_file(urdf, xml::document_text(root));
  return simulate ? simulate(urdf) : validate::simulate_urdf(urdf);
}

}  // namespace vantorel::fleet
