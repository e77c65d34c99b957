/*
 * Pins down how scan_step_mates turns the pair records of a STEP text file into NativeMate values:
 * kind, lower-cased record type, origin in metres and unit axis. Most tests wrap a few records
 * with exchange_file, write them to a temporary directory through scan_text and check the mates
 * that come back; two call the parsing helpers in detail directly. Several cases fix what the scan
 * makes of odd spacing, quoted strings, broken bytes and repeated numbers. The last two tests
 * bound the running time on very large inputs.
 */
#include "vantorel/ingest/step/mates.h"

#include <chrono>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest::step {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::TempDir;

// A minimal exchange file around the given data records, in millimetres.
std::string exchange_file(const std::string& data, const std::string& length_unit =
                                                       "#900 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n") {
  // The wrapper takes #900 and #901 for itself: a test's data must use other instance numbers, and
  // a replacement `length_unit` has to define #900, which the context in #901 refers to. With an
  // empty `length_unit` that reference leads nowhere, which is how the case without a unit is
  // made.
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('kinematics'),'2;1');\n"
         "FILE_NAME('m.step','2024-01-01T00:00:00',('a'),('b'),'c','d','');\n"
         "FILE_SCHEMA(('AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF'));\nENDSEC;\nDATA;\n" +
         length_unit +
         "#901 = ( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#900)) "
         "REPRESENTATION_CONTEXT('','') );\n" +
         data + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// A revolute pair referencing its placement directly, with the point and
// direction given.
const std::string kRevolute =
    "#10 = CARTESIAN_POINT('',(10.,20.,30.));\n"
    "#11 = DIRECTION('',(0.,0.,2.));\n"
    "#12 = DIRECTION('',(1.,0.,0.));\n"
    "#13 = AXIS2_PLACEMENT_3D('',#10,#11,#12);\n"
    "#20 = REVOLUTE_PAIR('hinge','',$,#13,#13,.T.);\n";

std::vector<NativeMate> scan_text(const std::string& text, const std::string& name = "m.step") {
  // `dir` lives until the result has been built, so it covers the whole scan. The file name is a
  // parameter because the scanner looks at the suffix.
  TempDir dir;
  return scan_step_mates(dir.write(name, text));
}

// The direction (0,0,2) comes back as the unit vector (0,0,1), and the point (10,20,30) in
// millimetres as (0.01,0.02,0.03) in metres. The pair names #13 twice and still gives one mate.
TEST(ScanStepMates, RevolutePairWithItsPlacement) {
  const auto mates = scan_text(exchange_file(kRevolute));
  ASSERT_EQ(mates.size(), 1u);
  EXPECT_EQ(mates[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(mates[0].pair_type, "revolute_pair");
  ASSERT_TRUE(mates[0].world_origin && mates[0].world_axis);
  EXPECT_TRUE(mates[0].world_origin->isApprox(Vec3(0.01, 0.02, 0.03), 1e-15));
  EXPECT_EQ(*mates[0].world_axis, Vec3(0, 0, 1));
}

// Suffix case is ignored, and a wrong suffix gives no mates even when the content is good. A
// missing file and a directory with a fitting name give an empty result, not an exception.
TEST(ScanStepMates, SuffixAndFileChecks) {
  TempDir dir;
  const std::string text = exchange_file(kRevolute);
  EXPECT_EQ(scan_step_mates(dir.write("upper.STP", text)).size(), 1u);
  EXPECT_EQ(scan_step_mates(dir.write("mixed.Step", text)).size(), 1u);
  EXPECT_TRUE(scan_step_mates(dir.write("other.iges", text)).empty());
  EXPECT_TRUE(scan_step_mates(dir.write("nosuffix", text)).empty());
  EXPECT_TRUE(scan_step_mates(dir.path() / "missing.step").empty());
  std::filesystem::create_directory(dir.path() / "folder.step");
  EXPECT_TRUE(scan_step_mates(dir.path() / "folder.step").empty());
}

TEST(ScanStepMates, PairKindsIncludingBallAndPlanarJoints) {
  struct Case {
    std::string type;
    std::optional<JointKind> kind;
  };
  // Cylindrical, screw and universal pairs share the kind REVOLUTE, so pair_type is what still
  // tells them apart. A longer name that merely begins with a known one, such as
  // REVOLUTE_PAIR_WITH_RANGE, gives no mate.
  const std::vector<Case> cases = {
      {"REVOLUTE_PAIR", JointKind::REVOLUTE},   {"PRISMATIC_PAIR", JointKind::PRISMATIC},
      {"CYLINDRICAL_PAIR", JointKind::REVOLUTE}, {"SCREW_PAIR", JointKind::REVOLUTE},
      {"SPHERICAL_PAIR", JointKind::SPHERICAL}, {"PLANAR_PAIR", JointKind::PLANAR},
      {"UNIVERSAL_PAIR", JointKind::REVOLUTE},  {"revolute_pair", JointKind::REVOLUTE},
      {"REVOLUTE_PAIR_WITH_RANGE", std::nullopt}, {"GEAR_PAIR", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string data = "#10 = CARTESIAN_POINT('',(1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
                             "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n#20 = " +
                             c.type + "('p','',$,#13,#13);\n";
    const auto mates = scan_text(exchange_file(data));
    ASSERT_EQ(mates.size(), c.kind ? 1u : 0u);
    if (c.kind) {
      EXPECT_EQ(mates[0].kind, *c.kind);
      EXPECT_EQ(mates[0].pair_type, util::ascii_lower(c.type));
    }
  }
}

TEST(ScanStepMates, PlanarPairAxisIsThePlaneNormal) {
  const std::string data =
      "#10 = CARTESIAN_POINT('',(0.,0.,5.));\n#11 = DIRECTION('',(0.,1.,0.));\n#12 = DIRECTION('',(1.,0.,0.));\n"
      "#13 = AXIS2_PLACEMENT_3D('',#10,#11,#12);\n#20 = PLANAR_PAIR('p','',$,#13,#13);\n";
  // The placement holds two unit directions; the expected (0,1,0) shows that its axis #11 is taken
  // and not the reference direction #12.
  const auto mates = scan_text(exchange_file(data));
  ASSERT_EQ(mates.size(), 1u);
  EXPECT_EQ(mates[0].kind, JointKind::PLANAR);
  EXPECT_EQ(*mates[0].world_axis, Vec3(0, 1, 0));
}

TEST(ScanStepMates, FilesWithoutSimplePairRecordsGiveNothing) {
  EXPECT_TRUE(scan_text(exchange_file("#10 = CARTESIAN_POINT('',(1.,2.,3.));\n")).empty());
  // A pair written only as a complex instance is not a simple record.
  EXPECT_TRUE(scan_text(exchange_file("#20 = ( REVOLUTE_PAIR('p','',$,#13,#13) KINEMATIC_PAIR() );\n")).empty());
}

TEST(ScanStepMates, PlacementSearchDepthAndPartialPlacements) {
  struct Case {
    std::string what;
    std::string data;
    bool origin, axis;
  };
  const std::string point = "#10 = CARTESIAN_POINT('',(1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
                            "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n";
  // Levels are counted from the pair: #20 to #30 to #13 puts the placement on the second, one more
  // wrapper on the third, out of reach. Origin and axis are filled independently, so a bad point
  // leaves the axis intact. The first placement found decides: the readable point behind #40 does
  // not stand in for the bad one of #13. Coordinates written "+1." or ".5" do not parse, and a
  // direction of length 1e-10 counts as zero.
  const std::vector<Case> cases = {
      {"placement two levels away", point + "#30 = ITEM_DEFINED_TRANSFORMATION('','',#13,#13);\n"
                                             "#20 = REVOLUTE_PAIR('p','',$,#30);\n", true, true},
      {"placement three levels away", point + "#30 = ITEM_DEFINED_TRANSFORMATION('','',#13,#13);\n"
                                               "#31 = WRAPPER('',#30);\n#20 = REVOLUTE_PAIR('p','',$,#31);\n",
       false, false},
      {"no placement at all", "#20 = REVOLUTE_PAIR('p','',$,#99);\n", false, false},
      {"point does not parse, direction does",
       "#10 = CARTESIAN_POINT('',(+1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
       "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n#40 = AXIS2_PLACEMENT_3D('',#41,#42,$);\n"
       "#41 = CARTESIAN_POINT('',(7.,7.,7.));\n#20 = REVOLUTE_PAIR('p','',$,#13,#40);\n",
       false, true},
      {"zero direction", "#10 = CARTESIAN_POINT('',(1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,0.));\n"
                         "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n#20 = REVOLUTE_PAIR('p','',$,#13);\n",
       true, false},
      {"tiny direction", "#10 = CARTESIAN_POINT('',(1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,1E-10));\n"
                         "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n#20 = REVOLUTE_PAIR('p','',$,#13);\n",
       true, false},
      {"leading decimal point", "#10 = CARTESIAN_POINT('',(.5,2.,3.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
                                "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n#20 = REVOLUTE_PAIR('p','',$,#13);\n",
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto mates = scan_text(exchange_file(c.data));
    // A pair without a usable placement still yields a mate; only its optionals stay empty.
    ASSERT_EQ(mates.size(), 1u);
    EXPECT_EQ(mates[0].world_origin.has_value(), c.origin);
    EXPECT_EQ(mates[0].world_axis.has_value(), c.axis);
  }
}

TEST(ScanStepMates, PlacementSearchOrder) {
  // Two placements: #13 at x 1 and #14 at x 2, each reachable through a
  // wrapper (#30 and #31).
  const std::string records =
      "#10 = CARTESIAN_POINT('',(1.,0.,0.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
      "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n"
      "#15 = CARTESIAN_POINT('',(2.,0.,0.));\n#14 = AXIS2_PLACEMENT_3D('',#15,#11,$);\n"
      "#30 = WRAPPER(#32,#13);\n#31 = WRAPPER(#14);\n#32 = WRAPPER(#14);\n";
  // #30 reaches #14 only through #32, three levels from a pair.
  struct Case {
    std::string what, refs;
    double x;
  };
  // The search is breadth-first. For "#30,#14" the direct placement #14 (2 mm) beats #13 behind
  // #30. For "#30,#31" neither is a placement, so #30 is expanded first and its #13 gives 1 mm.
  // Swapping the two reaches #14 first and gives 2 mm.
  const std::vector<Case> cases = {
      {"the first level is searched before the second", "#30,#14", 0.002},
      {"the first expanded record decides the second level", "#30,#31", 0.001},
      {"a record's own references in their order", "#31,#30", 0.002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto mates = scan_text(exchange_file(records + "#20 = REVOLUTE_PAIR('p','',$," + c.refs + ");\n" +
                                               "#21 = PRISMATIC_PAIR('q','',$," + c.refs + ");\n"));
    ASSERT_EQ(mates.size(), 2u);
    for (const NativeMate& mate : mates) {
      ASSERT_TRUE(mate.world_origin);
      EXPECT_NEAR(mate.world_origin->x(), c.x, 1e-15);
    }
  }
}

TEST(ScanStepMates, TextDetailsOfTheRecords) {
  // Multi-line records, blanks around "=", a point named after a triple, two
  // pairs sharing one placement, and a repeated instance number.
  const std::string data =
      "#10 = CARTESIAN_POINT ( '(4,5,6)' ,\n  ( 1., 2., 3. ) ) ;\n"
      "#11=DIRECTION('',(1.E+2,0.,0.));\n"
      "#13 =\n AXIS2_PLACEMENT_3D('',#10,\n #11,$);\n"
      "#20 = PRISMATIC_PAIR('a','',$,#13);\n"
      "#21 = SPHERICAL_PAIR('b','',$,#13);\n"
      "#20 = CYLINDRICAL_PAIR('c','',$,#13);\n";
  const auto mates = scan_text(exchange_file(data));
  ASSERT_EQ(mates.size(), 2u);
  EXPECT_EQ(mates[0].pair_type, "cylindrical_pair");  // the later record, at the earlier place
  EXPECT_EQ(mates[1].pair_type, "spherical_pair");
  for (const auto& mate : mates) {
    // The first triple in the record's text wins, even inside a quoted name: '(4,5,6)' is used and
    // not (1,2,3). The direction (100,0,0) is scaled to length 1.
    EXPECT_TRUE(mate.world_origin->isApprox(Vec3(0.004, 0.005, 0.006), 1e-15));
    EXPECT_EQ(*mate.world_axis, Vec3(1, 0, 0));
  }
}

TEST(ScanStepMates, CoordinatesFollowTheDeclaredLengthUnit) {
  struct Case {
    std::string what, unit;
    double metres;
  };
  // `metres` is the size of one declared unit. For the inch, #902 gives 25.4 of the millimetres in
  // #904, so 25.4 * 0.001 = 0.0254 and an x of 10 becomes 0.254 m. Without a unit, millimetres are
  // assumed.
  const std::vector<Case> cases = {
      {"millimetre", "#900 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n", 0.001},
      {"metre", "#900 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.) );\n", 1.0},
      {"centimetre", "#900 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.CENTI.,.METRE.) );\n", 0.01},
      {"inch", "#900 = ( CONVERSION_BASED_UNIT('INCH',#902) LENGTH_UNIT() NAMED_UNIT(#903) );\n"
               "#902 = LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4),#904);\n"
               "#903 = DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.);\n"
               "#904 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n",
       0.0254},
      {"no unit at all", "", 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto mates = scan_text(exchange_file(kRevolute, c.unit));
    ASSERT_EQ(mates.size(), 1u);
    EXPECT_TRUE(mates[0].world_origin->isApprox(Vec3(10, 20, 30) * c.metres, 1e-12));
  }
}

TEST(ScanStepMates, InvalidUtf8IsDroppedAndTheRestScanned) {
  std::string data = kRevolute;
  // Offset 3 falls between "#20" and the blank. \xFF cannot occur in UTF-8, and \xC3 opens a
  // two-byte sequence that the blank does not continue, so both bytes are invalid.
  data.insert(data.find("#20 =") + 3, "\xFF\xC3");  // "#20\xFF\xC3 = ..." decodes to "#20 = ..."
  const auto mates = scan_text(exchange_file(data));
  ASSERT_EQ(mates.size(), 1u);
}

TEST(ScanStepMates, StringHoldingTheTerminatorEndsTheRecord) {
  // A record ends at the first ");" even inside quotes, so #1 keeps just "'x", and the leftover
  // "');" does not hide #2. In #2 the order is ";)", which is no terminator.
  const auto entities = detail::parse_entities("#1 = A('x);');\n#2 = B('y;)z');\n");
  ASSERT_EQ(entities.order().size(), 2u);
  EXPECT_EQ(entities.find(1)->params, "'x");
  EXPECT_EQ(entities.find(2)->params, "'y;)z'");
}

TEST(ScanStepMates, TripleNeedsExactlyThreeNumbers) {
  EXPECT_FALSE(detail::triple("'',(1.,2.)"));
  EXPECT_FALSE(detail::triple("'',(1.,2.,3.,4.)"));
  // A group of the wrong size is passed over and the next one tried, so (1.,2.) does not hide the
  // triple after it.
  EXPECT_EQ(detail::triple("'',(1.,2.),(3,-4.5,1.E-1)"), Vec3(3, -4.5, 0.1));
  // Numbers beyond the range of double still count as parsed: 1e999 becomes infinity and 1e-999
  // zero.
  EXPECT_EQ(detail::triple("(1e999,-1e999,1e-999)"),
            Vec3(std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0));
}

TEST(ScanStepMates, CraftedTextScansInLinearTime) {
  // Record openings without any terminator, and endless reference chains:
  // a backtracking matcher would take quadratic time on these.
  std::string open;
  // About a megabyte of openings with no ");" anywhere, the file's closing lines included, so no
  // record is ever complete.
  for (int i = 0; i < 200000; ++i) open += "#1=A(";
  std::string parens = "#1=REVOLUTE_PAIR(";
  // One huge record whose groups hold four numbers each: no triple and no reference, yet still one
  // mate.
  for (int i = 0; i < 200000; ++i) parens += "((((1,1,1,1 ) ";
  parens += ");\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(scan_text(exchange_file(open)).empty());
  EXPECT_EQ(scan_text(exchange_file(parens)).size(), 1u);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0);
}

TEST(ScanStepMates, ManyRecordsSharingOneHugeRecordScanInLinearTime) {
  // Every pair (or unit) points at the same record with a long reference
  // list; searching that list again for each of them is quadratic.
  constexpr int kRefs = 100000;
  constexpr int kUsers = 20000;
  std::string huge_refs;
  // #7 is not defined, so 100,000 dead references stand before #13, the only way to a point and
  // direction. Walking them again for each of 20,000 pairs would take two billion steps.
  for (int i = 0; i < kRefs; ++i) huge_refs += "#7,";
  huge_refs += "#13";
  const std::string placement_tail = "#10 = CARTESIAN_POINT('',(1.,2.,3.));\n#11 = DIRECTION('',(0.,0.,1.));\n"
                                     "#13 = AXIS2_PLACEMENT_3D('',#10,#11,$);\n";
  struct Case {
    std::string what;
    std::string data;
    std::string unit;
    std::size_t mates;
  };
  std::string via_wrapper = placement_tail + "#500 = WRAPPER(" + huge_refs + ");\n";
  std::string via_placement = placement_tail + "#500 = AXIS2_PLACEMENT_3D('', " + huge_refs + ");\n";
  for (int i = 0; i < kUsers; ++i) {
    const std::string pair = "#" + std::to_string(1000 + i) + " = REVOLUTE_PAIR('p','',$,#500);\n";
    via_wrapper += pair;
    via_placement += pair;
  }
  // The context names no length unit, so every unit record is tried.
  std::string units = "#900 = ( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );\n#902 = UNIT_MEASURE(";
  for (int i = 0; i < kRefs; ++i) units += "xMEASURE_WITH_UNIT ";
  units += ");\n";
  for (int i = 0; i < kUsers; ++i) {
    units += "#" + std::to_string(100000 + i) + " = ( CONVERSION_BASED_UNIT('INCH',#902) LENGTH_UNIT() );\n";
  }
  const std::vector<Case> cases = {
      {"pairs behind one wrapper", via_wrapper, "", kUsers},
      {"pairs at one placement", via_placement, "", kUsers},
      {"units through one measure", kRevolute, units, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    // An empty `unit` selects the default millimetre unit here, whereas the length unit test
    // passes its empty string on.
    const auto mates = c.unit.empty() ? scan_text(exchange_file(c.data)) : scan_text(exchange_file(c.data, c.unit));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(mates.size(), c.mates);
    EXPECT_TRUE(mates.back().world_origin && mates.back().world_axis);
    EXPECT_LT(seconds, 2.0);
  }
}

}  // namespace
}  // namespace vantorel::ingest::step
