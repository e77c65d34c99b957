// Both classifiers on parts read back from STEP files that the test writes
// with the CAD kernel: real B-Rep faces and real tessellations.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/step/loader.h"
#include "vantorel/joints/brep_axis.h"
#include "vantorel/joints/geometric.h"
#include "vantorel/joints/limits.h"

namespace vantorel::joints {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::Vec3;
using test_support::FixtureAssembly;
using test_support::FixturePart;
using test_support::FixtureScene;

// barrel (tube: radius 10, bore 8, 100 long along z from 0) and a rod
// (radius 7, 150 long from z 20) sliding in its bore; mm.
FixtureScene telescoping_rod() {
  test_support::SolidSpec barrel = test_support::cylinder(10, 100);
  barrel.cuts.push_back(test_support::cylinder(8, 120, {0, 0, -10}));
  const auto barrel_part = std::make_shared<const FixturePart>(FixturePart{"hydraulic_barrel", barrel});
  const auto rod =
      std::make_shared<const FixturePart>(FixturePart{"piston_rod", test_support::cylinder(7, 150, {0, 0, 20})});
  return FixtureScene{{std::make_shared<const FixtureAssembly>(FixtureAssembly{"ram", {{barrel_part}, {rod}}})}};
}

const AssemblyPart& by_name(const std::vector<AssemblyPart>& parts, const std::string& name) {
  for (const auto& p : parts) {
    if (p.mesh.name == name) return p;
  }
  throw std::runtime_error("no part named " + name);
}

struct Case {
  const char* name;
  FixtureScene scene;
  const char* parent;
  const char* child;
  Vec3 interface;  // m, on the child's surface where it meets the parent
  JointKind kind;
  const char* source;
  double confidence;
  std::optional<Vec3> axis;  // up to sign
  std::optional<Vec3> origin;
  std::optional<double> half_travel;  // prismatic limits (m)
  std::vector<std::string> mesh_sources;  // what the mesh-only classifier may say
};

TEST(ClassifiersOnStepParts, BrepAndMeshOnly) {
  const Case cases[] = {
      {"shaft in a bore with 0.5 mm clearance", test_support::shaft_in_bore(0.5), "housing", "shaft",
       Vec3(0.0395, 0.03, 0.015), JointKind::REVOLUTE, "brep:coaxial-pair", 0.9, Vec3(0, 0, 1),
       Vec3(0.03, 0.03, 0.015), std::nullopt,
       {"geometric:fixed-default", "geometric:whole-symmetry", "geometric:local-circularity"}},
      {"pressed pin", test_support::pressed_pin(), "block", "pin", Vec3(0.023, 0.02, 0.01), JointKind::FIXED,
       "brep:press-fit", 0.95, std::nullopt, Vec3(0.023, 0.02, 0.01), std::nullopt,
       {"geometric:whole-symmetry"}},
      {"telescoping rod", telescoping_rod(), "hydraulic_barrel", "piston_rod", Vec3(0.007, 0.0, 0.05),
       JointKind::PRISMATIC, "brep:telescoping", 0.88, Vec3(0, 0, 1), Vec3(0.007, 0.0, 0.05), 0.075,
       {"geometric:fixed-linear-body"}},
      {"slider in a U-channel", test_support::slider_in_channel(), "channel", "slider", Vec3(0.1, 0.02, 0.005),
       JointKind::PRISMATIC, "brep:prismatic-walls", 0.85, Vec3(1, 0, 0), Vec3(0.1, 0.02, 0.005), 0.02,
       {"geometric:fixed-linear-body"}},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "pair.step";
    test_support::write_step(c.scene, path);
    const std::vector<AssemblyPart> parts = ingest::step::load_step_assembly(path);
    ASSERT_EQ(parts.size(), 2u);
    const AssemblyPart& parent = by_name(parts, c.parent);
    const AssemblyPart& child = by_name(parts, c.child);

    const auto brep = classify_brep(parent, child, c.interface);
    ASSERT_TRUE(brep);
    EXPECT_EQ(brep->kind, c.kind);
    EXPECT_EQ(brep->source, c.source);
    EXPECT_EQ(brep->confidence, c.confidence);
    EXPECT_EQ(brep->parent, c.parent);
    EXPECT_EQ(brep->child, c.child);
    EXPECT_EQ(brep->axis.has_value(), c.axis.has_value());
    if (brep->axis && c.axis) {
      EXPECT_NEAR(std::abs(brep->axis->dot(*c.axis)), 1.0, 1e-9);
    }
    if (c.origin) {
      EXPECT_LT((brep->origin_xyz - *c.origin).norm(), 1e-9);
    }
    if (c.kind == JointKind::REVOLUTE) {
      EXPECT_EQ(brep->limits, kRevoluteDefaultLimits);
    }
    if (c.half_travel) {
      ASSERT_TRUE(brep->limits);
      EXPECT_NEAR(brep->limits->second, *c.half_travel, 1e-9);
      EXPECT_EQ(brep->limits->first, -brep->limits->second);
    }

    // The mesh-only reading of the same edge: revolute about the same axis
    // or fixed, never a slide. The shaft sits at the edge of the whole-part
    // residual bound (about 0.021 against 0.02 with this tessellation), so
    // either reading is sound for it.
    const mesh::TriMesh child_mesh{child.mesh.vertices, *child.mesh.faces};
    const auto geom = classify_joint(c.parent, c.child, child_mesh, c.interface, 0.1);
    EXPECT_NE(std::find(c.mesh_sources.begin(), c.mesh_sources.end(), geom.source), c.mesh_sources.end())
        << geom.source;
    if (geom.kind == JointKind::REVOLUTE) {
      ASSERT_TRUE(geom.axis);
      EXPECT_NEAR(std::abs(geom.axis->z()), 1.0, 1e-6);  // every round part here stands along z
    } else {
      EXPECT_EQ(geom.kind, JointKind::FIXED);
    }
    EXPECT_EQ(geom, classify_joint(c.parent, c.child, child_mesh, c.interface, 0.1));
  }
}

}  // namespace
}  // namespace vantorel::joints
