#pragma once
// What a URDF file says, as read by the tolerant URDF reader: numbers in the
// file's units, texts verbatim, no URDF defaults filled in, absent values
// where the file gives none. A failed read sets `ParsedRobot::error`.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::corpus {

using Triple = std::array<double, 3>;

struct Geometry {
  std::string kind;  // "mesh", "box", "cylinder", "sphere", "capsule" or "none"
  std::optional<std::string> mesh_file = std::nullopt;  // verbatim filename
  std::optional<Triple> mesh_scale = std::nullopt;
  // box: x, y, z; cylinder and capsule: radius, length; sphere: radius (metres)
  std::optional<std::vector<double>> size = std::nullopt;
  bool operator==(const Geometry&) const = default;
};

struct Inertial {
  std::optional<double> mass;  // kg, as read (zero and negative kept)
  Triple origin_xyz;           // centre of mass in the link frame, metres
  Triple origin_rpy;           // radians
  std::optional<std::array<double, 6>> inertia;  // ixx, ixy, ixz, iyy, iyz, izz
  bool operator==(const Inertial&) const = default;
};

struct Link {
  std::string name;
  std::optional<Inertial> inertial;
  std::optional<Geometry> visual;     // the first <visual> only
  std::optional<Geometry> collision;  // the first <collision> only
  bool operator==(const Link&) const = default;
};

// The <limit> of a joint: every key present, each value optional.
struct JointLimit {
  std::optional<double> lower;
  std::optional<double> upper;
  std::optional<double> effort;
  std::optional<double> velocity;
  bool operator==(const JointLimit&) const = default;
};

struct JointDynamics {
  std::optional<double> damping;
  std::optional<double> friction;
  bool operator==(const JointDynamics&) const = default;
};

// URDF's defaults (multiplier 1, offset 0) are not filled in.
struct JointMimic {
  std::optional<std::string> joint;
  std::optional<double> multiplier;
  std::optional<double> offset;
  bool operator==(const JointMimic&) const = default;
};

struct Joint {
  std::string name;
  std::string type;  // verbatim; "unknown" when missing
  std::string parent;
  std::string child;
  Triple origin_xyz;  // joint frame in the parent link frame, metres
  Triple origin_rpy;  // radians
  std::optional<Triple> axis;  // as written, not normalised
  std::optional<std::string> axis_canonical;
  std::optional<double> axis_deviation_deg;
  std::optional<JointLimit> limit;
  std::optional<JointDynamics> dynamics;
  std::optional<JointMimic> mimic;
  bool operator==(const Joint&) const = default;
};

struct ParsedRobot {
  std::string name;
  std::string path;
  std::vector<Link> links = {};
  std::vector<Joint> joints = {};
  std::optional<std::string> error = std::nullopt;

  bool ok() const { return !error.has_value(); }
  bool operator==(const ParsedRobot&) const = default;
};

// JSON with the fields in declaration order; the maps with all their keys.
Json to_json(const Geometry& value);
Json to_json(const Inertial& value);
Json to_json(const Link& value);
Json to_json(const JointLimit& value);
Json to_json(const JointDynamics& value);
Json to_json(const JointMimic& value);
Json to_json(const Joint& value);
Json to_json(const ParsedRobot& value);

// The inverses; throw nlohmann::json's errors for a document of another shape.
void from_json(const Json& j, Geometry& value);
void from_json(const Json& j, Inertial& value);
void from_json(const Json& j, Link& value);
void from_json(const Json& j, JointLimit& value);
void from_json(const Json& j, JointDynamics& value);
void from_json(const Json& j, JointMimic& value);
void from_json(const Json& j, Joint& value);
void from_json(const Json& j, ParsedRobot& value);

namespace detail {
// An optional value or record as JSON, null when absent.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return Json(nullptr);
  if constexpr (requires { to_json(*value); }) {
    return to_json(*value);
  } else {
    return Json(*value);
  }
}

template <typename T>
void optional_from_json(const Json& j, std::optional<T>& value) {
  if (j.is_null()) {
    value.reset();
  } else {
    value = j.get<T>();
  }
}
}  // namespace detail

}  // namespace vantorel::corpus

// The module at large (its place in the map, its rules and what it leans on):
//
// Robot-description readers (`vantorel::corpus`): the tolerant number readers and `canon_axis`
// (`values`), the parsed-robot records (`records`), the one URDF reader `parse_urdf_file` with its
// element readers and `read_urdf_document` for callers that need the element tree (`urdf_parse`),
// the kinematic URDF model every reader of link frames shares: links with all their visuals,
// joints, zero-pose link frames that refuse a joint cycle (`urdf_model`: `read_urdf_model`,
// `UrdfModel::link_transforms`, `read_visual`), joint rows from URDF, SDF and MJCF with
// `extract_joints` (`formats`), the one URDF walk `find_urdf_files` (bounded depth, hidden, test
// and backup folders left out, folder links never entered), `is_robot_description` and
// `resolve_mesh` (`discovery`), the brought-in URDF's mesh references resolved best-effort by the
// URDF's folder, its parent and extra folders, then by file name, or confined to an upload's own
// folders (`mesh_resolver`: `MeshResolver`), dataset README labels (`readme`), `CorpusStats` and
// `accumulate` (`stats`), whole-file text with bad UTF-8 dropped (`text_file`); the corpus tables
// with their analysis report and the datasets-root naming (`build`: `build_dataset`,
// `discover_source_dirs`, `table_source_dirs`, `source_name`, `rel_to_dataset`, `subsource`,
// `corpus_main`), the commands' small option parser (`command_line`); may use `util`, `xml`.
