#include "vantorel/ingest/normalize.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantorel::ingest {
namespace {

using models::AssemblyPart;
using models::Vertices;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InferScaleFactor, BoundaryTable) {
  struct Case {
    double diagonal;
    double factor;
    const char* unit;
  };
  const Case cases[] = {
      {0.05, 1.0, "m"},     {5.0, 1.0, "m"},       {0.0499, 1.0, "m"},   {0.01, 1.0, "m"},
      {1.0, 1.0, "m"},      {5.0001, 0.0254, "inch"}, {20.0, 0.0254, "inch"}, {31.3, 0.0254, "inch"},
      {31.4, 0.01, "cm"},   {100.0, 0.01, "cm"},   {158.0, 0.01, "cm"},  {159.0, 0.001, "mm"},
      {1000.0, 0.001, "mm"}, {1e6, 0.001, "mm"},   {kNaN, 1.0, "m"},     {kInf, 1.0, "m"},
      {-kInf, 1.0, "m"},    {0.0, 1.0, "m"},       {-1.0, 1.0, "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagonal);
    const auto [factor, unit] = infer_scale_factor(c.diagonal);
    EXPECT_EQ(factor, c.factor);
    EXPECT_EQ(unit, c.unit);
  }
}

TEST(NormalizationReport, ScaledThreshold) {
  EXPECT_FALSE(NormalizationReport{.scale_factor = 1.0000000005}.scaled());
  EXPECT_TRUE(NormalizationReport{.scale_factor = 1.000000002}.scaled());
  EXPECT_TRUE(NormalizationReport{.scale_factor = 0.0254}.scaled());
  EXPECT_FALSE(NormalizationReport{}.scaled());
}

TEST(NormalizationReport, SummaryTexts) {
  struct Case {
    NormalizationReport report;
    const char* text;
  };
  const Case cases[] = {
      {{}, "0 part(s); unit scale 1.0 (already metric-plausible); 0/0 watertight"},
      {{.scale_factor = 0.001,
        .scale_unit = "mm",
        .original_diagonal = 1234.5,
        .normalized_diagonal = 1.2345,
        .repaired_parts = {"a", "b", "c"},
        .watertight_after = 10,
        .num_parts = 12},
       "12 part(s); scaled x0.001 (assumed mm): 1.23e+03 -> 1.23 m; repaired 3 mesh(es); 10/12 watertight"},
      {{.scale_factor = 0.0254,
        .scale_unit = "inch",
        .original_diagonal = 12.0,
        .normalized_diagonal = 0.3048,
        .watertight_after = 1,
        .num_parts = 2},
       "2 part(s); scaled x0.0254 (assumed inch): 12 -> 0.305 m; 1/2 watertight"},
      {{.scale_factor = 0.01,
        .scale_unit = "cm",
        .original_diagonal = 0.00001234,
        .normalized_diagonal = 1e-7,
        .num_parts = 1},
       "1 part(s); scaled x0.01 (assumed cm): 1.23e-05 -> 1e-07 m; 0/1 watertight"},
      {{.original_diagonal = 1.0, .normalized_diagonal = 1.0, .repaired_parts = {"x"}, .watertight_after = 1,
        .num_parts = 1},
       "1 part(s); unit scale 1.0 (already metric-plausible); repaired 1 mesh(es); 1/1 watertight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.report.summary(), c.text);
  }
}

TEST(NormalizationReport, JsonRoundTrip) {
  const NormalizationReport r{.scale_factor = 0.001, .scale_unit = "mm", .repaired_parts = {"a"}, .num_parts = 3};
  Json j = r;
  EXPECT_EQ(j.begin().key(), "scale_factor");
  EXPECT_EQ(j.get<NormalizationReport>(), r);
}

AssemblyPart with_vertices(Vertices v) {
  AssemblyPart p;
  p.mesh.vertices = std::move(v);
  return p;
}

TEST(CombinedDiagonal, SpansEveryPartAndSkipsEmptyOnes) {
  Vertices a(2, 3);
  a << 0, 0, 0, 1, 0, 0;
  Vertices b(1, 3);
  b << 0, 2, 2;
  EXPECT_DOUBLE_EQ(_combined_diagonal({with_vertices(a), with_vertices(Vertices(0, 3)), with_vertices(b)}), 3.0);
  EXPECT_EQ(_combined_diagonal({}), 0.0);
  EXPECT_EQ(_combined_diagonal({with_vertices(Vertices(0, 3))}), 0.0);
  b(0, 1) = kNaN;
  EXPECT_TRUE(std::isnan(_combined_diagonal({with_vertices(a), with_vertices(b)})));
}

}  // namespace
}  // namespace vantorel::ingest
