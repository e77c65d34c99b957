#pragma once
// Joint rows of one shape from URDF, expanded xacro, MJCF, SDF models and
// SDF worlds, so that limits, efforts and velocities are mined alike from
// every format: angular limits in radians, linear ones in metres. Every
// reader is best-effort: an unreadable or malformed file gives no rows.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vantorel/corpus/records.h"

namespace vantorel::corpus {

// One joint of any format. `mimic` and `dynamics` come from URDF only;
// `axis`, `axis_canonical` and `axis_deviation_deg` are absent together.
struct JointRow {
  std::string type;
  std::string parent;
  std::string child;
  std::string joint;
  std::optional<Triple> axis;
  std::optional<std::string> axis_canonical;
  std::optional<double> axis_deviation_deg;
  std::optional<JointLimit> limit;
  std::optional<JointMimic> mimic;
  std::optional<JointDynamics> dynamics;
  bool operator==(const JointRow&) const = default;
};

// The ten keys in their order, absent values as null.
Json to_json(const JointRow& row);

// (axis, canonical name, deviation), all absent for an absent axis.
std::tuple<std::optional<Triple>, std::optional<std::string>, std::optional<double>> axis_fields(
    const std::optional<Triple>& axis);

// The local name of a tag: everything after the first "}".
std::string_view strip_ns(std::string_view tag);

// Picks the reader by the catalogue's format name, lower-cased (nothing
// trimmed): "urdf" and "xacro" through parse_urdf_file, "mjcf", "sdf" and
// "world"; any other name, or none, gives no rows.
std::vector<JointRow> extract_joints(const std::filesystem::path& path, const std::optional<std::string>& fmt);

// Every <joint> at any depth of an SDF model or world, in document order;
// a revolute joint without a usable limit reads as continuous.
std::vector<JointRow> parse_sdf_joints(const std::filesystem::path& path);

// Every joint of the first worldbody's body tree, in document order; ranges
// in degrees unless the first <compiler> says radian; efforts from the
// actuators that name a joint.
std::vector<JointRow> parse_mjcf_joints(const std::filesystem::path& path);

}  // namespace vantorel::corpus
