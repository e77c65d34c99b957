#pragma once
// The body and joint prims of the USD stage. Internal to the USD writer.

#include <string>
#include <string_view>

#include "vantorel/export/sim/mass.h"
#include "vantorel/export/sim/usda_text.h"
#include "vantorel/models.h"

namespace vantorel::exporters::usd_detail {

// The rigid body of one link: an Xform translated to `fo` (world, m) with
// the rigid-body and mass schemas (and the articulation root when asked),
// mass properties relative to `fo`, and its "geom" Mesh of the part's own
// triangles (vertex - fo, single precision) with the collision schema.
// Throws std::invalid_argument for a face index outside the part's vertices.
void write_body(usda::Writer& w, std::string_view prim_name, const models::PartMesh& part, const models::Vec3& fo,
                bool articulation_root, const MassPropertiesFn& mass_properties,
                const std::vector<std::string>& filtered = {});

// One physics joint from the body at `body0` (frame origin `fo0`) to the
// body at `body1` (frame origin `fo1`), anchored at the joint's origin.
void write_joint(usda::Writer& w, std::string_view prim_name, const models::JointPrediction& joint,
                 const std::string& body0, const std::string& body1, const models::Vec3& fo0,
                 const models::Vec3& fo1);

}  // namespace vantorel::exporters::usd_detail
