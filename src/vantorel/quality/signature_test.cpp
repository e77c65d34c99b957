/*
 * Pins down the summary of a conversion that is compared with a stored one, using small results
 * built by hand and fake converters instead of real files. joint() and result_with() feed the
 * signature tests, golden_sig() gives the diff tests two equal documents to alter, and the last
 * tests cover the options, the hand-over to the converter and the text of an error. Where a check
 * compares dumped JSON, the order of the keys is fixed as well as the values.
 */
#include "vantorel/quality/signature.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantorel/errors.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

using models::JointKind;
using models::JointPrediction;

// Only the two names and the kind are set; the other fields keep their defaults, so a test that
// depends on one must set it itself.
JointPrediction joint(std::string parent, std::string child, JointKind kind) {
  JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  return j;
}

// The two trailing zeros are the link and joint counts. They stay 0 however many joints are
// passed, so a test that looks at num_links or num_joints has to assign them.
models::ConversionResult result_with(std::vector<JointPrediction> joints) {
  models::ConversionResult result{"robot", "robot.urdf", "meshes/robot", 0, 0};
  result.joints = std::move(joints);
  return result;
}

TEST(ConversionSignature, HoldsTheCountsKindsLoopsAndSortedTopology) {
  models::ConversionResult result =
      result_with({joint("base", "arm", JointKind::REVOLUTE), joint("arm", "hand", JointKind::FIXED)});
  // The counts are the result's own, not recounted from the joints.
  result.num_links = 5;
  // Two joints are in the list, so a recount would give 2 and the text compared below would
  // differ.
  result.num_joints = 7;
  // A loop joint shows up in num_loops alone: this one is REVOLUTE, yet num_movable and the
  // revolute kind both stay at 1 and hand->base is not in the topology.
  result.loop_joints = {joint("hand", "base", JointKind::REVOLUTE)};
  const Json sig = signature(result);
  EXPECT_EQ(util::json_dumps(sig),
            "{\"num_links\": 5, \"num_joints\": 7, \"num_movable\": 1, \"kinds\": {\"fixed\": 1, \"revolute\": 1}, "
            "\"num_loops\": 1, \"validation_clean\": true, \"topology\": [\"arm->hand:fixed\", "
            "\"base->arm:revolute\"]}");
}

// Ordering by parent and then child would put hand before hand2, so this input tells that order
// from one on the whole "parent->child:kind" text. In the same way a:b comes before arm, because
// ':' is a lower byte than 'r'.
TEST(ConversionSignature, SortsWholeEdgeTextsByBytes) {
  const Json sig = signature(result_with({joint("hand", "x", JointKind::FIXED), joint("arm", "hand", JointKind::FIXED),
                                          joint("Base", "arm", JointKind::FIXED),
                                          joint("arm", "hand2", JointKind::FIXED),
                                          joint("a:b", "c->d", JointKind::FIXED)}));
  // Capitals first; "hand2" before "hand" because '2' sorts before ':';
  // names with separators are written unchanged.
  EXPECT_EQ(sig["topology"], Json::parse(R"(["Base->arm:fixed", "a:b->c->d:fixed", "arm->hand2:fixed",
                                               "arm->hand:fixed", "hand->x:fixed"])"));
}

TEST(ConversionSignature, CountsEveryNonFixedKindOnceAndAnyFindingAsUnclean) {
  struct Case {
    std::vector<JointPrediction> joints;
    std::vector<std::string> warnings;
    // Everything but FIXED counts here, so SCREW, CONTINUOUS and PRISMATIC give 3. This is wider
    // than num_movable of the count check, which leaves screws, balls and planar joints out.
    int movable;
    const char* kinds;
    // The severity tag does not decide this: an unknown [INFO] line makes it false, while the
    // known [WARNING] about placeholder velocities leaves it true. One finding among known notes
    // is enough for false.
    bool clean;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0, "{}", true},
      {{joint("a", "b", JointKind::FIXED), joint("b", "c", JointKind::FIXED)}, {}, 0, R"({"fixed": 2})", true},
      {{joint("a", "b", JointKind::SPHERICAL), joint("b", "c", JointKind::PLANAR)},
       {"[INFO] a note"},
       2,
       R"({"planar": 1, "spherical": 1})",
       false},
      {{joint("a", "b", JointKind::SCREW), joint("a", "c", JointKind::CONTINUOUS), joint("a", "d", JointKind::PRISMATIC),
        joint("a", "e", JointKind::FIXED)},
       {"[ERROR] x"},
       3,
       R"({"continuous": 1, "fixed": 1, "prismatic": 1, "screw": 1})",
       false},
      // What the conversion assumed is a note every mesh input carries, not a finding.
      {{joint("a", "b", JointKind::REVOLUTE)},
       {"[INFO] masses: 2 part(s) from the densities in the input file (a, b)",
        "[INFO] limits: 1 joint(s) take their range from the CAD mates (b)",
        "[WARNING] velocities: 1 joint(s) carry the velocity limit 1 (rad/s, m/s for sliders), a placeholder that "
        "needs review (b)"},
       1,
       R"({"revolute": 1})",
       true},
      {{joint("a", "b", JointKind::REVOLUTE)},
       {"[INFO] masses: 2 part(s) from the densities in the input file (a, b)",
        "[WARNING] export round-trip inconsistency: x"},
       1,
       R"({"revolute": 1})",
       false},
      // A finding that only starts like an assumption is a finding.
      {{joint("a", "b", JointKind::REVOLUTE)},
       {"[INFO] masses: 2 part(s) from the densities in the input file (a, b)",
        "[WARNING] limits: joint 'b' has its lower limit above its upper"},
       1,
       R"({"revolute": 1})",
       false},
  };
  for (const Case& c : cases) {
    models::ConversionResult result = result_with(c.joints);
    result.validation_warnings = c.warnings;
    const Json sig = signature(result);
    EXPECT_EQ(sig["num_movable"], c.movable) << c.kinds;
    // Both sides are dumped so that key order is compared too: the kinds come out by name, with
    // screw last although the SCREW joint was given first.
    EXPECT_EQ(util::json_dumps(sig["kinds"]), util::json_dumps(Json::parse(c.kinds)));
    EXPECT_EQ(sig["validation_clean"], c.clean) << c.kinds;
  }
}

// The topology is a list and not a set, so a repeated edge is kept. signature_diff, in contrast,
// reports nothing when a repeat is the only change.
TEST(ConversionSignature, TwoEqualJointsStayTwoEdges) {
  const Json sig = signature(result_with({joint("a", "b", JointKind::FIXED), joint("a", "b", JointKind::FIXED)}));
  EXPECT_EQ(sig["topology"].size(), 2u);
}

// Each call builds a new document, so a case can alter one side and leave the other as it was.
Json golden_sig() {
  return Json::parse(R"({"num_links": 3, "num_joints": 2, "num_movable": 1, "kinds": {"fixed": 1, "revolute": 1},
                         "num_loops": 0, "validation_clean": true,
                         "topology": ["arm->hand:fixed", "base->arm:revolute"]})");
}

TEST(SignatureDiff, GivesOneLinePerChangedValueThenNewThenLostEdges) {
  struct Case {
    const char* what;
    // Receives both sides while they are still equal, so the expected lines come from this change
    // alone.
    std::function<void(Json& golden, Json& now)> change;
    std::vector<std::string> lines;
  };
  // A key missing on one side reads as None, and values print in Python form (True, single-quoted
  // dicts). Reordering the keys inside kinds is no change. Edges are compared by whether they
  // occur, so a renamed part gives one new and one lost edge.
  const std::vector<Case> cases = {
      {"equal", [](Json&, Json&) {}, {}},
      {"kinds in another order", [](Json& g, Json&) { g["kinds"] = Json::parse(R"({"revolute": 1, "fixed": 1})"); },
       {}},
      {"validation", [](Json&, Json& n) { n["validation_clean"] = false; },
       {"  validation_clean: golden=True -> now=False"}},
      {"missing loops", [](Json& g, Json&) { g.erase("num_loops"); }, {"  num_loops: golden=None -> now=0"}},
      {"compared-key order",
       [](Json&, Json& n) {
         // In the document kinds stands before validation_clean, yet its line is expected last, so
         // the order of the lines belongs to signature_diff and not to the JSON.
         n["validation_clean"] = false;
         n["kinds"] = Json::parse(R"({"fixed": 2, "revolute": 4})");
         n["num_links"] = 9;
       },
       {"  num_links: golden=3 -> now=9", "  validation_clean: golden=True -> now=False",
        "  kinds: golden={'fixed': 1, 'revolute': 1} -> now={'fixed': 2, 'revolute': 4}"}},
      {"renamed part",
       [](Json&, Json& n) { n["topology"] = Json::parse(R"(["arm->palm:fixed", "base->arm:revolute"])"); },
       {"  + new edge: arm->palm:fixed", "  - lost edge: arm->hand:fixed"}},
      {"no golden topology", [](Json& g, Json&) { g.erase("topology"); },
       {"  + new edge: arm->hand:fixed", "  + new edge: base->arm:revolute"}},
      {"a duplicate edge alone",
       [](Json&, Json& n) { n["topology"].push_back("base->arm:revolute"); },
       {}},
  };
  for (const Case& c : cases) {
    Json golden = golden_sig();
    Json now = golden_sig();
    c.change(golden, now);
    EXPECT_EQ(signature_diff(golden, now), c.lines) << c.what;
  }
}

TEST(RegressionOptions, SwitchOffTheSlowAndSideEffectStages) {
  const pipeline::PipelineOptions options = regression_options();
  // Starts from the defaults and compares the whole struct, so an option that regression_options
  // changes without being listed here fails the test.
  pipeline::PipelineOptions expected;
  expected.collision = false;
  expected.write_zip = false;
  expected.log_dataset = false;
  expected.write_review = false;
  expected.collect_uploads = false;
  expected.validate_sim = false;
  // count_options of the count check turns off the same six stages but leaves this value at its
  // default.
  expected.max_file_mb = 1024.0;
  EXPECT_EQ(options, expected);
}

TEST(ConvertSignature, ConvertsWithTheRegressionOptionsAndPassesFailuresOn) {
  std::filesystem::path seen_in, seen_out;
  // The paths are captured by reference so they can be checked after the call; the options are
  // checked inside it.
  const ConvertFn fake = [&](const std::filesystem::path& in, const std::filesystem::path& out,
                             const pipeline::PipelineOptions& options) {
    seen_in = in;
    seen_out = out;
    EXPECT_EQ(options, regression_options());
    return result_with({joint("a", "b", JointKind::REVOLUTE)});
  };
  // The fake's single REVOLUTE joint is what makes this 1, so the signature is taken from the
  // converter's own result.
  EXPECT_EQ(convert_signature("in.step", "work/x", fake)["num_movable"], 1);
  EXPECT_EQ(seen_in, "in.step");
  EXPECT_EQ(seen_out, "work/x");
  // The return type is spelled out because a body that only throws would deduce void, which cannot
  // stand in for a converter that returns a result.
  const ConvertFn failing = [](const auto&, const auto&, const auto&) -> models::ConversionResult {
    throw errors::IngestFailedError("bad file");
  };
  // The exception has to arrive with its type intact, since failure_text names the error by its
  // class.
  EXPECT_THROW(convert_signature("in.step", "work/x", failing), errors::IngestFailedError);
}

TEST(FailureText, NamesTheErrorFamilyByClassAndOtherErrorsAsPythonDoes) {
  // The project's own errors keep their class name, while std::invalid_argument becomes ValueError
  // and std::runtime_error becomes RuntimeError. An empty message still leaves the colon and the
  // space.
  EXPECT_EQ(failure_text(errors::IngestFailedError("Could not read 'a.stl': no")),
            "IngestFailedError: Could not read 'a.stl': no");
  EXPECT_EQ(failure_text(std::invalid_argument("bad")), "ValueError: bad");
  EXPECT_EQ(failure_text(std::runtime_error("")), "RuntimeError: ");
}

}  // namespace
}  // namespace vantorel::quality
