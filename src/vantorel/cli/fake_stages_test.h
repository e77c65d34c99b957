#pragma once
// Conversion stages for the command tests: the loader yields one box, the
// steps before joint derivation do nothing, orientation and grounding move
// nothing. Tests add their own joint stage and finish.

#include <filesystem>
#include <optional>

#include "test_support/meshes.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli::testing_stages {

inline pipeline::Stages one_box() {
  pipeline::Stages s;
  s.load_assembly = [](const std::filesystem::path&, bool, std::vector<Json>*, std::vector<std::string>*) {
    models::AssemblyPart part;
    const auto box = test_support::box_mesh();
    part.mesh.name = "box";
    part.mesh.vertices = box.vertices;
    part.mesh.faces = box.faces;
    return pipeline::Parts{part};
  };
  s.normalize_assembly = [](pipeline::Parts&) {};
  s.repair_assembly = [](pipeline::Parts&) {};
  s.apply_material_density = [](pipeline::Parts&, const parts::OwnWords&) { return 0; };
  s.write_parts_as_scene = [](const pipeline::Parts&, const std::filesystem::path&) {};
  s.orient_assembly = [](pipeline::Parts&, pipeline::Joints&, const pipeline::OrientInput&) {
    return pipeline::OrientDecision{};
  };
  s.ground_assembly = [](pipeline::Parts&, pipeline::Joints&, std::vector<models::PortFrame>*) {
    return std::optional<Eigen::Vector3d>();
  };
  return s;
}

}  // namespace vantorel::cli::testing_stages
