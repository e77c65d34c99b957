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

bool needs_xacro_expansion(const fs::path& path, std::string_view text) {
  if (util::py_lower(util::pure_name(path)).ends_with(".xacro")) return true;
  return corpus::occurs_outside_comments(text, {"xacro:", "${", "$("});
}

XacroResult expand_xacro_if_needed(const fs::path& path, const XacroEngine& engine, const PackageMap& packages) {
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
    return {engine.process_file(path, "", packages), true, std::nullopt};
  } catch (const XacroError& e) {
    return {"", true, "xacro expansion failed: " + e.type_name() + ": " + e.what()};
  } catch (const std::exception& e) {
    return {"", true, "xacro expansion failed: " + util::error_type_name(e) + ": " + e.what()};
  }
}

}  // namespace vantorel::dataset
