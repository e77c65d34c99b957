#pragma once
// The pieces a skeleton transplant is built from: skeleton positions and
// axis terms placed in the world through a body frame, the names of a
// link's left, right or single copy, link meshes joined from islands or a
// placeholder cube, and the colour of each skeleton role.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/schema/body_frame.h"

namespace vantorel::schema {

// Half the edge of the placeholder cube of a link that won no island, metres.
inline constexpr double PLACEHOLDER_HALF = 0.005;

inline constexpr models::Rgba DARK = {0.22, 0.23, 0.26, 1.0};
inline constexpr models::Rgba LIGHT = {0.82, 0.83, 0.86, 1.0};
inline constexpr models::Rgba MID = {0.52, 0.54, 0.58, 1.0};
inline constexpr models::Rgba ACCENT = {0.15, 0.42, 0.72, 1.0};

// The colour of a skeleton role (a skeleton link name); LIGHT for a role the
// table lacks.
models::Rgba role_color(std::string_view role);

// A body frame turned into placement: world points of body-frame positions
// and world directions of axis terms.
struct Placement {
  BodyFrame frame;

  // pelvis + H * (f * forward + side * l * lateral + v * up) for `body` =
  // (f, l, v) in multiples of H; side +1 (left or single copy) or -1 (right).
  models::Vec3 world_of(const models::Vec3& body, int side) const;
  // "forward", "lateral", "vertical" (exact spelling) to the frame's world
  // unit vector; nullopt for anything else. The same for both sides.
  std::optional<models::Vec3> axis_world(const std::optional<std::string>& term) const;
};

// The output name of a link copy: `base` for the empty tag, else "<tag>_<base>".
std::string out_name(const std::string& base, std::string_view tag);

// One island: its vertices and its faces (null or empty for none).
struct Island {
  const models::Vertices* vertices;
  const models::Faces* faces;
};

// The islands joined in order: vertices stacked, each island's faces shifted
// by the vertices before it (islands without faces still shift later ones);
// faces of shape (0, 3) when no island has any.
std::pair<models::Vertices, models::Faces> merge_islands(const std::vector<Island>& islands);

// A closed, outward-wound cube of edge 2 * PLACEHOLDER_HALF centred on
// `center`: corner i has +h on x when bit 2 of i is set, on y for bit 1, on
// z for bit 0; twelve triangles.
std::pair<models::Vertices, models::Faces> placeholder_cube(const models::Vec3& center);

}  // namespace vantorel::schema
