/*
 * Checks the spec builder through its JSON output. The first test feeds one part at a time and
 * compares mass, half extents and centre. The second combines parts and joints to cover duplicate
 * names, parts without vertices, loops and absent values, and compares whole JSON text so that key
 * order and number formatting count too.
 */
#include "vantorel/finish/simspec.h"

#include <gtest/gtest.h>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::finish {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// A part whose vertices are the eight corners of the box lo..hi.
AssemblyPart box_part(const std::string& name, const Vec3& lo, const Vec3& hi) {
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices.resize(8, 3);
  // The bits of i pick the side on each axis: i = 5 (binary 101) takes hi.x, lo.y and hi.z.
  for (int i = 0; i < 8; ++i) {
    part.mesh.vertices.row(i) << (i & 1 ? hi.x() : lo.x()), (i & 2 ? hi.y() : lo.y()), (i & 4 ? hi.z() : lo.z());
  }
  return part;
}

TEST(SimulationSpec, LinksBoxesAndMasses) {
  // Sides of 0.2, 0.2 and 0.1 around (1, 2, 3). The other box cases copy this part and change only
  // density or mass, so their half extents must stay the same.
  const AssemblyPart plain = box_part("plain", Vec3(0.9, 1.9, 2.95), Vec3(1.1, 2.1, 3.05));
  AssemblyPart dense = plain;
  dense.mesh.density = 0.0;  // zero means none: 700
  AssemblyPart heavy = plain;
  // 0.004 m^3 * 7800 = 31.2 kg.
  heavy.mesh.density = 7800.0;
  AssemblyPart own = plain;
  own.mesh.mass = 0.0004;  // kept, not floored
  AssemblyPart zero_mass = plain;
  zero_mass.mesh.mass = 0.0;
  // The floored z half extent enters the volume: 8 * 0.5 * 0.5 * 0.0001 = 0.0002 m^3, or 0.14 kg
  // at 700.
  const AssemblyPart flat = box_part("flat", Vec3(0, 0, 0), Vec3(1, 1, 0));
  // All three half extents are floored, and the box mass of about 5.6e-9 kg is raised to 0.001.
  const AssemblyPart point = box_part("point", Vec3(1, 1, 1), Vec3(1, 1, 1));

  const struct {
    const char* what;
    AssemblyPart part;
    double mass;
    Json half;
  } cases[] = {
      {"the worked example", plain, 2.8, Json::array({0.1, 0.1, 0.05})},
      {"density 0", dense, 2.8, Json::array({0.1, 0.1, 0.05})},
      {"steel", heavy, 31.2, Json::array({0.1, 0.1, 0.05})},
      {"own mass", own, 0.0004, Json::array({0.1, 0.1, 0.05})},
      {"mass 0", zero_mass, 2.8, Json::array({0.1, 0.1, 0.05})},
      {"flat", flat, 0.14, Json::array({0.5, 0.5, 0.0001})},
      {"single point", point, 0.001, Json::array({0.0001, 0.0001, 0.0001})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json spec = build_simspec({c.part}, {});
    // Stops the test here on a wrong count, since the next checks index the first link.
    ASSERT_EQ(spec["links"].size(), 1u);
    // Exact comparison of doubles works because the builder has already rounded them to 6 places.
    EXPECT_EQ(spec["links"][0]["mass"], c.mass);
    EXPECT_EQ(spec["links"][0]["box"]["half"], c.half);
  }
  EXPECT_EQ(build_simspec({plain}, {})["links"][0]["box"]["center"], Json::array({1.0, 2.0, 3.0}));
}

TEST(SimulationSpec, JointsRootsAndGoldenText) {
  AssemblyPart empty;
  empty.mesh.name = "ghost";  // no vertices: no link
  const std::vector<AssemblyPart> parts = {box_part("base", Vec3(0, 0, 0), Vec3(1, 1, 1)),
                                           box_part("arm", Vec3(0, 0, 1), Vec3(1, 1, 2)), empty,
                                           box_part("base", Vec3(5, 5, 5), Vec3(6, 6, 6))};
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = Vec3(0.0, 2.0, 0.0);
  // The seventh decimal shows the rounding: 0.1234567 is written as 0.123457.
  hinge.origin_xyz = Vec3(0.5, 0.1234567, 1.0);
  hinge.limits = std::pair{1.0, -1.0};  // written unchanged
  hinge.actuated = true;
  // Closes a loop with the hinge, making base a child as well as arm, which is what empties the
  // roots. Its unset axis, limits and actuation exercise the defaults.
  JointPrediction planar{"arm", "base", JointKind::PLANAR};
  JointPrediction screw{"arm", "ghost", JointKind::SCREW};  // no link: left out
  const Json spec = build_simspec(parts, {hinge, planar, screw});
  EXPECT_EQ(spec["roots"], Json::array());  // every link is some joint's child
  EXPECT_EQ(spec["links"].size(), 3u);      // both parts named base
  EXPECT_EQ(util::json_dumps(spec["joints"]),
            R"([{"parent": "base", "child": "arm", "type": "revolute", "axis": [0.0, 2.0, 0.0], )"
            R"("anchor": [0.5, 0.123457, 1.0], "lower": 1.0, "upper": -1.0, "actuated": true}, )"
            R"({"parent": "arm", "child": "base", "type": "fixed", "axis": [0.0, 0.0, 1.0], )"
            R"("anchor": [0.0, 0.0, 0.0], "lower": null, "upper": null, "actuated": null}])");

  // An axis that is present but zero must come out as zeros, not as the default (0, 0, 1).
  JointPrediction zero_axis{"base", "arm", JointKind::SCREW};
  zero_axis.axis = Vec3::Zero();
  // Without the loop only arm is a child, so base is the single root. Each unit cube has a volume
  // of 1 m^3 and so weighs 700 kg.
  const std::string text = util::json_dumps(build_simspec({parts[0], parts[1]}, {zero_axis}));
  EXPECT_EQ(text,
            R"({"schema": "vantorel.simspec/1", "up_axis": "z", "roots": ["base"], "links": [)"
            R"({"name": "base", "mass": 700.0, "box": {"center": [0.5, 0.5, 0.5], "half": [0.5, 0.5, 0.5]}}, )"
            R"({"name": "arm", "mass": 700.0, "box": {"center": [0.5, 0.5, 1.5], "half": [0.5, 0.5, 0.5]}}], )"
            R"("joints": [{"parent": "base", "child": "arm", "type": "fixed", "axis": [0.0, 0.0, 0.0], )"
            R"("anchor": [0.0, 0.0, 0.0], "lower": null, "upper": null, "actuated": null}]})");
  // An extra check that Python can read the text. It runs only where an interpreter is found,
  // while the comparison above always runs.
  if (test_support::python3_available()) {
    const test_support::TempDir tmp;
    EXPECT_EQ(test_support::python_json_problem(tmp.write("bot.simspec.json", text)), "");
  }

  // With no parts neither end of the hinge is a link, so the joint is dropped. The three arrays
  // are still written, empty.
  EXPECT_EQ(build_simspec({}, {hinge}), Json::parse(R"({"schema": "vantorel.simspec/1", "up_axis": "z",
                                                         "roots": [], "links": [], "joints": []})"));
  EXPECT_STREQ(simspec_type(JointKind::SPHERICAL), "spherical");
  EXPECT_STREQ(simspec_type(JointKind::CONTINUOUS), "continuous");
}

}  // namespace
}  // namespace vantorel::finish
