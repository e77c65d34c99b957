/*
 * Finds the licence an input declares and hands it to the options when the caller named none. The
 * lookups run from the most specific source to the least, and the first one that yields a licence
 * ends the search. Each helper returns an empty optional both for a missing source and for one
 * that states nothing, which is what lets the search fall through to the next. Reads are bounded,
 * and the file found travels with the licence so that the note can name it.
 */
#include "vantorel/pipeline/input_license.h"

#include <fstream>
#include <system_error>

#include "vantorel/dataset/licenses.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpdxTag = "SPDX-License-Identifier:";

// At most `limit` bytes of the file; empty when it cannot be read.
std::string read_head(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit puts the stream in a failed state, yet gcount still tells how
  // many bytes arrived; without the resize the text would end in zero bytes.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// A licence text that states nothing: blank, or a template's placeholder.
bool declares_nothing(std::string_view text) {
  const std::string lower = util::ascii_lower(util::py_strip(text));
  return lower.empty() || lower.find("todo") != std::string::npos;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns an inaccessible path into false instead of an exception, and a
  // folder that happens to be called package.xml is refused too.
  return fs::is_regular_file(path, ec);
}

// The <license> elements of a ROS package manifest, joined.
std::optional<InputLicense> manifest_license(const fs::path& manifest) {
  if (!is_file(manifest)) return std::nullopt;
  std::string joined;
  try {
    // A manifest is a few kilobytes; more is no manifest.
    const xml::Element root = xml::parse(read_head(manifest, 1 << 20));
    for (const xml::Element& child : root.children) {
      if (child.tag != "license" || declares_nothing(child.text)) continue;
      if (!joined.empty()) joined += " AND ";
      joined += util::py_strip(child.text);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (joined.empty()) return std::nullopt;
  return InputLicense{joined, manifest};
}

// An SPDX tag in the head of a description file.
std::optional<InputLicense> spdx_tag(const fs::path& file) {
  const std::string head = read_head(file, dataset::LICENSE_HEAD_CHARS);
  const std::size_t at = head.find(kSpdxTag);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + kSpdxTag.size();
  const std::size_t end = head.find_first_of("\r\n", start);
  // When the tag stands on the last line with no line break, end is npos and the length is huge;
  // substr cuts it to what is left.
  std::string_view value = util::py_strip(std::string_view(head).substr(start, end - start));
  // The tag usually sits in an XML comment that ends on its line.
  if (const std::size_t close = value.find("-->"); close != std::string_view::npos) {
    // For "Apache-2.0 -->" this leaves "Apache-2.0"; the second strip removes the blank before the
    // comment's end.
    value = util::py_strip(value.substr(0, close));
  }
  if (declares_nothing(value)) return std::nullopt;
  return InputLicense{std::string(value), file};
}

// A recognised licence file in `folder`.
std::optional<InputLicense> licence_file(const fs::path& folder) {
  const dataset::FoundLicense found = dataset::find_license(folder, folder);
  if (found.source.empty()) return std::nullopt;
  const fs::path source(found.source);
  const dataset::LicensePair named = dataset::detect_license_text(read_head(source, dataset::LICENSE_HEAD_CHARS));
  // A file whose text is not recognised ends here, so its mere presence declares nothing.
  if (declares_nothing(named.name)) return std::nullopt;
  return InputLicense{named.name, source};
}

}  // namespace

std::optional<InputLicense> input_license(const fs::path& input) {
  std::error_code ec;
  const bool folder = fs::is_directory(input, ec);
  const fs::path beside = folder ? input : input.parent_path();
  // A bare name such as "arm.stl" has an empty parent path, which stands for the working
  // directory.
  const fs::path here = beside.empty() ? fs::path(".") : beside;
  const std::string suffix = folder ? "" : util::lower_suffix(input);
  if (folder) {
    if (auto found = manifest_license(input / "package.xml")) return found;
  } else if (input.filename() == "package.xml") {
    if (auto found = manifest_license(input)) return found;
  } else if (suffix == ".urdf" || suffix == ".sdf" || suffix == ".xacro") {
    if (auto found = spdx_tag(input)) return found;
    if (auto found = manifest_license(here / "package.xml")) return found;
    const fs::path above = fs::absolute(here, ec).parent_path();
    if (!ec) {
      if (auto found = manifest_license(above / "package.xml")) return found;
    }
  }
  // The last resort for every kind of input, including a description or package whose manifest is
  // missing or holds a placeholder.
  return licence_file(here);
}

void adopt_input_license(PipelineOptions& options, const fs::path& input, std::vector<std::string>& notes) {
  // A licence of blanks counts as none given; any other text from the caller is left untouched and
  // the input is not even read.
  if (options.license && !util::py_strip(*options.license).empty()) return;
  const std::optional<InputLicense> found = input_license(input);
  if (!found) return;
  options.license = found->license;
  // The licence is adopted in either case; only the note depends on the exports, and an unset
  // export_moveit counts as off.
  if (options.export_ros2 || options.export_moveit.value_or(false)) {
    notes.push_back("[INFO] package.xml names the licence '" + found->license + "' that '" +
                    found->declared_in.string() + "' declares; pass --license to name another");
  }
}

}  // namespace vantorel::pipeline
