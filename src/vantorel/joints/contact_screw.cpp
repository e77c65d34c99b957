// The screw of a contact: the contact band, the spectrum of its
// normal-velocity constraints, the reading of the free twists and the gap
// test of a trial motion.

#include "vantorel/joints/contact_screw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "vantorel/determinism.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

constexpr double kInf = std::numeric_limits<double>::infinity();
// A free twist whose turning part is below this (the twist of unit length in
// the band's own scale) is a slide: a turn about a line more than about three
// band radii away moves the band as a slide does.
constexpr double kSlideTurn = 0.3;
// Among free twists, a direction of turning counts when its singular value
// reaches this share of one.
constexpr double kTurnRank = 0.5;
// A free turn with more travel per radian than this share of the band radius
// is helical.
constexpr double kHelicalPitch = 0.25;

// `count` seeded points on the listed faces, area-weighted, each with its
// face's unit normal. Faces of zero area are never drawn.
void sample_faces(mesh::MeshRef mesh, const std::vector<mesh::Index>& faces, mesh::Index count,
                  mesh::Points& points, mesh::Points& normals) {
  std::vector<double> cumulative;
  std::vector<Vec3> face_normals;
  cumulative.reserve(faces.size());
  face_normals.reserve(faces.size());
  double total = 0.0;
  for (const mesh::Index f : faces) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 cross = (b - a).cross(c - a);
    const double area = 0.5 * cross.norm();
    total += std::isfinite(area) ? area : 0.0;
    cumulative.push_back(total);
    face_normals.push_back(area > 0.0 && std::isfinite(area) ? Vec3(cross.normalized()) : Vec3::Zero());
  }
  points.resize(0, 3);
  normals.resize(0, 3);
  if (!(total > 0.0) || count <= 0) return;
  points.resize(count, 3);
  normals.resize(count, 3);
  util::Rng rng = determinism::sample_rng();
  for (mesh::Index i = 0; i < count; ++i) {
    const double target = rng.uniform() * total;
    auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
    if (it == cumulative.end()) --it;
    const auto k = static_cast<std::size_t>(it - cumulative.begin());
    const mesh::Index f = faces[k];
    double u = rng.uniform();
    double v = rng.uniform();
    if (u + v > 1.0) {
      u = 1.0 - u;
      v = 1.0 - v;
    }
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    points.row(i) = (a + u * (b - a) + v * (c - a)).transpose();
    normals.row(i) = face_normals[k].transpose();
  }
}

// The twist (w, v) of the band's own frame (positions about the centroid,
// over the radius) as a line in the world.
ScrewLine twist_line(const Vector6& twist, const ContactBand& band, double eigen_ratio) {
  const Vec3 w = twist.head<3>();
  const Vec3 v_band = twist.tail<3>();
  ScrewLine line;
  line.eigen_ratio = eigen_ratio;
  const double w_norm = w.norm();
  if (w_norm < kSlideTurn * twist.norm()) {
    line.slide = true;
    line.axis = v_band.normalized();
    line.point = band.centroid;
    line.pitch_m = kInf;
    return line;
  }
  // In the world a point p moves at s v_band + w x (p - c).
  const Vec3 v_world = band.radius_m * v_band - w.cross(band.centroid);
  const double w2 = w_norm * w_norm;
  line.axis = w / w_norm;
  const Vec3 on_line = w.cross(v_world) / w2;
  // The foot of the perpendicular from the centroid: the hinge point nearest the contact.
  line.point = on_line + (band.centroid - on_line).dot(line.axis) * line.axis;
  line.pitch_m = w.dot(v_world) / w2;
  return line;
}

// The free twists' turning directions: the right singular vectors of their
// turning parts with the singular values.
struct TurnSpread {
  Eigen::VectorXd values;
  Eigen::MatrixXd directions;  // one column per value, coefficients over the free twists
};

TurnSpread turn_spread(const Eigen::MatrixXd& free) {
  const Eigen::MatrixXd turning = free.topRows<3>();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(turning, Eigen::ComputeFullV);
  return {svd.singularValues(), svd.matrixV()};
}

// How round the band's outline is about the line (centre, axis): the
// band's reach in each of kRoundSectors equal sectors around the line, the
// shortest over the longest (0 when a sector holds no point). A disc or a
// ring gives nearly 1, a square about 0.7, a half disc 0.
constexpr int kRoundSectors = 12;
double roundness_about(const ContactBand& band, const Vec3& centre, const Vec3& axis) {
  const Vec3 u = axis.unitOrthogonal();
  const Vec3 w = axis.cross(u);
  std::array<double, kRoundSectors> reach{};
  for (mesh::Index i = 0; i < band.points.rows(); ++i) {
    const Vec3 d = band.points.row(i).transpose() - centre;
    const double x = d.dot(u);
    const double y = d.dot(w);
    const double turn = std::atan2(y, x) + std::numbers::pi;  // [0, 2 pi]
    const int sector = std::min(kRoundSectors - 1, static_cast<int>(turn / (2.0 * std::numbers::pi) * kRoundSectors));
    reach[static_cast<std::size_t>(sector)] = std::max(reach[static_cast<std::size_t>(sector)], std::hypot(x, y));
  }
  const auto [shortest, longest] = std::minmax_element(reach.begin(), reach.end());
  return *longest > 0.0 ? *shortest / *longest : 0.0;
}

// The centre of the band's outer boundary across `axis`: a circle fitted by
// least squares (|q|^2 = 2 c . q + k) to the outermost fifth of the points
// seen along the axis, which for a disc or a ring is its rim; the outermost
// points are chosen again about the first fit's centre. The centroid when
// the fit fails.
Vec3 rim_centre(const ContactBand& band, const Vec3& axis) {
  const Vec3 u = axis.unitOrthogonal();
  const Vec3 w = axis.cross(u);
  const auto n = band.points.rows();
  std::vector<Eigen::Vector2d> across(static_cast<std::size_t>(n));
  for (mesh::Index i = 0; i < n; ++i) {
    const Vec3 d = band.points.row(i).transpose() - band.centroid;
    across[static_cast<std::size_t>(i)] = Eigen::Vector2d(d.dot(u), d.dot(w));
  }
  const auto rim = std::max<std::size_t>(across.size() / 5, 3);
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::pair<double, std::size_t>> reach(across.size());
    for (std::size_t i = 0; i < across.size(); ++i) reach[i] = {(across[i] - centre).squaredNorm(), i};
    std::nth_element(reach.begin(), reach.begin() + static_cast<std::ptrdiff_t>(reach.size() - rim), reach.end());
    Eigen::MatrixXd a(static_cast<Eigen::Index>(rim), 3);
    Eigen::VectorXd b(static_cast<Eigen::Index>(rim));
    for (std::size_t k = 0; k < rim; ++k) {
      const Eigen::Vector2d& q = across[reach[reach.size() - rim + k].second];
      a.row(static_cast<Eigen::Index>(k)) << 2.0 * q.x(), 2.0 * q.y(), 1.0;
      b(static_cast<Eigen::Index>(k)) = q.squaredNorm();
    }
    const Eigen::Vector3d fit = a.colPivHouseholderQr().solve(b);
    if (!fit.allFinite()) return band.centroid;
    centre = fit.head<2>();
  }
  return band.centroid + centre.x() * u + centre.y() * w;
}

// The point every free turn of a ball leaves in place, by least squares of
// w_k x p = -v_k over the free twists (world frame).
Vec3 ball_centre(const Eigen::MatrixXd& free, const ContactBand& band) {
  const auto k = free.cols();
  Eigen::MatrixXd a(3 * k, 3);
  Eigen::VectorXd b(3 * k);
  for (Eigen::Index j = 0; j < k; ++j) {
    const Vec3 w = free.col(j).head<3>();
    const Vec3 v_world = band.radius_m * Vec3(free.col(j).tail<3>()) - w.cross(band.centroid);
    Eigen::Matrix3d skew;
    skew << 0, -w.z(), w.y(), w.z(), 0, -w.x(), -w.y(), w.x(), 0;
    a.block(3 * j, 0, 3, 3) = skew;
    b.segment(3 * j, 3) = -v_world;
  }
  return a.colPivHouseholderQr().solve(b);
}

// Reads the kind and its line from the free twists (columns of `free`,
// orthonormal, least constrained first).
void read_free_twists(const Eigen::MatrixXd& free, const ContactBand& band, ContactScrew& screw) {
  const TurnSpread spread = turn_spread(free);
  int turns = 0;
  for (Eigen::Index i = 0; i < spread.values.size(); ++i) turns += spread.values(i) >= kTurnRank ? 1 : 0;
  if (turns == 0) {
    // Slides only: along the least constrained one.
    screw.kind = JointKind::PRISMATIC;
    return;
  }
  if (turns >= 3) {
    screw.kind = JointKind::SPHERICAL;
    screw.line.point = ball_centre(free, band);
    return;
  }
  // The free twist that turns most: a hinge, the turn of a cylindrical pair
  // (whose slide along the same axis is free too) or the turn of a flange
  // about its face normal.
  const Vector6 turn = free * spread.directions.col(0);
  screw.line = twist_line(turn, band, screw.line.eigen_ratio);
  const bool flat = screw.freedom >= 3;
  if (flat) {
    // A face leaves its in-plane slides free as well, so the turn has no
    // line of its own: a round face turns about its centre.
    screw.line.point = rim_centre(band, screw.line.axis);
    screw.line.pitch_m = 0.0;
    screw.roundness = roundness_about(band, screw.line.point, screw.line.axis);
  }
  const bool helical = screw.freedom == 1 && std::abs(screw.line.pitch_m) > kHelicalPitch * band.radius_m;
  screw.kind = helical ? JointKind::SCREW : JointKind::REVOLUTE;
}

Vec3 moved(const Vec3& p, const ScrewLine& line, double amount) {
  if (line.slide) return p + amount * line.axis;
  const Eigen::AngleAxisd turn(amount, line.axis);
  return line.point + turn * (p - line.point) + amount * line.pitch_m * line.axis;
}

}  // namespace

double default_band_m(double child_diagonal_m) {
  return std::max(kScrewMinBandM, kScrewBandFraction * child_diagonal_m);
}

ContactSurface::ContactSurface(mesh::MeshRef mesh)
    : ContactSurface(mesh, std::make_shared<const mesh::MeshBvh>(mesh)) {}

ContactSurface::ContactSurface(mesh::MeshRef mesh, std::shared_ptr<const mesh::MeshBvh> bvh)
    : mesh_(mesh), bvh_(std::move(bvh)), diagonal_(0.0) {
  if (const auto b = mesh::bounds(mesh)) diagonal_ = b->diagonal();
}

ContactPair::ContactPair(const ContactSurface& parent, const ContactSurface& child,
                         std::vector<mesh::Index> parent_faces, std::vector<mesh::Index> child_faces, double band_m)
    : parent_(&parent),
      child_(&child),
      parent_faces_(std::move(parent_faces)),
      child_faces_(std::move(child_faces)),
      band_m_(band_m) {}

std::optional<ContactPair> ContactPair::make(const ContactSurface& parent, const ContactSurface& child,
                                             double band_m) {
  const double band = band_m > 0.0 ? band_m : default_band_m(child.diagonal());
  auto [parent_faces, child_faces] = parent.bvh().faces_near(child.bvh(), band);
  if (parent_faces.empty() || child_faces.empty()) return std::nullopt;
  return ContactPair(parent, child, std::move(parent_faces), std::move(child_faces), band);
}

ContactBand ContactPair::band(mesh::Index samples) const {
  ContactBand band;
  band.band_m = band_m_;
  struct Side {
    const ContactSurface* own;
    const ContactSurface* other;
    const std::vector<mesh::Index>* faces;
    char on_child;
  };
  std::vector<Vec3> points, normals;
  for (const Side& side : {Side{child_, parent_, &child_faces_, 1}, Side{parent_, child_, &parent_faces_, 0}}) {
    mesh::Points drawn, drawn_normals;
    sample_faces(side.own->mesh(), *side.faces, samples, drawn, drawn_normals);
    const std::vector<mesh::ClosestPoint> closest = side.other->bvh().closest_points(drawn, band_m_);
    for (mesh::Index i = 0; i < drawn.rows(); ++i) {
      const mesh::ClosestPoint& near = closest[static_cast<std::size_t>(i)];
      const double gap = near.distance;
      if (!(gap <= band_m_) || drawn_normals.row(i).isZero()) continue;
      // Surfaces in contact face each other; the strip of a side wall that
      // stands on a face is near it without touching it along its own normal.
      const Vec3 own = drawn_normals.row(i).transpose();
      const Vec3 facing = mesh::face_normal(side.other->mesh(), near.face);
      if (std::abs(own.dot(facing)) < kScrewNormalAgreement) continue;
      // A point past the other surface's edge is near only its rim: the way
      // to it runs sideways, not across the gap. Such a point would make a
      // face contact read as a turn about a line beside the face.
      if (gap > kScrewTouchingM && std::abs(facing.dot(near.point - drawn.row(i).transpose())) < kScrewOverSurface * gap)
        continue;
      points.push_back(drawn.row(i).transpose());
      normals.push_back(drawn_normals.row(i).transpose());
      band.on_child.push_back(side.on_child);
      band.gaps.push_back(gap);
    }
  }
  const auto n = static_cast<mesh::Index>(points.size());
  band.points.resize(n, 3);
  band.normals.resize(n, 3);
  for (mesh::Index i = 0; i < n; ++i) {
    band.points.row(i) = points[static_cast<std::size_t>(i)].transpose();
    band.normals.row(i) = normals[static_cast<std::size_t>(i)].transpose();
  }
  if (n > 0) {
    band.centroid = band.points.colwise().mean().transpose();
    band.radius_m = std::sqrt((band.points.rowwise() - band.centroid.transpose()).rowwise().squaredNorm().mean());
  }
  return band;
}

double ContactPair::gap_change(const ContactBand& band, const ScrewLine& line) const {
  if (band.points.rows() == 0) return kInf;
  const double turn = kScrewTrialTurnDeg * std::numbers::pi / 180.0;
  const double amount = line.slide ? turn * std::max(band.radius_m, band.band_m) : turn;
  double changed = 0.0;
  double travelled = 0.0;
  for (const double sign : {1.0, -1.0}) {
    for (mesh::Index i = 0; i < band.points.rows(); ++i) {
      const Vec3 p = band.points.row(i).transpose();
      const bool on_child = band.on_child[static_cast<std::size_t>(i)] != 0;
      // The child moves; seen from the child, the parent moves back.
      const Vec3 q = moved(p, line, on_child ? sign * amount : -sign * amount);
      const mesh::MeshBvh& other = on_child ? parent_->bvh() : child_->bvh();
      // A point that moves by s changes its gap by s at most, so no search
      // need look farther.
      const double gap = band.gaps[static_cast<std::size_t>(i)];
      const double step = (q - p).norm();
      const double moved_gap = other.closest_within(q, gap + step + 1e-12).distance;
      changed += std::isfinite(moved_gap) ? std::abs(moved_gap - gap) : step;
      travelled += step;
    }
  }
  return travelled > 0.0 ? changed / travelled : 0.0;
}

std::optional<ContactScrew> contact_screw(const ContactBand& band) {
  const mesh::Index n = band.points.rows();
  if (n < kScrewMinBandPoints || !(band.radius_m > 0.0)) return std::nullopt;
  // Normal speed of point p under the twist (w, v): n . v + (p x n) . w, in
  // the band's own frame so that turns and slides weigh alike.
  Matrix6 a = Matrix6::Zero();
  for (mesh::Index i = 0; i < n; ++i) {
    const Vec3 p = (Vec3(band.points.row(i).transpose()) - band.centroid) / band.radius_m;
    const Vec3 normal = band.normals.row(i).transpose();
    Vector6 row;
    row << p.cross(normal), normal;
    a.noalias() += row * row.transpose();
  }
  a /= static_cast<double>(n);
  const Eigen::SelfAdjointEigenSolver<Matrix6> es(a);
  const Vector6 values = es.eigenvalues();
  const double largest = values(5);
  if (!(largest > 0.0) || !values.allFinite()) return std::nullopt;

  ContactScrew screw;
  for (int i = 0; i < 6; ++i) {
    screw.eigen_ratios[static_cast<std::size_t>(i)] = std::max(values(i), 0.0) / largest;
    screw.freedom += screw.eigen_ratios[static_cast<std::size_t>(i)] < kScrewFreeRatio ? 1 : 0;
  }
  for (int i = 0; i < 3; ++i) {
    screw.candidates.push_back(twist_line(es.eigenvectors().col(i), band, screw.eigen_ratios[static_cast<std::size_t>(i)]));
  }
  screw.line = screw.candidates.front();
  if (screw.freedom == 0) {
    screw.kind = JointKind::FIXED;
    return screw;
  }
  read_free_twists(es.eigenvectors().leftCols(screw.freedom), band, screw);
  return screw;
}

std::optional<ScrewLine> least_gap_change(const ContactPair& pair, const ContactBand& band,
                                          const std::vector<ScrewLine>& candidates) {
  std::optional<ScrewLine> best;
  double best_change = kInf;
  for (const ScrewLine& line : candidates) {
    const double change = pair.gap_change(band, line);
    if (!best || change < best_change) {
      best = line;
      best_change = change;
    }
  }
  return best;
}

}  // namespace vantorel::joints
