#include "vantorel/dataset/xacro_if_needed.h"

#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/error_type.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::dataset {

namespace fs = std::filesystem;

namespace {

// An engine's message is passed on whole up to here: one that quotes a
// hostile file at length is cut to its head and its length.
constexpr std::size_t kMaxMessage = 1000;

}  // namespace

bool needs_xacro_expansion(const fs::path& path, std::string_view text) {
  if (util::py_lower(util::pure_name(path)).ends_with(".xacro")) return true;
  if (corpus::occurs_outside_comments(text, {"xacro:"})) return true;
  // A flat file that a xacro run wrote often keeps the namespace declared;
  // only one that also substitutes something still needs the run.
  return corpus::occurs_outside_comments(text, {"xmlns:xacro"}) && corpus::occurs_outside_comments(text, {"${", "$("});
}

XacroResult expand_xacro_if_needed(const fs::path& path, const XacroEngine& engine, const PackageMap& packages,
                                   const std::string& ros_package_path) {
  std::string bytes;
  try {
    bytes = corpus::read_file_bytes(path);
  } catch (const corpus::ReadError& e) {
    return {"", false, "could not read " + path.string() + ": " + e.what()};
  }
  if (!util::is_valid_utf8(bytes)) throw NotUtf8Error("'" + path.string() + "' is not valid UTF-8");
  std::string text = util::normalize_newlines(bytes);
  if (!needs_xacro_expansion(path, text)) return {std::move(text), false, std::nullopt};
  if (!engine.available || !engine.available() || !engine.process_file) {
    return {"", true, std::string(kXacroMissing)};
  }
  try {
    return {engine.process_file(path, ros_package_path, packages), true, std::nullopt};
  } catch (const XacroError& e) {
    return {"", true, "xacro expansion failed: " + e.type_name() + ": " + util::clip_quoted(e.what(), kMaxMessage)};
  } catch (const std::exception& e) {
    return {"", true,
            "xacro expansion failed: " + util::error_type_name(e) + ": " + util::clip_quoted(e.what(), kMaxMessage)};
  }
}

}  // namespace vantorel::dataset
