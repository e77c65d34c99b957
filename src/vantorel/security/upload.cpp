#include "vantorel/security/upload.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "vantorel/ingest/loader.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/unicase.h"

namespace vantorel::security {
namespace {

constexpr std::size_t kHeadBytes = 512;
constexpr std::size_t kLowBytes = 256;
constexpr double kBytesPerMb = 1048576.0;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text view: the first 256 bytes, leading ASCII white space dropped,
// ASCII letters lower-cased. The window is cut before the white space goes.
std::string low_view(std::string_view head) {
  std::string_view window = head.substr(0, kLowBytes);
  while (!window.empty() && is_ascii_space(window.front())) window.remove_prefix(1);
  std::string low(window);
  std::transform(low.begin(), low.end(), low.begin(), ascii_lower);
  return low;
}

std::string upper_view(std::string_view head) {
  std::string upper(head);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  return upper;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

bool is_allowed(std::string_view suffix) {
  return ingest::is_supported_suffix(suffix) || ingest::is_cad_suffix(suffix);
}

}  // namespace

bool looks_like(std::string_view suffix_text, std::string_view head) {
  const std::string suffix = util::py_lower(suffix_text);
  const std::string low = low_view(head);
  if (suffix == ".stl") return low.starts_with("solid") || contains(head, std::string_view("\0", 1));
  if (suffix == ".step" || suffix == ".stp") {
    return contains(head, "ISO-10303") || contains(upper_view(head.substr(0, kHeadBytes)), "STEP") ||
           low.starts_with("iso-10303");
  }
  if (suffix == ".iges" || suffix == ".igs") {
    return contains(head, "S0000001") || contains(upper_view(head), "IGES") || (head.size() > 72 && head[72] == 'S');
  }
  if (suffix == ".obj") return starts_with_any(low, {"#", "v ", "vn ", "vt ", "o ", "g ", "mtllib", "f ", "usemtl"});
  if (suffix == ".ply") return low.starts_with("ply");
  if (suffix == ".off") return starts_with_any(low, {"off", "coff", "#"});
  if (suffix == ".gltf") return low.starts_with("{");
  if (suffix == ".glb") return head.starts_with("glTF");
  if (suffix == ".dae")
    return contains(head.substr(0, 64), "<?xml") || contains(low, "<collada") || contains(head, "<COLLADA");
  if (suffix == ".3mf") return head.starts_with(std::string_view("PK\x03\x04", 4));
  return false;
}

void check_upload_size(std::string_view filename, std::uint64_t size_bytes, double max_mb) {
  const double size_mb = static_cast<double>(size_bytes) / kBytesPerMb;
  if (size_mb > max_mb) {
    throw errors::InputTooLargeError("'" + std::string(filename) + "' is " + util::format_fixed(size_mb, 0) +
                                     " MB, over the " + util::format_fixed(max_mb, 0) + " MB upload ceiling.");
  }
}

std::string validate_upload_head(std::string_view filename, std::uint64_t size_bytes, std::string_view head,
                                 double max_mb) {
  const std::string name(filename);
  if (size_bytes == 0) throw errors::EmptyInputError("'" + name + "' is empty.");
  check_upload_size(filename, size_bytes, max_mb);
  // Only the last "/"-separated component names the file; its last suffix
  // counts (part.stl.gz is a .gz).
  const std::string suffix = util::py_lower(util::path_suffix(util::pure_name(std::filesystem::path(name))));
  if (!is_allowed(suffix)) {
    throw errors::UnsupportedInputError("Unsupported upload '" + suffix +
                                        "'. Supported: " + ingest::supported_suffix_list() + ".");
  }
  if (!looks_like(suffix, head.substr(0, kHeadBytes))) {
    throw UploadRejected("'" + name + "' does not look like a valid " + suffix +
                         " file (content/extension mismatch). Re-export it from your CAD tool.");
  }
  return suffix;
}

std::string validate_upload(std::string_view filename, std::string_view data, double max_mb) {
  return validate_upload_head(filename, data.size(), data.substr(0, kHeadBytes), max_mb);
}

}  // namespace vantorel::security
