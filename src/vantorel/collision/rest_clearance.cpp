#include "vantorel/collision/rest_clearance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include <Eigen/Geometry>

#include "vantorel/collision/trim_choice.h"
#include "vantorel/mesh/convex_overlap.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/files.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/sha256.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using models::Vec3;

// Sides of the polygon a fitted cylinder is read as.
constexpr int kCylinderSides = 24;

// What the memo tells hulls and files apart by: the SHA-256 of their bytes
// (32 raw bytes), so that it keeps no copy of either.
using Digest = std::string;

std::string_view bytes_of(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }

Digest hull_digest(const TriMesh& hull) {
  util::Sha256 sha;
  const std::int64_t counts[] = {hull.vertices.rows(), hull.faces.rows()};
  sha.update(bytes_of(counts, sizeof counts));
  sha.update(bytes_of(hull.vertices.data(), sizeof(double) * static_cast<std::size_t>(hull.vertices.size())));
  sha.update(bytes_of(hull.faces.data(), sizeof(hull.faces(0, 0)) * static_cast<std::size_t>(hull.faces.size())));
  return sha.digest();
}

Digest bytes_digest(std::string_view bytes) {
  util::Sha256 sha;
  sha.update(bytes);
  return sha.digest();
}

// A bucket of the memo's maps, from a digest's first bytes.
std::uint64_t bucket_of(const Digest& digest) {
  std::uint64_t h = 0;
  std::memcpy(&h, digest.data(), std::min(sizeof h, digest.size()));
  return h;
}

struct Piece {
  std::size_t part = 0;
  std::string file;  // empty when it is never cut: a primitive or a file of the caller's
  TriMesh hull;
  double volume = 0.0;
  bool dirty = false;
  bool gone = false;
  Vec3 lo = Vec3::Zero();
  Vec3 hi = Vec3::Zero();

  Digest digest = {};       // of the hull, when there is a memo to key by it
  mesh::HullFaces faces{};  // of the hull, read by every check of a pair holding it

  void measure(bool keyed) {
    lo = hull.vertices.colwise().minCoeff().transpose();
    hi = hull.vertices.colwise().maxCoeff().transpose();
    digest = keyed ? hull_digest(hull) : Digest();
    faces = mesh::hull_faces(hull);
  }
};

Eigen::Matrix3d rotation(const Vec3& rpy) {
  return (Eigen::AngleAxisd(rpy.z(), Vec3::UnitZ()) * Eigen::AngleAxisd(rpy.y(), Vec3::UnitY()) *
          Eigen::AngleAxisd(rpy.x(), Vec3::UnitX()))
      .toRotationMatrix();
}

// A primitive's corner points in the world frame.
std::optional<mesh::Points> primitive_points(const models::PrimitiveCollision& p) {
  std::vector<Vec3> local;
  if (p.shape == "box" && p.dims.size() >= 3) {
    for (int i = 0; i < 8; ++i) {
      local.emplace_back((i & 1 ? 0.5 : -0.5) * p.dims[0], (i & 2 ? 0.5 : -0.5) * p.dims[1],
                         (i & 4 ? 0.5 : -0.5) * p.dims[2]);
    }
  } else if (p.shape == "cylinder" && p.dims.size() >= 2) {
    for (int k = 0; k < kCylinderSides; ++k) {
      const double a = 2.0 * std::numbers::pi * k / kCylinderSides;
      for (const double z : {-0.5 * p.dims[1], 0.5 * p.dims[1]}) {
        local.emplace_back(p.dims[0] * std::cos(a), p.dims[0] * std::sin(a), z);
      }
    }
  } else if (p.shape == "sphere" && !p.dims.empty()) {
    // The sphere's circumscribed octahedron would overstate it; its points
    // on the axes and the diagonals are inside it.
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        for (int k = -1; k <= 1; ++k) {
          if (i == 0 && j == 0 && k == 0) continue;
          local.push_back(p.dims[0] * Vec3(i, j, k).normalized());
        }
      }
    }
  } else {
    return std::nullopt;
  }
  const Eigen::Matrix3d r = rotation(p.rpy);
  mesh::Points out(static_cast<mesh::Index>(local.size()), 3);
  for (std::size_t k = 0; k < local.size(); ++k) out.row(static_cast<mesh::Index>(k)) = (p.xyz + r * local[k]).transpose();
  return out;
}

std::optional<Piece> piece_of(std::size_t part, std::string file, const mesh::Points& points, bool keyed) {
  try {
    Piece piece{.part = part, .file = std::move(file), .hull = mesh::convex_hull(points)};
    piece.volume = hull_volume(piece.hull);
    if (!(piece.volume > 0.0)) return std::nullopt;
    piece.measure(keyed);
    return piece;
  } catch (const mesh::MeshError&) {
    return std::nullopt;
  }
}

// A collision file's hull, kept by the memo under the digest of the file's
// bytes.
std::optional<Piece> remembered_piece(ClearanceMemo* memo, const Digest& bytes);
void remember_piece(ClearanceMemo* memo, const Digest& bytes, const Piece& piece);

std::vector<Piece> pieces_of(const std::vector<models::AssemblyPart>& parts, const std::filesystem::path& own_folder,
                             ClearanceMemo* memo) {
  // Every file and primitive in part order, each read and hulled on the
  // shared pool into its own slot.
  struct Source {
    std::size_t part;
    const std::filesystem::path* path;
    const models::PrimitiveCollision* primitive;
  };
  std::vector<Source> sources;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const models::PartMesh& m = parts[i].mesh;
    for (const auto& path : m.collision_paths) sources.push_back({i, &path, nullptr});
    for (const auto& primitive : m.collision_primitives) sources.push_back({i, nullptr, &primitive});
  }
  std::vector<std::optional<Piece>> read(sources.size());
  util::parallel_for(sources.size(), [&](std::size_t k) {
    const Source& source = sources[k];
    if (source.primitive) {
      if (const auto points = primitive_points(*source.primitive)) {
        read[k] = piece_of(source.part, "", *points, memo != nullptr);
      }
      return;
    }
    try {
      const bool own = util::resolves_inside(*source.path, own_folder);
      std::string file = own ? source.path->string() : std::string();
      std::string bytes = memo ? util::read_text_file(*source.path) : std::string();
      const Digest digest = memo ? bytes_digest(bytes) : Digest();
      if (std::optional<Piece> known = memo ? remembered_piece(memo, digest) : std::nullopt) {
        known->part = source.part;
        known->file = std::move(file);
        read[k] = std::move(known);
        return;
      }
      // A binary STL is read welded, from the bytes when they are at hand:
      // read back as a triangle soup it holds each hull vertex once for every
      // triangle meeting there, and qhull's time grows with the copies while
      // the hull is the same.
      std::optional<mesh::WeldedStl> welded =
          memo ? mesh::load_welded_mesh(*source.path, bytes) : mesh::load_welded_mesh(*source.path);
      const mesh::Points points = welded ? std::move(welded->mesh.vertices) : mesh::load_mesh(*source.path).vertices;
      read[k] = piece_of(source.part, std::move(file), points, memo != nullptr);
      if (memo && read[k]) remember_piece(memo, digest, *read[k]);
    } catch (const std::exception&) {
      // An unreadable file is not checked; the simulators will say so.
    }
  });
  std::vector<Piece> pieces;
  for (auto& piece : read) {
    if (piece) pieces.push_back(std::move(*piece));
  }
  return pieces;
}

bool boxes_meet(const Piece& a, const Piece& b, double margin = 0.0) {
  return (a.lo.array() <= b.hi.array() + margin).all() && (b.lo.array() <= a.hi.array() + margin).all();
}

struct Trim {
  std::shared_ptr<const TriMesh> a;  // none: left as it is
  std::shared_ptr<const TriMesh> b;
  bool a_gone = false;       // the cut leaves nothing worth keeping of it
  bool b_gone = false;
  double removed_a = 0.0;    // volume taken from each
  double removed_b = 0.0;
};

// The ways to trim `a` and `b` by a plane normal to o.normal: through the
// middle of the overlap, or through one piece's extent alone.
std::vector<Way> ways_of(const Piece& a, const Piece& b, const mesh::Overlap& o, double clearance) {
  const Vec3& n = o.normal;
  const bool trim_a = !a.file.empty();
  const bool trim_b = !b.file.empty();
  std::vector<Way> ways;
  const double mid = 0.5 * (o.low + o.high);
  if (trim_a && trim_b) ways.push_back({side_cut(a.hull, n, mid - 0.5 * clearance), side_cut(b.hull, -n, -(mid + 0.5 * clearance))});
  if (trim_a) ways.push_back({side_cut(a.hull, n, o.low - clearance), {}});
  if (trim_b) ways.push_back({{}, side_cut(b.hull, -n, -(o.high + clearance))});
  make_unbounded(ways, a.hull, b.hull);
  return ways;
}

// A way, made, as the trim it is.
Trim trim_of(const Way& w) {
  Trim t;
  if (w.a.cuts) {
    t.a = w.a.made->hull;
    t.a_gone = w.a.made->gone;
    t.removed_a = w.a.made->removed;
  }
  if (w.b.cuts) {
    t.b = w.b.made->hull;
    t.b_gone = w.b.made->gone;
    t.removed_b = w.b.made->removed;
  }
  return t;
}

// Of the ways, the trim that takes the least share of either link's
// collision volume (`room_a`, `room_b`: what their links may still lose),
// or none when every way takes too much; `made_any` says whether it made a
// cut.
std::optional<Trim> choose(std::vector<Way>& ways, const Piece& a, const Piece& b, double room_a, double room_b,
                           bool& made_any) {
  const std::optional<std::size_t> chosen = choose_way(ways, a.hull, b.hull, room_a, room_b, made_any);
  return chosen ? std::optional(trim_of(ways[*chosen])) : std::nullopt;
}

// Whether the pieces overlap, or for a joint's two sides (`margin` > 0)
// come nearer than the clearance its motion needs.
bool overlapping(const Piece& a, const Piece& b, double margin = 0.0) {
  if (a.gone || b.gone || !boxes_meet(a, b, margin)) return false;
  if (margin > 0.0) return mesh::least_overlap(a.hull, a.faces, b.hull, b.faces, margin).has_value();
  return mesh::hulls_intersect(a.hull.vertices, b.hull.vertices) && mesh::least_overlap(a.hull, a.faces, b.hull, b.faces);
}

// Whether `a` and `b` are the two sides of one joint.
bool joint_sides(const Piece& a, const Piece& b, const CollisionGroups& groups) {
  const int ga = groups.group[a.part];
  const int gb = groups.group[b.part];
  return groups.joint[static_cast<std::size_t>(ga)].parent == gb || groups.joint[static_cast<std::size_t>(gb)].parent == ga;
}

// Whether `a` and `b` are the two sides of a ball, planar or screw joint.
bool turn_every_way(const Piece& a, const Piece& b, const CollisionGroups& groups) {
  const int ga = groups.group[a.part];
  const int gb = groups.group[b.part];
  for (const auto& [child, parent] : {std::pair{ga, gb}, std::pair{gb, ga}}) {
    const GroupJoint& j = groups.joint[static_cast<std::size_t>(child)];
    if (j.parent == parent && j.turns_every_way) return true;
  }
  return false;
}

// The pair of groups `a` and `b` belong to when a joint elsewhere moves
// them against each other and none joins them; none otherwise.
const MovedPair* moved_pair(const Piece& a, const Piece& b, const CollisionGroups& groups) {
  const int ga = groups.group[a.part];
  const int gb = groups.group[b.part];
  if (groups.joint[static_cast<std::size_t>(ga)].parent == gb || groups.joint[static_cast<std::size_t>(gb)].parent == ga) {
    return nullptr;
  }
  for (const MovedPair& m : groups.moved) {
    if ((m.a == ga && m.b == gb) || (m.a == gb && m.b == ga)) return &m;
  }
  return nullptr;
}

std::optional<mesh::Overlap> along_motion(const Piece& a, const Piece& b, const models::Vec3& axis, bool slides,
                                          double clearance) {
  return slides ? mesh::least_overlap_across(a.hull, a.faces, b.hull, b.faces, axis, 0.1, clearance)
                : mesh::overlap_along(a.hull, b.hull, axis, clearance);
}

// For the two sides of a joint the simulator does not spare, the direction
// to cut them apart along that its motion never closes; none for others.
// Two groups a joint elsewhere moves against each other are cut along that
// joint's motion, with the wider gap.
std::optional<mesh::Overlap> joint_direction(const Piece& a, const Piece& b, const CollisionGroups& groups) {
  const int ga = groups.group[a.part];
  const int gb = groups.group[b.part];
  for (const auto& [child, parent] : {std::pair{ga, gb}, std::pair{gb, ga}}) {
    const GroupJoint& j = groups.joint[static_cast<std::size_t>(child)];
    if (j.parent != parent || !j.axis) continue;
    if (std::optional<mesh::Overlap> o = along_motion(a, b, *j.axis, j.slides, kClearance)) return o;
  }
  if (const MovedPair* m = moved_pair(a, b, groups)) return along_motion(a, b, m->axis, m->slides, kJointClearance);
  return std::nullopt;
}

// What checking one pair of pieces finds, before the links' remaining room
// chooses a trim: whether they overlap, the cut along the joint's motion and
// its ways, the least overlap and (when asked for) its ways.
struct PairCheck {
  bool ready = false;  // false: to be checked when its turn comes
  bool overlaps = false;
  std::optional<mesh::Overlap> along;
  std::vector<Way> along_ways;
  bool least_ways_ready = false;
  std::optional<mesh::Overlap> least;
  std::vector<Way> least_ways;

  void trim_least(const Piece& a, const Piece& b, double clearance) {
    least_ways_ready = true;
    if (least) least_ways = ways_of(a, b, *least, clearance);
  }
};

// As `overlapping`, keeping the least overlap it finds on the way.
PairCheck check_pair(const Piece& a, const Piece& b, double margin, const CollisionGroups& groups) {
  PairCheck c;
  c.ready = true;
  if (a.gone || b.gone || !boxes_meet(a, b, margin)) return c;
  if (margin > 0.0 || mesh::hulls_intersect(a.hull.vertices, b.hull.vertices)) {
    c.least = mesh::least_overlap(a.hull, a.faces, b.hull, b.faces, margin);
  }
  c.overlaps = c.least.has_value();
  if (!c.overlaps) return c;
  const double clearance = std::max(margin, kClearance);
  c.along = joint_direction(a, b, groups);
  if (c.along) c.along_ways = ways_of(a, b, *c.along, clearance);
  return c;
}

// How near two pieces may come: a joint's two sides must keep its gap.
double margin_of(const Piece& a, const Piece& b, const CollisionGroups& groups) {
  if (turn_every_way(a, b, groups) || moved_pair(a, b, groups)) return kJointClearance;
  return joint_sides(a, b, groups) ? kClearance : 0.0;
}

// All a pair's check reads: its two hulls, which of them may be cut, the
// gap it must keep and the joint (if any) whose motion guides its cut, each
// way round.
struct PairKey {
  const Piece* a = nullptr;
  const Piece* b = nullptr;
  double margin = 0.0;
  std::vector<double> joint;

  std::uint64_t hash() const { return bucket_of(a->digest) ^ (bucket_of(b->digest) * 0x9E3779B97F4A7C15ull); }
};

PairKey key_of(const Piece& a, const Piece& b, double margin, const CollisionGroups& groups) {
  PairKey key{.a = &a, .b = &b, .margin = margin, .joint = {a.file.empty() ? 0.0 : 1.0, b.file.empty() ? 0.0 : 1.0}};
  const int ga = groups.group[a.part];
  const int gb = groups.group[b.part];
  for (const auto& [child, parent] : {std::pair{ga, gb}, std::pair{gb, ga}}) {
    const GroupJoint& j = groups.joint[static_cast<std::size_t>(child)];
    if (j.parent == parent && j.axis) {
      key.joint.insert(key.joint.end(), {1.0, j.axis->x(), j.axis->y(), j.axis->z(), j.slides ? 1.0 : 0.0});
    } else {
      key.joint.push_back(0.0);
    }
  }
  if (const MovedPair* m = moved_pair(a, b, groups)) {
    key.joint.insert(key.joint.end(), {2.0, m->axis.x(), m->axis.y(), m->axis.z(), m->slides ? 1.0 : 0.0});
  }
  return key;
}

}  // namespace

struct ClearanceMemo::Impl {
  // A pair's check under the digests of its two hulls (no copy of them):
  // what the check found and the cuts its ways made, shared with the turn
  // that read it.
  struct Entry {
    Digest a, b;
    double margin = 0.0;
    std::vector<double> joint;
    PairCheck check;
  };
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::vector<Entry>> entries;
  // Collision files read before, by the digest of their bytes.
  std::unordered_map<std::uint64_t, std::vector<std::pair<Digest, Piece>>> files;
  std::size_t hits = 0;

  static bool matches(const Entry& e, const PairKey& key) {
    return e.margin == key.margin && e.joint == key.joint && e.a == key.a->digest && e.b == key.b->digest;
  }
  std::optional<PairCheck> find(const PairKey& key) {
    const std::lock_guard lock(mutex);
    const auto at = entries.find(key.hash());
    if (at == entries.end()) return std::nullopt;
    for (const Entry& e : at->second) {
      if (matches(e, key)) {
        ++hits;
        return e.check;
      }
    }
    return std::nullopt;
  }
  void keep(const PairKey& key, const PairCheck& check) {
    const std::lock_guard lock(mutex);
    auto& bucket = entries[key.hash()];
    for (Entry& e : bucket) {
      if (matches(e, key)) {
        e.check = check;
        return;
      }
    }
    bucket.push_back(Entry{.a = key.a->digest, .b = key.b->digest, .margin = key.margin, .joint = key.joint, .check = check});
  }
};

namespace {

std::optional<Piece> remembered_piece(ClearanceMemo* memo, const Digest& bytes) {
  ClearanceMemo::Impl& m = *memo->impl;
  const std::lock_guard lock(m.mutex);
  const auto at = m.files.find(bucket_of(bytes));
  if (at == m.files.end()) return std::nullopt;
  for (const auto& [digest, piece] : at->second) {
    if (digest == bytes) return piece;
  }
  return std::nullopt;
}

void remember_piece(ClearanceMemo* memo, const Digest& bytes, const Piece& piece) {
  ClearanceMemo::Impl& m = *memo->impl;
  const std::lock_guard lock(m.mutex);
  auto& bucket = m.files[bucket_of(bytes)];
  for (const auto& entry : bucket) {
    if (entry.first == bytes) return;
  }
  bucket.emplace_back(bytes, piece);
}

}  // namespace

ClearanceMemo::ClearanceMemo() : impl(std::make_unique<Impl>()) {}
ClearanceMemo::~ClearanceMemo() = default;
std::size_t ClearanceMemo::hits() const {
  const std::lock_guard lock(impl->mutex);
  return impl->hits;
}

namespace {

// The checks of the pairs `due` (indices into `candidates`) into their
// slots of `checks`, at once on the shared pool. A pair that no cut along
// the motion fits with the room left now gets its least overlap's ways too
// (room only shrinks, so its turn will ask for them); a check that throws is
// left unmade.
void check_pairs(const std::vector<Piece>& pieces, const std::vector<std::pair<std::size_t, std::size_t>>& candidates,
                 const std::vector<std::size_t>& due, const std::vector<double>& room, const CollisionGroups& groups,
                 std::vector<PairCheck>& checks, ClearanceMemo* memo) {
  util::parallel_for(due.size(), [&](std::size_t n) {
    const std::size_t k = due[n];
    const Piece& a = pieces[candidates[k].first];
    const Piece& b = pieces[candidates[k].second];
    const double margin = margin_of(a, b, groups);
    try {
      const bool keyed = memo && !a.gone && !b.gone;
      std::optional<PairKey> key = keyed ? std::optional(key_of(a, b, margin, groups)) : std::nullopt;
      std::optional<PairCheck> known = key ? memo->impl->find(*key) : std::nullopt;
      PairCheck c = known ? std::move(*known) : check_pair(a, b, margin, groups);
      bool grew = !known;
      const bool along_fits = c.along && choose(c.along_ways, a, b, room[a.part], room[b.part], grew);
      if (c.overlaps && !c.least_ways_ready && !along_fits) {
        c.trim_least(a, b, std::max(margin, kClearance));
        grew = true;
      }
      // The cuts the least overlap's choice needs with the room there is
      // now, made here on the pool; its turn makes any more it needs.
      if (c.overlaps && c.least && !along_fits) choose(c.least_ways, a, b, room[a.part], room[b.part], grew);
      if (key && grew) memo->impl->keep(*key, c);
      checks[k] = std::move(c);
    } catch (const std::exception&) {
      checks[k] = PairCheck{};
    }
  });
}

}  // namespace

ClearanceResult clear_rest_overlaps(const std::vector<models::AssemblyPart>& parts, const CollisionGroups& groups,
                                    const std::filesystem::path& own_folder, ClearanceMemo* memo) {
  if (groups.group.size() != parts.size()) {
    throw std::invalid_argument("collision groups name " + std::to_string(groups.group.size()) + " parts, not " +
                                std::to_string(parts.size()));
  }
  for (const int g : groups.group) {
    if (g < 0 || static_cast<std::size_t>(g) >= groups.joint.size()) {
      throw std::invalid_argument("collision group " + std::to_string(g) + " has no joint record");
    }
  }
  const auto collide = [&](std::size_t i, std::size_t j) {
    const int gi = groups.group[i];
    const int gj = groups.group[j];
    if (gi == gj) return false;
    const GroupJoint& ji = groups.joint[static_cast<std::size_t>(gi)];
    const GroupJoint& jj = groups.joint[static_cast<std::size_t>(gj)];
    return !((ji.parent == gj && ji.filtered) || (jj.parent == gi && jj.filtered));
  };
  ClearanceResult out;
  std::vector<Piece> pieces = pieces_of(parts, own_folder, memo);
  // What each link may still lose.
  std::vector<double> room(parts.size(), 0.0);
  for (Piece& piece : pieces) {
    room[piece.part] += kMostTrimmed * piece.volume;
    if (!piece.file.empty() && too_thin(piece.hull)) piece.gone = true;
  }
  // Candidate pairs by a sweep along x over the pieces' boxes.
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return pieces[p].lo.x() < pieces[q].lo.x(); });
  std::vector<std::pair<std::size_t, std::size_t>> candidates;
  for (std::size_t s = 0; s < order.size(); ++s) {
    for (std::size_t t = s + 1; t < order.size() && pieces[order[t]].lo.x() <= pieces[order[s]].hi.x() + kJointClearance;
         ++t) {
      const std::size_t p = std::min(order[s], order[t]);
      const std::size_t q = std::max(order[s], order[t]);
      if (collide(pieces[p].part, pieces[q].part) && boxes_meet(pieces[p], pieces[q], kJointClearance)) {
        candidates.emplace_back(p, q);
      }
    }
  }
  std::sort(candidates.begin(), candidates.end());

  std::set<std::pair<std::size_t, std::size_t>> excluded_parts;
  std::set<std::pair<std::size_t, std::size_t>> against;
  std::set<std::pair<std::size_t, std::size_t>> uncut;
  const auto exclude = [&](std::size_t i, std::size_t j) {
    const auto key = std::minmax(i, j);
    if (excluded_parts.insert(key).second) out.excluded.emplace_back(parts[key.first].mesh.name, parts[key.second].mesh.name);
  };
  // A pair's check reads only its two pieces, which only the earlier pairs
  // holding one of them change: once those are decided, its check is final.
  // Checks fall due so, and those due are made at once on the shared pool
  // when the first of them is needed; every answer is the one a check in
  // pair order gives, and none is made twice.
  std::vector<std::vector<std::size_t>> due_after(candidates.size() + 1);
  {
    std::vector<std::size_t> last(pieces.size(), 0);  // 1 + the last pair holding the piece
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const auto [p, q] = candidates[k];
      due_after[std::max(last[p], last[q])].push_back(k);
      last[p] = last[q] = k + 1;
    }
  }
  std::vector<PairCheck> checks(candidates.size());
  std::vector<std::size_t> due;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    due.insert(due.end(), due_after[k].begin(), due_after[k].end());
    if (!checks[k].ready) {
      check_pairs(pieces, candidates, due, room, groups, checks, memo);
      due.clear();
    }
    const auto [p, q] = candidates[k];
    Piece& a = pieces[p];
    Piece& b = pieces[q];
    const double margin = margin_of(a, b, groups);
    PairCheck& check = checks[k];
    // A check that failed on the pool fails here, in its turn.
    if (!check.ready) check = check_pair(a, b, margin, groups);
    if (!check.overlaps) continue;
    // A cut the joint's motion keeps open when one takes little enough,
    // else the least overlap: calm at rest, if not along all of the motion.
    const double clearance = std::max(margin, kClearance);
    bool grew = false;
    std::optional<Trim> trim =
        check.along ? choose(check.along_ways, a, b, room[a.part], room[b.part], grew) : std::nullopt;
    // Two groups moved against each other by a joint elsewhere are cut
    // along its motion or, clear of each other at rest, left as they are.
    const bool moved = moved_pair(a, b, groups) != nullptr;
    if (!trim && moved) {
      const auto key = std::minmax(a.part, b.part);
      if (uncut.insert(key).second) out.moved_uncut.emplace_back(parts[key.first].mesh.name, parts[key.second].mesh.name);
    }
    if (!trim && moved && !overlapping(a, b)) continue;
    if (!trim) {
      if (!check.least_ways_ready) {
        check.trim_least(a, b, clearance);
        grew = true;
      }
      if (check.least) trim = choose(check.least_ways, a, b, room[a.part], room[b.part], grew);
      if (trim && check.along && !moved) {
        const auto key = std::minmax(a.part, b.part);
        if (against.insert(key).second) out.against_motion.emplace_back(parts[key.first].mesh.name, parts[key.second].mesh.name);
      }
    }
    // Kept before the trim changes the pieces the check is keyed by.
    if (grew && memo && !a.gone && !b.gone) memo->impl->keep(key_of(a, b, margin, groups), check);
    if (!trim) {
      exclude(a.part, b.part);
      continue;
    }
    room[a.part] -= trim->removed_a;
    room[b.part] -= trim->removed_b;
    for (auto [index, hull, gone] : {std::tuple{p, &trim->a, trim->a_gone}, std::tuple{q, &trim->b, trim->b_gone}}) {
      Piece& piece = pieces[index];
      if (gone) {
        piece.gone = true;
      } else if (*hull) {
        piece.hull = **hull;
        piece.dirty = true;
        piece.measure(memo != nullptr);
      }
    }
    ++out.trimmed_pairs;
  }
  // A trim can leave a piece overlapping one it was not cut against.
  for (const auto& [p, q] : candidates) {
    if (!excluded_parts.contains(std::minmax(pieces[p].part, pieces[q].part)) && overlapping(pieces[p], pieces[q])) {
      exclude(pieces[p].part, pieces[q].part);
    }
  }
  std::vector<std::size_t> write;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (piece.gone && !piece.file.empty()) {
      out.dropped.push_back(piece.file);
    } else if (piece.dirty) {
      write.push_back(k);
      out.rewritten.push_back(piece.file);
    }
  }
  // The cut pieces written on the pool; where two parts name one file (in
  // any spelling), the later piece's hull is the one left in it, as in a
  // write in order, and of two failed writes the earlier is reported.
  std::map<std::string, std::size_t> last;
  for (const std::size_t k : write) last[std::filesystem::path(pieces[k].file).lexically_normal().string()] = k;
  std::vector<std::size_t> writers;
  for (const auto& entry : last) writers.push_back(entry.second);
  std::sort(writers.begin(), writers.end());
  std::vector<std::exception_ptr> failed(writers.size());
  util::parallel_for(writers.size(), [&](std::size_t n) {
    try {
      mesh::export_stl(pieces[writers[n]].hull, pieces[writers[n]].file);
    } catch (...) {
      failed[n] = std::current_exception();
    }
  });
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
  return out;
}

}  // namespace vantorel::collision
