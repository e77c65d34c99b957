/*
 * Feeds short USDA texts to read_usda and checks what comes out as well as what is refused. The
 * first two tests look prims up by full path and properties by name in the returned stage,
 * covering nesting, metadata, flattened numbers and relationship targets. The last one pins the
 * exact wording and line number of the errors, so a changed message in the reader has to be
 * matched here.
 */
#include "vantorel/validate/usd_read.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantorel::validate {
namespace {

TEST(UsdRead, ReadsTheWrittenSubset) {
  const UsdStage stage = read_usda(
      "#usda 1.0\n(\n    defaultPrim = \"World\"\n    metersPerUnit = 1\n    upAxis = \"Z\"\n)\n\n"
      "def Xform \"World\"\n{\n"
      "    def Xform \"b\" (\n        prepend apiSchemas = [\"PhysicsRigidBodyAPI\", \"PhysicsMassAPI\"]\n    )\n    {\n"
      "        double3 xformOp:translate = (0.1, -2, 3e-07)\n"
      "        uniform token[] xformOpOrder = [\"xformOp:translate\"]\n"
      "        float physics:mass = inf\n"
      "\n        def Mesh \"geom\"\n        {\n"
      "            point3f[] points = [(0, 0, 0), (1, 0, 0)]\n"
      "            int[] faceVertexCounts = []\n"
      "        }\n    }\n\n"
      "    def \"Joints\"\n    {\n        def PhysicsFixedJoint \"j\"\n        {\n"
      "            rel physics:body0 = </World/b>\n        }\n    }\n}\n");
  EXPECT_EQ(stage.default_prim, "World");
  EXPECT_EQ(stage.up_axis, "Z");
  EXPECT_EQ(stage.meters_per_unit, 1.0);
  // World, b, geom, Joints and j: nested prims are entries of their own in the flat list.
  ASSERT_EQ(stage.prims.size(), 5u);
  const UsdPrim& b = *stage.prim("/World/b");
  EXPECT_EQ(b.api_schemas, (std::vector<std::string>{"PhysicsRigidBodyAPI", "PhysicsMassAPI"}));
  EXPECT_EQ(b.property("xformOp:translate")->type, "double3");
  EXPECT_EQ(b.property("xformOp:translate")->numbers, (std::vector<double>{0.1, -2.0, 3e-07}));
  EXPECT_TRUE(b.property("xformOpOrder")->uniform);
  EXPECT_EQ(b.property("xformOpOrder")->type, "token[]");
  EXPECT_TRUE(std::isinf(b.property("physics:mass")->numbers.at(0)));
  // Two points of three coordinates flatten to 2 * 3 = 6 numbers; the tuple borders are not kept.
  EXPECT_EQ(stage.prim("/World/b/geom")->property("points")->numbers.size(), 6u);
  // An empty array still yields a property, so the lookup succeeds and just its values are
  // missing.
  EXPECT_TRUE(stage.prim("/World/b/geom")->property("faceVertexCounts")->numbers.empty());
  EXPECT_EQ(stage.prim("/World/Joints")->type_name, "");
  EXPECT_EQ(stage.prim("/World/Joints/j")->property("physics:body0")->strings, std::vector<std::string>{"/World/b"});
  EXPECT_EQ(stage.prim("/World/missing"), nullptr);
}

TEST(UsdRead, RelationshipsToSeveralTargets) {
  const UsdStage stage = read_usda(
      "#usda 1.0\n\ndef Xform \"a\"\n{\n    rel physics:filteredPairs = [</a>, </b/c>]\n"
      "    rel physics:body1 = []\n}\n");
  const UsdPrim& a = *stage.prim("/a");
  EXPECT_EQ(a.property("physics:filteredPairs")->strings, (std::vector<std::string>{"/a", "/b/c"}));
  EXPECT_TRUE(a.property("physics:body1")->strings.empty());
  // Two targets without a comma between them must be refused, not read as two entries.
  EXPECT_THROW(read_usda("#usda 1.0\n\ndef Xform \"a\"\n{\n    rel r = [</a> </b>]\n}\n"), UsdReadError);
}

TEST(UsdRead, RefusesWhatItDoesNotKnowWithTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"#usda 2.0\n", "USDA line 1: expected the header '#usda 1.0'"},
      {"#usda 1.0\n(\n    doc = \"x\"\n)\n", "USDA line 3: unknown layer metadata 'doc'"},
      {"#usda 1.0\nover \"World\"\n{\n}\n", "USDA line 2: expected 'def', got 'over'"},
      {"#usda 1.0\ndef \"W\"\n{\n    float a = abc\n}\n", "USDA line 4: expected a number, got 'abc'"},
      {"#usda 1.0\ndef \"W\"\n{\n    string s = \"a\\\"b\"\n}\n", "USDA line 4: escapes and line breaks in strings are not read"},
      {"#usda 1.0\ndef \"W\"\n{\n    float a = 1\n", "USDA line 5: a prim is not closed"},
      {"#usda 1.0\ndef \"W\" (\n    kind = \"x\"\n)\n{\n}\n", "USDA line 3: expected 'prepend'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(message);
    try {
      read_usda(text);
      // Reached just when the reader accepts the text; without it such a case would pass, since
      // the check sits in the handler.
      ADD_FAILURE() << "read without error";
    } catch (const UsdReadError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace vantorel::validate
