#pragma once
// Motion priors: how far joints travel and whether a motor drives them,
// answered from a table mined offline from published robot descriptions
// (`joints/motion_priors.json` in the package data folder, buckets by robot
// class, name token and joint kind), and written onto joints that no
// authoritative source decided. Without a table every lookup answers
// nothing and the pass changes nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// Link name to structural role name ("hip", "elbow", "wheel").
using RoleMap = std::map<std::string, std::string>;

// The tiers whose match counts as specific; "kind" is the generic fallback.
inline constexpr std::array<std::string_view, 3> SPECIFIC_TIERS = {"class_token", "token", "class"};
// The class vocabulary the table is keyed on.
inline constexpr std::array<std::string_view, 8> CORPUS_CLASSES = {"arm",   "drone", "gripper",   "humanoid",
                                                                   "leg",   "other", "quadruped", "wheeled"};
// Actuated fraction from which the prior decides intent (and at or below
// one minus it, decides against).
inline constexpr double ACTUATED_DECISIVE = 0.85;
// Sources whose joints the motion priors never override; as limits sources
// they protect the limits alone ("library:servo" is datasheet travel).
inline constexpr std::array<std::string_view, 6> MOTION_AUTHORITATIVE = {"human",   "library",    "multipose",
                                                                         "onshape", "step:ap242", "vlm"};
inline constexpr std::string_view SPECIFIC_FILL_PREFIX = "corpus:motion(";
inline constexpr std::string_view WEAK_FILL_SOURCE = "corpus:motion-weak";

// False when VANTOREL_NO_MOTION_PRIORS is "1" (read at every call); the
// table is not looked at.
bool motion_priors_enabled();

// `joints/motion_priors.json` in the package data folder.
std::filesystem::path motion_priors_path();

// The table at `path` (motion_priors_path() when nullopt or empty): a JSON
// object holding "kind"; anything else, or a file that cannot be read or
// parsed, gives the empty object, silently. One entry cached per process,
// keyed by the argument; shared and read-only.
std::shared_ptr<const Json> load_motion_priors(const std::optional<std::string>& path = std::nullopt);

// The table's kind text: "revolute", "prismatic", "continuous", else nullopt.
std::optional<std::string_view> motion_kind_str(models::JointKind kind);

// Robot classification (which lives above this module, with the robot
// archetypes): (name tokens, degrees-of-freedom record or null) to (class,
// confidence).
using RobotClassifier =
    std::function<std::pair<std::string, double>(const std::vector<std::string>& tokens, const Json& dof)>;

// Maps any class text onto CORPUS_CLASSES: trimmed and lower-cased, spaces
// to "_"; a corpus class as it stands, otherwise the class `classify_words`
// (else `classify`) gives the text's tokens when that is a corpus class,
// else "other" (also for a blank or absent class). Without a classifier
// free text gives "other", the class of robots nothing recognises.
// `classify` alone reads part names (auto_robot_class). Remembers the last
// 256 answers; safe from several threads.
class RobotClassNormaliser {
 public:
  explicit RobotClassNormaliser(RobotClassifier classify = {}, RobotClassifier classify_words = {});
  ~RobotClassNormaliser();
  RobotClassNormaliser(const RobotClassNormaliser&) = delete;
  RobotClassNormaliser& operator=(const RobotClassNormaliser&) = delete;

  std::string canonical(const std::optional<std::string>& robot_class) const;
  // The classifier's class; "other" without a classifier.
  std::string classify(const std::vector<std::string>& tokens, const Json& dof) const;

 private:
  struct Cache;
  RobotClassifier classify_;
  RobotClassifier classify_words_;
  std::unique_ptr<Cache> cache_;
};

// The normaliser without a classifier.
const RobotClassNormaliser& default_class_normaliser();

std::string canonical_robot_class(const std::optional<std::string>& robot_class,
                                  const RobotClassNormaliser& classes = default_class_normaliser());

// One lookup's answer; at least one of the optional members is present.
struct MotionSuggestion {
  std::string tier;          // "class_token", "token", "class" or "kind"
  std::int64_t support = 0;  // the bucket's "n"
  std::optional<std::pair<double, double>> limits;  // radians or metres, as stored
  std::optional<double> effort;
  std::optional<double> velocity;
  std::optional<double> actuated_frac;

  // Keys in the order tier, support, limits, effort, velocity,
  // actuated_frac; absent members left out.
  Json to_json() const;
  bool operator==(const MotionSuggestion&) const = default;
};

// The most specific bucket that says something about `kind` for a joint
// named `name` (the child link's name) of class `robot_class` (any text; it
// is normalised), with `role`'s tokens appended to the name's: tiers
// class+token, token, class, kind, first answer wins, and within a token
// tier the bucket of greatest support (the earlier token on ties). nullopt
// for a fixed, spherical, planar or screw joint, an empty table or no
// bucket. `priors` null means the shared table. Throws for a malformed
// bucket in a table that has "kind".
std::optional<MotionSuggestion> suggest_motion(const std::optional<std::string>& robot_class, std::string_view name,
                                               models::JointKind kind, const Json* priors = nullptr,
                                               const std::optional<std::string>& role = std::nullopt,
                                               const RobotClassNormaliser& classes = default_class_normaliser());

// A robot class from the assembly's names (parts, then joint children) and
// joint-kind counts, for a pass given no class.
std::string auto_robot_class(const Parts& parts, const Joints& joints,
                             const RobotClassNormaliser& classes = default_class_normaliser());

// Fills limits and actuated intent from the motion prior table (`priors`,
// or the shared one when null) on revolute, prismatic and continuous joints
// that are no mimic followers, in place. A revolute joint takes a suggested
// range whatever it held, a prismatic one only over placeholder limits, a
// continuous one never; no limits are written for an authoritative source
// or limits source, over a datasheet or measured range, or over an earlier
// specific fill. Specific tiers tag the limits "corpus:motion(<tier>)", the
// kind fallback "corpus:motion-weak". Intent is decided where `actuated` is
// unset and the source is not authoritative. A blank or absent class is
// derived from the names. Returns the joints and the report
// ("limits_filled", "intent_filled", "weak_filled", "robot_class",
// "events"); at once, with the class as given, when disabled or the table
// is empty. Errors of the lookup reach the caller.
std::pair<Joints, Json> apply_motion_priors(const Parts& parts, Joints joints,
                                            const std::optional<std::string>& robot_class = std::nullopt,
                                            bool enabled = true, const Json* priors = nullptr,
                                            const RoleMap& roles = {},
                                            const RobotClassNormaliser& classes = default_class_normaliser());

}  // namespace vantorel::joints
