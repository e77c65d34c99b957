#include "vantorel/mesh/declared_unit.h"

#include <array>
#include <cmath>
#include <utility>

#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/utf8.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;

// A Collada asset block opens its document; a 3MF model's start tag opens
// its part. Neither needs more than this of the file to be read.
constexpr std::size_t kHeadBytes = std::size_t{1} << 18;

constexpr std::array<std::pair<std::string_view, double>, 6> kNamed = {{
    {"m", 1.0}, {"cm", 0.01}, {"mm", 0.001}, {"inch", 0.0254}, {"foot", 0.3048}, {"um", 1e-6}}};

// 3MF's unit names (its core specification's list).
constexpr std::array<std::pair<std::string_view, double>, 6> k3mfUnits = {{
    {"micron", 1e-6}, {"millimeter", 0.001}, {"centimeter", 0.01}, {"inch", 0.0254}, {"foot", 0.3048}, {"meter", 1.0}}};

std::optional<DeclaredUnit> collada_unit(const fs::path& file) {
  std::string head;
  try {
    head = util::read_file_range(file, 0, kHeadBytes);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  const std::size_t begin = head.find("<asset");
  if (begin == std::string::npos) return std::nullopt;
  const std::size_t end = head.find("</asset>", begin);
  const std::string_view asset =
      std::string_view(head).substr(begin, end == std::string::npos ? std::string_view::npos : end - begin);
  static const util::Regex unit_tag(R"(<unit\b[^>]*>)");
  static const util::Regex meter(R"(\bmeter\s*=\s*["']([^"']*)["'])");
  static const util::Regex name(R"(\bname\s*=\s*["']([^"']*)["'])");
  const auto tag = unit_tag.search(asset);
  if (!tag) return std::nullopt;
  const std::string text(*tag->group(0));
  const auto value = meter.search(text);
  if (!value) return std::nullopt;
  const std::optional<double> metres = util::parse_py_float(util::py_strip(*value->group(1)));
  if (!metres || !std::isfinite(*metres) || *metres <= 0) return std::nullopt;
  const auto named = name.search(text);
  const std::string own = named ? util::clip_quoted(*named->group(1)) : std::string();
  return DeclaredUnit{*metres, unit_name(*metres, own.empty() ? util::format_general(*metres, 6) + " m" : own),
                      "the Collada asset's <unit meter=\"" + util::clip_quoted(*value->group(1)) + "\">"};
}

// The root model's unit: the part _rels/.rels starts at (3D/3dmodel.model
// by convention), its <model unit="...">.
std::optional<DeclaredUnit> threemf_unit(const fs::path& file) {
  std::string part = "3D/3dmodel.model";
  if (const auto rels = util::npz::read_zip_member_head(file, "_rels/.rels", kHeadBytes)) {
    static const util::Regex target(R"(<Relationship\b[^>]*\bTarget\s*=\s*["']/?([^"']+\.model)["'])");
    if (const auto found = target.search(*rels)) part = std::string(*found->group(1));
  }
  const std::optional<std::string> model = util::npz::read_zip_member_head(file, part, kHeadBytes);
  if (!model) return std::nullopt;
  static const util::Regex model_tag(R"(<(?:\w+:)?model\b[^>]*>)");
  static const util::Regex unit(R"(\bunit\s*=\s*["']([^"']*)["'])");
  const auto tag = model_tag.search(*model);
  if (!tag) return std::nullopt;
  const std::string text(*tag->group(0));
  const auto value = unit.search(text);
  if (!value) return DeclaredUnit{0.001, "mm", "3MF's default, the millimetre (its model names no unit)"};
  const std::string written(util::py_strip(*value->group(1)));
  for (const auto& [word, metres] : k3mfUnits) {
    if (written == word) {
      return DeclaredUnit{metres, unit_name(metres, word), "the 3MF model's unit=\"" + written + "\""};
    }
  }
  return std::nullopt;  // a unit 3MF does not know: nothing declared that can be used
}

}  // namespace

std::string unit_name(double metres, std::string_view fallback) {
  for (const auto& [name, value] : kNamed) {
    if (std::abs(metres - value) <= 1e-9 * value) return std::string(name);
  }
  return std::string(fallback);
}

std::optional<DeclaredUnit> declared_unit(const fs::path& file) {
  const std::string suffix = util::lower_suffix(file);
  if (suffix == ".glb" || suffix == ".gltf") return DeclaredUnit{1.0, "m", "glTF, whose unit is the metre"};
  if (suffix == ".dae") return collada_unit(file);
  if (suffix == ".3mf") return threemf_unit(file);
  return std::nullopt;
}

}  // namespace vantorel::mesh
