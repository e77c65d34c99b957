#include "vantorel/finish/assumptions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/test_support.h"
#include "vantorel/review/document.h"
#include "vantorel/review/gate.h"
#include "vantorel/review/generate.h"

namespace vantorel::finish {
namespace {

using models::JointKind;

models::AssemblyPart part(const std::string& name, std::optional<double> density, std::optional<double> mass = {}) {
  models::AssemblyPart p;
  p.mesh.name = name;
  p.mesh.density = density;
  p.mesh.mass = mass;
  return p;
}

models::AssemblyPart merged(const std::string& name, std::vector<std::string> from, double mass) {
  models::AssemblyPart p = part(name, std::nullopt, mass);
  p.mesh.merged_from = std::move(from);
  return p;
}

models::JointPrediction joint(const std::string& child, JointKind kind, std::optional<std::string> limits_source) {
  models::JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = kind;
  if (limits_source) {
    j.limits = std::pair{-1.0, 1.0};
    j.limits_source = limits_source;
  }
  return j;
}

// A slow revolute joint and a continuous one on the fallback effort.
constexpr const char* kUrdf = R"(<?xml version="1.0"?>
<robot name="r">
  <link name="base"/><link name="arm"/><link name="wheel"/>
  <joint name="j1" type="revolute"><parent link="base"/><child link="arm"/>
    <limit lower="-1" upper="1" effort="12" velocity="1"/></joint>
  <joint name="j2" type="continuous"><parent link="base"/><child link="wheel"/>
    <limit effort="10" velocity="3"/></joint>
</robot>
)";

// Every line the writer gives, one per form it knows, is read back as an
// assumption.
TEST(AssumptionLines, EveryWrittenFormIsReadBackAsAnAssumption) {
  test_support::TempDir tmp;
  tmp.write("r.urdf", kUrdf);
  const std::vector<models::AssemblyPart> parts = {part("given", std::nullopt, 2.0), part("in_file", 1000.0),
                                                   part("by_name", 7800.0),           part("by_option", 2700.0),
                                                   part("merged", 1200.0),            part("plain", std::nullopt),
                                                   merged("welded", {"w1", "w2"}, 1.5)};
  const DensitySources sources = {{"in_file", "input"}, {"by_name", "catalogue"}, {"by_option", "material"},
                                  {"w1", "mass"},       {"w2", "mass"}};
  std::vector<models::JointPrediction> joints = {joint("none", JointKind::REVOLUTE, std::nullopt)};
  for (const char* source : {"corpus:motion-prior", "library:m3", "sim:self-collision-sweep", "human", "sw:mate-7",
                             "multipose", "calibration:SN-1", "brep:cylinder", "geometric"}) {
    joints.push_back(joint(source, JointKind::PRISMATIC, source));
  }
  const std::vector<std::string> lines = assumption_lines(parts, joints, sources, "steel (AISI 1018)", tmp.path() / "r.urdf");
  // Seven mass sources, ten limits origins, slow velocities, held efforts, the fallback effort.
  EXPECT_EQ(lines.size(), 20u);
  for (const std::string& line : lines) EXPECT_TRUE(is_assumption_line(line)) << line;
}

// The note of a joint's limits and its review row tell the user one thing:
// limits the note calls a placeholder or an estimate are flagged in the row
// and asked for by the gate, and limits it takes for sourced are neither. A
// range from the corpus motion prior is what similar joints of other robots
// travel, a placeholder for this one's.
TEST(AssumptionLines, TheLimitsNoteAndTheReviewAgree) {
  const std::optional<std::string> cases[] = {
      "corpus:motion(token)", "corpus:motion-weak", "corpus:motion(class)+sim:self-collision-clamped",
      "human:review",         "library:servo",      "multipose:kabsch",
      "sim:self-collision-sweep", "sw:mate-revolute", "onshape:mate-revolute",
      "calibration:SN-00042", "brep:walls",         "geometric:screw",
      std::nullopt,
  };
  for (const std::optional<std::string>& source : cases) {
    SCOPED_TRACE(source.value_or("no limits"));
    models::JointPrediction j = joint("arm", JointKind::REVOLUTE, source);
    j.actuated = true;
    j.confidence = 1.0;
    const std::vector<std::string> lines = assumption_lines({}, {j}, {}, "", "missing.urdf");
    ASSERT_EQ(lines.size(), 1u);
    const bool placeholder_said = lines[0].starts_with("[WARNING] limits: ");
    EXPECT_TRUE(placeholder_said || lines[0].starts_with("[INFO] limits: ")) << lines[0];
    const std::vector<std::string> flags = review::flags_for(j);
    const bool flagged = std::ranges::find(flags, review::FLAG_PLACEHOLDER_LIMITS) != flags.end();
    const review::JointGate decision = review::gate_joints({j}).decisions.at(0);
    const bool asked = std::ranges::find(decision.needs_input, "limits") != decision.needs_input.end();
    EXPECT_EQ(flagged, placeholder_said) << lines[0];
    EXPECT_EQ(asked, placeholder_said) << lines[0];
  }
  // Agreeing that the corpus range is sourced would pass the loop too: it is a placeholder.
  const std::vector<std::string> corpus =
      assumption_lines({}, {joint("arm", JointKind::REVOLUTE, "corpus:motion(token)")}, {}, "", "missing.urdf");
  EXPECT_EQ(corpus, std::vector<std::string>{"[WARNING] limits: 1 joint(s) carry ranges typical of similar robots "
                                             "(the corpus motion prior), a placeholder that needs review (arm)"});
}

// A link merged from several solids carries the sum of their masses: the
// line says where those came from, never that the input gave a mass it did
// not give (plates of an OBJ weighed as aluminium).
TEST(AssumptionLines, AMergedLinkSaysWhereItsMembersMassesCameFrom) {
  test_support::TempDir tmp;
  tmp.write("r.urdf", kUrdf);
  struct Case {
    const char* name;
    DensitySources sources;
    std::string line;
  };
  const Case cases[] = {
      {"members without mass or density", {},
       "[WARNING] masses: 1 part(s) assume solid aluminium (2700 kg/m^3; give --material or densities in the "
       "input), a placeholder that can be several times the real mass and needs review (plates)"},
      {"one member without", {{"plate_a", "mass"}},
       "[WARNING] masses: 1 part(s) assume solid aluminium (2700 kg/m^3; give --material or densities in the "
       "input), a placeholder that can be several times the real mass and needs review (plates)"},
      {"members the input weighed", {{"plate_a", "mass"}, {"plate_b", "mass"}},
       "[INFO] masses: 1 part(s) carry the sum of the masses the input gave the solids merged into them (plates)"},
      {"members with densities", {{"plate_a", "mass"}, {"plate_b", "material"}},
       "[INFO] masses: 1 part(s) from the densities of the solids merged into them (plates)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines =
        assumption_lines({merged("plates", {"plate_a", "plate_b"}, 0.8)}, {}, c.sources, "", tmp.path() / "r.urdf");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.line);
    EXPECT_TRUE(is_assumption_line(lines.front()));
  }
}

TEST(AssumptionLines, LinesThatOnlyStartLikeOneAreFindings) {
  struct Case {
    const char* line;
    bool assumption;
  };
  const Case cases[] = {
      {"[INFO] limits: 2 joint(s) take their range from the CAD mates (a, b)", true},
      {"[WARNING] limits: 1 joint(s) take their range from geometric, an estimate that needs review (a)", true},
      {"[INFO] masses: 1 part(s) from --material steel (1018), taken as solid (a (b))", true},
      {"[WARNING] efforts: 1 continuous joint(s) carry the default effort limit 10, a placeholder that needs review "
       "(w)",
       true},
      // Prefixes of known forms, and other texts under a known topic.
      {"[WARNING] masses: 2 part(s) assume solid aluminium (a, b)", false},
      {"[INFO] limits: 1 joint(s) from the input (b)", false},
      {"[WARNING] masses: the mesh of 'a' is open", false},
      {"[INFO] limits: 1 joint(s) take their range from the CAD mates", false},
      {"[INFO] limits: 1 joint(s) take their range from the CAD mates (b) and more", false},
      {"[WARNING] limits: 1 joint(s) take their range from geometric (a)", false},
      // The count, the level and the topic are the form's own.
      {"[INFO] limits: x joint(s) take their range from the CAD mates (b)", false},
      {"[INFO] limits:  joint(s) take their range from the CAD mates (b)", false},
      {"[WARNING] limits: 1 joint(s) take their range from the CAD mates (b)", false},
      {"[INFO] velocities: 1 joint(s) carry the velocity limit 1 (rad/s, m/s for sliders), a placeholder that needs "
       "review (b)",
       false},
      {"[WARNING] efforts: 1 joint(s) carry the velocity limit 1 (rad/s, m/s for sliders), a placeholder that needs "
       "review (b)",
       false},
      {"[ERROR] limits: 1 joint(s) take their range from the CAD mates (b)", false},
      {" [INFO] limits: 1 joint(s) take their range from the CAD mates (b)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_assumption_line(c.line), c.assumption);
  }
}

}  // namespace
}  // namespace vantorel::finish
