/*
 * Pins the order, boundaries and exact wording of the input checks, the part-count switches and
 * the name helpers. Each test walks a table or a few files made in a temporary directory and
 * compares whole messages, so a reworded error or note fails here. Inputs with two faults at once
 * show which check comes first.
 */
#include "vantorel/pipeline/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/errors.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The supported suffixes as the error message prints them: sorted, quoted and in brackets. A
// loader that takes a new suffix changes this text.
constexpr const char* kList = "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', "
                              "'.stl', '.stp']";

// Runs the preflight and returns "<code>: <message>", or "ok".
std::string outcome(const fs::path& path, const PipelineOptions& options = {}) {
  // Turns a throw into text so that one table can hold successes and failures alike. An exception
  // of another type is not caught and fails the test.
  try {
    preflight(path, options);
    return "ok";
  } catch (const errors::VantorelError& e) {
    return std::string(e.code()) + ": " + e.message();
  }
}

// Gives a file of any size without writing its bytes, which keeps the 200 MB cases quick where the
// file system supports holes.
void make_sparse(const fs::path& path, std::uintmax_t size) {
  { std::ofstream touch(path); }
  // resize_file needs an existing file, so the stream above creates it and is closed by its own
  // scope first.
  fs::resize_file(path, size);
}

TEST(Preflight, ChecksRunInOrderWithTheirMessages) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // A directory with a supported suffix: it must be refused for its kind, although its name alone
  // would pass.
  fs::create_directory(dir / "parts.stl");
  // Empty and of an unknown suffix at once; the table expects the empty-file error, so size is
  // looked at before suffix.
  tmp.write("empty.xyz", "");
  tmp.write("ok.stl", "solid x");
  tmp.write("MODEL.STP", "x");
  tmp.write("notes.txt", "x");
  tmp.write("Bracket.SLDPRT", "x");
  tmp.write("arm.urdf.xacro", "<robot/>");
  tmp.write("noext", "x");
  tmp.write(".hidden", "x");
  // The target is never created. The status check follows links, so this counts as missing even
  // though the link itself is there.
  fs::create_symlink(dir / "gone.stl", dir / "dangling.stl");

  // The suffix is quoted in lower case although the file is named Bracket.SLDPRT, since the
  // message is built from the normalised suffix.
  const std::string native_hint =
      " '.sldprt' is a native CAD format with no open reader \u2014 export it to STEP (.step, preserves B-Rep joint "
      "axes) or STL/OBJ from your CAD tool.";
  struct Case {
    fs::path path;
    std::string expected;
  };
  const Case cases[] = {
      // A missing file is not an empty one.
      {dir / "missing.xyz", "input_not_found: Input file not found: " + (dir / "missing.xyz").string()},
      {dir / "dangling.stl", "input_not_found: Input file not found: " + (dir / "dangling.stl").string()},
      {dir / "parts.stl", "unsupported_input: Input is not a file: " + (dir / "parts.stl").string()},
      {dir / "empty.xyz", "empty_input: Input file is empty: empty.xyz"},
      {dir / "ok.stl", "ok"},
      {dir / "MODEL.STP", "ok"},
      {dir / "notes.txt", std::string("unsupported_input: Unsupported input '.txt'. Supported: ") + kList + "."},
      {dir / "Bracket.SLDPRT",
       std::string("unsupported_input: Unsupported input '.sldprt'. Supported: ") + kList + "." + native_hint},
      {dir / "arm.urdf.xacro", std::string("unsupported_input: Unsupported input '.xacro'. Supported: ") + kList +
                                    ". '.xacro' is a robot description, not an assembly: 'orvanel-urdf import' "
                                    "repairs it and writes the other formats, 'orvanel-urdf doctor' checks and fixes "
                                    "it."},
      {dir / "noext", std::string("unsupported_input: Unsupported input ''. Supported: ") + kList + "."},
      {dir / ".hidden", std::string("unsupported_input: Unsupported input ''. Supported: ") + kList + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(outcome(c.path), c.expected);
  }
}

// A file of exactly the limit passes and one byte more is refused. over.txt is both too large and
// unsupported, and must report its size.
TEST(Preflight, SizeCeilingIsInclusiveAndCheckedBeforeTheSuffix) {
  TempDir tmp;
  const std::uintmax_t limit = 209715200;  // 200 MB of 1,048,576 bytes
  make_sparse(tmp.path() / "at.stl", limit);
  make_sparse(tmp.path() / "over.stl", limit + 1);
  make_sparse(tmp.path() / "over.txt", limit + 1);
  EXPECT_EQ(outcome(tmp.path() / "at.stl"), "ok");
  // The messages below read "is 200 MB, over the 200" because 209,715,201 bytes still round to 200
  // MB.
  const std::string tail =
      " MB ceiling. Decimate/simplify the mesh or split the assembly, or raise PipelineOptions.max_file_mb "
      "(--max-file-mb on the command line).";
  EXPECT_EQ(outcome(tmp.path() / "over.stl"), "input_too_large: 'over.stl' is 200 MB, over the 200" + tail);
  EXPECT_EQ(outcome(tmp.path() / "over.txt"), "input_too_large: 'over.txt' is 200 MB, over the 200" + tail);

  // A fractional ceiling prints rounded half to even: 2.5 MB -> "2".
  PipelineOptions small;
  small.max_file_mb = 2.5;
  make_sparse(tmp.path() / "three.obj", 3 * 1048576);
  EXPECT_EQ(outcome(tmp.path() / "three.obj", small), "input_too_large: 'three.obj' is 3 MB, over the 2" + tail);
}

// Walks the part counts on both sides of each default threshold, 60 and 400, and at the ceiling of
// 2000, then the settings that hold a switch back.
TEST(ResourceCeilings, BoundariesNotesAndSettings) {
  const std::string warning_401 =
      "[WARNING] large assembly (401 parts > 400): degraded collision to fast primitive fitting (box/cyl/sphere) to "
      "finish in bounded time. Re-run with --collision hull/coacd for tighter collision.";
  const std::string info_401 =
      "[INFO] large assembly (401 parts > 60): using fast box-only collision fit (skips round-part cylinder/sphere "
      "search). No effect on links/joints/inertia.";
  // The `before` flags go in with the options and the `after` flags are expected back; `notes`
  // also fixes the number of notes and their order.
  struct Case {
    std::size_t parts;
    bool collision, primitive_before, fast_before;
    bool primitive_after, fast_after;
    std::vector<std::string> notes;  // only the leading "[...]" tag, except for 401
  };
  // With 500 parts, the last three rows turn collision off, ask for primitives already, and ask
  // for the fast fit already. Each of them drops exactly one of the two notes.
  const Case cases[] = {
      {60, true, false, false, false, false, {}},
      {61, true, false, false, false, true, {"[INFO]"}},
      {400, true, false, false, false, true, {"[INFO]"}},
      {401, true, false, false, true, true, {warning_401, info_401}},
      {2000, true, false, false, true, true, {"[WARNING]", "[INFO]"}},
      {500, false, false, false, false, true, {"[INFO]"}},
      {500, true, true, false, true, true, {"[INFO]"}},
      {500, true, false, true, true, true, {"[WARNING]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    PipelineOptions options;
    options.collision = c.collision;
    options.collision_primitive = c.primitive_before;
    options.collision_fast = c.fast_before;
    // Kept to show that the caller's options are not modified, and as the base for the comparison
    // of the other fields.
    const PipelineOptions before = options;
    const auto [adjusted, notes] = apply_resource_degradation(c.parts, options);
    EXPECT_EQ(options, before);
    EXPECT_EQ(adjusted.collision_primitive, c.primitive_after);
    EXPECT_EQ(adjusted.collision_fast, c.fast_after);
    // Puts the two collision flags back to their old values and compares the whole struct, so a
    // change to any other compared field shows up.
    EXPECT_EQ(replace(adjusted, [&](PipelineOptions& o) {
                o.collision_primitive = before.collision_primitive;
                o.collision_fast = before.collision_fast;
              }),
              before);
    // Stops here on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // Length tells a bare tag from a full note: "[WARNING]" has 9 characters and "[INFO]" 6, so
      // anything above 10 is compared word for word.
      if (c.notes[i].size() > 10) {
        EXPECT_EQ(notes[i], c.notes[i]);
      } else {
        EXPECT_TRUE(notes[i].starts_with(c.notes[i] + " large assembly (" + std::to_string(c.parts) + " parts > "))
            << notes[i];
      }
    }
  }
}

// 2001 is one over the default ceiling. The second half goes through the overload that takes
// parts, where three parts meet a ceiling of 2.
TEST(ResourceCeilings, PartCountOverTheCeilingIsRefused) {
  try {
    apply_resource_degradation(2001, PipelineOptions{});
    FAIL() << "2001 parts were accepted";
  } catch (const errors::InputTooLargeError& e) {
    EXPECT_EQ(e.message(),
              "Assembly has 2001 parts, over the 2000-part ceiling (per-part collision/inertia would not finish in "
              "reasonable time). Simplify the assembly or raise PipelineOptions.max_parts (--max-parts on the "
              "command line).");
  }
  std::vector<models::AssemblyPart> three(3);
  PipelineOptions tight;
  tight.max_parts = 2;
  EXPECT_THROW(apply_resource_degradation(three, tight), errors::InputTooLargeError);
}

// The last suffix decides, so "x.step.stl" is a mesh. "step" has no dot, and ".step" is a hidden
// file's name with no suffix.
TEST(CadSuffix, OnlyStepAndIgesInAnyCase) {
  for (const char* path : {"MODEL.STP", "a/b.step", "x.Iges", "y.igs"}) EXPECT_TRUE(is_cad_suffix(path)) << path;
  for (const char* path : {"model.stl", "step", ".step", "x.step.stl", "name."}) {
    EXPECT_FALSE(is_cad_suffix(path)) << path;
  }
}

TEST(SafeName, ExamplesFromStemsToRobotNames) {
  // The literal "a\xff" "b" is split because a hex escape would otherwise take in the b as a
  // further digit.
  const std::pair<std::string, std::string> cases[] = {
      {"Arm Mk 2.1", "Arm_Mk_2_1"},
      {"6dof-arm", "robot_6dof-arm"},
      {"", "robot_"},
      {"-left", "robot_-left"},
      {"_base", "_base"},
      {"caf\u00e9", "caf\u00e9"},                  // precomposed letter kept
      {"cafe\u0301", "cafe_"},                     // combining mark replaced
      {"\u00b2nd", "robot_\u00b2nd"},              // a number, not a letter, first
      {"\u4e00\u53f7", "\u4e00\u53f7"},            // CJK letters
      {"../../etc/passwd", "______etc_passwd"},    // never a path
      {std::string("a\xff" "b"), "a_b"},           // not UTF-8
  };
  for (const auto& [stem, expected] : cases) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(safe_name(stem), expected);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
