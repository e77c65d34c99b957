#pragma once
// The contents of one SDF link: its inertial block, exactly one visual (the
// part's merged visual mesh file, with its colour as a material) and its
// collision shapes (fitted primitives, else collision mesh files). Link
// frames are pure translations to the frame origin `fo` (world, m); world
// positions are written as position minus `fo`. Internal to the SDF writer;
// declared here so the tests can pin each element.

#include <filesystem>

#include "vantorel/export/sim/mass.h"
#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters::sdf_detail {

// Appends <inertial>: pose of com - fo, mass and the six tensor entries in
// the nine-digit form, as `mass_properties` gives them (nothing clamped).
void emit_inertial(xml::Element& link, const models::PartMesh& part, const models::Vec3& fo,
                   const MassPropertiesFn& mass_properties);

// The reference "meshes/<file>" of the merged visual mesh of the part whose
// link is `link_name`: its `visual_path` when that file exists directly in
// `mesh_dir`; otherwise the file "<link_name>_visual.stl", as the URDF names
// it, is (re)written into `mesh_dir` (assemble::write_visual_mesh), which
// updates `visual_path`, so the reference never dangles.
std::string visual_reference(models::PartMesh& part, const std::string& link_name,
                             const std::filesystem::path& mesh_dir);

// Appends the <visual> ("<link_name>_visual") and the <collision>
// ("<link_name>_collision_<k>") elements. Throws std::invalid_argument for a
// primitive of unknown shape ("unknown primitive shape: 'capsule'") or with
// too few dimensions.
// A merged visual file written here takes `file_stem` (the link's stem from
// assemble::visual_file_stems; empty: the link name's file-safe stem).
void emit_visual_collision(xml::Element& link, models::PartMesh& part, const std::string& link_name,
                           const models::Vec3& fo, const std::filesystem::path& mesh_dir,
                           const std::string& file_stem = {});

// Appends <material> for `color`, each component clamped to [0, 1]:
// ambient = rgb x 0.4 and alpha, diffuse = rgba ("%.4g" each), specular
// "0.1 0.1 0.1 1". Nothing for no colour.
void emit_material(xml::Element& visual, const std::optional<models::Rgba>& color);

// Appends the primitive's <box>, <cylinder> or <sphere> to <geometry>.
void emit_primitive(xml::Element& geometry, const models::PrimitiveCollision& prim);

}  // namespace vantorel::exporters::sdf_detail
