#pragma once
// Canonical skeletons: the authored link trees that a fused humanoid mesh is
// transplanted onto. A skeleton is `schema/skeletons/<id>.json` in the
// package data folder; positions are body-frame (forward, lateral, up) in
// multiples of the body height, measured from the pelvis point.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::schema {

// The confidence of every movable joint a transplant proposes.
inline constexpr double PROPOSAL_CONFIDENCE = 0.5;

// One link of a skeleton file. A paired link is described for its "left"
// copy; the "right" copy mirrors it.
struct SkeletonLink {
  std::string name;
  std::optional<std::string> parent = std::nullopt;  // nullopt: a root
  std::optional<std::string> joint = std::nullopt;   // the file's joint name (default: the link name)
  models::Vec3 origin = models::Vec3::Zero();  // joint position relative to the parent's joint, body frame, x H
  std::optional<std::string> axis = std::nullopt;    // "forward", "lateral", "vertical" resolve; anything else means no axis
  std::optional<std::string> type = std::nullopt;    // joint-type word; anything but "revolute"/"continuous" is fixed
  std::optional<std::pair<double, double>> limits = std::nullopt;  // (lower, upper) of the left copy, as written
  bool paired = false;
  bool central = false;
  bool operator==(const SkeletonLink&) const = default;
};

struct Skeleton {
  Json document;                    // the whole file
  std::vector<SkeletonLink> links;  // file order
};

// The skeleton id serving a robot class id ("humanoid", "biped", "android"
// -> "humanoid"; exact, case-sensitive), or nullopt.
std::optional<std::string> skeleton_for(std::string_view class_id);

// A file's joint-type word as a joint kind: "revolute", "continuous",
// "fixed"; nullopt for any other word (callers treat it as fixed).
std::optional<models::JointKind> skeleton_kind(const std::optional<std::string>& type);

// The folder of the skeleton files in the package data folder.
std::filesystem::path skeleton_dir();

// Reads `<dir>/<skel_id>.json` (dir defaults to skeleton_dir()). Throws on a
// missing or unreadable file, text that is not UTF-8 JSON, an id that is no
// plain file stem, no "links" array, a link without a text "name", and a
// member of the wrong kind: "origin" not three numbers, "limits" set but not
// two or more numbers, "parent"/"joint"/"axis"/"type" neither text nor null.
Skeleton load_skeleton(const std::string& skel_id, const std::optional<std::filesystem::path>& dir = std::nullopt);

// The body-frame position of the link's joint relative to the pelvis: its
// own origin plus those of its ancestors below the root (a root's origin
// places the root alone). The walk ends at a parent name `by_name` lacks.
// Throws std::runtime_error naming the link when its parents loop.
models::Vec3 abs_origin(const SkeletonLink& link, const std::map<std::string, const SkeletonLink*>& by_name);

}  // namespace vantorel::schema
