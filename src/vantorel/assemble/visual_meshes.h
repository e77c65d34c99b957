#pragma once
// The visual mesh files of a link: binary STL in the robot's meshes
// directory, world-frame vertices exactly as given, referenced from the
// description as "meshes/<file name>". A merged link writes one named file
// per original solid; any other part writes one unnamed file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/assemble/services.h"
#include "vantorel/models.h"
#include "vantorel/util/file_names.h"

namespace vantorel::assemble {

// The display budget of one visual component, in triangles.
inline constexpr int kVisualComponentMaxFaces = 3000;

// One written visual file: its reference ("meshes/<file name>"), the visual's
// name (the solid's name for a component of a merged link, none otherwise)
// and its colour (none for an untagged visual).
struct VisualFile {
  std::string reference;
  std::optional<std::string> name;
  std::optional<models::Rgba> color;
  bool operator==(const VisualFile&) const = default;
};

// A file-safe form of a solid name: util::safe_file_stem, which collision
// files share (every character that is not a Unicode letter or number, "-"
// or "_" becomes "_", one per character, case kept; a malformed UTF-8 byte
// counts as one character; an empty name gives "part").
std::string safe_stem(std::string_view name);

// The longest file name the file systems we write to take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = util::kMaxFileNameBytes;

// A mesh file's reference from the description beside the "meshes" folder:
// "meshes/<robot>/<file>" for a file in a robot's own folder inside
// "meshes" (the folder's parent is named "meshes"), else "meshes/<file>".
std::string rel(const std::filesystem::path& path);

// The one place a name from the input becomes a path: `mesh_dir` joined with
// `stem` + `suffix`, where path separators and control characters of `stem`
// become "_" so the file always lies directly inside `mesh_dir`; a name
// longer than kMaxFileNameBytes keeps the start of `stem` (whole UTF-8
// characters), "_" and 12 hexadecimal digits of the SHA-1 of the whole stem,
// then `suffix`; then util::contained_path, which throws
// std::invalid_argument for a name that is empty, "." or "..".
std::filesystem::path mesh_file(const std::filesystem::path& mesh_dir, std::string_view stem, std::string_view suffix);

// The decimated display copy of a component, or none to write it as given:
// none without `simplify`, at or under kVisualComponentMaxFaces faces, and
// whenever `decimate` fails or gives no usable reduction.
std::optional<DisplayMesh> display_geometry(const models::Vertices& vertices, const models::Faces& faces, bool simplify,
                                            const Services& services);

// Writes the link's visual files for `part` under the link name `link_name`
// into `mesh_dir` (which must exist) and returns them in writing order:
// "<link>_v<i>_<safe stem>_visual.stl" per component of a merged link, else
// "<link>_visual.stl" from the display mesh when both its arrays are present
// (the full mesh otherwise), setting `part.visual_path` to its full path.
// Existing files are replaced; write errors propagate.
std::vector<VisualFile> write_visual_meshes(models::PartMesh& part, std::string_view link_name,
                                            const std::filesystem::path& mesh_dir, bool simplify,
                                            const Services& services);

// Link name -> the stem of its visual files, for the link names of a robot
// in part order (a repeated name once): the name's file-safe stem, or that
// with "_2", "_3", ... where an earlier one took it in any letter case
// (util::unique_file_stems), so links whose names differ only by case never
// share a file on a case-blind file system or in an archive unpacked there.
// A stem holds no space or markup character: the package's URDF names these
// files in package:// URIs, which RViz's resource retriever hands to libcurl
// unescaped, and libcurl refuses a URL with a space in it ("car riage" got no
// mesh in RViz). The URDF and the SDF export ask with the same names and get
// the same stems.
std::map<std::string, std::string> visual_file_stems(const std::vector<std::string>& link_names);

// The single merged visual "<link>_visual.stl" (components ignored); sets
// `part.visual_path` and returns the reference.
std::string write_visual_mesh(models::PartMesh& part, std::string_view link_name,
                              const std::filesystem::path& mesh_dir);

}  // namespace vantorel::assemble
