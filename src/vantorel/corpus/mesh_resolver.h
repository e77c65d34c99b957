#pragma once
// Best-effort resolution of a brought-in URDF's mesh references
// (package://<pkg>/..., model://<model>/..., plain relative paths) to files,
// without a package index: the URDF's folder and the folder above it (the
// usual <pkg>/urdf/robot.urdf layout), then the caller's extra folders, each
// first by the reference itself and then, when nothing matched anywhere, by
// the file name alone in a walk of each folder. Nothing is cached: every call
// looks at the file system afresh, and nothing is written.
//
// Uploads are resolved confined: the folder above the URDF is neither looked
// in nor walked, an absolute reference is only looked for by its file name,
// and a hit counts only when it resolves, links followed, inside the folder
// it was found under (util::resolves_inside), so "../other_job/a.stl" or a
// link out of the upload finds nothing.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::corpus {

class MeshResolver {
 public:
  // Touches no file; `urdf_dir` is kept as given (not made absolute).
  explicit MeshResolver(std::filesystem::path urdf_dir, std::vector<std::filesystem::path> extra_paths = {},
                        bool confined = false);

  const std::filesystem::path& urdf_dir() const { return urdf_dir_; }
  const std::vector<std::filesystem::path>& extra_paths() const { return extra_paths_; }
  bool confined() const { return confined_; }

  // The folders searched, in order: urdf_dir, its lexical parent (Python's
  // PurePath.parent: "a" gives ".", "." and "/" are their own parents; left
  // out when confined), then extra_paths. Repeats and missing folders stay.
  std::vector<std::filesystem::path> search_roots() const;

  // The file (in the form it was found: a root joined with the reference or
  // the match below it, or the absolute reference) that `uri`, a mesh
  // filename attribute, names; nullopt for none, the empty text or nothing
  // found. "package://" and "model://" (exact, case-sensitive) lose their
  // first segment; white space around the reference is dropped. Within one
  // folder the by-name walk looks at its own entries first, in name order,
  // then its sub-folders in name order, depth first, never through a link to
  // a folder; the first entry of that name wins whatever its kind. Folders
  // that cannot be listed are passed over.
  std::optional<std::filesystem::path> resolve(std::optional<std::string_view> uri) const;

 private:
  std::filesystem::path urdf_dir_;
  std::vector<std::filesystem::path> extra_paths_;
  bool confined_ = false;
};

}  // namespace vantorel::corpus
