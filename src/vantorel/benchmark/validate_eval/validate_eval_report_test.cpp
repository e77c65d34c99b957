/*
 * Checks the rendered reports as exact text, using hand-written rows in place of real conversions.
 * A change to a column, a rounding or a separator in the renderer has to be matched here.
 */
#include <gtest/gtest.h>

#include "vantorel/benchmark/validate_eval/validate_eval.h"

namespace vantorel::benchmark {
namespace {

// A converted robot with every cell filled beside one whose conversion
// failed: the failure is a row of the first table and absent from the second.
TEST(ValidateEvalReport, RendersEveryCellAndKeepsFailuresOutOfTheSearchTable) {
  // The formats cover the four cell outcomes: sdf is ok, mjcf failed, usd is skipped as
  // unavailable, and drake has no entry and so gives "-". The repeated flip-axis action checks
  // both counting and alphabetical order.
  const Json converted = Json::parse(R"({
    "robot": "arm_description/arm", "convert_seconds": 1.25, "links": 3, "joints": 2,
    "roundtrip": {"notes": ["mjcf motion: locked"], "others": [
      {"format": "sdf", "available": true, "ok": true},
      {"format": "mjcf", "available": true, "ok": false},
      {"format": "usd", "available": false, "ok": false}]},
    "sim_repair": {"actions": [{"action": "flip-axis"}, {"action": "demote-fixed"}, {"action": "flip-axis"}],
                   "passes": 2, "remaining_failures": 0},
    "warnings": ["[WARNING] export round-trip inconsistency"],
    "movable": 2, "candidates": 1,
    "search": {"seconds": 0.0015, "score": 1.5, "demoted": []},
    "search_sim": {"seconds": 0.25, "score": 2.5, "demoted": ["wrist", "tip"], "evaluations": 3, "builds": 2,
                   "build_ms_per_build": 4.4, "screen_ms_per_build": 6.6, "sim_pass": 0.5}})");
  // Holds nothing but the two keys a failed row is sure to have, so reading any other field of it
  // would show up here.
  const Json failed = Json::parse(R"({"robot": "x/bad", "error": "no geometry"})");
  // Rounding is part of the expectation: 1.25 lies exactly halfway and prints as 1.2, the even
  // neighbour, while 4.4 ms and 6.6 ms print as 4 and 7.
  EXPECT_EQ(validate_eval_markdown({converted, failed}),
            "## Export round trip\n\n"
            "| robot | links | joints | convert s | sdf | mjcf | usd | drake | repair | notes |\n"
            "|---|---|---|---|---|---|---|---|---|---|\n"
            "| arm_description/arm | 3 | 2 | 1.2 | ok | FAILED | skipped | - | 1 demote-fixed, 2 flip-axis in 2 "
            "passes, 0 left | mjcf motion: locked<br>[WARNING] export round-trip inconsistency |\n"
            "| x/bad | conversion failed: no geometry ||||||||\n"
            "\n## Kinematic-hypothesis search\n\n"
            "| robot | movable | candidates | without physics | with physics |\n"
            "|---|---|---|---|---|\n"
            "| arm_description/arm | 2 | 1 | 1.500 in 1.5 ms; demoted - | 2.500 in 250.0 ms; demoted wrist, tip; 3 "
            "evaluations, 2 builds: build 4 ms + screen 7 ms each; pass 0.50 |\n");
  // "robot" stays ahead of "error", so the output keeps the order in which keys were added and
  // does not sort them.
  EXPECT_EQ(validate_eval_json({failed}), "[\n  {\n    \"robot\": \"x/bad\",\n    \"error\": \"no geometry\"\n  }\n]\n");
}

}  // namespace
}  // namespace vantorel::benchmark
