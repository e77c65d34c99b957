#pragma once
// The body of one part on its link: visual meshes with their materials,
// collision geometry and the inertial, every origin the world position
// minus the link's frame origin (frames are pure translations, so no
// rotation is ever added for the frame).

#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/assemble/frames.h"
#include "vantorel/assemble/services.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::assemble {

// The floor of every primitive dimension (m): the backend rejects a box,
// cylinder or sphere with a non-positive size, and a thin sheet-metal part
// legitimately has a near-zero extent.
inline constexpr double kMinPrimDim = 0.0002;

// Backend geometry of a fitted collision primitive, dimensions floored at
// kMinPrimDim: "box" (three full edge lengths), "cylinder" (radius, length),
// "sphere" (radius); extra dimensions are ignored. Throws
// std::invalid_argument "unknown primitive shape: '<shape>'" for any other
// shape (case-sensitive) and for too few dimensions.
engine::RobotBuilder::Geometry prim_geometry(const models::PrimitiveCollision& prim);

// The geometry step of one build: bound to the meshes directory, the visual
// simplification switch, the caller's inertia-quality rows (nullptr: none
// recorded) and the services that give mass properties and decimation.
class GeometryStep {
 public:
  GeometryStep(std::filesystem::path mesh_dir, bool visual_simplify, std::vector<Json>* inertia_warnings,
               const Services& services);

  // The robot's link names in part order: their visual files take the
  // stems visual_file_stems() gives. A link not named here uses its own
  // name's file-safe stem.
  void set_link_names(const std::vector<std::string>& link_names);

  // Gives `lb` the visuals, collisions and inertial of `part` (link name
  // `link_name`, frame origin `fo` in world coordinates): writes the visual
  // files, then collision primitives (or else collision meshes, or else no
  // collision at all), then the inertial from the mass properties, and
  // appends an inertia-quality row when the method is not "mirtich".
  // Finishes nothing; every error propagates.
  void operator()(LinkBuilder& lb, models::PartMesh& part, const std::string& link_name, const Vec3& fo) const;

  // Writes the visual files and computes the mass properties of every
  // (part, link name) on the shared pool, ahead of the calls above, which then
  // take them as made; an error waits for its part's call. The services must
  // be safe to call concurrently.
  void prepare(const std::vector<std::pair<models::PartMesh*, std::string>>& links);

 private:
  // What prepare() made for one part.
  struct Prepared {
    std::vector<VisualFile> visuals;
    LinkMass mass;
    std::exception_ptr error;
  };
  void add_inertia_row(const models::PartMesh& part, const std::string& link_name, const LinkMass& props) const;
  std::vector<VisualFile> visuals_of(models::PartMesh& part, const std::string& link_name) const;

  std::filesystem::path mesh_dir_;
  std::map<std::string, std::string> visual_stems_;  // link name -> stem of its visual files
  bool visual_simplify_;
  std::vector<Json>* inertia_warnings_;
  const Services& services_;
  std::map<const models::PartMesh*, Prepared> prepared_;
};

}  // namespace vantorel::assemble
