#pragma once
// What the real-input tests of the finish share: options that write only the
// description and its exports, and a description's true joints with its
// rotors marked as rotor detection marks them.

#include <functional>
#include <string>
#include <vector>

#include "test_support/robot_scene.h"
#include "test_support/true_joints.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/shared/options.h"

namespace vantorel::pipeline::testing {

// No ZIP, dataset log, upload corpus, review document or name summary.
inline PipelineOptions quiet_options() {
  PipelineOptions options;
  options.write_zip = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  options.write_review = false;
  options.summarize_names = false;
  return options;
}

// The description's joints; those whose child is a rotor turn continuously
// and carry rotor detection's source.
inline std::vector<models::JointPrediction> rotor_marked_joints(const test_support::RobotScene& scene,
                                                                const std::function<bool(const std::string&)>& is_rotor) {
  std::vector<models::JointPrediction> joints = test_support::true_joint_predictions(scene);
  for (auto& j : joints) {
    if (!is_rotor(j.child)) continue;
    j.kind = models::JointKind::CONTINUOUS;
    j.source = std::string(joints::ROTOR_SOURCE);
  }
  return joints;
}

// The finish as it stands, with one convex hull per part as its collision
// mesh (fast, and the collision files travel through the packages too).
inline finish::FinishServices hull_collision_services() {
  finish::FinishServices s = finish::default_finish_services();
  s.generate_collision_meshes = [](const models::PartMesh& m, const finish::Path& mesh_dir, const finish::CollisionMeshSettings&) {
    std::filesystem::create_directories(mesh_dir);
    const finish::Path file = assemble::mesh_file(mesh_dir, assemble::safe_stem(m.name), "_collision.stl");
    mesh::export_stl(mesh::convex_hull(mesh::TriMesh{m.vertices, m.faces.value_or(models::Faces(0, 3))}), file);
    return std::vector<finish::Path>{file};
  };
  s.prepare_collision_meshes = nullptr;  // it would make the decomposition the hull replaces
  return s;
}

}  // namespace vantorel::pipeline::testing
