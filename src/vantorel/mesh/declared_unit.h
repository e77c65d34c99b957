#pragma once
// The length unit a mesh file declares for its coordinates, and where it
// declares it. The readers leave coordinates as the file stores them (a
// Collada file's unit is not applied to its vertices); whoever turns them
// into metres asks here first and falls back on the size of what was read
// only for a file that declares nothing (mesh/units.h).
//   glTF (.glb, .gltf)  metres, by the format's definition;
//   Collada (.dae)      the <unit meter> of its <asset> block, when it has
//                       one (a file without says nothing: exporters that
//                       leave it out are not all in metres);
//   3MF (.3mf)          its model's unit attribute, millimetres when the
//                       model names none (the format's default);
//   STL, OBJ, PLY, OFF  nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::mesh {

struct DeclaredUnit {
  double metres = 1.0;  // metres per unit of the file's coordinates
  // The unit's short name where it is one of "m", "cm", "mm", "inch",
  // "foot", "um", else the file's own name for it, else "<metres> m".
  std::string name;
  // Where the file says so: "glTF, whose unit is the metre", "the Collada
  // asset's <unit meter=\"0.0254\">", "the 3MF model's unit=\"millimeter\"".
  std::string source;
  bool operator==(const DeclaredUnit&) const = default;
};

// The unit `file` declares, or nullopt (a format without units, a Collada
// file without a usable <unit>, a file that cannot be read). Only the head
// of a Collada file and of a 3MF model is read.
std::optional<DeclaredUnit> declared_unit(const std::filesystem::path& file);

// The short name of a unit of `metres` metres ("inch" for 0.0254), or
// `fallback` when it is none of the usual ones.
std::string unit_name(double metres, std::string_view fallback);

}  // namespace vantorel::mesh
