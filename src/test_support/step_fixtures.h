#pragma once
// Small STEP and IGES assemblies written in the test itself with the CAD
// kernel's own writers: parts built from primitives (with bores and channels
// cut out), names, colours, densities, nested sub-assemblies and repeated
// instances. Lengths are millimetres, as in the kernel; the writer converts
// them into the unit the file declares.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::test_support {

// One primitive, mm. Box: corner `origin`, edges `size` along x, y, z.
// Cylinder: base centre `origin`, radius size.x(), height size.y(), along
// `axis`. Sphere: centre `origin`, radius size.x(). Segment: an edge from
// `origin` to `origin + size` (no faces: it meshes to nothing). BrepFile:
// the shape of the kernel's native file `file`, as stored. `cuts` are
// subtracted (bores, channels).
struct SolidSpec {
  enum class Kind { Box, Cylinder, Sphere, Segment, BrepFile };
  Kind kind = Kind::Box;
  Eigen::Vector3d size = Eigen::Vector3d::Ones();
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
  std::vector<SolidSpec> cuts = {};
  std::filesystem::path file = {};
};

SolidSpec box(const Eigen::Vector3d& size, const Eigen::Vector3d& corner = Eigen::Vector3d::Zero());
SolidSpec cylinder(double radius, double height, const Eigen::Vector3d& base = Eigen::Vector3d::Zero(),
                   const Eigen::Vector3d& axis = Eigen::Vector3d::UnitZ());
SolidSpec sphere(double radius, const Eigen::Vector3d& center = Eigen::Vector3d::Zero());
SolidSpec segment(const Eigen::Vector3d& from, const Eigen::Vector3d& to);
// The shape stored in a kernel-native .brep file (the kernel's sample parts).
SolidSpec brep_file(const std::filesystem::path& file);

// Rotation about `axis` by `angle_rad`, then translation, mm.
struct Placement {
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
  double angle_rad = 0.0;
};

// A part definition: a name ("" for none), its geometry, and optionally a
// display colour (sRGB, alpha ignored) and a material density (the number
// written to the file; the kernel reads it back in its own units).
struct FixturePart {
  std::string name;
  SolidSpec solid;
  std::optional<models::Rgba> color = std::nullopt;
  std::optional<double> density = std::nullopt;
};

struct FixtureAssembly;

// One placed use of a part or sub-assembly; the same definition may be used
// many times. A colour and a name here are set on the instance itself.
struct FixtureInstance {
  std::variant<std::shared_ptr<const FixturePart>, std::shared_ptr<const FixtureAssembly>> of;
  Placement placement = {};
  std::optional<models::Rgba> color = std::nullopt;
  std::string name = "";
};

struct FixtureAssembly {
  std::string name;
  std::vector<FixtureInstance> components;
};

// The free (top-level) shapes of a file and the length unit it declares
// (the kernel's unit names: "MM", "M", "INCH", "CM", ...).
struct FixtureScene {
  std::vector<std::variant<std::shared_ptr<const FixturePart>, std::shared_ptr<const FixtureAssembly>>> roots;
  std::string length_unit = "MM";
};

// Writes the scene as a STEP file with names, colours and materials.
void write_step(const FixtureScene& scene, const std::filesystem::path& path);
// Writes the scene as an IGES file; with `solids` the parts are written as
// B-Rep solids, otherwise as trimmed faces.
void write_iges(const FixtureScene& scene, const std::filesystem::path& path, bool solids = true);

// `s` with `cuts` subtracted.
SolidSpec with_cuts(SolidSpec s, std::vector<SolidSpec> cuts);
// A part of that name and shape, uncoloured.
std::shared_ptr<const FixturePart> fixture_part(const std::string& name, SolidSpec solid);
// One assembly of that name holding the parts, each placed once as it is.
FixtureScene scene_of(const std::string& name, std::vector<std::shared_ptr<const FixturePart>> parts);

// Colours used by the ready-made scenes (sRGB).
inline constexpr models::Rgba kRed = {0.8, 0.1, 0.1, 1.0};
inline constexpr models::Rgba kGreen = {0.1, 0.6, 0.2, 1.0};
inline constexpr models::Rgba kBlue = {0.25, 0.5, 0.75, 1.0};

// robot = { base (box 100x80x20 from the origin, red, density 7.85),
//           arm at (0,0,20) turned +90 deg about x, tagged green,
//           arm again at (50,0,20), untagged }
// arm = { link (cylinder r10 h60 along z, blue) at 0 and at z 60, wrist at z 130 }
// wrist = { tip (sphere r8, uncoloured) }
// Leaves in walk order: base, link, link, tip, link, link, tip; the first
// tip sits at (0,-130,20), the second at (50,0,150).
FixtureScene coloured_robot();

// housing (60x60x30 box with a bore of radius 10 along z through (30,30)) and
// shaft (cylinder radius 10 - clearance, 50 long, on the bore axis from z -10).
FixtureScene shaft_in_bore(double clearance_mm = 0.5);

// block (40x40x20 with a hole of radius 3 along z through (20,20)) and pin
// (radius 3, 30 long) on the hole axis: no clearance.
FixtureScene pressed_pin();

// channel (U section: 200 long in x, 40 wide, 30 high, walls 10 thick, floor
// 5 thick) and slider (40x20x10 box on the floor between the walls).
FixtureScene slider_in_channel();

}  // namespace vantorel::test_support
