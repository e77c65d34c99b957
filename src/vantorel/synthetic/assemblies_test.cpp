#include "vantorel/synthetic/assemblies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numbers>
#include <set>

#include <Eigen/Geometry>

#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/synthetic/part_builders.h"

namespace vantorel::synthetic {
namespace {

int body_count(const LabeledAssembly& a) { return a.labels.empty() ? 0 : a.labels.back() + 1; }

// Modules come as 4, 3, 2, 4, 3, 2 primitives, so two two-primitive bodies at
// the end can only be the fingers.
bool has_gripper(const LabeledAssembly& a) {
  const int last = body_count(a) - 1;
  return std::count(a.labels.begin(), a.labels.end(), last) == 2 &&
         std::count(a.labels.begin(), a.labels.end(), last - 1) == 2;
}

TEST(LabeledAssembly, LabelsRiseByOneAndFragmentCountsFollowTheBuilders) {
  std::set<int> module_counts;
  std::set<bool> grippers;
  for (std::uint64_t seed = 0; seed < 120; ++seed) {
    SCOPED_TRACE(seed);
    const LabeledAssembly a = generate_labeled_assembly(seed);
    ASSERT_EQ(a.fragments.size(), a.labels.size());
    EXPECT_EQ(a.labels.front(), 0);
    for (std::size_t k = 1; k < a.labels.size(); ++k) {
      EXPECT_TRUE(a.labels[k] == a.labels[k - 1] || a.labels[k] == a.labels[k - 1] + 1);
    }
    EXPECT_GE(a.fragments.size(), 15U);
    EXPECT_LE(a.fragments.size(), 28U);
    // Bodies: base, modules cycling servo (4), bracket (3), link (2), fingers (2 each).
    const auto count = [&](int label) { return std::count(a.labels.begin(), a.labels.end(), label); };
    EXPECT_EQ(count(0), 6);
    const bool gripper = has_gripper(a);
    const int modules = body_count(a) - 1 - (gripper ? 2 : 0);
    EXPECT_GE(modules, 3);
    EXPECT_LE(modules, 6);
    constexpr int kPrimitives[3] = {4, 3, 2};
    for (int m = 0; m < modules; ++m) EXPECT_EQ(count(m + 1), kPrimitives[m % 3]) << m;
    module_counts.insert(modules);
    grippers.insert(gripper);
  }
  EXPECT_EQ(module_counts, (std::set<int>{3, 4, 5, 6}));
  EXPECT_EQ(grippers, (std::set<bool>{false, true}));
}

TEST(LabeledAssembly, SameSeedSameAssemblyAndTheBaseKeepsItsBuiltPose) {
  const LabeledAssembly a = generate_labeled_assembly(9), b = generate_labeled_assembly(9);
  EXPECT_EQ(a.labels, b.labels);
  ASSERT_EQ(a.fragments.size(), b.fragments.size());
  for (std::size_t k = 0; k < a.fragments.size(); ++k) {
    EXPECT_EQ(a.fragments[k].vertices, b.fragments[k].vertices);
    EXPECT_EQ(a.fragments[k].faces, b.fragments[k].faces);
  }
  // The base is placed by the identity: exactly what the builder gives after
  // the scale and module-count draws.
  SeededDraws draws(9);
  const double s = draws.uniform(0.85, 1.5);
  draws.integers(3, 7);
  const Body base = base_body(draws, s);
  for (std::size_t k = 0; k < base.parts.size(); ++k) EXPECT_EQ(a.fragments[k].vertices, base.parts[k].vertices);
  EXPECT_NE(generate_labeled_assembly(10).fragments[0].vertices, a.fragments[0].vertices);
}

Eigen::Matrix4d turn(double angle, const Eigen::Vector3d& axis) {
  Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
  r.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
  return r;
}

// The draws replayed in their contract order on a generator of the same
// seed: scale, module count, base; per module its builder, dx, dy, yaw, tilt;
// the gripper test; per finger its builder, then its splay. A draw moved,
// added or dropped, or a placement composed in another order, moves bodies.
TEST(LabeledAssembly, DrawOrderAndPlacementsReplayFromTheSeed) {
  constexpr std::array<Body (*)(Draws&, double), 3> kModules = {servo_body, bracket_body, link_body};
  int grippers = 0;
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    SeededDraws draws(seed);
    const double s = draws.uniform(0.85, 1.5);
    const std::int64_t n_modules = draws.integers(3, 7);
    const double overlap = 0.01 * s;
    std::vector<mesh::TriMesh> expected;
    const auto place = [&](Body body, const Eigen::Matrix4d& transform) {
      for (mesh::TriMesh& part : body.parts) {
        mesh::apply_transform(part, transform);
        expected.push_back(std::move(part));
      }
    };
    Body base = base_body(draws, s);
    double cursor = base.height;
    place(std::move(base), Eigen::Matrix4d::Identity());
    Eigen::Matrix4d seat = Eigen::Matrix4d::Identity();
    for (std::int64_t i = 0; i < n_modules; ++i) {
      Body module = kModules[static_cast<std::size_t>(i % 3)](draws, s);
      const double dx = draws.uniform(-0.006, 0.006) * s;
      const double dy = draws.uniform(-0.006, 0.006) * s;
      const double yaw = draws.uniform(0.0, 2.0 * std::numbers::pi);
      const double tilt = draws.uniform(-0.25, 0.25);
      const Eigen::Matrix4d transform = translation(dx, dy, cursor - overlap) * turn(yaw, Eigen::Vector3d::UnitZ()) *
                                        turn(tilt, Eigen::Vector3d::UnitX());
      // The fingers stand on this module's placed top face.
      seat = transform * translation(0, 0, module.height - overlap);
      cursor += module.height - overlap;
      place(std::move(module), transform);
    }
    if (draws.random() < 0.5) {
      ++grippers;
      for (const double sx : {-1.0, 1.0}) {
        Body finger = finger_body(draws, s);
        const double splay = sx * draws.uniform(0.0, 0.3);
        place(std::move(finger), seat * translation(sx * 0.012 * s, 0, 0) * turn(splay, Eigen::Vector3d::UnitY()));
      }
    }
    const LabeledAssembly a = generate_labeled_assembly(seed);
    ASSERT_EQ(a.fragments.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_LT((a.fragments[k].vertices - expected[k].vertices).cwiseAbs().maxCoeff(), 1e-12) << k;
    }
  }
  EXPECT_GT(grippers, 0);
  EXPECT_LT(grippers, 12);
}

// True when some surface point of `probe` lies inside one of `solids`.
bool penetrates(const mesh::TriMesh& probe, const std::vector<const mesh::TriMesh*>& solids) {
  const mesh::Points points = mesh::sample_surface(probe, 3000, 1).points;
  for (const mesh::TriMesh* solid : solids) {
    const mesh::MeshBvh bvh(*solid);
    for (Eigen::Index i = 0; i < points.rows(); ++i) {
      if (bvh.contains(points.row(i).transpose())) return true;
    }
  }
  return false;
}

TEST(LabeledAssembly, FingersAlwaysSinkIntoTheLastModule) {
  int with_gripper = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    const LabeledAssembly a = generate_labeled_assembly(seed);
    const int bodies = body_count(a);
    if (!has_gripper(a)) continue;
    ++with_gripper;
    std::vector<const mesh::TriMesh*> module;
    for (std::size_t k = 0; k < a.fragments.size(); ++k) {
      if (a.labels[k] == bodies - 3) module.push_back(&a.fragments[k]);
    }
    for (int finger : {bodies - 2, bodies - 1}) {
      const auto first = std::find(a.labels.begin(), a.labels.end(), finger) - a.labels.begin();
      EXPECT_TRUE(penetrates(a.fragments[static_cast<std::size_t>(first)], module)) << "seed " << seed;
    }
  }
  EXPECT_GT(with_gripper, 10);
}

TEST(GenerateAssembly, OneConcatenatedMeshPerBodyInLabelOrder) {
  for (std::uint64_t seed : {2U, 3U}) {
    const LabeledAssembly a = generate_labeled_assembly(seed);
    const std::vector<mesh::TriMesh> bodies = generate_assembly(seed);
    ASSERT_EQ(static_cast<int>(bodies.size()), body_count(a));
    for (int label = 0; label < body_count(a); ++label) {
      std::vector<const mesh::TriMesh*> group;
      for (std::size_t k = 0; k < a.fragments.size(); ++k) {
        if (a.labels[k] == label) group.push_back(&a.fragments[k]);
      }
      EXPECT_EQ(bodies[static_cast<std::size_t>(label)].vertices, mesh::concatenate(group).vertices) << label;
    }
  }
}

TEST(LabeledAssemblies, NamedFromTheStartSeedOnwardAndEmptyForNoCount) {
  LabeledAssemblies items(2, 5);
  const auto first = items.next();
  const auto second = items.next();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(items.next());
  EXPECT_EQ(first->name, "synthetic_0000");
  EXPECT_EQ(second->name, "synthetic_0001");
  EXPECT_EQ(first->assembly.labels, generate_labeled_assembly(5).labels);
  EXPECT_EQ(second->assembly.fragments.back().vertices, generate_labeled_assembly(6).fragments.back().vertices);
  EXPECT_FALSE(LabeledAssemblies(0).next());
  EXPECT_FALSE(LabeledAssemblies(-2).next());
  EXPECT_EQ(assembly_name(10000), "synthetic_10000");
}

}  // namespace
}  // namespace vantorel::synthetic
