#pragma once
// Cheap probes of a robot-description file, by pattern scanning only (no XML
// tree): its first element, its format ("urdf", "xacro", "mjcf", "sdf", or
// "config" for anything else), link and joint counts of SDF and MJCF files,
// its kind ("robot", "object", "world") and how many mesh references of a
// parsed URDF point at files that exist. Text is read as UTF-8 with bad bytes
// dropped and line ends normalised; windows count characters of that text.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/corpus/records.h"

namespace vantorel::dataset {

// Path fragments (searched in the lower-cased path) that mark object assets.
inline constexpr std::array<std::string_view, 6> OBJECT_DIR_HINTS = {"ycb",   "veggies", "dishes",
                                                                     "objects", "props",  "assets/objects"};

// Characters examined for the first element and for xacro markup.
inline constexpr std::size_t SNIFF_CHARS = 16384;
inline constexpr std::size_t XACRO_HEAD_CHARS = 8192;

// The decoded, line-normalised text of a file; nullopt when it cannot be read.
std::optional<std::string> read_model_text(const std::filesystem::path& path);

// The lower-cased local name of the first element in the first SNIFF_CHARS
// characters (XML declarations and comments skipped, an unfinished comment
// cuts the window), or nullopt when there is none.
std::optional<std::string> sniff_root_text(std::string_view text);
// The same for a file; nullopt when it cannot be read.
std::optional<std::string> sniff_root(const std::filesystem::path& path);

// True when the first XACRO_HEAD_CHARS characters hold "xacro" and also
// "xmlns:xacro", "<xacro:" or "${".
bool is_xacro_text(std::string_view text);
bool is_xacro(const std::filesystem::path& path);

// "urdf", "xacro", "mjcf", "sdf" or "config" from the first element; a
// "robot" file is "xacro" by a ".xacro" suffix (any case) or by its head.
// `text` is the file's text when the caller has it (else the file is read
// when the head must be looked at).
std::string detect_format(const std::filesystem::path& path, const std::optional<std::string>& root_tag,
                          const std::optional<std::string>& text = std::nullopt);

// (links, joints) by tag count over the whole text: <link>/<joint> for a
// ".sdf" or ".world" suffix, else <body>/<joint>; tags in comments count.
std::pair<long, long> count_sdf_mjcf_text(const std::filesystem::path& path, std::string_view text);
// The same for a file; (0, 0) when it cannot be read.
std::pair<long, long> count_sdf_mjcf(const std::filesystem::path& path);

// "config" for config, "object" when an OBJECT_DIR_HINTS fragment occurs in
// the path below `dataset_root` (lower-cased, "/"-separated, file name
// included; the whole path when it does not lie below the root or no root is
// given), "robot" for urdf/xacro/mjcf; an sdf file is a "world" by a suffix
// holding "world" or a stem ending in "world", else a robot with joints and
// an object without; "unknown" for any other format. Where the data is kept
// must not turn robots into objects, hence the relative path.
std::string classify_kind(const std::filesystem::path& path, std::string_view fmt, long n_joints,
                          const std::optional<std::filesystem::path>& dataset_root = std::nullopt);

// (refs, resolved) over every link's first visual and first collision mesh:
// a "package://pkg/sub" reference tries "sub", any other reference itself,
// each joined onto `model_dir`, its parent and its grandparent, and then its
// file name alone onto the same base; the first existing file or folder
// counts it resolved.
std::pair<long, long> resolve_meshes(const corpus::ParsedRobot& robot, const std::filesystem::path& model_dir);

}  // namespace vantorel::dataset
