/*
 * Builds the catalogue record of one robot-description file and converts such records to and from
 * JSON. analyze_file reads the bytes, detects the format, finds the licence, hashes the content,
 * and then takes the structure counts from the URDF reader or from a text count for other formats.
 * The kind is decided last because it depends on the joint count. The path helpers work on path
 * text by components, and analyze_file uses them for the record's relative path and id.
 */
#include "vantorel/dataset/asset_record.h"

#include <stdexcept>
#include <vector>

#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/dataset/sniff.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha1.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

// The components of a pure path text; an absolute path's first component is
// "/" itself, as a path object counts it.
std::vector<std::string> parts_of(const std::string& pure) {
  std::vector<std::string> out;
  // Without this case the loop would add an empty component after the "/".
  if (pure == "/") return {"/"};
  std::size_t pos = 0;
  if (pure.starts_with("/")) {
    out.push_back("/");
    pos = 1;
  }
  // The last component ends at size(), which moves pos to size() + 1 and stops the loop: "/a/b"
  // gives "/", "a", "b".
  while (pos <= pure.size()) {
    const std::size_t slash = std::min(pure.find('/', pos), pure.size());
    out.push_back(pure.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

// Links, joints, joint types and inertials of a parsed robot.
void fill_structure(AssetRecord& record, const corpus::ParsedRobot& robot) {
  record.n_links = static_cast<long>(robot.links.size());
  record.n_joints = static_cast<long>(robot.joints.size());
  // A joint without a type attribute is counted under "unknown", the reader's default.
  for (const corpus::Joint& joint : robot.joints) ++record.joint_types[joint.type];
  for (const corpus::Link& link : robot.links) record.n_inertial += link.inertial ? 1 : 0;
}

}  // namespace

// from_json reads each of these keys with at(), which throws on a missing one, so a field has to
// be added to or removed from both functions together.
Json to_json(const AssetRecord& r) {
  Json types = Json::object();
  for (const auto& [type, count] : r.joint_types.entries) types[type] = count;
  return Json{{"id", r.id},
              {"source", r.source},
              {"repo", r.repo},
              {"path", r.path},
              {"rel_path", r.rel_path},
              {"fmt", r.fmt},
              {"kind", r.kind},
              {"license", r.license},
              {"license_class", r.license_class},
              {"license_src", r.license_src},
              {"content_hash", r.content_hash},
              {"duplicate_of", util::optional_to_json(r.duplicate_of)},
              {"n_links", r.n_links},
              {"n_joints", r.n_joints},
              {"joint_types", std::move(types)},
              {"n_inertial", r.n_inertial},
              {"n_mesh_refs", r.n_mesh_refs},
              {"n_mesh_resolved", r.n_mesh_resolved},
              {"needs_xacro_expansion", r.needs_xacro_expansion},
              {"parse_error", r.parse_error}};
}

void from_json(const Json& j, AssetRecord& r) {
  // Assigning a fresh record first clears whatever r held, so a null duplicate_of ends absent and
  // joint_types holds just the counts from j.
  r = AssetRecord{.id = j.at("id").get<std::string>(),
                  .source = j.at("source").get<std::string>(),
                  .repo = j.at("repo").get<std::string>(),
                  .path = j.at("path").get<std::string>(),
                  .rel_path = j.at("rel_path").get<std::string>(),
                  .fmt = j.at("fmt").get<std::string>(),
                  .kind = j.at("kind").get<std::string>()};
  r.license = j.at("license").get<std::string>();
  r.license_class = j.at("license_class").get<std::string>();
  r.license_src = j.at("license_src").get<std::string>();
  r.content_hash = j.at("content_hash").get<std::string>();
  if (!j.at("duplicate_of").is_null()) r.duplicate_of = j.at("duplicate_of").get<std::string>();
  r.n_links = j.at("n_links").get<long>();
  r.n_joints = j.at("n_joints").get<long>();
  for (const auto& [type, count] : j.at("joint_types").items()) r.joint_types[type] = count.get<long>();
  r.n_inertial = j.at("n_inertial").get<long>();
  r.n_mesh_refs = j.at("n_mesh_refs").get<long>();
  r.n_mesh_resolved = j.at("n_mesh_resolved").get<long>();
  r.needs_xacro_expansion = j.at("needs_xacro_expansion").get<bool>();
  r.parse_error = j.at("parse_error").get<std::string>();
}

// Compares whole components, so "/ab/x" is not under "/a". With root "/a/b", the path
// "/a/b/c.urdf" gives {"c.urdf"}; a path equal to its root gives an empty list.
std::vector<std::string> relative_parts(const fs::path& path, const fs::path& root) {
  const std::string p = util::pure_path_text(path);
  const std::string r = util::pure_path_text(root);
  // The text of a relative path does not begin with ".", so the comparison below would reject it.
  // Relative paths all count as lying under ".", absolute ones do not.
  if (r == ".") {
    if (p.starts_with("/")) throw std::invalid_argument("'" + p + "' is not in the subpath of '" + r + "'");
    return p == "." ? std::vector<std::string>{} : parts_of(p);
  }
  const auto pp = parts_of(p);
  const auto rp = parts_of(r);
  // The size test must come first: std::equal reads rp.size() components from pp and would run
  // past the end of a shorter path.
  if (rp.size() > pp.size() || !std::equal(rp.begin(), rp.end(), pp.begin())) {
    throw std::invalid_argument("'" + p + "' is not in the subpath of '" + r + "'");
  }
  return {pp.begin() + static_cast<std::ptrdiff_t>(rp.size()), pp.end()};
}

std::string relative_posix(const fs::path& path, const fs::path& root) {
  std::string out;
  for (const std::string& part : relative_parts(path, root)) out += (out.empty() ? "" : "/") + part;
  return out.empty() ? "." : out;
}

// Gives nullopt for a file that cannot be read and for the format "config". A path outside
// repo_root throws std::invalid_argument from relative_posix instead, once the format check has
// passed.
std::optional<AssetRecord> analyze_file(const fs::path& path, const std::string& source, const std::string& repo,
                                        const fs::path& repo_root, const std::optional<LicensePair>& license_hint,
                                        const std::optional<fs::path>& dataset_root, std::string* text_out) {
  // The bytes are read once: the probes look at their decoded text, the hash
  // at the bytes themselves.
  std::string bytes;
  try {
    bytes = corpus::read_file_bytes(path);
  } catch (const corpus::ReadError&) {
    return std::nullopt;
  }
  const std::string decoded = util::drop_invalid_utf8(bytes);
  const std::string text = util::normalize_newlines(decoded);
  const std::string fmt = detect_format(path, sniff_root_text(text), text);
  if (fmt == "config") return std::nullopt;

  // The hash covers the raw bytes, so two files that differ just in line endings get different
  // hashes although their normalized text is equal.
  util::Sha1 sha;
  sha.update(bytes.data(), bytes.size());
  const std::string rel = relative_posix(path, repo_root);
  FoundLicense lic = find_license(path, repo_root);
  // The hint is a fallback: a licence found with a known class wins over it. When the hint is
  // used, the source becomes "manifest.json" to show where the licence came from.
  if (lic.license_class == UNKNOWN_CLASS && license_hint) {
    lic = {license_hint->name, license_hint->license_class, "manifest.json"};
  }

  // For source "s", repo "r" and relative path "a/b.urdf" the id is "s/r/a/b.urdf".
  AssetRecord record{.id = source + "/" + repo + "/" + rel,
                     .source = source,
                     .repo = repo,
                     .path = util::pure_path_text(path),
                     .rel_path = rel,
                     .fmt = fmt,
                     .kind = "unknown"};
  record.license = lic.name;
  record.license_class = lic.license_class;
  record.license_src = lic.source.empty() ? "" : util::pure_name(lic.source);
  record.content_hash = sha.hex_digest();

  if (fmt == "urdf" || fmt == "xacro") {
    // The parser gets the decoded text before newline normalization, unlike the format probe and
    // the count for other formats.
    const corpus::ParsedRobot robot = corpus::parse_urdf_text(path, decoded);
    if (fmt == "urdf") {
      if (!robot.ok()) {
        // On a parse error the link, joint and mesh fields are left as they were; the shortened
        // message is the sign that the counts were not taken.
        record.parse_error = std::string(util::py_prefix(robot.error.value_or(""), PARSE_ERROR_CHARS));
      } else {
        fill_structure(record, robot);
        std::tie(record.n_mesh_refs, record.n_mesh_resolved) = resolve_meshes(robot, util::pure_parent_text(path));
      }
    } else if (robot.ok() && !robot.joints.empty()) {
      // Mesh references are not resolved for a xacro file, even when it parses and has joints.
      fill_structure(record, robot);
    } else {
      // Covers every reader error on a xacro file as well as one that parses without joints; the
      // error text itself is not stored.
      record.needs_xacro_expansion = true;
    }
  } else {
    std::tie(record.n_links, record.n_joints) = count_sdf_mjcf_text(path, text);
  }
  // Has to follow the counts, since n_joints is an input. Without a dataset root the parent folder
  // of repo_root is used.
  record.kind = classify_kind(path, fmt, record.n_joints, dataset_root ? *dataset_root : fs::path(util::pure_parent_text(repo_root)));
  // Reached on success alone: the nullopt returns above leave the caller's string untouched.
  if (text_out != nullptr) *text_out = text;
  return record;
}

}  // namespace vantorel::dataset
