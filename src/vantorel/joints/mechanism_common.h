#pragma once
// What the mechanism detectors share: the part lookup by link name, the test
// for joints a person or a CAD system declared, and the
// dominant sphere and plane faces of a part.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vantorel/joints/results.h"

namespace vantorel::joints::mechanism {

// Link name to part; of two parts with one name the later is found.
class PartLookup {
 public:
  explicit PartLookup(const Parts& parts);
  // nullptr when no part has that name.
  const models::AssemblyPart* find(const std::string& name) const;

 private:
  std::unordered_map<std::string, const models::AssemblyPart*> by_name_;
};

// Whether the joint was declared by a CAD mate ("step:ap242...",
// "onshape:...") or by a person ("human..."): no detector rewrites those.
bool is_declared_source(std::string_view source);


// The sphere or plane face of largest area (the first of equal areas);
// nullopt when the part has no B-Rep features or none of that kind.
std::optional<models::SphereFeature> dominant_sphere(const models::AssemblyPart& part);
std::optional<models::PlaneFeature> dominant_plane(const models::AssemblyPart& part);

}  // namespace vantorel::joints::mechanism
