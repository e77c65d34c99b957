#pragma once
// The comparable content of one URDF: what a review of a shipped robot
// description looks at beyond its review document. Per link its mass, the
// trace of its inertia tensor and the bare file names of its meshes; per
// joint its type, parent, child, axis, origin and position limits.
// Everything else in the file (collision primitives, materials, the
// inertial origin, mesh scale, effort and velocity, dynamics, mimic,
// transmissions, simulator extensions) is not read.
//
// Numbers keep the units and values the file writes: nothing is converted,
// rounded or normalised, and the axis is not scaled to unit length. Missing
// elements and attributes take defaults (a joint without an axis has the
// zero axis, not URDF's implied (1, 0, 0)); a bad number anywhere the model
// reads one fails the whole read. Only direct children of the root are
// links and joints, matched by exact tag, so a namespaced document reads as
// empty.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel::xml {
struct Element;
}

namespace vantorel::fleet {

// A file, a snapshot, a change or a unit that is not there. Messages are the
// user's one line ("candidate URDF not found: <path>").
struct NotFoundError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Vec3 = std::array<double, 3>;

struct LinkInfo {
  std::string name;
  double mass = 0.0;
  double inertia_trace = 0.0;         // ixx + iyy + izz
  std::vector<std::string> meshes{};  // bare file names, visual and collision, ascending, duplicates kept

  bool operator==(const LinkInfo&) const = default;
};

struct JointInfo {
  std::string name;
  std::string type = "fixed";
  std::string parent = "";
  std::string child = "";
  Vec3 axis{};  // as written; zeros when the joint has none
  Vec3 xyz{};
  Vec3 rpy{};
  std::optional<std::pair<double, double>> limits = std::nullopt;  // (lower, upper), only with "lower"

  bool operator==(const JointInfo&) const = default;
};

// Records keyed by name in the order each name first appears; a name that
// appears again replaces its record in place.
template <typename Record>
class NamedRecords {
 public:
  void put(Record record) {
    const auto [it, inserted] = index_.try_emplace(record.name, items_.size());
    if (inserted) {
      items_.push_back(std::move(record));
    } else {
      items_[it->second] = std::move(record);
    }
  }
  const Record* find(std::string_view name) const {
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &items_[it->second];
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<Record>& items() const { return items_; }
  bool operator==(const NamedRecords& other) const { return items_ == other.items_; }

 private:
  std::vector<Record> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct Description {
  std::string robot_name = "";
  NamedRecords<LinkInfo> links{};
  NamedRecords<JointInfo> joints{};

  // Reads and parses the file at `path` afresh. The file system's error for
  // a file that cannot be read (not found included), xml::ParseError for
  // text that is not well-formed, std::invalid_argument naming a bad number.
  static Description from_urdf(const std::filesystem::path& path);
  // As from_urdf, but a file whose root is not <robot> (an SDF, an MJCF, any
  // other XML) is refused with std::runtime_error "<path> is not a URDF: its
  // root element is <tag>, where a URDF has <robot>", where the plain read
  // would take it for a URDF with no links or joints.
  static Description from_robot_urdf(const std::filesystem::path& path);
  // The same from the file's text.
  static Description from_text(std::string_view urdf_text);
  // The description of any root element; its tag is not checked.
  static Description from_element(const xml::Element& root);

  bool operator==(const Description&) const = default;
};

// A list attribute read as exactly `n` numbers: absent or empty text gives
// zeros; otherwise "," counts as a blank, every item is read (those beyond
// `n` too, so a bad fourth item fails), zeros pad and the first `n` stay.
std::vector<double> read_floats(const std::string* text, std::size_t n);

// The last component of a mesh reference split at "/", empty and "."
// components dropped ("package://arm/meshes/Base.STL" gives "Base.STL").
std::string bare_file_name(std::string_view reference);

}  // namespace vantorel::fleet

// The module at large (its place in the map, its rules and what it leans on):
//
// Description versions, the change gate and the fleet (`vantorel::fleet`): unit calibrations,
// their file and their folding into a copy of the master review, finite numbers only
// (`calibration`: `UnitCalibration`, `apply_unit_calibration`, `apply_link_calibration`); the
// registry `fleet.json` with each unit's serial as given, safe serials, unit builds under the
// project lock (calibration, unit review, export, registry last), rebuilds and staleness, a serial
// of another unit's safe form refused (`twins`: `Fleet`, `build_unit`, `rebuild_units`, the export
// behind `UnitExport`); a URDF's comparable content (`description`: `Description`, `LinkInfo`,
// `JointInfo`, `read_floats`); the description diff with its tolerances, non-finite values counted
// as changes, its summary, JSON map and Markdown report, and the diffs of two files or two
// recorded versions (`versions`: `diff_descriptions`, `diff_urdfs`, `diff_versions`); change
// requests in `changes/c<NNNN>.json` with their reports, ids of that form only, saved as one
// journaled update (`change_request`); the gate, approval and rejection under the project's lock,
// the candidate kept in `objects/` and promoted from there, a promotion refused once the project
// has moved past the change's base, every check that did not run recorded with why and named in an
// automatic approval (`change_gate`, the URDF audit and the physics screen behind `GateServices`;
// the audit's default answers "not run"); the candidate's text screened with its meshes found
// beside it or in the project (`candidate_screen`); the approved joint kinds and limits folded into
// the review document at promotion, and what a unit of the version does not carry
// (`approved_review`); the bag readers' ceilings (`telemetry_bags`: `BagBudget`); may use every
// module up to `design_sync`.
//
// Its place in the module order: units, description versions and the change gate, over the
// design-sync project store, the physics screen and the review re-application.
