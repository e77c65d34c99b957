/*
 * Turns a zipped 3D XML file into one triangle mesh, in stages that each rely on the checks of the
 * one before. The manifest names the product document, which becomes a graph of references keyed
 * by id, and each representation member is then parsed once into its own mesh. The expanded
 * instance tree is counted on that graph and held against the limits before the output arrays are
 * allocated; only then does a traversal copy the placed meshes into them. Problems with the
 * content travel as Refusal, which the public entry point turns into MeshError.
 */
#include "vantorel/mesh/threedxml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/util/npz.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;

// A refusal inside the reader; read_3dxml names the file in front of it.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- XML helpers: 3D XML is namespaced, so tags and the xsi:type attribute
// are matched by their local names.

std::string_view local_name(std::string_view name) {
  // "{uri}Face" gives "Face". A name without a leading brace, or with no closing one, comes back
  // whole, so documents without a namespace match too.
  const std::size_t brace = name.find('}');
  return name.starts_with('{') && brace != std::string_view::npos ? name.substr(brace + 1) : name;
}

// The pointer refers into `element` and lasts only as long as that element does. Null means the
// attribute is absent, which callers keep apart from one that is present but empty.
const std::string* attribute(const xml::Element& element, std::string_view local) {
  for (const auto& [name, value] : element.attributes) {
    if (local_name(name) == local) return &value;
  }
  return nullptr;
}

// "PolygonalRepType" of xsi:type="PolygonalRepType" or "ns:PolygonalRepType".
std::string_view type_name(const xml::Element& element) {
  const std::string* type = attribute(element, "type");
  if (type == nullptr) return {};
  const std::string_view text = *type;
  const std::size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

const xml::Element* child(const xml::Element& element, std::string_view local) {
  for (const xml::Element& c : element.children) {
    if (local_name(c.tag) == local) return &c;
  }
  return nullptr;
}

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A missing child and a blank one both give an empty string. For an id that means the later lookup
// is made with an empty id; for a matrix it means identity.
std::string child_text(const xml::Element& element, std::string_view local) {
  const xml::Element* c = child(element, local);
  return c == nullptr ? std::string() : trimmed(c->text);
}

// ---- Numbers: lists separated by blanks and commas.

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// Calls `take` with each token of `text`.
template <typename Take>
void for_each_token(std::string_view text, Take&& take) {
  // Runs of separators collapse and commas count as blanks, so "0 0 0,1 0" yields five tokens. The
  // tokens are views into `text`, and `take` is not called at all for blank input.
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (end > pos) take(text.substr(pos, end - pos));
    pos = end;
  }
}

std::vector<double> parse_reals(std::string_view text, const std::string& what) {
  std::vector<double> out;
  out.reserve(text.size() / 8);
  for_each_token(text, [&](std::string_view token) {
    // std::from_chars accepts a leading minus but no leading plus, so the plus is dropped first. A
    // lone "+" becomes an empty token and fails to parse.
    if (token.starts_with('+')) token.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Each test catches something different: the error code catches non-numbers and overflow such
    // as "1e999", the end pointer catches trailing characters as in "1.5x", and isfinite catches
    // "nan" and "inf", which from_chars parses successfully.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
      throw Refusal(what + " holds '" + std::string(token.substr(0, 32)) + "', not a finite number");
    }
    out.push_back(value);
  });
  return out;
}

// Vertex indices, each checked against the representation's vertex count.
std::vector<std::int64_t> parse_indices(std::string_view text, std::int64_t vertex_count, const std::string& what) {
  std::vector<std::int64_t> out;
  out.reserve(text.size() / 4);
  for_each_token(text, [&](std::string_view token) {
    std::int64_t value = -1;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The end pointer must reach the end of the token, otherwise "1.0" would pass as index 1.
    if (error != std::errc() || end != token.data() + token.size()) {
      throw Refusal(what + " holds '" + std::string(token.substr(0, 32)) + "', not a vertex index");
    }
    // Callers use these indices without checking them again, so the range is enforced here. With 8
    // vertices, 0 to 7 pass; with no vertices, every index is refused.
    if (value < 0 || value >= vertex_count) {
      throw Refusal(what + " holds index " + std::to_string(value) + " of a representation with " +
                    std::to_string(vertex_count) + " vertices");
    }
    out.push_back(value);
  });
  return out;
}

// Strips or fans: one list per comma-separated piece, each of at least three.
std::vector<std::vector<std::int64_t>> parse_runs(std::string_view text, std::int64_t vertex_count,
                                                  const std::string& what) {
  std::vector<std::vector<std::int64_t>> runs;
  std::size_t pos = 0;
  // The bound is inclusive so that the piece after the last comma is visited even when it is
  // empty, and substr accepts a start equal to the size. For "0 1 2,3 4" the pieces are "0 1 2"
  // and "3 4"; `pos` then becomes 10, past the size of 9, and the loop ends.
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    std::vector<std::int64_t> run = parse_indices(text.substr(pos, comma - pos), vertex_count, what);
    // Empty pieces, as left by a trailing or doubled comma, are skipped and not treated as short
    // runs.
    if (!run.empty()) {
      if (run.size() < 3) throw Refusal(what + " holds a run of " + std::to_string(run.size()) + " indices");
      runs.push_back(std::move(run));
    }
    pos = comma + 1;
  }
  return runs;
}

// ---- One tessellated representation file.

// The triangles of one polygonal representation: its positions, then every
// Face's triangles, strips (alternating winding) and fans; strip and fan
// triangles that repeat a vertex (the joints between strips) are left out.
void read_polygonal(const xml::Element& rep, const std::string& member, TriMesh& out) {
  const xml::Element* buffer = child(rep, "VertexBuffer");
  const xml::Element* positions = buffer != nullptr ? child(*buffer, "Positions") : nullptr;
  // A representation without a buffer or positions counts as having no vertices. It then adds
  // nothing, unless a face holds an index, which parse_indices refuses.
  const std::vector<double> xyz =
      positions != nullptr ? parse_reals(positions->text, member + " Positions") : std::vector<double>{};
  if (xyz.size() % 3 != 0) {
    throw Refusal(member + " Positions holds " + std::to_string(xyz.size()) + " numbers, not whole points");
  }
  const auto vertex_count = static_cast<std::int64_t>(xyz.size() / 3);
  std::vector<std::int64_t> corners;  // three per triangle, all checked
  const xml::Element* faces = child(rep, "Faces");
  if (faces != nullptr) {
    for (const xml::Element& face : faces->children) {
      if (local_name(face.tag) != "Face") continue;
      if (const std::string* text = attribute(face, "triangles")) {
        const std::vector<std::int64_t> t = parse_indices(*text, vertex_count, member + " triangles");
        if (t.size() % 3 != 0) {
          throw Refusal(member + " triangles holds " + std::to_string(t.size()) + " indices, not whole triangles");
        }
        corners.insert(corners.end(), t.begin(), t.end());
      }
      // Only strips and fans go through this filter. Entries of a plain triangles list are
      // inserted as they stand, even if they repeat a vertex.
      const auto add = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
        if (a == b || b == c || a == c) return;
        corners.insert(corners.end(), {a, b, c});
      };
      if (const std::string* text = attribute(face, "strips")) {
        for (const auto& s : parse_runs(*text, vertex_count, member + " strips")) {
          // Every second triangle swaps its first two corners so that all of them face the same
          // way. The strip 0 1 2 3 gives (0,1,2) and then (2,1,3).
          for (std::size_t i = 0; i + 2 < s.size(); ++i) {
            if (i % 2 == 0) add(s[i], s[i + 1], s[i + 2]);
            else add(s[i + 1], s[i], s[i + 2]);
          }
        }
      }
      if (const std::string* text = attribute(face, "fans")) {
        for (const auto& f : parse_runs(*text, vertex_count, member + " fans")) {
          // All triangles share the first vertex: the fan 0 1 2 3 gives (0,1,2) and (0,2,3).
          for (std::size_t i = 1; i + 1 < f.size(); ++i) add(f[0], f[i], f[i + 1]);
        }
      }
    }
  }
  // One member can hold several polygonal representations, each numbering its vertices from zero.
  // The sizes before appending give the offset: after a first one of 8 vertices, index 3 of the
  // second becomes 11.
  const Index base = out.vertices.rows();
  const Index first_face = out.faces.rows();
  // conservativeResize keeps the rows already there, where a plain resize could discard the
  // representations read earlier.
  out.vertices.conservativeResize(base + vertex_count, 3);
  for (std::int64_t v = 0; v < vertex_count; ++v) {
    out.vertices.row(base + v) << xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2];
  }
  const auto face_count = static_cast<Index>(corners.size() / 3);
  out.faces.conservativeResize(first_face + face_count, 3);
  for (Index f = 0; f < face_count; ++f) {
    out.faces.row(first_face + f) << base + corners[3 * f], base + corners[3 * f + 1], base + corners[3 * f + 2];
  }
}

TriMesh read_representation(const std::string& text, const std::string& member) {
  xml::Element root;
  // The parse error is rethrown as a Refusal because that is the type read_3dxml catches, and this
  // is where the member name is known.
  try {
    root = xml::parse(text);
  } catch (const xml::ParseError& e) {
    throw Refusal(member + ": " + e.what());
  }
  TriMesh out;
  std::string refused;
  xml::walk(root, [&](const xml::Element& element) {
    const std::string_view tag = local_name(element.tag);
    // Other tags hold no representation of their own, but returning true lets the walk go on
    // through them.
    if (tag != "Rep" && tag != "Root") return true;
    const std::string_view type = type_name(element);
    if (type == "PolygonalRepType") {
      // A bag adds no triangles itself; the polygonal representations the walk meets are all
      // appended to the same mesh. Any other type is noted in `refused` and thrown after the walk,
      // even if some triangles were already gathered.
      read_polygonal(element, member, out);
    } else if (type != "BagRepType") {
      refused = type.empty() ? std::string("an untyped representation") : "a " + std::string(type);
      return false;
    }
    return true;
  });
  if (!refused.empty()) throw Refusal(member + " holds " + refused + ", not a tessellated one");
  return out;
}

// ---- The archive and its product structure.

class Archive {
 public:
  Archive(const fs::path& path, std::uint64_t max_member_bytes) {
    try {
      files_ = util::npz::read_zip(path, max_member_bytes);
    } catch (const std::runtime_error& e) {
      // The archive's messages name its path; ours name the file alone.
      std::string why = e.what();
      const std::string full = path.string();
      for (std::size_t at = why.find(full); !full.empty() && at != std::string::npos; at = why.find(full, at)) {
        why.replace(at, full.size(), path.filename().string());
      }
      throw Refusal(why);
    }
  }

  // The member of that name, else the one whose name differs only in case.
  const std::string& member(std::string_view name) const {
    // The exact pass covers the whole archive before the looser one starts, so an exact name wins
    // over a case variant that comes earlier in the map.
    for (const auto& [member_name, bytes] : files_) {
      if (member_name == name) return bytes;
    }
    const auto same = [&](const std::string& other) {
      // The sizes must be compared first, since this form of std::equal would otherwise read past
      // the end of `name`. The casts to unsigned char are needed because std::tolower is undefined
      // for negative values.
      return other.size() == name.size() && std::equal(other.begin(), other.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    };
    for (const auto& [member_name, bytes] : files_) {
      if (same(member_name)) return bytes;
    }
    throw Refusal("the archive has no member '" + std::string(name) + "'");
  }

 private:
  // member() hands out references into this map, so they last as long as the Archive.
  util::npz::Files files_;
};

// `child` is a key into Product::references, and `matrix` takes the child's coordinates into those
// of the reference that owns the instance.
struct Instance {
  std::string child;  // the instanced Reference3D
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
};

struct Reference {
  std::vector<std::string> reps;     // members of its ReferenceReps, in InstanceRep order
  std::vector<Instance> instances;  // its Instance3Ds, in document order
};

// Once read_product returns, `root` and every Instance::child are keys of `references`. The later
// stages look them up with at() on the strength of that.
struct Product {
  std::string root;
  std::map<std::string, Reference> references;
};

// RelativeMatrix: the three columns of the rotation, then the translation.
Eigen::Matrix4d relative_matrix(const std::string& text, const std::string& id) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // An instance without a matrix, or with a blank one, stays where its parent is.
  if (text.empty()) return m;
  const std::vector<double> v = parse_reals(text, "the RelativeMatrix of instance " + id);
  if (v.size() != 12) {
    throw Refusal("the RelativeMatrix of instance " + id + " holds " + std::to_string(v.size()) + " numbers, not 12");
  }
  for (int c = 0; c < 3; ++c) {
    // The numbers run down the columns. In "0 1 0 -1 0 0 0 0 1 2000 0 0" the first column is
    // (0,1,0), so the point (1000,0,0) lands at (2000,1000,0). Nothing here requires a pure
    // rotation, which is why place() looks at the determinant.
    for (int r = 0; r < 3; ++r) m(r, c) = v[3 * c + r];
  }
  m.topRightCorner<3, 1>() = Eigen::Vector3d(v[9], v[10], v[11]);
  return m;
}

// "urn:3DXML:Part.3DRep" names the member "Part.3DRep"; a reference to
// anything outside the archive is refused.
std::string member_of(const std::string& associated, const std::string& id) {
  constexpr std::string_view kUrn = "urn:3DXML:";
  std::string name = associated.starts_with(kUrn) ? associated.substr(kUrn.size()) : associated;
  // The prefix is gone by now, so any colon left belongs to some other scheme. The empty check
  // covers a missing associatedFile as well as a bare prefix.
  if (name.empty() || name.find(':') != std::string::npos) {
    throw Refusal("representation " + id + " refers to '" + associated + "' outside the archive");
  }
  return name;
}

// Works in two passes, because an instance may stand in the document before the reference it
// names. The first pass collects nodes by tag, the second resolves their ids and refuses any that
// lead nowhere. Formats, file names and matrices are checked in the first pass, so a bad one is
// refused even if the root never reaches it.
Product read_product(const xml::Element& document) {
  const xml::Element* structure = nullptr;
  xml::walk(document, [&](const xml::Element& e) {
    if (local_name(e.tag) == "ProductStructure") structure = &e;
    return structure == nullptr;
  });
  if (structure == nullptr) throw Refusal("the product document has no ProductStructure");
  Product product;
  std::map<std::string, std::string> rep_member;  // ReferenceRep id -> member
  std::vector<std::pair<std::string, std::string>> instance_reps;  // (reference, ReferenceRep id)
  std::vector<std::pair<std::string, Instance>> instances;         // (parent reference, instance)
  for (const xml::Element& node : structure->children) {
    const std::string_view tag = local_name(node.tag);
    const std::string id = attribute(node, "id") != nullptr ? *attribute(node, "id") : "";
    if (tag == "Reference3D") {
      // Indexing creates the entry, so a reference with neither representations nor instances can
      // still be found by the second pass. A repeated id shares one entry.
      product.references[id];
    } else if (tag == "ReferenceRep") {
      const std::string* format = attribute(node, "format");
      // A missing or empty format is accepted; a given one is compared without regard to case.
      if (format != nullptr && !format->empty()) {
        std::string upper = *format;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (upper != "TESSELLATED") throw Refusal("representation " + id + " is " + *format + ", not tessellated");
      }
      const std::string* file = attribute(node, "associatedFile");
      rep_member[id] = member_of(file != nullptr ? *file : "", id);
    } else if (tag == "InstanceRep") {
      instance_reps.emplace_back(child_text(node, "IsAggregatedBy"), child_text(node, "IsInstanceOf"));
    } else if (tag == "Instance3D") {
      instances.emplace_back(child_text(node, "IsAggregatedBy"),
                             Instance{child_text(node, "IsInstanceOf"), relative_matrix(child_text(node, "RelativeMatrix"), id)});
    }
  }
  // The returned reference stays valid while others are looked up, since std::map does not move
  // its elements. `what` names the referring node in the message.
  const auto reference = [&](const std::string& id, const char* what) -> Reference& {
    const auto found = product.references.find(id);
    if (found == product.references.end()) throw Refusal(std::string(what) + " names no Reference3D '" + id + "'");
    return found->second;
  };
  for (const auto& [owner, rep] : instance_reps) {
    const auto member = rep_member.find(rep);
    if (member == rep_member.end()) throw Refusal("an InstanceRep names no ReferenceRep '" + rep + "'");
    reference(owner, "an InstanceRep").reps.push_back(member->second);
  }
  std::map<std::string, bool> instanced;
  for (auto& [owner, instance] : instances) {
    // The child is looked up and marked before the instance is moved into its owner, because the
    // move may leave `instance.child` empty. The first lookup is made only for its check.
    reference(instance.child, "an Instance3D");
    instanced[instance.child] = true;
    reference(owner, "an Instance3D").instances.push_back(std::move(instance));
  }
  if (const std::string* root = attribute(*structure, "root"); root != nullptr && !root->empty()) {
    reference(*root, "the ProductStructure");
    product.root = *root;
  } else {
    // The first reference that nothing instances.
    for (const xml::Element& node : structure->children) {
      const std::string* id = attribute(node, "id");
      if (local_name(node.tag) == "Reference3D" && id != nullptr && !instanced.contains(*id)) {
        product.root = *id;
        break;
      }
    }
    // Reached when there is no Reference3D with a usable id, or when each one is instanced by some
    // other or by itself.
    if (product.root.empty()) throw Refusal("the product structure has no root reference");
  }
  return product;
}

// ---- Counting before building.

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The test is written as a subtraction so that it cannot overflow itself. Without saturation,
  // doubling one vertex through 64 levels would wrap to 0 and pass the limits.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The zero test comes first because it guards the division.
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

struct Totals {
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
  std::uint64_t placements = 0;  // nodes of the expanded instance tree
  std::uint64_t depth = 0;       // levels below this reference
};

// Totals of the expanded tree below every reference, without expanding it:
// one pass over the reference graph, children first. Refuses a reference
// that instances itself, directly or through others.
std::map<std::string, Totals> count_expansion(const Product& product,
                                              const std::map<std::string, std::shared_ptr<TriMesh>>& meshes) {
  // `done` holds finished references and `on_path` those still open between the root and the top
  // of the stack. Keeping our own stack means that deep nesting in a file does not use up the call
  // stack. References the root does not reach get no entry.
  std::map<std::string, Totals> done;
  std::map<std::string, bool> on_path;
  std::vector<std::pair<std::string, std::size_t>> stack{{product.root, 0}};
  on_path[product.root] = true;
  while (!stack.empty()) {
    auto& [id, next] = stack.back();
    const Reference& ref = product.references.at(id);
    if (next < ref.instances.size()) {
      // `next` has to advance before the push below, which may reallocate the stack and invalidate
      // `id` and `next`. `child_id` refers into the product and is unaffected.
      const std::string& child_id = ref.instances[next++].child;
      // Only an open reference signals a cycle. One that is finished has its flag cleared, so two
      // parents may share a child.
      if (on_path[child_id]) throw Refusal("reference " + child_id + " instances itself");
      if (!done.contains(child_id)) {
        on_path[child_id] = true;
        stack.emplace_back(child_id, 0);
      }
      continue;
    }
    // Starts at 1 for the reference itself. With two instances per level, a leaf has 1 placement
    // at depth 0, its parent 3 at depth 1, and the next one up 7 at depth 2.
    Totals totals{.placements = 1};
    for (const std::string& rep : ref.reps) {
      totals.vertices = saturating_add(totals.vertices, static_cast<std::uint64_t>(meshes.at(rep)->vertices.rows()));
      totals.faces = saturating_add(totals.faces, static_cast<std::uint64_t>(meshes.at(rep)->faces.rows()));
    }
    for (const Instance& instance : ref.instances) {
      // A child was walked only once, but its totals are added for each instance of it.
      const Totals& c = done.at(instance.child);
      totals.vertices = saturating_add(totals.vertices, c.vertices);
      totals.faces = saturating_add(totals.faces, c.faces);
      totals.placements = saturating_add(totals.placements, c.placements);
      totals.depth = std::max(totals.depth, c.depth + 1);
    }
    // `id` refers into the top of the stack, so both maps must be updated before the pop.
    on_path[id] = false;
    done[id] = totals;
    stack.pop_back();
  }
  return done;
}

// Appends `piece` moved by `placement` at the mesh's current end.
void place(const TriMesh& piece, const Eigen::Matrix4d& placement, TriMesh& out, Index& vertex_at, Index& face_at) {
  const Eigen::Matrix3d rotation = placement.topLeftCorner<3, 3>();
  const Eigen::Vector3d offset = placement.topRightCorner<3, 1>();
  const Index n = piece.vertices.rows();
  // Points are stored as rows, so the rotation is applied transposed from the right. `out` must
  // already have room, as this writes into existing rows.
  out.vertices.middleRows(vertex_at, n) =
      (piece.vertices * rotation.transpose()).rowwise() + offset.transpose();
  // A mirroring placement turns the winding; keep the faces outward.
  const bool mirrored = rotation.determinant() < 0.0;
  for (Index f = 0; f < piece.faces.rows(); ++f) {
    // Indices in `piece` start at zero and are shifted by the rows already filled: with 8 filled,
    // the face (0,2,1) becomes (8,10,9).
    const Index a = piece.faces(f, 0) + vertex_at;
    const Index b = piece.faces(f, 1) + vertex_at;
    const Index c = piece.faces(f, 2) + vertex_at;
    if (mirrored) out.faces.row(face_at + f) << a, c, b;
    else out.faces.row(face_at + f) << a, b, c;
  }
  // The cursors move only after the loop, which needs the old `vertex_at` as its offset.
  vertex_at += n;
  face_at += piece.faces.rows();
}

TriMesh read_archive(const fs::path& path, const ReaderLimits& limits) {
  const Archive archive(path, limits.max_zip_entry_mb << 20);
  xml::Element manifest;
  try {
    manifest = xml::parse(archive.member("Manifest.xml"));
  } catch (const xml::ParseError& e) {
    throw Refusal(std::string("Manifest.xml: ") + e.what());
  }
  const xml::Element* root_entry = nullptr;
  xml::walk(manifest, [&](const xml::Element& e) {
    if (local_name(e.tag) == "Root") root_entry = &e;
    return root_entry == nullptr;
  });
  const std::string root_member = root_entry != nullptr ? trimmed(root_entry->text) : "";
  if (root_member.empty()) throw Refusal("Manifest.xml names no root document");
  xml::Element document;
  try {
    document = xml::parse(archive.member(root_member));
  } catch (const xml::ParseError& e) {
    throw Refusal(root_member + ": " + e.what());
  }
  const Product product = read_product(document);

  // Each representation file read once, however often it is placed.
  std::map<std::string, std::shared_ptr<TriMesh>> meshes;
  for (const auto& [id, ref] : product.references) {
    for (const std::string& rep : ref.reps) {
      // All references are covered, including those the root does not reach, so a bad file there
      // is refused too. The counting below needs these meshes for their row counts.
      if (!meshes.contains(rep)) meshes[rep] = std::make_shared<TriMesh>(read_representation(archive.member(rep), rep));
    }
  }
  const Totals totals = count_expansion(product, meshes).at(product.root);
  // The root itself is at depth 0, so a part placed directly in it gives a depth of 1.
  if (totals.depth > limits.max_node_depth) {
    throw Refusal("instances nest " + std::to_string(totals.depth) + " deep, above the cap of " +
                  std::to_string(limits.max_node_depth));
  }
  if (totals.vertices > limits.max_vertices || totals.faces > limits.max_faces) {
    throw Refusal("the placed mesh has " + std::to_string(totals.vertices) + " vertices and " +
                  std::to_string(totals.faces) + " faces, above the budget of " + std::to_string(limits.max_vertices) +
                  " vertices and " + std::to_string(limits.max_faces) + " faces");
  }
  const std::uint64_t budget = limits.memory_mb << 20;
  // Charges 24 bytes per vertex and face row plus one matrix per placement. One cube in an
  // assembly comes to (8 + 12) * 24 + 2 * 128 = 736 bytes. Counting placements also bounds a large
  // tree whose references hold no meshes.
  const std::uint64_t needed = saturating_add(saturating_mul(saturating_add(totals.vertices, totals.faces), 24),
                                              saturating_mul(totals.placements, sizeof(Eigen::Matrix4d)));
  if (needed > budget) {
    throw Refusal("the placed mesh needs " + std::to_string(needed >> 20) + " MiB, above the cap of " +
                  std::to_string(limits.memory_mb) + " MiB");
  }

  TriMesh out;
  // Sized once from the totals. The loop below walks the same tree that was counted, so it fills
  // every row, and the cursors end at the last one.
  out.vertices.resize(static_cast<Index>(totals.vertices), 3);
  out.faces.resize(static_cast<Index>(totals.faces), 3);
  Index vertex_at = 0;
  Index face_at = 0;
  // Depth first from the root, each reference's own representations before
  // its instances, in document order.
  std::vector<std::pair<const std::string*, Eigen::Matrix4d>> stack{{&product.root, Eigen::Matrix4d::Identity()}};
  while (!stack.empty()) {
    // Copied, not bound by reference, because the pop destroys the entry.
    const auto [id, placement] = stack.back();
    stack.pop_back();
    const Reference& ref = product.references.at(*id);
    for (const std::string& rep : ref.reps) place(*meshes.at(rep), placement, out, vertex_at, face_at);
    // Pushed in reverse so that the first instance is popped first, and its whole subtree is
    // placed before the second instance.
    for (auto it = ref.instances.rbegin(); it != ref.instances.rend(); ++it) {
      // The parent's placement stands on the left, so a point goes through the child's own matrix
      // first and the outer ones after it.
      stack.emplace_back(&it->child, placement * it->matrix);
    }
  }
  return out;
}

}  // namespace

TriMesh read_3dxml(const fs::path& path, const ReaderLimits& limits) {
  try {
    return read_archive(path, limits);
  } catch (const Refusal& e) {
    throw MeshError("cannot read 3D XML file '" + path.filename().string() + "': " + e.what());
  }
}

}  // namespace vantorel::mesh
