/*
 * Tests density scaling, the sRGB curve and the choice of one colour for a shape in an XCAF
 * document. The fixture makes a new document for each test; a test adds shapes, puts linear
 * colours on their labels, then reads the answer back as sRGB through rgba. Outside the two
 * conversion tests the channels are 0 or 1, values the sRGB curve keeps, so expected colours can
 * be written as they were set. The last test compares lookups with and without the index of
 * coloured shapes.
 */
#include "vantorel/ingest/step/colors.h"

#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <Quantity_Color.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::ingest::step {
namespace {

TEST(NormalizeDensity, ScalesReadingsIntoTheMaterialBand) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double reading;
    std::optional<double> expected;
  };
  // Raising comes before lowering, which explains the odd pairs: 0.03 rises to 30, still under the
  // band, then to 30000, while 30000.1 is lowered to 30.0001 and stays there. 1e-9 and 1e12 are
  // the outermost readings accepted, and both end at 1000.
  const std::vector<Case> cases = {
      {0.00785, 7850.0}, {7.85, 7850.0},   {7850.0, 7850.0},    {0.00000785, 7850.0}, {2.7, 2700.0},
      {0.1, 100.0},      {0.03, 30000.0},  {100.0, 100.0},      {30000.0, 30000.0},   {30000.1, 30.0001},
      {0.05, 50.0},      {40000.0, 40.0},  {0.0, std::nullopt}, {-7.85, std::nullopt}, {0.000000000999, std::nullopt},
      {1e-9, 1000.0},    {1e12, 1000.0},   {1.0001e12, std::nullopt}, {inf, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    const std::optional<double> got = normalize_density_kg_m3(c.reading);
    // A mismatch ends the test here, so the expected value below is read only when there is one.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // The tolerance is relative, since the expected values run from about 30 to 30000.
      EXPECT_NEAR(*got, *c.expected, 1e-9 * *c.expected);
    }
  }
}

TEST(LinearToSrgb, EncodesEachChannel) {
  // Zero can be compared exactly because the curve is a plain multiplication near black; the
  // larger values go through a power and need a tolerance.
  EXPECT_EQ(linear_to_srgb(0.0), 0.0);
  EXPECT_NEAR(linear_to_srgb(0.0508761), 0.25, 1e-4);
  EXPECT_NEAR(linear_to_srgb(0.5), 0.7354, 1e-4);
  EXPECT_NEAR(linear_to_srgb(1.0), 1.0, 1e-12);
}

// An XCAF document with a shape tool and colour tool, and helpers to colour
// labels and shapes in given slots (linear RGB, as the kernel stores them).
class ColorDocument : public ::testing::Test {
 protected:
  // Both tools belong to the document's main label, so the three handles have to be replaced
  // together. One test calls this again by hand to get an empty document.
  void SetUp() override {
    document_ = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
    shapes_ = XCAFDoc_DocumentTool::ShapeTool(document_->Main());
    colors_ = XCAFDoc_DocumentTool::ColorTool(document_->Main());
  }
  // Quantity_TOC_RGB takes the channels as linear values; an sRGB type would convert them on the
  // way in and shift each expectation.
  static Quantity_Color linear(double r, double g, double b) { return Quantity_Color(r, g, b, Quantity_TOC_RGB); }
  static TopoDS_Shape cube(double edge, double x = 0.0) {
    return BRepPrimAPI_MakeBox(gp_Pnt(x, 0, 0), edge, edge, edge).Shape();
  }
  // A compound of boxes with the given volumes, side by side, added as one
  // uncoloured shape; each solid gets the colour given for it (or none).
  TopoDS_Shape compound(const std::vector<std::pair<double, std::optional<Quantity_Color>>>& solids) {
    TopoDS_Compound result;
    BRep_Builder builder;
    builder.MakeCompound(result);
    // The solids are kept because a sub-shape is found by its underlying geometry object: a second
    // cube of the same size would not count as part of the compound.
    std::vector<TopoDS_Shape> parts;
    double x = 0.0;
    for (const auto& [volume, color] : solids) {
      // The edge is the cube root, so volume 27 gives edge 3. Steps of 10 keep the boxes from
      // overlapping, as the largest volume used, 1000, has edge 10.
      parts.push_back(cube(std::cbrt(volume), x));
      builder.Add(result, parts.back());
      x += 10.0;
    }
    // With false the compound stays a single shape; true would make it an assembly with its solids
    // as components.
    const TDF_Label label = shapes_->AddShape(result, false);
    for (std::size_t i = 0; i < solids.size(); ++i) {
      if (!solids[i].second) continue;
      const TDF_Label sub = shapes_->AddSubShape(label, parts[i]);
      colors_->SetColor(sub, *solids[i].second, XCAFDoc_ColorSurf);
    }
    return result;
  }
  std::optional<models::Rgba> rgba(const TDF_Label* label, const TopoDS_Shape* shape) {
    // No index is passed here; the index test sets this call against one that has it.
    return detail::color_rgba(colors_.get(), label, shape);
  }

  Handle(TDocStd_Document) document_;
  Handle(XCAFDoc_ShapeTool) shapes_;
  Handle(XCAFDoc_ColorTool) colors_;
};

void expect_rgb(const std::optional<models::Rgba>& got, double r, double g, double b) {
  // ASSERT leaves only this helper, but that is enough to keep the lines below from reading an
  // empty optional.
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR((*got)[0], r, 1e-9);
  EXPECT_NEAR((*got)[1], g, 1e-9);
  EXPECT_NEAR((*got)[2], b, 1e-9);
  EXPECT_EQ((*got)[3], 1.0);
}

TEST_F(ColorDocument, LabelColourWinsOverShapeColour) {
  const TopoDS_Shape shape = cube(10);
  const TDF_Label label = shapes_->AddShape(shape, false);
  colors_->SetColor(label, linear(1, 0, 0), XCAFDoc_ColorSurf);
  colors_->SetColor(shape, linear(0, 0, 1), XCAFDoc_ColorGen);
  expect_rgb(rgba(&label, &shape), 1, 0, 0);
}

TEST_F(ColorDocument, SurfaceSlotWinsOverGenericAndCurve) {
  const TopoDS_Shape shape = cube(10);
  const TDF_Label label = shapes_->AddShape(shape, false);
  colors_->SetColor(label, linear(0, 1, 0), XCAFDoc_ColorCurv);
  colors_->SetColor(label, linear(0, 0, 1), XCAFDoc_ColorGen);
  colors_->SetColor(label, linear(1, 0, 0), XCAFDoc_ColorSurf);
  // probe_slots asks for surface, generic, then curve and stops at the first hit, so blue and
  // green are not reached.
  expect_rgb(rgba(&label, nullptr), 1, 0, 0);
}

TEST_F(ColorDocument, OnlyTheShapeCurveSlotColoured) {
  const TopoDS_Shape shape = cube(10);
  const TDF_Label label = shapes_->AddShape(shape, false);
  // Setting a colour by shape looks up that shape's label in the document, so AddShape has to come
  // first.
  colors_->SetColor(shape, linear(0, 1, 0), XCAFDoc_ColorCurv);
  expect_rgb(rgba(&label, &shape), 0, 1, 0);
  // Without a label the lookup starts at the shape, and must still get to the last slot.
  expect_rgb(rgba(nullptr, &shape), 0, 1, 0);
}

TEST_F(ColorDocument, AbsentToolOrNothingColouredGivesNothing) {
  const TopoDS_Shape shape = cube(10);
  const TDF_Label label = shapes_->AddShape(shape, false);
  colors_->SetColor(label, linear(1, 0, 0), XCAFDoc_ColorSurf);
  // The label is red, so only the missing tool can account for the empty answer.
  EXPECT_FALSE(detail::color_rgba(nullptr, &label, &shape));
  const TDF_Label plain = shapes_->AddShape(cube(5, 50), false);
  // A null shape rules out the shape and sub-shape steps, leaving the label as the only source.
  EXPECT_FALSE(rgba(&plain, nullptr));
}

TEST_F(ColorDocument, ConvertsLinearChannelsToSrgb) {
  const TopoDS_Shape shape = cube(10);
  const TDF_Label label = shapes_->AddShape(shape, false);
  colors_->SetColor(label, linear(0.0508761, 0.5, 1.0), XCAFDoc_ColorSurf);
  const auto got = rgba(&label, nullptr);
  ASSERT_TRUE(got);
  EXPECT_NEAR((*got)[0], 0.25, 1e-4);
  EXPECT_NEAR((*got)[1], 0.7354, 1e-4);
  EXPECT_NEAR((*got)[2], 1.0, 1e-9);
}

TEST_F(ColorDocument, UncolouredCompoundTakesTheColourCoveringMostVolume) {
  const Quantity_Color red = linear(1, 0, 0);
  const Quantity_Color blue = linear(0, 0, 1);
  struct Case {
    std::string what;
    std::vector<std::pair<double, std::optional<Quantity_Color>>> solids;
    // Only the red channel is compared: the colours are pure red or pure blue, so 1 means red won
    // and 0 means blue did.
    double expected_red;
  };
  // Totals are kept per colour, not per solid: red 10 + 25 = 35 beats blue 30 although blue has
  // the largest single solid. On a tie the strict comparison keeps the colour met first, and the
  // uncoloured 1000 enters no total.
  const std::vector<Case> cases = {
      {"red 10, blue 30", {{10, red}, {30, blue}}, 0.0},
      {"red 10 + 25, blue 30", {{10, red}, {30, blue}, {25, red}}, 1.0},
      {"red 20, blue 20: first wins", {{20, red}, {20, blue}}, 1.0},
      {"blue 20, red 20: first wins", {{20, blue}, {20, red}}, 0.0},
      {"uncoloured solids are ignored", {{1000, std::nullopt}, {5, red}}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new document for each case, so no shapes or colours are left from the one before.
    SetUp();
    const TopoDS_Shape shape = compound(c.solids);
    const auto got = rgba(nullptr, &shape);
    ASSERT_TRUE(got);
    EXPECT_NEAR((*got)[0], c.expected_red, 1e-9);
  }
}

TEST_F(ColorDocument, ReversedSolidCountsWithItsAbsoluteVolume) {
  TopoDS_Compound result;
  BRep_Builder builder;
  builder.MakeCompound(result);
  const TopoDS_Shape small_red = cube(2);
  // A reversed solid integrates to a negative volume: here -64 against red's 8. Blue wins only
  // because the absolute value is summed.
  const TopoDS_Shape big_blue_reversed = cube(4, 10).Reversed();
  builder.Add(result, small_red);
  builder.Add(result, big_blue_reversed);
  const TDF_Label label = shapes_->AddShape(result, false);
  colors_->SetColor(shapes_->AddSubShape(label, small_red), linear(1, 0, 0), XCAFDoc_ColorSurf);
  colors_->SetColor(shapes_->AddSubShape(label, big_blue_reversed), linear(0, 0, 1), XCAFDoc_ColorSurf);
  expect_rgb(rgba(nullptr, &result), 0, 0, 1);
}

TEST_F(ColorDocument, FacesDecideWhenNoSolidIsColoured) {
  // A 10 x 10 x 1 plate: its two large faces red, one small side face blue.
  const TopoDS_Shape plate = BRepPrimAPI_MakeBox(10, 10, 1).Shape();
  const TDF_Label label = shapes_->AddShape(plate, false);
  int index = 0;
  for (TopExp_Explorer faces(plate, TopAbs_FACE); faces.More(); faces.Next(), ++index) {
    GProp_GProps props;
    BRepGProp::SurfaceProperties(faces.Current(), props);
    // The large faces measure 100 each and the side faces 10, so 50 separates them.
    const bool large = props.Mass() > 50.0;
    // Of the small faces only the first one explored may be coloured. The counter moves in the
    // loop header, so continue does not upset it.
    if (!large && index != 0) continue;
    colors_->SetColor(shapes_->AddSubShape(label, faces.Current()), large ? linear(1, 0, 0) : linear(0, 0, 1),
                      XCAFDoc_ColorSurf);
  }
  // The solid pass finds no colour and returns nothing, so the face pass decides: red 200 against
  // blue 10.
  expect_rgb(rgba(nullptr, &plate), 1, 0, 0);
}

TEST_F(ColorDocument, TheIndexOfColouredShapesChangesNoAnswer) {
  const Quantity_Color red = linear(1, 0, 0);
  const Quantity_Color blue = linear(0, 0, 1);
  std::vector<std::pair<std::string, TopoDS_Shape>> shapes;
  shapes.emplace_back("solids red and blue", compound({{10, red}, {30, blue}}));
  shapes.emplace_back("one solid red among uncoloured", compound({{1000, std::nullopt}, {5, red}}));
  shapes.emplace_back("uncoloured solids", compound({{8, std::nullopt}, {27, std::nullopt}}));
  const TopoDS_Shape plate = BRepPrimAPI_MakeBox(gp_Pnt(0, 50, 0), 10, 10, 1).Shape();
  const TDF_Label plate_label = shapes_->AddShape(plate, false);
  TopExp_Explorer first_face(plate, TopAbs_FACE);
  colors_->SetColor(shapes_->AddSubShape(plate_label, first_face.Current()), blue, XCAFDoc_ColorSurf);
  shapes.emplace_back("one face blue", plate);
  const TopoDS_Shape bare = cube(3, 200);
  shapes_->AddShape(bare, false);
  shapes.emplace_back("uncoloured cube", bare);
  // Built after the last SetColor, because the constructor scans the labels once and would miss
  // colours added later.
  const detail::ColoredShapes index(shapes_->Label());
  for (const auto& [what, shape] : shapes) {
    SCOPED_TRACE(what);
    // The index may only skip sub-shapes that have no colour, so both calls must agree, also where
    // both are empty.
    EXPECT_EQ(detail::color_rgba(colors_.get(), nullptr, &shape, &index), rgba(nullptr, &shape));
  }
  // Shows that the loop compared real colours as well as empty answers.
  EXPECT_TRUE(rgba(nullptr, &shapes.front().second).has_value());
  EXPECT_FALSE(rgba(nullptr, &bare).has_value());
  EXPECT_FALSE(index.may_be_colored(bare));
  EXPECT_TRUE(index.may_be_colored(first_face.Current()));
}

}  // namespace
}  // namespace vantorel::ingest::step
