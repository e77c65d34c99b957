#pragma once
// Bodies made of axis-aligned boxes, one part per box, for tests of
// symmetry, structural roles and the skeleton transplant.

#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/models.h"

namespace vantorel::test_support {

struct BoxSpec {
  std::string name;
  models::Vec3 center;
  models::Vec3 size;
};

// One part per box: 8 corners, 12 outward faces, named as given.
std::vector<models::AssemblyPart> box_parts(const std::vector<BoxSpec>& boxes);

// Ten boxes of a small humanoid standing along +z, mirrored about x = 0:
// torso, head, upper arms and forearms, thighs and shanks (left at -x first).
std::vector<BoxSpec> ten_box_humanoid();

// The joints of the ten boxes: torso to head, upper arms and thighs; upper
// arm to forearm; thigh to shank.
std::vector<models::JointPrediction> ten_box_joints();

// A humanoid of `height` metres standing on z = 0, facing +x, mirrored about
// y = 0, in fifteen boxes: head, torso, pelvis, and per side upper arm,
// forearm, hand, thigh, shank, foot (left at +y first).
std::vector<BoxSpec> standing_humanoid(double height);

// Every vertex of every part moved by `transform`.
std::vector<models::AssemblyPart> transformed_parts(std::vector<models::AssemblyPart> parts,
                                                    const Eigen::Isometry3d& transform);

}  // namespace vantorel::test_support
