#include "vantorel/pipeline/stages.h"

#include <stdexcept>

#include "vantorel/corpus/training/uploads.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/library/material_match.h"
#include "vantorel/library/materials.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/finalize.h"
#include "vantorel/pipeline/orient.h"
#include "vantorel/pipeline/orient_ground.h"

namespace vantorel::pipeline {
namespace {

// One scene node per part, named after the part, in world coordinates.
void write_scene(const Parts& parts, const std::filesystem::path& path) {
  std::vector<mesh::TriMesh> meshes;
  meshes.reserve(parts.size());
  for (const auto& part : parts) meshes.push_back(mesh::TriMesh{part.mesh.vertices, part.mesh.faces.value_or(models::Faces(0, 3))});
  std::vector<mesh::NamedMesh> named;
  named.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], parts[i].mesh.color});
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  mesh::export_glb(named, path);
}

Stages make_default_stages() {
  Stages stages;
  stages.load_assembly = [](const std::filesystem::path& path, bool segment, std::vector<Json>* dropped) {
    return ingest::load_assembly(path, segment, dropped);
  };
  stages.normalize_assembly = [](Parts& parts) { ingest::normalize_assembly(parts); };
  stages.apply_material_density = [](Parts& parts) { return library::apply_material_density(parts); };
  stages.apply_material = [](Parts& parts, const std::string& material) {
    return library::apply_material(parts, material);
  };
  stages.write_parts_as_scene = write_scene;
  stages.prior_calibration = [] { return joints::prior_calibration(); };
  stages.prepare_parts_and_joints = [](const std::filesystem::path& input_path, Parts parts,
                                      const PipelineOptions& options, JointStageOutputs& out) {
    return prepare_parts_and_joints(input_path, std::move(parts), options,
                                    {.loops = &out.loops,
                                     .drive_pairs = &out.drive_pairs,
                                     .vlm_report = &out.vlm_report,
                                     .schema_report = &out.schema_report,
                                     .warnings = &out.warnings,
                                     .output_dir = out.output_dir,
                                     .renamed = &out.renamed});
  };
  stages.orient_assembly = [](Parts& parts, Joints& joints, const OrientInput& input) {
    return decide_orientation(parts, joints, input);
  };
  stages.apply_rotation = [](Parts& parts, Joints& joints, const Eigen::Matrix3d& rotation) {
    apply_rotation(parts, joints, rotation);
  };
  stages.ground_assembly = [](Parts& parts, Joints& joints, std::vector<models::PortFrame>* ports) {
    return ground_assembly(parts, joints, ports);
  };
  stages.finalize = [](const std::string& robot_name, Parts& parts, Joints& joints, const std::filesystem::path& out_dir,
                       const PipelineOptions& options, const Joints& loops,
                       const std::vector<models::PortFrame>& ports, const InputRecord& record) {
    return finalize(robot_name, parts, joints, out_dir, options, loops,
                    ports.empty() ? std::nullopt : std::optional<std::vector<models::PortFrame>>(ports),
                    default_finish_services(), record);
  };
  stages.record_upload = [](const std::string& source_input, const std::string& robot_name, const Parts& parts,
                            const Joints& joints, const std::filesystem::path& corpus_path) {
    return corpus::training::record_upload(source_input, robot_name, parts, joints, corpus_path);
  };
  return stages;
}

}  // namespace

void throw_unavailable(const char* name) {
  throw std::runtime_error(std::string(name) + " is not available in this build");
}

const Stages& default_stages() {
  static const Stages stages = make_default_stages();
  return stages;
}

}  // namespace vantorel::pipeline
