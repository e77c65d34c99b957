#include "vantorel/assemble/link_geometry.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/assemble/materials.h"
#include "vantorel/assemble/visual_meshes.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/parallel.h"

namespace vantorel::assemble {

namespace {

// Python's repr of a text: single quotes unless the text holds one and no
// double quote.
std::string quoted_literal(const std::string& text) {
  const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

double floored(const std::vector<double>& dims, std::size_t i, const std::string& shape) {
  if (i >= dims.size()) {
    throw std::invalid_argument("primitive " + quoted_literal(shape) + " needs " + std::to_string(i + 1) +
                                " dimensions, got " + std::to_string(dims.size()));
  }
  return std::max(dims[i], kMinPrimDim);
}

}  // namespace

engine::RobotBuilder::Geometry prim_geometry(const models::PrimitiveCollision& prim) {
  const auto& d = prim.dims;
  if (prim.shape == "box")
    return engine::box(floored(d, 0, prim.shape), floored(d, 1, prim.shape), floored(d, 2, prim.shape));
  if (prim.shape == "cylinder") return engine::cylinder(floored(d, 0, prim.shape), floored(d, 1, prim.shape));
  if (prim.shape == "sphere") return engine::sphere(floored(d, 0, prim.shape));
  throw std::invalid_argument("unknown primitive shape: " + quoted_literal(prim.shape));
}

GeometryStep::GeometryStep(std::filesystem::path mesh_dir, bool visual_simplify, std::vector<Json>* inertia_warnings,
                           const Services& services)
    : mesh_dir_(std::move(mesh_dir)),
      visual_simplify_(visual_simplify),
      inertia_warnings_(inertia_warnings),
      services_(services) {}

void GeometryStep::set_link_names(const std::vector<std::string>& link_names) {
  visual_stems_ = visual_file_stems(link_names);
}

std::vector<VisualFile> GeometryStep::visuals_of(models::PartMesh& part, const std::string& link_name) const {
  const auto stem = visual_stems_.find(link_name);
  const std::string file_stem = stem == visual_stems_.end() ? util::safe_file_stem(link_name) : stem->second;
  return write_visual_meshes(part, file_stem, mesh_dir_, visual_simplify_, services_);
}

void GeometryStep::prepare(const std::vector<std::pair<models::PartMesh*, std::string>>& links) {
  std::vector<Prepared> made(links.size());
  util::parallel_for(links.size(), [&](std::size_t i) {
    const auto& [part, link_name] = links[i];
    try {
      made[i].visuals = visuals_of(*part, link_name);
      made[i].mass = services_.mass_properties(*part);
    } catch (...) {
      made[i].error = std::current_exception();
    }
  });
  for (std::size_t i = 0; i < links.size(); ++i) prepared_[links[i].first] = std::move(made[i]);
}

void GeometryStep::operator()(LinkBuilder& lb, models::PartMesh& part, const std::string& link_name,
                              const Vec3& fo) const {
  const auto ready = prepared_.find(&part);
  if (ready != prepared_.end() && ready->second.error) std::rethrow_exception(ready->second.error);
  // The files hold world coordinates; the visual origin takes them to the link frame.
  const std::vector<VisualFile> visuals = ready != prepared_.end() ? ready->second.visuals : visuals_of(part, link_name);
  for (const VisualFile& file : visuals) {
    const std::string& label = file.name && !file.name->empty() ? *file.name : link_name;
    lb.visual(engine::mesh(file.reference),
              {.xyz = neg(fo), .name = file.name, .material = material_for(label, file.color)});
  }

  if (!part.collision_primitives.empty()) {
    for (const models::PrimitiveCollision& prim : part.collision_primitives) {
      lb.collision(prim_geometry(prim), {.xyz = sub(prim.xyz, fo), .rpy = prim.rpy});
    }
  } else if (!part.collision_paths.empty()) {
    for (const models::Path& path : part.collision_paths) lb.collision(engine::mesh(rel(path)), {.xyz = neg(fo)});
  } else {
    lb.collision();
  }

  const LinkMass props = ready != prepared_.end() ? ready->second.mass : services_.mass_properties(part);
  lb.mass(props.mass, {.origin_xyz = sub(props.com, fo), .inertia = props.inertia});
  if (inertia_warnings_ && props.method != "mirtich") add_inertia_row(part, link_name, props);
}

void GeometryStep::add_inertia_row(const models::PartMesh& part, const std::string& link_name,
                                   const LinkMass& props) const {
  Json fill = nullptr;
  if (const auto box = mesh::vertex_bounds(part.vertices)) {
    const double box_volume = box->extents().prod();
    if (box_volume > 1e-12) fill = std::min(1.0, props.volume / box_volume);
  }
  Json row = Json::object();
  row["name"] = link_name;
  row["method"] = props.method;
  row["mass_kg"] = props.mass;
  row["bbox_fill_fraction"] = std::move(fill);
  inertia_warnings_->push_back(std::move(row));
}

}  // namespace vantorel::assemble
