/*
 * Turns an assembly JSON document into part and joint records with lengths in metres.
 * load_contract checks the document, its schema, its units and the number of parts before it reads
 * a mesh, so cheap refusals come before costly work. Parts are appended in file order and their
 * names mapped to indices; joints follow, because they look up both ends in that map and write
 * parent_index back into the stored parts. Several helpers return references into the parsed
 * document, which must outlive them. The first fault throws, so no partial contract is returned.
 */
#include "vantorel/ingest/contract.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "vantorel/errors.h"
#include "vantorel/ingest/single_mesh.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// Python's truth value of a JSON value.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // A large integer may lose digits as a double, but it cannot become zero, so the answer stays
  // right.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<double>() != 0.0;
  if (value.is_number_float()) return value.get<double>() != 0.0;  // NaN is true
  // The texts "0" and "false" are true, as only the empty text is false.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// Gives a missing key and an explicit null the same answer, so callers need one is_null() test.
// The result refers into `object` or to the shared static null, so `object` must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json null_value = nullptr;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

// "['a', 'b']": a list of texts as a message shows it.
template <typename Range>
std::string quoted_list(const Range& texts) {
  // Going through a Json array gives these names the same quoting as the refused value shown
  // beside them.
  Json list = Json::array();
  for (const auto& text : texts) list.push_back(std::string(text));
  return util::py_repr(list);
}

// One number as float() reads it (JSON numbers and decimal texts), finite.
double number(const Json& value, const std::string& where, const std::string& field) {
  // Stays empty for booleans, null, lists, objects and unreadable text, so they share the one
  // refusal below.
  std::optional<double> read;
  if (value.is_number()) read = value.get<double>();
  if (value.is_string()) read = util::parse_py_float(value.get_ref<const std::string&>());
  if (!read) throw ContractError(where + " '" + field + "' must hold numbers (got " + util::py_repr(value) + ")");
  if (!std::isfinite(*read)) {
    throw ContractError(where + " '" + field + "' holds a non-finite number: " + util::py_repr(value));
  }
  return *read;
}

// The leaves of a rectangular nesting of lists in row-major order (a bare
// value counts as one leaf); nullopt when the nesting is ragged. Level by
// level, so a deep document cannot exhaust the stack.
std::optional<std::vector<const Json*>> flatten(const Json& value) {
  // Each pass replaces the level by the children of its items, in order: [[1, 2], [3, 4]] goes
  // from one root to two rows to four leaves.
  std::vector<const Json*> level{&value};
  while (level.front()->is_array()) {
    const std::size_t width = level.front()->size();
    std::vector<const Json*> next;
    for (const Json* item : level) {
      // The first item sets the width for the whole level. Rows of 5, 3, 4 and 4 hold 16 numbers
      // in total, yet stop here because 3 differs from 5.
      if (!item->is_array() || item->size() != width) return std::nullopt;
      for (const Json& inner : *item) next.push_back(&inner);
    }
    // Returning here also keeps `level` non-empty, which front() in the loop condition relies on.
    if (next.empty()) return next;
    level = std::move(next);
  }
  // The loop condition looks at the first item only, so a list after a bare value, as in [1, [2]],
  // is caught here.
  for (const Json* item : level) {
    if (item->is_array()) return std::nullopt;
  }
  return level;
}

// ---- Parts.

// The mesh file, kept inside the contract's folder: a path that climbs out,
// an absolute path elsewhere, a link that leads out or a NUL character is
// refused, so a contract can name only the meshes that came with it.
fs::path resolve_mesh_path(const Json& mesh_value, const fs::path& base_dir, const std::string& where) {
  if (!mesh_value.is_string()) {
    throw ContractError(where + " 'mesh' must be a path text (got " + util::py_repr(mesh_value) + ")");
  }
  const std::string& text = mesh_value.get_ref<const std::string&>();
  // The parent path of a bare file name such as "assembly.json" is empty; "." then stands for the
  // working directory.
  const fs::path folder = base_dir.empty() ? fs::path(".") : base_dir;
  std::string why;
  const std::optional<fs::path> path = file_inside(folder, folder, text, "the contract's folder", why);
  if (!path) throw ContractError(where + " mesh " + util::py_repr(mesh_value) + " is refused: " + why);
  std::error_code ec;
  // Removes steps such as "meshes/../" so that messages name the plain file. The weak form accepts
  // a path that does not exist, which lets a missing mesh reach its own message in load_part_mesh.
  const fs::path resolved = fs::weakly_canonical(*path, ec);
  return ec ? *path : resolved;
}

// Places the mesh by a "transform" of 16 numbers (T * (v, 1), row-major).
void apply_transform(const Json& transform, const std::string& name, mesh::TriMesh& m) {
  const auto leaves = flatten(transform);
  if (!leaves || leaves->size() != 16) {
    throw ContractError("Part '" + name + "' transform must be 16 numbers (row-major 4x4)");
  }
  Eigen::Matrix4d t;
  // Leaf i goes to row i / 4, column i % 4: leaf 7 is row 1, column 3, the shift along y.
  for (int i = 0; i < 16; ++i) t(i / 4, i % 4) = number(*(*leaves)[i], "Part '" + name + "'", "transform");
  const Eigen::Matrix3d rotation = t.topLeftCorner<3, 3>();
  // Vertices are stored as rows, so R * v is written as v^T * R^T and the shift is added to each
  // row.
  m.vertices = (m.vertices * rotation.transpose()).rowwise() + t.topRightCorner<3, 1>().transpose();
}

// Absent and null both give nullopt, while zero and below are refused. No unit factor is applied,
// so mass and density stay as declared. number() has already refused NaN, which the <= test would
// let through.
std::optional<double> positive(const Json& part, const char* field, const std::string& where) {
  const Json& value = member(part, field);
  if (value.is_null()) return std::nullopt;
  const double read = number(value, where, field);
  if (read <= 0.0) throw ContractError(where + " '" + field + "' must be positive (got " + util::py_repr(value) + ")");
  return read;
}

// Builds one part, checking name, path and file type before the costly load, and mass and density
// last. The caller looks for duplicate names only after this returns, so a bad mesh in a second
// part "a" is reported before its repeated name.
models::PartMesh load_part_mesh(const Json& part, const fs::path& base_dir, double scale, double max_file_mb) {
  if (!part.is_object()) throw ContractError("Each part must be a JSON object (got " + util::py_repr(part) + ")");
  const Json& name_value = member(part, "name");
  if (!truthy(name_value)) throw ContractError("Each part needs a non-empty 'name'");
  const std::string name = util::py_str(name_value);
  const std::string where = "Part '" + name + "'";
  const Json& mesh_value = member(part, "mesh");
  if (!truthy(mesh_value)) throw ContractError(where + " is missing 'mesh'");
  const fs::path mesh_path = resolve_mesh_path(mesh_value, base_dir, where);
  std::error_code ec;
  // A folder or a FIFO fails this test just as a missing file does, so a pipe that could block on
  // opening does not reach the reader.
  if (!fs::is_regular_file(mesh_path, ec)) throw ContractError(where + " mesh not found: " + mesh_path.string());
  mesh::TriMesh loaded;
  try {
    loaded = load_single_mesh(mesh_path, max_file_mb);
  } catch (const errors::VantorelError&) {
    // This handler stands before the general one so that an error of the family leaves with its
    // own type instead of being wrapped.
    throw;  // the file-size ceiling, as every front door tells it
  } catch (const std::exception& e) {
    std::throw_with_nested(ContractError(where + " mesh failed to load (" + mesh_path.string() + "): " + e.what()));
  }
  if (loaded.vertices.rows() == 0) throw ContractError(where + " mesh is empty: " + mesh_path.string());
  // Refused here, naming the part and file, rather than when its mass
  // properties fail deep in the conversion.
  if (!has_area(loaded)) {
    throw ContractError(where + " mesh has no faces with area (points or lines only): " + mesh_path.string());
  }
  // The transform comes before the scale because its shift is in document units: 100 under "mm"
  // ends as 0.1 m, whereas scaling first would leave it at 100 m.
  if (const Json& transform = member(part, "transform"); !transform.is_null()) apply_transform(transform, name, loaded);
  if (scale != 1.0) loaded.vertices *= scale;
  models::PartMesh out{.name = name, .vertices = std::move(loaded.vertices), .faces = std::move(loaded.faces)};
  // `loaded` has given its arrays away, so the test takes the placed and scaled ones from `out`.
  out.is_watertight = mesh::is_watertight(mesh::TriMesh{out.vertices, *out.faces});
  out.mass = positive(part, "mass", where);
  out.density = positive(part, "density", where);
  return out;
}

// ---- Joints.

struct JointContext {
  // The reference members point at locals of load_contract, so a context must not outlive that
  // call.
  const Json& document;
  double scale;
  const std::map<std::string, int>& index_of;
  std::vector<models::AssemblyPart>& parts;
};

// Resolves one end by exact name. The value must be text: a part named by the number 7 is stored
// as "7", and a joint has to write "7" to reach it.
std::string joint_end(const Json& joint, const char* key, const char* role, const JointContext& context) {
  const Json& value = member(joint, key);
  if (!value.is_string() || !context.index_of.contains(value.get<std::string>())) {
    throw ContractError(std::string("Joint references unknown ") + role + " " + util::py_repr(value));
  }
  return value.get<std::string>();
}

// Case is ignored but blanks are not: "Revolute" matches and " revolute" does not. Only a missing
// "type" means fixed; an explicit null becomes the text "none", which is no kind.
JointKind joint_kind(const Json& joint, const std::string& where) {
  const Json& declared = joint.contains("type") ? joint.at("type") : Json("fixed");
  const std::string text = util::py_lower(util::py_str(declared));
  for (const JointKind kind : models::kAllJointKinds) {
    if (models::to_string(kind) == text) return kind;
  }
  std::vector<std::string_view> kinds;
  for (const JointKind kind : models::kAllJointKinds) kinds.push_back(models::to_string(kind));
  throw ContractError(where + " has unknown type " + util::py_repr(declared) + " (expected one of " +
                      quoted_list(kinds) + ")");
}

// A fixed joint returns before its axis is looked at, so even a malformed one passes there. Other
// kinds get a unit vector: [0, 0, 2] becomes (0, 0, 1).
std::optional<models::Vec3> joint_axis(const Json& joint, JointKind kind, const std::string& where) {
  if (kind == JointKind::FIXED) return std::nullopt;
  const Json& axis = member(joint, "axis");
  if (!axis.is_array() || axis.size() != 3) {
    throw ContractError(where + " (" + std::string(models::to_string(kind)) + ") needs a 3-vector 'axis'");
  }
  const models::Vec3 v(number(axis[0], where, "axis"), number(axis[1], where, "axis"), number(axis[2], where, "axis"));
  const double n = v.norm();
  // The comparison is with exact zero, so a tiny axis such as [1e-12, 0, 0] is still normalised.
  if (n == 0.0) throw ContractError(where + " has a zero-length axis");
  return models::Vec3(v / n);
}

// A missing origin means zero, but an explicit null is refused because it is not a list. Under
// "mm", [10, 20, 30] gives (0.01, 0.02, 0.03).
models::Vec3 joint_origin(const Json& joint, double scale, const std::string& where) {
  const Json& origin = joint.contains("origin") ? joint.at("origin") : Json::array({0, 0, 0});
  if (!origin.is_array() || origin.size() != 3) throw ContractError(where + " 'origin' must be 3 numbers [x, y, z]");
  return models::Vec3(number(origin[0], where, "origin"), number(origin[1], where, "origin"),
                      number(origin[2], where, "origin")) *
         scale;
}

std::optional<std::pair<double, double>> joint_limits(const Json& joint, JointKind kind, double scale,
                                                      const std::string& where) {
  const Json& limits = member(joint, "limits");
  if (limits.is_null()) return std::nullopt;
  if (!limits.is_array() || limits.size() != 2) throw ContractError(where + " 'limits' must be [lo, hi]");
  // Prismatic limits are lengths and follow the unit: [0, 100] under "mm" gives 0 to 0.1. Other
  // kinds keep their numbers.
  const double factor = kind == JointKind::PRISMATIC ? scale : 1.0;
  const double lower = number(limits[0], where, "limits");
  const double upper = number(limits[1], where, "limits");
  // Nothing here guesses which bound the author meant: a joint that moves
  // with its bounds the wrong way round is refused, as the URDF it would
  // give fails its own check. A fixed joint's limits are never read.
  if (kind != JointKind::FIXED && lower > upper) {
    // Quotes the bounds as written, before the unit factor, so they can be found in the document.
    throw ContractError(where + " 'limits' has lower " + util::py_repr(limits[0]) + " above upper " +
                        util::py_repr(limits[1]));
  }
  return std::pair{lower * factor, upper * factor};
}

// A falsy joint source, such as "" or 0, falls back to the document's. That one is tested for
// presence only, so a null there gives "contract:None".
std::string joint_source(const Json& joint, const Json& document) {
  if (const Json& source = member(joint, "source"); truthy(source)) return util::py_str(source);
  return "contract:" + (document.contains("source") ? util::py_str(document.at("source")) : std::string("cad"));
}

// Reads one joint and links its child part to its parent. Both ends are resolved first because
// `where`, which opens the later messages, is built from their names.
models::JointPrediction read_joint(const Json& joint, const JointContext& context) {
  if (!joint.is_object()) throw ContractError("Each joint must be a JSON object (got " + util::py_repr(joint) + ")");
  const std::string parent = joint_end(joint, "parent", "parent", context);
  const std::string child = joint_end(joint, "child", "child", context);
  if (parent == child) throw ContractError("Joint parent and child are the same part " + util::py_repr(Json(parent)));
  const std::string where = "Joint " + parent + "->" + child;
  models::JointPrediction out{.parent = parent, .child = child, .kind = joint_kind(joint, where)};
  out.axis = joint_axis(joint, out.kind, where);
  out.origin_xyz = joint_origin(joint, context.scale, where);
  out.limits = joint_limits(joint, out.kind, context.scale, where);
  // Three states: missing or null leaves it unset, and other values give their truth value, so 0
  // is false and the text "no" is true.
  if (const Json& actuated = member(joint, "actuated"); !actuated.is_null()) out.actuated = truthy(actuated);
  // Neither at() can throw, since joint_end has found both names in the map.
  context.parts[static_cast<std::size_t>(context.index_of.at(child))].parent_index = context.index_of.at(parent);
  // The range is not limited, so 1.7 is kept. An explicit null is refused by number(), unlike a
  // missing key.
  out.confidence = joint.contains("confidence") ? number(joint.at("confidence"), where, "confidence") : 1.0;
  out.source = joint_source(joint, context.document);
  return out;
}

Json parse_document(const fs::path& path, double max_file_mb) {
  std::error_code ec;
  // A path that names nothing is the family's missing input, as for every
  // other door, not a file that failed to read.
  if (!fs::exists(fs::status(path, ec))) throw errors::InputNotFoundError("Contract file not found: " + path.string());
  // The size is checked before the bytes are read into memory. Where no size can be had, the
  // ceiling is skipped and the read below is left to report the trouble.
  if (const std::uintmax_t size = fs::file_size(path, ec); !ec) {
    ceilings::check_file_size(path.filename().string(), size, max_file_mb);
  }
  const std::string text = util::read_file_bytes(path);
  if (!util::is_valid_utf8(text)) throw std::runtime_error("'" + path.string() + "' is not valid UTF-8 text");
  try {
    return util::json_loads(text);
  } catch (const std::exception& e) {
    std::throw_with_nested(ContractError(path.string() + " is not valid JSON: " + e.what()));
  }
}

// A list member: absent, null or false-valued gives nothing.
const Json& list_member(const Json& document, const char* key) {
  // Static because a reference to it is returned.
  static const Json empty = Json::array();
  const Json& value = member(document, key);
  if (!truthy(value)) return empty;
  if (!value.is_array()) {
    throw ContractError(std::string("'") + key + "' must be a list (got " + util::py_repr(value) + ")");
  }
  return value;
}

}  // namespace

ContractError::ContractError(const std::string& message)
    : std::invalid_argument(util::clip_text(message, mesh::kMaxReaderMessageBytes)) {}

// Text must match a table entry exactly once trimmed and lower-cased: " MM " gives 0.001, while
// "millimetres" is refused. A number is looked up by its text.
double contract_unit_scale(const Json& units) {
  if (units.is_null()) return 1.0;
  const std::string key = util::py_lower(util::py_strip(util::py_str(units)));
  for (const auto& [name, factor] : CONTRACT_UNIT_SCALE) {
    if (name == key) return factor;
  }
  std::vector<std::string_view> names;
  for (const auto& entry : CONTRACT_UNIT_SCALE) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  throw ContractError("Unknown units " + util::py_repr(units) + " (expected one of " + quoted_list(names) + ")");
}

Contract load_contract(const fs::path& path, const DeclaredReadOptions& options) {
  const Json document = parse_document(path, options.max_file_mb);
  if (!document.is_object()) {
    throw ContractError("The contract must be a JSON object (got " + util::py_repr(document) + ")");
  }
  const Json& schema = member(document, "schema");
  // A document without one is told what it lacks, not shown a null.
  if (schema.is_null()) {
    throw ContractError("The contract has no 'schema' (expected '" + std::string(CONTRACT_SCHEMA_ID) + "')");
  }
  if (!(schema.is_string() && schema.get<std::string>() == CONTRACT_SCHEMA_ID)) {
    throw ContractError("Unsupported schema " + util::py_repr(schema) + " (expected '" +
                        std::string(CONTRACT_SCHEMA_ID) + "')");
  }
  const double scale = contract_unit_scale(member(document, "units"));
  const fs::path base_dir = path.parent_path();
  const Json& parts_list = list_member(document, "parts");
  if (parts_list.empty()) throw ContractError("Contract has no 'parts'");
  // Before any mesh is read: a contract of too many parts costs nothing.
  ceilings::check_part_count(parts_list.size(), options.max_parts, ceilings::PIPELINE_MAX_PARTS_SETTING);

  Contract contract;
  std::map<std::string, int> index_of;
  for (const Json& part : parts_list) {
    models::PartMesh part_mesh = load_part_mesh(part, base_dir, scale, options.max_file_mb);
    if (index_of.contains(part_mesh.name)) {
      throw ContractError("Duplicate part name " + util::py_repr(Json(part_mesh.name)));
    }
    // Must run before the next statement moves part_mesh away. parts.size() is still this part's
    // own index, 0 for the first.
    index_of.emplace(part_mesh.name, static_cast<int>(contract.parts.size()));
    contract.parts.push_back(models::AssemblyPart{.mesh = std::move(part_mesh)});
  }
  // Built once the parts are complete, so a joint may name them in either order.
  const JointContext context{document, scale, index_of, contract.parts};
  for (const Json& joint : list_member(document, "joints")) contract.joints.push_back(read_joint(joint, context));
  return contract;
}

}  // namespace vantorel::ingest
