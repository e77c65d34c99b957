// Densities in a real conversion: a rover saved as a mesh scene goes
// through the conversion's own stages up to the finish, which is stood in
// for to look at the parts it is handed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numbers>
#include <tuple>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/library/materials.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"

namespace vantorel::pipeline {
namespace {

using models::Vec3;

TEST(ConvertDensities, RoverTyresGetRubberAndThePickedMaterialFillsTheRest) {
  test_support::TempDir dir;
  std::vector<mesh::TriMesh> meshes = {test_support::box_mesh({0.6, 0.4, 0.1}, {0, 0, 0.12})};
  std::vector<std::string> names = {"Chassis"};
  // A quarter turn about X lays the Z axis along the line of Y, the direction in which the left
  // and right tyres lie apart.
  const Eigen::AngleAxisd across(std::numbers::pi / 2, Vec3::UnitX());
  for (const auto& [name, x, y] : {std::tuple{"Tire_Front_L", 0.2, 0.23}, std::tuple{"Tire_Front_R", 0.2, -0.23},
                                   std::tuple{"Tyre_Rear_L", -0.2, 0.23}, std::tuple{"Tyre_Rear_R", -0.2, -0.23}}) {
    // The product applies the turn first and the shift second. In the other order the shift itself
    // would be turned and the tyres would land elsewhere.
    meshes.push_back(test_support::transformed(test_support::cylinder_mesh(0.08, 0.05, 32),
                                               Eigen::Translation3d(x, y, 0.08) * across));
    names.emplace_back(name);
  }
  std::vector<mesh::NamedMesh> named;
  // Pointers into meshes are taken only after the vector has its final size, because a push_back
  // can move the elements and leave earlier pointers dangling.
  for (std::size_t i = 0; i < meshes.size(); ++i) named.push_back({names[i], &meshes[i], std::nullopt});
  mesh::export_glb(named, dir.path() / "rover.glb");

  std::map<std::string, std::optional<double>> densities;
  Stages stages = default_stages();
  stages.finalize = [&](const std::string& robot, Parts& parts, Joints& joints, const std::filesystem::path& out,
                        const PipelineOptions&, const Joints&, const std::vector<models::PortFrame>&, const pipeline::InputRecord&) {
    // Clearing first keeps a name from an earlier run from passing as a result of this one.
    densities.clear();
    for (const auto& p : parts) densities[p.mesh.name] = p.mesh.density;
    return models::ConversionResult{robot, out / (robot + ".urdf"), out / "meshes", static_cast<int>(parts.size()),
                                    static_cast<int>(joints.size())};
  };
  PipelineOptions options;
  options.log_dataset = options.collect_uploads = options.write_review = false;
  options.consolidate_rigid = false;  // keep every tyre a link of its own

  const auto rubber = library::material_density("rubber");
  // Without this check an unknown rubber would be an empty optional, and tyres that got no density
  // would compare equal to it.
  ASSERT_TRUE(rubber);
  convert(dir.path() / "rover.glb", dir.path() / "out", options, stages);
  EXPECT_EQ(densities, (std::map<std::string, std::optional<double>>{{"Chassis", std::nullopt},
                                                                     {"Tire_Front_L", rubber},
                                                                     {"Tire_Front_R", rubber},
                                                                     {"Tyre_Rear_L", rubber},
                                                                     {"Tyre_Rear_R", rubber}}));
  options.material = "Aluminium";
  convert(dir.path() / "rover.glb", dir.path() / "out2", options, stages);
  // The option is spelt with a capital and the lookup without one; both have to reach the same
  // table entry.
  EXPECT_EQ(densities["Chassis"], library::material_density("aluminium"));
  EXPECT_EQ(densities["Tire_Front_L"], rubber) << "a density found by name is not replaced";
  // With densities by name switched off, the tyres have none of their own when the picked material
  // is applied, so they take aluminium like the chassis.
  options.auto_material_density = false;
  convert(dir.path() / "rover.glb", dir.path() / "out3", options, stages);
  EXPECT_EQ(densities["Tire_Front_L"], library::material_density("aluminium"));
  for (const char* material : {"Aluminium", "unobtainium"}) {
    SCOPED_TRACE(material);
    options.material = material;
    const auto result = convert(dir.path() / "rover.glb", dir.path() / "out4", options, stages);
    const std::string said = "[WARNING] material '" + std::string(material) +
                             "' is not in the material table; parts without a density of their own keep the "
                             "default density";
    const auto& w = result.validation_warnings;
    // The first letter tells the two materials apart: the unknown one must give the line exactly
    // once, the known one not at all.
    EXPECT_EQ(std::count(w.begin(), w.end(), said), material[0] == 'u' ? 1 : 0);
  }
  // The last run used the unknown material, so the chassis ends as it began, without a density.
  EXPECT_EQ(densities["Chassis"], std::nullopt);
}

}  // namespace
}  // namespace vantorel::pipeline
