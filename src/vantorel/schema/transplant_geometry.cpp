#include "vantorel/schema/transplant_geometry.h"

#include <array>

namespace vantorel::schema {

models::Rgba role_color(std::string_view role) {
  static constexpr std::array<std::pair<std::string_view, models::Rgba>, 14> kTable = {{
      {"pelvis", DARK},
      {"torso", DARK},
      {"head", DARK},
      {"hip_pitch", ACCENT},
      {"hip_roll", MID},
      {"hip_yaw", LIGHT},
      {"knee", LIGHT},
      {"ankle_pitch", MID},
      {"ankle_roll", DARK},
      {"shoulder_pitch", ACCENT},
      {"shoulder_roll", MID},
      {"shoulder_yaw", LIGHT},
      {"elbow", LIGHT},
      {"wrist_roll", DARK},
  }};
  for (const auto& [name, color] : kTable) {
    if (name == role) return color;
  }
  return LIGHT;
}

models::Vec3 Placement::world_of(const models::Vec3& body, int side) const {
  const models::Vec3 offset = (body[0] * frame.forward + (body[1] * side) * frame.lateral) + body[2] * frame.up;
  return frame.pelvis + frame.height * offset;
}

std::optional<models::Vec3> Placement::axis_world(const std::optional<std::string>& term) const {
  if (term == "forward") return frame.forward;
  if (term == "lateral") return frame.lateral;
  if (term == "vertical") return frame.up;
  return std::nullopt;
}

std::string out_name(const std::string& base, std::string_view tag) {
  if (tag.empty()) return base;
  std::string out(tag);
  out += '_';
  out += base;
  return out;
}

std::pair<models::Vertices, models::Faces> merge_islands(const std::vector<Island>& islands) {
  Eigen::Index n_vertices = 0;
  Eigen::Index n_faces = 0;
  for (const Island& island : islands) {
    n_vertices += island.vertices->rows();
    if (island.faces) n_faces += island.faces->rows();
  }
  models::Vertices vertices(n_vertices, 3);
  models::Faces faces(n_faces, 3);
  Eigen::Index v_at = 0;
  Eigen::Index f_at = 0;
  for (const Island& island : islands) {
    const Eigen::Index nv = island.vertices->rows();
    if (nv) vertices.middleRows(v_at, nv) = *island.vertices;
    if (const Eigen::Index nf = island.faces ? island.faces->rows() : 0) {
      faces.middleRows(f_at, nf) = island.faces->array() + static_cast<std::int64_t>(v_at);
      f_at += nf;
    }
    v_at += nv;
  }
  return {std::move(vertices), std::move(faces)};
}

std::pair<models::Vertices, models::Faces> placeholder_cube(const models::Vec3& center) {
  constexpr double h = PLACEHOLDER_HALF;
  models::Vertices vertices(8, 3);
  for (int i = 0; i < 8; ++i) {
    const models::Vec3 corner((i & 4) ? h : -h, (i & 2) ? h : -h, (i & 1) ? h : -h);
    vertices.row(i) = (center + corner).transpose();
  }
  models::Faces faces(12, 3);
  faces << 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3;
  return {std::move(vertices), std::move(faces)};
}

}  // namespace vantorel::schema
