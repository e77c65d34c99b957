#pragma once
// Batch expansion of top-level xacro robot files into flat URDF files with a
// licence manifest in the download-manifest form, so that the output folder
// can be catalogued as one more dataset root. The xacro engine is a seam
// whose default is the project's own expander (xacro/xacro.h); an engine
// that is not available makes a run answer "xacro-not-installed".

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/corpus/stats.h"
#include "vantorel/util/json.h"

namespace vantorel::dataset {

// File-name fragments (lower-cased) of include-only xacro files.
inline constexpr std::array<std::string_view, 15> FRAGMENT_MARKERS = {
    "macro",     "config", "material", "common", "transmission", "gazebo",     "color",  "util",
    "inertia",   "sensor", "_inc",     "include", "properties",  "params",     "plugin"};

// An expansion the engine could not complete; `type_name` is one stable
// name per kind of failure (no message text).
class XacroError : public std::runtime_error {
 public:
  XacroError(std::string type_name, const std::string& message)
      : std::runtime_error(message), type_name_(std::move(type_name)) {}
  const std::string& type_name() const { return type_name_; }

 private:
  std::string type_name_;
};

// Package name -> package folder: a caller's own packages (packages of a
// corpus checkout, say), which `$(find pkg)` looks up before anything else.
using PackageMap = std::map<std::string, std::filesystem::path>;

struct XacroEngine {
  // Whether the engine can run at all.
  std::function<bool()> available;
  // The expanded document of one file, pretty-printed with two-blank
  // indentation; `$(find pkg)` resolves through the caller's `packages`
  // first, then through `ros_package_path` (folders joined by ":"), both
  // handed in per call, never through the environment. Throws XacroError.
  std::function<std::string(const std::filesystem::path& file, const std::string& ros_package_path,
                            const PackageMap& packages)>
      process_file;
};

// The engine of this build: xacro::process_file, with `$(find pkg)` looked up
// below the package path's folders (then AMENT_PREFIX_PATH) and includes
// allowed there; its failures come back as XacroError of kind
// "XacroException", "ExpatError" or "YamlError".
XacroEngine default_xacro_engine();

struct ExpansionSummary {
  long candidates = 0;
  long fragments_skipped = 0;
  long expanded = 0;
  long no_joints = 0;
  long errors = 0;
  corpus::Counter error_reasons;  // by count, largest first, ties first-seen
  // Each candidate that failed, as walked, with its error type and message.
  std::vector<std::pair<std::string, std::string>> failed = {};
  // Outputs that would have landed on a name already written in this run,
  // written under a numbered name instead.
  long renamed = 0;
  std::optional<std::string> error;  // "xacro-not-installed": nothing was done
  bool operator==(const ExpansionSummary&) const = default;
};

// {"error": ...} for a failed run, else the counters in order.
Json to_json(const ExpansionSummary& summary);

// The folders that hold the packages below the existing roots (the parent of
// each package.xml's folder, formed from the root as given), distinct,
// sorted, joined by ":".
std::string build_ros_package_path(const std::vector<std::filesystem::path>& roots);

// True when the lower-cased file name holds a FRAGMENT_MARKERS entry.
bool is_fragment(const std::filesystem::path& path);

// (text, "ok"), (nullopt, "no_joints") for a document without "<robot" or
// "<joint", or (nullopt, "error:<type>"), the error's message then in `why`
// when given.
std::pair<std::optional<std::string>, std::string> expand_one(const std::filesystem::path& path,
                                                              const XacroEngine& engine,
                                                              const std::string& ros_package_path,
                                                              std::string* why = nullptr);

// Expands every top-level "*.xacro" file below the roots into
// <out>/<dest>/<name>.urdf and writes <out>/manifest.json when anything was
// accepted. <dest> is the repository folder name; a same-named repository of
// another root gets "<root name>__<repo>" so that each keeps its own licence.
// Two outputs of one name in one run never overwrite each other: the later
// one is numbered ("<name>_2.urdf") and counted in `renamed`.
ExpansionSummary expand_xacro(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& out,
                              const XacroEngine& engine = default_xacro_engine());

}  // namespace vantorel::dataset
