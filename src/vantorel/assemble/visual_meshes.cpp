#include "vantorel/assemble/visual_meshes.h"

#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/paths.h"

namespace vantorel::assemble {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVisualSuffix = "_visual.stl";

void write_stl(const models::Vertices& vertices, const models::Faces& faces, const fs::path& path) {
  mesh::export_stl(mesh::TriMesh{vertices, faces}, path);
}

// The full-resolution mesh or, when both its arrays are there, the display copy.
void write_merged(models::PartMesh& part, const fs::path& path) {
  if (part.visual_vertices && part.visual_faces) {
    write_stl(*part.visual_vertices, *part.visual_faces, path);
  } else {
    write_stl(part.vertices, part.faces.value_or(models::Faces(0, 3)), path);
  }
  part.visual_path = path;
}

}  // namespace

std::string safe_stem(std::string_view name) { return util::safe_file_stem(name); }

std::string rel(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.parent_path().filename() == "meshes") {
    return "meshes/" + folder.filename().string() + "/" + path.filename().string();
  }
  return "meshes/" + path.filename().string();
}

fs::path mesh_file(const fs::path& mesh_dir, std::string_view stem, std::string_view suffix) {
  std::string file;
  file.reserve(stem.size() + suffix.size());
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    file += (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  // A long name keeps its start and a digest of the whole, so it still fits
  // the file system and two long names stay apart.
  file = util::fitted_file_name(file, suffix);
  // With the separators gone the name is one path component; the shared
  // check still refuses "." and "..", which no suffix followed.
  return util::contained_path(mesh_dir, file);
}

std::optional<DisplayMesh> display_geometry(const models::Vertices& vertices, const models::Faces& faces, bool simplify,
                                            const Services& services) {
  if (!simplify || faces.rows() <= kVisualComponentMaxFaces || !services.decimate_display) return std::nullopt;
  try {
    return services.decimate_display(vertices, faces, kVisualComponentMaxFaces);
  } catch (const std::exception&) {
    // Display only: a failed decimation writes the component as authored.
    return std::nullopt;
  }
}

std::vector<VisualFile> write_visual_meshes(models::PartMesh& part, std::string_view link_name,
                                            const fs::path& mesh_dir, bool simplify, const Services& services) {
  std::vector<VisualFile> out;
  if (part.visual_components.empty()) {
    const fs::path path = mesh_file(mesh_dir, link_name, kVisualSuffix);
    write_merged(part, path);
    out.push_back({rel(path), std::nullopt, part.color});
    return out;
  }
  out.reserve(part.visual_components.size());
  for (std::size_t i = 0; i < part.visual_components.size(); ++i) {
    const models::VisualComponent& component = part.visual_components[i];
    const std::string stem = std::string(link_name) + "_v" + std::to_string(i) + "_" + safe_stem(component.name);
    const fs::path path = mesh_file(mesh_dir, stem, kVisualSuffix);
    if (const auto lighter = display_geometry(component.vertices, component.faces, simplify, services)) {
      write_stl(lighter->first, lighter->second, path);
    } else {
      write_stl(component.vertices, component.faces, path);
    }
    out.push_back({rel(path), component.name, component.color ? component.color : part.color});
  }
  return out;
}

std::map<std::string, std::string> visual_file_stems(const std::vector<std::string>& link_names) {
  const std::vector<std::string> stems = util::unique_file_stems(link_names);
  std::map<std::string, std::string> by_link;
  for (std::size_t i = 0; i < link_names.size(); ++i) by_link.emplace(link_names[i], stems[i]);
  return by_link;
}

std::string write_visual_mesh(models::PartMesh& part, std::string_view link_name, const fs::path& mesh_dir) {
  const fs::path path = mesh_file(mesh_dir, link_name, kVisualSuffix);
  write_merged(part, path);
  return rel(path);
}

}  // namespace vantorel::assemble
