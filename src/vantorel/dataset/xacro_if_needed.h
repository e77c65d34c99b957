#pragma once
// One robot description file as flat URDF text, running the xacro engine
// only when the file needs it. Fail-soft: an unreadable file, an engine
// that is not there and a failed expansion come back as an error text the
// caller reports, never as a thrown error; only bytes that are not UTF-8
// are thrown (NotUtf8Error), as a decoding failure the caller decides on.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantorel/dataset/xacro_expand.h"

namespace vantorel::dataset {

// The file's bytes are not valid UTF-8.
class NotUtf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct XacroResult {
  std::string urdf_text;              // flat URDF; empty whenever `error` is set
  bool was_xacro = false;             // the file needed expansion (by name or content)
  std::optional<std::string> error;  // set exactly when no usable text came out
  bool operator==(const XacroResult&) const = default;
};

// The engine-missing advice, for a file that needs expansion.
inline constexpr std::string_view kXacroMissing =
    "'.xacro' input needs the optional 'xacro' package (install xacro and rospkg) to expand macros/args before "
    "auditing.";

// True when the file name, lower-cased, ends in ".xacro", or `text` uses the
// xacro namespace ("xacro:") outside XML comments, or declares it
// ("xmlns:xacro") and substitutes ("${", "$("). "${" and "$(" alone do not
// count: in a plain URDF they are characters of a name or a path (a link
// may be called ${HOME}), and flat URDFs that quote their xacro command
// line in a comment need nothing.
bool needs_xacro_expansion(const std::filesystem::path& path, std::string_view text);

// Reads `path` (line ends normalised to "\n"): a text that needs no
// expansion comes back unchanged; otherwise the engine's expansion with
// `$(find pkg)` resolving through `packages` first. Errors: "could not read
// <path>: <reason>" (was_xacro false), kXacroMissing, "xacro expansion
// failed: <kind>: <message>". Throws NotUtf8Error for bytes that are not
// UTF-8.
// `ros_package_path` (folders joined by ":") is where packages the caller's
// map does not hold are looked for (XacroEngine::process_file).
XacroResult expand_xacro_if_needed(const std::filesystem::path& path,
                                   const XacroEngine& engine = default_xacro_engine(),
                                   const PackageMap& packages = {}, const std::string& ros_package_path = "");

}  // namespace vantorel::dataset
