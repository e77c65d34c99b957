#pragma once
// The review document a conversion leaves beside its URDF: one editable row
// per inferred joint, with the values a person may correct (kind, axis,
// limits, actuation, origin, notes), the context that says why the row needs
// a look, and a frozen snapshot of what inference produced. Plain JSON, so
// any editor can change it; saving and loading round-trip exactly.
//
// Loading is strict because the file is edited by hand and, in the service,
// uploaded: it must be UTF-8 without a byte-order mark, at most
// kMaxDocumentBytes long and nested at most kMaxNesting deep, and every known
// key must hold its JSON type. Values are otherwise kept as they stand:
// kinds, axes and limits are checked when a row becomes a joint (rows.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::review {

// `schema_version` of every new document and of a stored one without it.
inline constexpr std::int64_t SCHEMA_VERSION = 1;

inline constexpr std::string_view FLAG_PLACEHOLDER_LIMITS = "placeholder-limits";
inline constexpr std::string_view FLAG_INTENT_UNKNOWN = "intent-unknown";
inline constexpr std::string_view FLAG_LOW_CONFIDENCE = "low-confidence";
inline constexpr std::string_view FLAG_REVIEW_TYPE = "review-type";
inline constexpr std::string_view FLAG_SIM_FAILED = "sim-failed";

// The editing instructions of every new document. They name the command of
// this build that re-applies the document.
inline constexpr std::string_view INSTRUCTIONS =
    "Edit the 'joints' below, then run: orvanel-urdf apply <this file>. Editable fields per joint: kind "
    "(fixed/revolute/continuous/prismatic), axis [x,y,z], limits [lower,upper], actuated (true/false), parent (the link "
    "the joint hangs from), origin_xyz, origin_rpy, notes. The 'flags', 'confidence', 'source', and '_inferred' fields are context - do not edit them. "
    "See 'flag_legend' for what each flag means.";

// Numbers of reviewed fields within this distance count as equal.
inline constexpr double EDIT_TOL = 1e-06;

// Load limits: far above any real document (a 2,000-joint robot writes about
// 5 MB and nests 7 levels), far below what would exhaust memory or a reader
// that recurses.
inline constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;
inline constexpr int kMaxNesting = 100;

// The five flags and their legend texts, in legend order.
Json flag_legend();

// One editable joint row. The first ten fields are required in a stored row
// (axis, limits and actuated may hold null); the rest have defaults.
struct JointReview {
  std::string parent;
  std::string child;
  std::string kind;                                  // a joint kind's text, as edited
  std::optional<std::vector<double>> axis;           // x, y, z in the assembly frame
  std::vector<double> origin_xyz;                    // hinge point in the assembly frame, m
  std::vector<double> origin_rpy;                    // rad
  std::optional<std::vector<double>> limits;         // lower, upper (rad or m)
  std::optional<bool> actuated;                      // driven, passive, or unknown
  double confidence = 0.0;                           // context: 4 decimals when made
  std::string source;                                // context: the deciding detector
  std::vector<std::string> flags = {};               // context: flag names of the legend
  std::string notes = "";
  std::optional<std::string> limits_source = std::nullopt;
  std::optional<std::string> parent_sig = std::nullopt;  // placement-invariant geometry key
  std::optional<std::string> child_sig = std::nullopt;
  std::optional<std::vector<std::string>> parent_parts = std::nullopt;  // the link's CAD part names
  std::optional<std::vector<std::string>> child_parts = std::nullopt;
  // The inferred snapshot ("kind", "axis", "origin_xyz", "origin_rpy",
  // "limits", "actuated", "parent", "source"): an object, or none.
  std::optional<Json> inferred = std::nullopt;
  // How a loaded row spelt its numbers ("axis", "origin_xyz", "origin_rpy",
  // "limits", "confidence" as they were stored). Saving writes a field as it
  // was read while the row still holds exactly those numbers, so a whole
  // number written by hand comes back as an integer, not as a real. It is
  // how a value was written, not part of it: rows compare equal whatever it
  // holds.
  struct NumbersAsRead {
    Json fields = Json::object();
    bool operator==(const NumbersAsRead&) const { return true; }
  } numbers_as_read = {};

  bool operator==(const JointReview&) const = default;
};

// One body consolidation merged into a link, and why. Setting `split`
// keeps the body a link of its own when the document is applied: it then
// hangs from the link it touches by the joint its contact reads, unless a
// joint row names it as its child. Apply writes no review document, so a
// person's row is the only way to give a split body another joint.
struct MergedBodyReview {
  std::string body;       // the input's part
  std::string link;       // the link it is merged into
  std::string joined_to;  // the part or link its merge joined it to
  std::string reason;     // why, in words
  std::string source;     // the merging joint's source
  double confidence = 0.0;
  bool split = false;
  std::string notes = "";
  bool operator==(const MergedBodyReview&) const = default;
};

// What a document says of its merged bodies, when it lists any.
inline constexpr std::string_view MERGED_INSTRUCTIONS =
    "Each of the 'merged_bodies' below was merged into the link it names, for the reason given. Set 'split' to true "
    "to keep that body a link of its own, then run apply: it hangs from the link it touches by the joint its contact "
    "reads, which apply names. For a joint of your own, add a row to 'joints' with the body as its child (copy a row, "
    "drop its '_inferred' and edit it): apply writes that row's joint instead.";

// The whole document.
struct ReviewDocument {
  std::string robot_name;
  std::string record_id;
  std::string source_input;  // the input path, or an Onshape source
  std::vector<JointReview> joints;
  std::int64_t schema_version = SCHEMA_VERSION;
  std::string instructions = std::string(INSTRUCTIONS);
  Json flag_legend = review::flag_legend();  // flag name to legend text
  Json gate_summary = Json::object();        // the gate's summary, carried unread
  std::vector<MergedBodyReview> merged_bodies = {};

  bool operator==(const ReviewDocument&) const = default;
};

// A document that cannot be read: the file, its encoding, its JSON or a key
// of the wrong type or missing. The message names the file and the key.
struct ReviewDocumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The row's JSON object: all 18 keys in field order ("_inferred" last), absent
// values as null.
Json to_dict(const JointReview& row);
// The document's JSON object: "schema_version", "robot_name", "record_id",
// "source_input", "instructions", "flag_legend", "gate_summary", "joints",
// and where bodies were merged "merged_instructions" (MERGED_INSTRUCTIONS)
// and "merged_bodies" (each row's fields in order).
Json to_dict(const ReviewDocument& document);

// A merged body's row from its JSON object: "body" and "link" required,
// "split" a boolean, every other field optional. Throws ReviewDocumentError.
MergedBodyReview merged_from_dict(const Json& d, std::string_view where = "merged body");

// A row from its JSON object. Unknown keys are dropped; a missing required
// key or a value of the wrong JSON type throws ReviewDocumentError naming it
// (`where` prefixes the message, e.g. "joints[2]").
JointReview row_from_dict(const Json& d, std::string_view where = "joint");
// A key of a joint row or a merged body that names none of its fields, which
// row_from_dict and merged_from_dict drop unread (a person's "Kind" for
// "kind").
struct UnreadKey {
  bool merged = false;    // of merged_bodies[index], else of joints[index]
  std::size_t index = 0;  // the row's position in its list
  std::string key;
};

// The unread keys of a document's joint rows, then of its merged bodies,
// each row's in the order its object holds them. Reads only what is an
// object; anything else gives none.
std::vector<UnreadKey> unread_keys(const Json& document);

// A document from its JSON object: "robot_name" required; "record_id"
// defaults to the robot name, "source_input" to "", "joints" to none,
// "schema_version" to SCHEMA_VERSION (a real is cut toward zero, text holding
// a whole number is read as one), the texts to their defaults. Unknown keys
// are dropped. Throws ReviewDocumentError.
ReviewDocument document_from_dict(const Json& d);

// The file text: two-space indent, ASCII only (\u escapes), NaN/Infinity
// tokens, keys in to_dict order, no final line break. Throws
// std::invalid_argument for text that is not valid UTF-8.
std::string document_text(const ReviewDocument& document);

// Writes the document at `path` (missing parent folders made), replacing any
// earlier file whole: the text is made first and renamed into place, so a
// failure leaves the earlier file as it was. Returns `path`.
std::filesystem::path save(const ReviewDocument& document, const std::filesystem::path& path);

// The document in the file at `path`, read under the limits above. Throws
// ReviewDocumentError naming the file for a missing or unreadable file, bad
// bytes or JSON, and for the errors of document_from_dict.
ReviewDocument load(const std::filesystem::path& path);

// load() of text already in memory; `name` stands for the file in messages.
ReviewDocument parse_document(std::string_view text, std::string_view name);

}  // namespace vantorel::review
