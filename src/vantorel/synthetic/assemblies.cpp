#include "vantorel/synthetic/assemblies.h"

#include <array>
#include <cstdio>
#include <numbers>

#include <Eigen/Geometry>

#include "vantorel/synthetic/part_builders.h"

namespace vantorel::synthetic {
namespace {

using Builder = Body (*)(Draws&, double);
constexpr std::array<Builder, 3> kModules = {servo_body, bracket_body, link_body};

// The 4 x 4 rotation by `angle` (radians, right hand) about `axis` through
// the origin.
Eigen::Matrix4d rotation(double angle, const Eigen::Vector3d& axis) {
  Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
  r.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  return r;
}

// Moves a body's primitives by `transform` and records them under the next
// label.
struct Placer {
  LabeledAssembly out;
  int body = 0;

  void place(Body parts, const Eigen::Matrix4d& transform) {
    for (mesh::TriMesh& part : parts.parts) {
      mesh::apply_transform(part, transform);
      out.fragments.push_back(std::move(part));
      out.labels.push_back(body);
    }
    ++body;
  }
};

}  // namespace

LabeledAssembly generate_labeled_assembly(std::uint64_t seed) {
  SeededDraws draws(seed);
  const double s = draws.uniform(0.85, 1.5);
  const std::int64_t n_modules = draws.integers(3, 7);
  const double overlap = 0.01 * s;
  Placer placer;

  Body base = base_body(draws, s);
  double cursor = base.height;
  placer.place(std::move(base), Eigen::Matrix4d::Identity());

  // Where the last module's top face is: its own placement, raised by its
  // height less the overlap.
  Eigen::Matrix4d top_seat = translation(0, 0, cursor - overlap);
  for (std::int64_t i = 0; i < n_modules; ++i) {
    Body module = kModules[static_cast<std::size_t>(i % 3)](draws, s);
    const double dx = draws.uniform(-0.006, 0.006) * s;
    const double dy = draws.uniform(-0.006, 0.006) * s;
    const double yaw = draws.uniform(0.0, 2.0 * std::numbers::pi);
    const double tilt = draws.uniform(-0.25, 0.25);
    const Eigen::Matrix4d transform = translation(dx, dy, cursor - overlap) * rotation(yaw, Eigen::Vector3d::UnitZ()) *
                                      rotation(tilt, Eigen::Vector3d::UnitX());
    const double height = module.height;
    placer.place(std::move(module), transform);
    top_seat = transform * translation(0, 0, height - overlap);
    // Stacking ignores the tilt: the next module sits on the untilted height.
    cursor += height - overlap;
  }

  if (draws.random() < 0.5) {
    for (const double sx : {-1.0, 1.0}) {
      Body finger = finger_body(draws, s);
      const double splay = sx * draws.uniform(0.0, 0.3);
      placer.place(std::move(finger),
                   top_seat * translation(sx * 0.012 * s, 0, 0) * rotation(splay, Eigen::Vector3d::UnitY()));
    }
  }
  return std::move(placer.out);
}

std::vector<mesh::TriMesh> generate_assembly(std::uint64_t seed) {
  const LabeledAssembly labeled = generate_labeled_assembly(seed);
  std::vector<std::vector<const mesh::TriMesh*>> groups;
  for (std::size_t k = 0; k < labeled.fragments.size(); ++k) {
    const auto label = static_cast<std::size_t>(labeled.labels[k]);
    if (groups.size() <= label) groups.resize(label + 1);
    groups[label].push_back(&labeled.fragments[k]);
  }
  std::vector<mesh::TriMesh> bodies;
  bodies.reserve(groups.size());
  for (const auto& group : groups) bodies.push_back(mesh::concatenate(group));
  return bodies;
}

std::string assembly_name(std::int64_t index) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "synthetic_%04lld", static_cast<long long>(index));
  return buffer;
}

std::optional<NamedAssembly> LabeledAssemblies::next() {
  if (index_ >= n_) return std::nullopt;
  NamedAssembly item{assembly_name(index_), generate_labeled_assembly(seed_ + static_cast<std::uint64_t>(index_))};
  ++index_;
  return item;
}

}  // namespace vantorel::synthetic
