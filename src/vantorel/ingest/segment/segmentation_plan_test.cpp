/*
 * Runs segmentation plans from JSON text through to finished parts. Many cases go through
 * apply_plan, which parses the text, hands it to from_dict and folds the result over a proposal of
 * cubes or a single box; the rest call from_dict, identity or up_axis_transform directly. The
 * shapes are boxes with simple coordinates, so the expected face counts, vertex offsets and
 * corners can be worked out by hand. The tests build their own parts and share no state, so they
 * can run in any order.
 */
#include "vantorel/ingest/segment/segmentation_plan.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::ingest::segment {
namespace {

using mesh::TriMesh;
using mesh::Vec3;
using models::AssemblyPart;
using test_support::make_part;

// Reads the names in output order, so a single comparison checks the number of parts, their order
// and their names.
std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

// Five proposed parts p0..p4: unit cubes along x, with a colour and density
// that a plan does not carry over.
std::vector<AssemblyPart> five() {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < 5; ++i) {
    // Edges are 1 long and centres 2 apart, so the cubes do not touch and no two share
    // coordinates. Comparing vertices therefore tells which proposed part a result was built from.
    parts.push_back(make_part("p" + std::to_string(i), test_support::box_mesh(Vec3::Ones(), Vec3(2.0 * i, 0, 0))));
    parts.back().mesh.color = models::Rgba{1, 0, 0, 1};
    parts.back().mesh.density = 2700.0;
    parts.back().mesh.is_watertight = true;
  }
  return parts;
}

// Parsing, from_dict and the fold run in one expression, so an exception from any of them reaches
// the caller. Tests that need to know which step refused the plan compare the message.
std::vector<AssemblyPart> apply_plan(const std::vector<AssemblyPart>& parts, const char* plan) {
  return apply_segmentation_plan(parts, SegmentationPlan::from_dict(Json::parse(plan)));
}

// The proposal has indices 0 to 4, so the group holding 7 keeps no member and vanishes, and p4,
// which no group names, is left out.
TEST(ApplySegmentationPlan, TheWorkedFivePartPlan) {
  const std::vector<AssemblyPart> parts = five();
  const auto out = apply_plan(parts, R"({"groups": [{"members": [0, 2], "name": "base"}, {"members": [1]},
                                               {"members": [7]}, {"members": [3], "name": "base"}]})");
  // The second group is unnamed and takes its position, 1. The last group asks for "base", already
  // taken by the first, and gets "base_1".
  EXPECT_EQ(names_of(out), (std::vector<std::string>{"base", "part_1", "base_1"}));
  EXPECT_EQ(out[0].mesh.merged_from, (std::vector<std::string>{"p0", "p2"}));
  // Two cubes of 12 triangles each.
  EXPECT_EQ(out[0].mesh.faces->rows(), 24);
  // Row 12 is the first face that came from p2. Its indices are shifted by 8, the number of
  // vertices p0 put in front, because joining does not weld.
  EXPECT_TRUE((out[0].mesh.faces->row(12).array() == parts[2].mesh.faces->row(0).array() + 8).all());
  // The two cubes stay separate pieces in one mesh, so each edge still has exactly two faces and
  // the merged part counts as watertight.
  EXPECT_EQ(out[0].mesh.is_watertight, std::optional<bool>(true));
  // A single member keeps its arrays and flag, nothing else.
  EXPECT_EQ(out[1].mesh.vertices, parts[1].mesh.vertices);
  EXPECT_TRUE(out[1].mesh.merged_from.empty());
  EXPECT_FALSE(out[1].mesh.color.has_value());
  EXPECT_FALSE(out[1].mesh.density.has_value());
  // The third result is built from p3, not p2: results close up after a dropped group, so their
  // index is not the group's position.
  EXPECT_EQ(out[2].mesh.vertices, parts[3].mesh.vertices);
  // The proposed parts are untouched.
  EXPECT_EQ(parts[0].mesh.name, "p0");
}

TEST(ApplySegmentationPlan, NamesAreMadeUnique) {
  const auto out = apply_plan(five(), R"({"groups": [{"members": [0], "name": "arm"}, {"members": [1], "name": "arm"},
                                                {"members": [2], "name": "arm"}, {"members": [3], "name": "arm_1"},
                                                {"members": [4]}]})");
  // The fourth group's own name, "arm_1", was already given to the second group, so the suffix
  // goes after the full name: "arm_1_1", not "arm_3".
  EXPECT_EQ(names_of(out), (std::vector<std::string>{"arm", "arm_1", "arm_2", "arm_1_1", "part_4"}));
  // An unnamed group is named by its position, skipped groups counted.
  EXPECT_EQ(names_of(apply_plan(five(), R"({"groups": [{"members": []}, {}, {"members": [9]}, {"members": [2]}]})")),
            std::vector<std::string>{"part_3"});
  // No groups: every part alone, renamed.
  EXPECT_EQ(names_of(apply_plan(five(), "{}")), (std::vector<std::string>{"part_0", "part_1", "part_2", "part_3", "part_4"}));
}

TEST(ApplySegmentationPlan, NoPartLeftIsAnError) {
  // Indices 5 and -1 lie just past either end of the five parts. Both are skipped without an error
  // of their own; the error comes from the group ending up empty.
  for (const char* plan : {R"({"groups": [{"members": []}]})", R"({"groups": [{"members": [5, -1]}]})"}) {
    SCOPED_TRACE(plan);
    try {
      apply_plan(five(), plan);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Segmentation plan produced no parts (every group empty).");
    }
  }
  // Without groups each proposed part stands alone, and with no proposed parts that again leaves
  // nothing to build.
  EXPECT_THROW(apply_plan({}, "{}"), std::invalid_argument);
}

TEST(SegmentationPlan, UnitScaleTable) {
  struct Case {
    const char* plan;
    double scale;
  };
  for (const Case c : {Case{"{}", 1.0}, Case{R"({"unit_scale": null})", 1.0}, Case{R"({"unit_scale": 0})", 1.0},
                       Case{R"({"unit_scale": ""})", 1.0}, Case{R"({"unit_scale": "0.001"})", 0.001},
                       Case{R"({"unit_scale": 0.0254})", 0.0254}}) {
    SCOPED_TRACE(c.plan);
    EXPECT_DOUBLE_EQ(SegmentationPlan::from_dict(Json::parse(c.plan)).unit_scale, c.scale);
  }
  // What a scale must be: a finite number above zero.
  for (const char* bad : {R"({"unit_scale": -1})", R"({"unit_scale": "inf"})", R"({"unit_scale": "nan"})",
                          R"({"unit_scale": "mm"})", R"({"unit_scale": [1]})", R"({"unit_scale": 1e400})"}) {
    SCOPED_TRACE(bad);
    // The broad exception type also accepts an error from Json::parse, which runs in the same
    // expression; 1e400 is beyond a double's range.
    EXPECT_THROW(SegmentationPlan::from_dict(Json::parse(bad)), std::exception);
  }
}

TEST(SegmentationPlan, RefusesMalformedPlansAndHugeMemberLists) {
  // Members must be whole numbers: 1.5 and the text "1" are both refused, although unit_scale does
  // accept a number written as text.
  for (const char* bad : {R"([])", R"({"groups": {"members": [0]}})", R"({"groups": [3]})",
                          R"({"groups": [{"members": [1.5]}]})", R"({"groups": [{"members": ["1"]}]})",
                          R"({"groups": [{"members": 1}]})", R"({"groups": [{"name": 3, "members": [0]}]})",
                          R"({"up_axis": 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SegmentationPlan::from_dict(Json::parse(bad)), std::invalid_argument);
  }
  // 100,000 references in all are fine; one more is refused.
  Json plan = Json::object();
  // 60,000 and 40,000 references reach the limit exactly, spread over two groups.
  plan["groups"] = Json::array({Json{{"members", std::vector<int>(60000, 0)}}, Json{{"members", std::vector<int>(40000, 1)}}});
  EXPECT_EQ(SegmentationPlan::from_dict(plan).groups.size(), 2u);
  plan["groups"][1]["members"].push_back(1);
  // Now 100,001 in all while neither group is over the limit alone, which shows that the count
  // runs across groups.
  EXPECT_THROW(SegmentationPlan::from_dict(plan), std::invalid_argument);
  // Built in code, the same limits hold when it is applied.
  SegmentationPlan in_code;
  // In JSON a 0 means unset and becomes 1.0. Set directly on the struct it bypasses that reading,
  // so the check made on applying refuses it.
  in_code.unit_scale = 0.0;
  EXPECT_THROW(apply_segmentation_plan(five(), in_code), std::invalid_argument);
}

// The parts a plan builds hold at most the geometry of the proposal: a part
// may be named twice while others are left out, but a plan of a few bytes
// can no longer copy one part into a mesh many times the upload's size.
TEST(ApplySegmentationPlan, BuildsNoMoreGeometryThanTheProposalHolds) {
  // Five cubes: 60 faces and 40 vertices in all.
  const auto within = apply_plan(five(), R"({"groups": [{"members": [0, 0, 1]}, {"members": [0, 2, 99]}]})");
  // Three cubes here and two in the next group make 60 faces and 40 vertices, exactly what the
  // proposal holds. Index 99 is skipped and adds nothing to the count.
  EXPECT_EQ(within.at(0).mesh.faces->rows(), 36);
  EXPECT_EQ(within.at(1).mesh.faces->rows(), 24);
  Json many = Json::object();
  // The list is exactly at the member limit, so from_dict lets it pass and the geometry check has
  // to refuse it: 100,000 cubes of 12 faces and 8 vertices.
  many["groups"] = Json::array({Json{{"members", std::vector<int>(kMaxPlanMembers, 0)}}});
  const struct {
    const char* name;
    Json plan;
    std::string message;
  } cases[] = {
      {"one part more than the cubes", Json::parse(R"({"groups": [{"members": [0, 1, 2, 3, 4]}, {"members": [4]}]})"),
       "Segmentation plan builds 72 faces and 48 vertices in all, more than the proposed parts hold (60 faces, 40 "
       "vertices)"},
      {"every reference to one part", many,
       "Segmentation plan builds 1200000 faces and 800000 vertices in all, more than the proposed parts hold (60 "
       "faces, 40 vertices)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      apply_segmentation_plan(five(), SegmentationPlan::from_dict(c.plan));
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases, where FAIL
      // would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ApplySegmentationPlan, ScaleAndUpAxis) {
  // The box spans -0.5 to 0.5 in x, 0 to 2 in y and -1.5 to 1.5 in z. Unequal sides and the offset
  // in y give each turn its own largest corner.
  const std::vector<AssemblyPart> parts = {make_part("p", test_support::box_mesh(Vec3(1, 2, 3), Vec3(0, 1, 0)))};
  struct Case {
    const char* plan;
    Vec3 top;  // the box's largest corner afterwards
  };
  // Turning +Y onto +Z makes the new z the old y, at most 2, and the new y the negated old z, at
  // most 1.5. Texts that name no axis, such as "-y", leave the box unturned and raise no error.
  const Case cases[] = {
      {R"({"up_axis": "z"})", Vec3(0.5, 2, 1.5)},
      {R"({"up_axis": "-y"})", Vec3(0.5, 2, 1.5)},
      {R"({"up_axis": "up"})", Vec3(0.5, 2, 1.5)},
      {R"({"up_axis": "Y"})", Vec3(0.5, 1.5, 2)},  // +Y turned onto +Z
      {R"({"up_axis": "y"})", Vec3(0.5, 1.5, 2)},
      {R"({"up_axis": "x"})", Vec3(1.5, 2, 0.5)},  // +X onto +Z, +Z onto -X
      {R"({"unit_scale": "0.001"})", Vec3(0.0005, 0.002, 0.0015)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const auto out = apply_plan(parts, c.plan);
    ASSERT_EQ(out.size(), 1u);
    const Vec3 top = out[0].mesh.vertices.colwise().maxCoeff().transpose();
    EXPECT_TRUE(top.isApprox(c.top, 1e-12)) << top.transpose();
  }
  // With scale 1 and no turn the coordinates must match exactly, without a tolerance.
  EXPECT_EQ(apply_plan(parts, "{}")[0].mesh.vertices, parts[0].mesh.vertices);
}

// A scale that blows the assembly past a double's range or shrinks it to
// nothing answered 500 from deep in the conversion; it is the plan's fault,
// told with the size it would make.
TEST(ApplySegmentationPlan, ScalesThatLeaveNoUsableAssemblyAreRefused) {
  const std::vector<AssemblyPart> parts = {make_part("p", test_support::box_mesh(Vec3(1, 2, 3), Vec3(0, 1, 0)))};
  // The box's diagonal is the square root of 14, about 3.74 m. Times 1e308 it exceeds the largest
  // double, about 1.8e308, hence "inf"; the other two cases leave the size unchecked.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"unit_scale": 1e300})", "\"unit_scale\" 1e+300 makes the assembly "},
      {R"({"unit_scale": 1e308})", "\"unit_scale\" 1e+308 makes the assembly inf m across"},
      {R"({"unit_scale": "1e-300"})", "\"unit_scale\" 1e-300 makes the assembly "},
  };
  for (const auto& [plan, says] : cases) {
    SCOPED_TRACE(plan);
    try {
      apply_plan(parts, plan);
      ADD_FAILURE() << "applied";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
      // The limits are spelled out as text, so a change to kMinScaledSize or kMaxScaledSize has to
      // be made here too.
      EXPECT_NE(std::string(e.what()).find("it must stay between 1e-06 and 1000000.0 m"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(apply_plan(parts, R"({"unit_scale": 1e5})").size(), 1u);  // 374 km: still an assembly
}

TEST(UpAxisTransform, ARotationOntoZ) {
  for (const char* axis : {"x", "X", "y", "Y"}) {
    SCOPED_TRACE(axis);
    const auto t = up_axis_transform(std::string(axis));
    ASSERT_TRUE(t.has_value());
    const Eigen::Matrix3d r = t->topLeftCorner<3, 3>();
    EXPECT_TRUE((r * r.transpose()).isIdentity(1e-12));
    // A determinant of +1 rules out a mirror image. Merely swapping two axes would also pass the
    // orthogonality check, but has determinant -1 and would turn faces inside out.
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
    EXPECT_TRUE(t->col(3).isApprox(Eigen::Vector4d(0, 0, 0, 1)));
    const Eigen::Vector3d source = std::tolower(axis[0]) == 'x' ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    EXPECT_TRUE((r * source).isApprox(Eigen::Vector3d::UnitZ(), 1e-12));
  }
  // "xy" shows that the whole text has to match, not just its first letter.
  for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                 std::optional<std::string>{"z"}, std::optional<std::string>{"xy"}}) {
    EXPECT_FALSE(up_axis_transform(none).has_value());
  }
}

TEST(SegmentationPlan, IdentityNamesEveryPart) {
  const SegmentationPlan plan = SegmentationPlan::identity(2, {"a", "b"});
  ASSERT_EQ(plan.groups.size(), 2u);
  EXPECT_EQ(plan.groups[1].members, std::vector<std::int64_t>{1});
  EXPECT_EQ(plan.groups[1].name, "b");
  EXPECT_EQ(SegmentationPlan::identity(1).groups[0].name, "part_0");
  // A list that is too short is an error; the missing names are not filled in with "part_<i>".
  EXPECT_THROW(SegmentationPlan::identity(3, {"a"}), std::out_of_range);
}

}  // namespace
}  // namespace vantorel::ingest::segment
