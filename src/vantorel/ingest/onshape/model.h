#pragma once
// The network-free model of one Onshape assembly: built from the assembly
// definition and the feature list as the REST API returns them, it gives
// every top-level instance a rigid-body number, merges the bodies that
// fixed mates join, reads the degrees of freedom the "dof_" mates declare
// (mates.cpp), arranges the bodies into trees over them and names each
// body's link. Everything runs on maps already in memory.
//
// The mate convention (mates.cpp):
// - a "dof_<name>" mate of type REVOLUTE or CYLINDRICAL is a revolute joint
//   (continuous when a token is "wheel" or "continuous"), SLIDER prismatic,
//   FASTENED fixed; a last token "inv" or "inverted" reverses it;
// - a "fix_" mate of any type, and a FASTENED mate not named "dof_",
//   "closing_" or "frame_", makes its two instances one rigid body;
// - a "link_<name>" mate connector names the link of its instance's body.
//
// Beyond the convention, and as a user of a kinematics tool needs:
// - a ring of degrees of freedom, or two between the same bodies, fails
//   "DOF graph has a loop; not a tree" (one body never gets two parents);
// - link names are unique: a "link_" name a second body repeats, and a
//   derived name already taken, get "_2" ("_3", ...); a "link_" connector
//   with nothing after the prefix keeps the derived name;
// - "[WARNING] " lines say what the model leaves out: each sub-assembly,
//   whose parts are not read (only top-level parts become links), and each
//   "link_" name that was empty or repeated.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/ingest/onshape/json_fields.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::onshape {

// The error of Onshape ingestion: an input that cannot become an assembly.
// Carries its message only; outside the VantorelError family.
struct OnshapeIngestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The body number that marks an instance left out of every body.
inline constexpr int INSTANCE_IGNORE = -1;

// One degree of freedom between two bodies: unflipped, body1 is the child
// and body2 the parent. T_world_mate is the mate frame in the assembly's
// world frame (metres): its Z axis is the joint axis, its origin the joint's.
struct Dof {
  int body1 = 0;
  int body2 = 0;
  std::string name;
  models::JointKind kind = models::JointKind::FIXED;
  Eigen::Matrix4d T_world_mate = Eigen::Matrix4d::Identity();
  std::optional<std::pair<double, double>> limits;  // radians or metres

  // Reverses the joint: a half turn of the mate frame about its own X axis
  // (Y and Z negated, X and origin kept); with `flip_limits` (lower, upper)
  // becomes (-upper, -lower).
  void flip(bool flip_limits = true);
  // body2 for body1, else body1 (also for a body that is neither end).
  int other(int body) const;
};

// REVOLUTE and CYLINDRICAL -> revolute, SLIDER -> prismatic, FASTENED ->
// fixed; nullopt for any other mate type.
std::optional<models::JointKind> mate_to_kind(std::string_view mate_type);

// Every character that is not a Unicode letter or number becomes "_", runs
// of "_" become one, "_" is stripped from both ends; case is kept.
std::string slug(std::string_view value);

// "Base link <1>" -> "base_link": the instance's "name" ("part" when it has
// none) split at single blanks, a last piece beginning "<" dropped when there
// are several, joined by "_", lower-cased and slugged; "part" when nothing
// is left.
std::string link_name(const Json& instance);

// An occurrence map's "transform": 16 numbers, the 4x4 placement in the
// world frame row by row. OnshapeDataError when it is missing or not 16
// numbers.
Eigen::Matrix4d occurrence_transform(const Json& occurrence);

// A mate connector's coordinate system ("xAxis", "yAxis", "zAxis" as the
// rotation's columns, unchanged; "origin" as the translation).
Eigen::Matrix4d cs_to_T(const Json& cs);

// A quantity parameter in radians or metres: the "message"'s "expression"
// when it reads as a number with an optional unit word ("90 deg" converted
// from degrees, any other word ignored), else its "value" (0.0 when absent).
// Throws std::invalid_argument for an expression whose number does not parse.
double read_quantity(const Json& parameter);

struct OccurrenceOfPart {
  const Json* occurrence;  // the occurrence map (its "transform" places the part)
  const Json* instance;    // the instance map
};

class OnshapeAssembly {
 public:
  // Runs the whole parse: indexes the root assembly's instances, features and
  // occurrences, reads the mates, builds the trees and names the links.
  // Throws OnshapeIngestError for the mate convention's failures and for a
  // loop; OnshapeDataError for a missing or mistyped entry.
  explicit OnshapeAssembly(Json assembly_data, std::optional<Json> features = std::nullopt,
                           bool ignore_limits = false);

  // The record (every map keeps insertion order where order matters).
  std::optional<Json> features;
  bool ignore_limits = false;
  std::map<std::string, int> instance_body;
  std::vector<Dof> dofs;
  std::map<int, std::string> link_names;  // from "link_" connectors
  std::vector<std::pair<int, std::vector<int>>> tree_children;  // in expansion order
  std::vector<int> root_nodes;
  int next_body = 0;

  // Construction steps, public so each can be exercised on its own.
  void make_body(const std::string& instance_id);
  void merge(const std::string& a, const std::string& b);
  void build_trees();

  // The world placement of the top-level occurrence of `instance_id`; the
  // identity when there is none.
  Eigen::Matrix4d occurrence_T(const std::string& instance_id) const;

  // The top-level ("Part"-typed, path of one) occurrences of `body`, in
  // occurrence order.
  std::vector<OccurrenceOfPart> body_part_occurrences(int body) const;
  // The same for every body at once, in one pass (keyed by body number).
  std::map<int, std::vector<OccurrenceOfPart>> part_occurrences_by_body() const;

  // The body's link name: unique among the bodies (see the file comment).
  std::string body_link_name(int body) const;

  // The first DOF joining bodies a and b in either order; throws
  // OnshapeIngestError "No DOF between bodies <a> and <b>".
  const Dof& get_dof(int a, int b) const;

  // The children `body` was given in the trees (empty when none).
  const std::vector<int>& children_of(int body) const;

  // "[WARNING] " lines: what the model left out or renamed.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct MatePair {
    const Json* data;  // the mate's "featureData"
    std::string first;
    std::string second;
  };

  void process_mates();
  std::vector<MatePair> mating_pairs() const;
  std::optional<std::pair<double, double>> get_limits(models::JointKind kind, const std::string& name) const;
  void read_link_connectors();
  struct DofIndex {
    std::vector<std::vector<std::size_t>> incident;  // per body number, the DOFs at it in list order
    std::vector<char> taken;                         // per DOF, already placed in a tree
  };
  void build_tree(int root, std::set<int>& seen, DofIndex& index);
  void assign_link_names();
  void warn_about_subassemblies();
  std::string base_link_name(int body) const;
  std::optional<OccurrenceOfPart> top_level_part(const std::vector<std::string>& path, const Json* occurrence) const;

  Json data_;
  const Json* instances_ = nullptr;
  const Json* features_list_ = nullptr;
  std::vector<std::pair<std::vector<std::string>, const Json*>> occurrences_;
  std::map<std::vector<std::string>, std::size_t> occurrence_at_;
  std::map<std::string, const Json*> instance_by_id_;
  std::map<int, std::string> unique_names_;
  std::vector<std::string> warnings_;
};

}  // namespace vantorel::ingest::onshape

// The module at large (its place in the map, its rules and what it leans on):
//
// Onshape ingestion (`vantorel::ingest::onshape`): the network-free assembly model
// `OnshapeAssembly` (`model`: bodies, merges, trees with loops refused, unique link names,
// "[WARNING] " lines; `json_fields` for the answers' entries), the mate convention
// "dof_"/"fix_"/"link_" and joint limits (`mates`), `build_parts_and_joints` (`parts_joints`),
// `load_onshape_assembly` with its URL parsing and the STL and mass loaders, STL bytes read and
// welded in memory by `mesh/stl_binary` (`loading`); the pipeline's Stages slot is
// `pipeline::onshape_loader`.
//
// Its place in the module order: the Onshape assembly model and loading, over the REST client and
// the loader's weld limit.
