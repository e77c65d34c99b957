/*
 * Runs load_contract on documents written into a temporary folder and checks its messages,
 * records, ceilings and path rules. The fixture lays down the mesh files, and two helpers wrap
 * short JSON fragments into a whole contract, so a case shows little beyond what it varies. The
 * larger tests are tables walked by one loop, with SCOPED_TRACE naming the failing row. Refusals
 * are compared by text as well as by type, so a change to the loader's wording or to the order of
 * its checks shows up here.
 */
#include "vantorel/ingest/contract.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/test_support.h"
#include "test_support/threedxml_fixtures.h"
#include "vantorel/errors.h"

namespace vantorel::ingest {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::Vec3;
using test_support::TempDir;

// A unit cube from the origin, as OBJ text.
const char* kCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// Two parts on one cube. The second path goes into meshes/ and back, so tests using these parts
// also show that a ".." staying inside the folder is accepted.
const std::string kParts = R"([{"name": "a", "mesh": "cube.obj"}, {"name": "b", "mesh": "meshes/../cube.obj"}])";

// `extra` goes in front of "parts", so unless empty it must end with a comma; `joints` and `parts`
// are whole JSON lists. The pieces are joined without escaping or checking, which lets a case
// insert text such as NaN.
std::string document(const std::string& joints, const std::string& extra = "", const std::string& parts = kParts) {
  return R"({"schema": "vantorel.assembly/1", )" + extra + R"("parts": )" + parts + R"(, "joints": )" + joints + "}";
}

// One joint from a to b. `fields` needs at least one member and no trailing comma, because a comma
// already stands before it.
std::string joint(const std::string& fields) { return R"([{"parent": "a", "child": "b", )" + fields + "}]"; }

// Gives each test a folder filled before its body runs: a sound cube, a truncated STL, two meshes
// without area and an assembly that loads empty. Bodies pass documents to load(), or call
// load_contract themselves when they need options or another file name.
class ContractTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so links, pipes and folders made by one
  // test do not reach the next.
  TempDir dir;
  void SetUp() override {
    dir.write("cube.obj", kCubeObj);
    // Ends within the first vertex, after two of its three numbers, so that reading it fails.
    dir.write("broken.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n");
    // Written for the sake of its folder, which kParts passes through and one refusal case names
    // as a mesh.
    dir.write("meshes/.keep", "");
    // Vertices without faces, and faces collapsed onto a line: nothing of
    // either has a volume or a hull.
    dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\n");
    dir.write("line.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
    // A 3D XML assembly that places nothing: it loads, with no vertices.
    test_support::write_3dxml(dir.path() / "empty.3dxml", {{"Product.3dxml", test_support::product_document({})}});
  }
  // Puts the document beside the meshes, so relative paths resolve against the folder SetUp
  // filled. Each call replaces the document of the call before.
  Contract load(const std::string& text) { return load_contract(dir.write("assembly.json", text)); }
};

// Every refusal, in the order the loader checks, with the message it gives.
TEST_F(ContractTest, EveryRefusalHasItsMessage) {
  const std::string mesh = (dir.path() / "cube.obj").string();
  // Follows the order of models::kAllJointKinds, quoted as the loader prints a list; a kind added
  // or moved there has to be changed here too.
  const std::string kinds = "['fixed', 'revolute', 'continuous', 'prismatic', 'spherical', 'planar', 'screw']";
  // Rows are filled by position: the trace name, the document, then the expected message.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // the whole message, or its start when it ends in "..."
  } cases[] = {
      {"invalid JSON", "{\"schema\": ", (dir.path() / "assembly.json").string() + " is not valid JSON: ..."},
      {"no schema", R"({"parts": []})", "The contract has no 'schema' (expected 'vantorel.assembly/1')"},
      {"another version", R"({"schema": "vantorel.assembly/2"})",
       "Unsupported schema 'vantorel.assembly/2' (expected 'vantorel.assembly/1')"},
      {"plural units", document("[]", R"("units": "millimetres", )"),
       "Unknown units 'millimetres' (expected one of ['centimeter', 'centimetre', 'cm', 'in', 'inch', 'm', 'meter', "
       "'metre', 'millimeter', 'millimetre', 'mm'])"},
      {"no parts", R"({"schema": "vantorel.assembly/1", "parts": []})", "Contract has no 'parts'"},
      {"a part without a name", document("[]", "", R"([{"mesh": "cube.obj"}])"), "Each part needs a non-empty 'name'"},
      {"a part without a mesh", document("[]", "", R"([{"name": "a", "mesh": ""}])"), "Part 'a' is missing 'mesh'"},
      {"a missing mesh", document("[]", "", R"([{"name": "a", "mesh": "nope.obj"}])"),
       "Part 'a' mesh not found: " + (dir.path() / "nope.obj").string()},
      {"a folder for a mesh", document("[]", "", R"([{"name": "a", "mesh": "meshes"}])"),
       "Part 'a' mesh not found: " + (dir.path() / "meshes").string()},
      {"an unreadable mesh", document("[]", "", R"([{"name": "a", "mesh": "broken.stl"}])"),
       "Part 'a' mesh failed to load (" + (dir.path() / "broken.stl").string() + "): ..."},
      {"an empty mesh", document("[]", "", R"([{"name": "a", "mesh": "empty.3dxml"}])"),
       "Part 'a' mesh is empty: " + (dir.path() / "empty.3dxml").string()},
      {"a mesh of points alone", document("[]", "", R"([{"name": "a", "mesh": "points.obj"}])"),
       "Part 'a' mesh has no faces with area (points or lines only): " + (dir.path() / "points.obj").string()},
      {"a mesh of collapsed faces", document("[]", "", R"([{"name": "a", "mesh": "cube.obj"}, {"name": "b", "mesh": "line.obj"}])"),
       "Part 'b' mesh has no faces with area (points or lines only): " + (dir.path() / "line.obj").string()},
      {"twelve transform numbers", document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "transform": [1,0,0,0,0,1,0,0,0,0,1,0]}])"),
       "Part 'a' transform must be 16 numbers (row-major 4x4)"},
      {"a ragged transform", document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "transform": [[1,0,0,0,0],[0,1,0],[0,0,1,0],[0,0,0,1]]}])"),
       "Part 'a' transform must be 16 numbers (row-major 4x4)"},
      {"a duplicate name", document("[]", "", R"([{"name": "a", "mesh": "cube.obj"}, {"name": "a", "mesh": "cube.obj"}])"),
       "Duplicate part name 'a'"},
      // The second part's mesh is looked at before its name.
      {"a duplicate without its mesh", document("[]", "", R"([{"name": "a", "mesh": "cube.obj"}, {"name": "a", "mesh": "x.obj"}])"),
       "Part 'a' mesh not found: " + (dir.path() / "x.obj").string()},
      {"an unknown parent", document(R"([{"parent": "x", "child": "b"}])"), "Joint references unknown parent 'x'"},
      {"an unknown child", document(R"([{"parent": "a"}])"), "Joint references unknown child None"},
      {"a joint to itself", document(R"([{"parent": "a", "child": "a"}])"), "Joint parent and child are the same part 'a'"},
      {"a type with a blank", document(joint(R"("type": " revolute")")),
       "Joint a->b has unknown type ' revolute' (expected one of " + kinds + ")"},
      {"a revolute joint without axis", document(joint(R"("type": "revolute")")), "Joint a->b (revolute) needs a 3-vector 'axis'"},
      {"a planar joint with two axis numbers", document(joint(R"("type": "planar", "axis": [0, 1])")),
       "Joint a->b (planar) needs a 3-vector 'axis'"},
      {"a zero axis", document(joint(R"("type": "revolute", "axis": [0, 0, 0])")), "Joint a->b has a zero-length axis"},
      {"three limits on a fixed joint", document(joint(R"("limits": [0, 1, 2])")), "Joint a->b 'limits' must be [lo, hi]"},
      // Mends: every number finite, origins of three, positive masses.
      {"a NaN axis", document(joint(R"("type": "revolute", "axis": [NaN, 0, 1])")),
       "Joint a->b 'axis' holds a non-finite number: nan"},
      {"an infinite origin text", document(joint(R"("origin": [0, "inf", 0])")),
       "Joint a->b 'origin' holds a non-finite number: 'inf'"},
      {"a nan limit text", document(joint(R"("limits": ["nan", 1])")), "Joint a->b 'limits' holds a non-finite number: 'nan'"},
      {"revolute limits the wrong way round", document(joint(R"("type": "revolute", "axis": [0, 0, 1], "limits": [1, -1])")),
       "Joint a->b 'limits' has lower 1 above upper -1"},
      {"prismatic limits the wrong way round, as written", document(joint(R"("type": "prismatic", "axis": [1, 0, 0], "limits": ["0.08", -0.08])")),
       "Joint a->b 'limits' has lower '0.08' above upper -0.08"},
      {"an infinite confidence", document(joint(R"("confidence": Infinity)")),
       "Joint a->b 'confidence' holds a non-finite number: inf"},
      {"an infinite transform", document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "transform": [1,0,0,-Infinity,0,1,0,0,0,0,1,0,0,0,0,1]}])"),
       "Part 'a' 'transform' holds a non-finite number: -inf"},
      {"an origin of two", document(joint(R"("origin": [1, 2])")), "Joint a->b 'origin' must be 3 numbers [x, y, z]"},
      {"a null origin", document(joint(R"("origin": null)")), "Joint a->b 'origin' must be 3 numbers [x, y, z]"},
      {"a zero mass", document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "mass": 0}])"), "Part 'a' 'mass' must be positive (got 0)"},
      {"a negative density", document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "density": "-1.5"}])"),
       "Part 'a' 'density' must be positive (got '-1.5')"},
      {"a word for an axis number", document(joint(R"("type": "revolute", "axis": [0, "up", 0])")),
       "Joint a->b 'axis' must hold numbers (got 'up')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only ContractError is caught, so an error of another type ends the test as a failure. The
    // rows thereby fix the type as well as the text.
    try {
      load(c.text);
      // Reached only if the document was accepted. It records a failure without leaving the loop,
      // so the remaining rows still run.
      ADD_FAILURE() << "loaded";
    } catch (const ContractError& e) {
      const std::string what = e.what();
      // Rows end in dots where the tail is the wording of the JSON parser or the mesh reader,
      // which the loader only passes on.
      if (c.message.ends_with("...")) {
        // With a start position of 0, rfind can match only at the beginning: it returns 0 for a
        // right prefix and npos otherwise.
        EXPECT_EQ(what.rfind(c.message.substr(0, c.message.size() - 3), 0), 0u) << what;
      } else {
        EXPECT_EQ(what, c.message);
      }
    }
  }
}

// Documents that load, each with what its records must hold.
TEST_F(ContractTest, RecordsOfDocumentsThatLoad) {
  const struct {
    const char* name;
    std::string text;
    // Each row brings its own checks, since the documents touch different fields.
    std::function<void(const Contract&)> check;
  } cases[] = {
      {"defaults", document(R"([{"parent": "a", "child": "b"}])"),
       [](const Contract& c) {
         // A failed ASSERT returns from this lambda alone, before the lines below index the parts;
         // the other rows still run.
         ASSERT_EQ(c.parts.size(), 2u);
         // Part a is only a parent here, so it keeps -1; b is the child and gets a's index, 0.
         EXPECT_EQ(c.parts[0].parent_index, -1);
         EXPECT_EQ(c.parts[1].parent_index, 0);
         EXPECT_EQ(c.parts[0].mesh.is_watertight, true);
         EXPECT_EQ(c.parts[0].mesh.mass, std::nullopt);
         const auto& j = c.joints.at(0);
         EXPECT_EQ(j.kind, JointKind::FIXED);
         EXPECT_EQ(j.axis, std::nullopt);
         // Unset is a state of its own, apart from a declared false.
         EXPECT_EQ(j.actuated, std::nullopt);
         EXPECT_EQ(j.confidence, 1.0);
         EXPECT_EQ(j.source, "contract:cad");
       }},
      {"capital units with blanks, scaled lengths only", document(R"([{"parent": "a", "child": "b", "type": "prismatic",
          "axis": [0, 0, 2], "origin": [10, 20, 30], "limits": [0, 100]},
         {"parent": "b", "child": "a", "type": "Revolute", "axis": [1e-12, 0, 0], "limits": [-1.57, 1.57]}])",
                                                                   R"("units": " MM ", )",
                                                                   R"([{"name": "a", "mesh": "cube.obj", "mass": 2.5, "density": "1000",
             "transform": [1,0,0,100, 0,1,0,0, 0,0,1,0, 0,0,0,1]}, {"name": "b", "mesh": "cube.obj"}])"),
       [](const Contract& c) {
         // The cube's far corner starts at (1, 1, 1). The transform moves x to 101 and the factor
         // 0.001 then gives 0.101. Scaling before the shift would have given 100.001.
         EXPECT_TRUE(Vec3(c.parts[0].mesh.vertices.colwise().maxCoeff()).isApprox(Vec3(0.101, 0.001, 0.001)));
         EXPECT_EQ(c.parts[0].mesh.mass, 2.5);  // never scaled
         // Declared as the text "1000": a decimal text is read like a number, and no unit factor
         // touches it.
         EXPECT_EQ(c.parts[0].mesh.density, 1000.0);
         const auto& slide = c.joints[0];
         // [0, 0, 2] divided by its length of 2 is exact, so plain equality holds.
         EXPECT_EQ(slide.axis, Vec3(0, 0, 1));
         EXPECT_TRUE(slide.origin_xyz.isApprox(Vec3(0.01, 0.02, 0.03)));
         // The joint is prismatic, so its upper limit of 100 mm becomes 0.1 m.
         EXPECT_EQ(slide.limits, (std::pair<double, double>{0.0, 0.1}));
         const auto& turn = c.joints[1];
         // Declared as "Revolute", so this also shows that case does not matter.
         EXPECT_EQ(turn.kind, JointKind::REVOLUTE);
         // The declared length of 1e-12 is not zero, so the axis is normalised rather than
         // refused.
         EXPECT_EQ(turn.axis, Vec3(1, 0, 0));
         EXPECT_EQ(turn.limits, (std::pair<double, double>{-1.57, 1.57}));  // radians stay
         EXPECT_EQ(c.parts[0].parent_index, 1);  // the last joint naming a child decides
       }},
      {"a fixed joint ignores its axis", document(joint(R"("axis": "sideways", "origin": [1, 2, 3], "limits": [1, -1])"),
                                                  R"("units": "cm", )"),
       [](const Contract& c) {
         // The declared axis is a word, which a moving joint would refuse; a fixed one returns
         // before reading it.
         EXPECT_EQ(c.joints[0].axis, std::nullopt);
         // Unlike the limits, the origin is scaled whatever the kind: 1 cm is 0.01 m.
         EXPECT_TRUE(c.joints[0].origin_xyz.isApprox(Vec3(0.01, 0.02, 0.03)));
         // A lower bound of 1 above an upper of -1 is refused only on joints that move. The cm
         // factor is not applied either, as it belongs to prismatic limits.
         EXPECT_EQ(c.joints[0].limits, (std::pair<double, double>{1.0, -1.0}));  // kept as declared
       }},
      {"intent, confidence and source", document(R"([{"parent": "a", "child": "b", "actuated": 0, "confidence": 1.7, "source": ""},
          {"parent": "a", "child": "b", "actuated": "no", "confidence": "0.25", "source": "mate-7"},
          {"parent": "a", "child": "b", "actuated": null, "source": 0}])",
                                                 R"("source": "onshape", )"),
       [](const Contract& c) {
         // 0 is a declared value, so the field is set and false; the null in the third joint
         // leaves it unset.
         EXPECT_EQ(c.joints[0].actuated, false);
         // Confidence must be finite but is not held to the range 0 to 1.
         EXPECT_EQ(c.joints[0].confidence, 1.7);
         // An empty source counts as none, so the document's own source follows the prefix.
         EXPECT_EQ(c.joints[0].source, "contract:onshape");
         EXPECT_EQ(c.joints[1].actuated, true);  // any non-empty text
         EXPECT_EQ(c.joints[1].confidence, 0.25);
         EXPECT_EQ(c.joints[1].source, "mate-7");
         EXPECT_EQ(c.joints[2].actuated, std::nullopt);
         // 0 is falsy like the empty text, so it falls back in the same way.
         EXPECT_EQ(c.joints[2].source, "contract:onshape");
       }},
      {"a null document source", document(R"([{"parent": "a", "child": "b"}])", R"("source": null, )"),
       [](const Contract& c) { EXPECT_EQ(c.joints[0].source, "contract:None"); }},
      {"no joints", R"({"schema": "vantorel.assembly/1", "units": null, "parts": )" + kParts + "}",
       [](const Contract& c) {
         // The document has no "joints" key at all, which reads as an empty list, and its null
         // units mean metres.
         EXPECT_TRUE(c.joints.empty());
         EXPECT_EQ(c.parts[1].parent_index, -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The contract is a temporary that lives until check returns. A refusal here is not caught, so
    // it ends the test and the rows after it do not run.
    c.check(load(c.text));
  }
}

// Loads one placement in two spellings: a flat list with an absolute mesh path, and four rows with
// a relative path. The absolute path is accepted because it points inside the contract's folder.
TEST_F(ContractTest, NestedTransformEqualsFlatAndAbsolutePathsAreFollowed) {
  const std::string absolute = (dir.path() / "cube.obj").string();
  // Row by row this sends (x, y, z) to (1 - y, 2 + x, 3 + z).
  const std::string flat = "[0,-1,0,1, 1,0,0,2, 0,0,1,3, 0,0,0,1]";
  const std::string rows = "[[0,-1,0,1],[1,0,0,2],[0,0,1,3],[0,0,0,1]]";
  const Contract a = load(document("[]", "", R"([{"name": "a", "mesh": ")" + absolute + R"(", "transform": )" + flat + "}]"));
  const Contract b = load(document("[]", "", R"([{"name": "a", "mesh": "cube.obj", "transform": )" + rows + "}]"));
  // Agreement alone would also hold if both were placed wrongly in the same way, hence the corner
  // check below. A transposed rotation would give a maximum of (2, 2, 4) there instead of (1, 3,
  // 4).
  EXPECT_TRUE(a.parts[0].mesh.vertices.isApprox(b.parts[0].mesh.vertices));
  // Corner (1, 0, 0) turned a quarter about z and moved by (1, 2, 3).
  EXPECT_TRUE(Vec3(a.parts[0].mesh.vertices.colwise().maxCoeff()).isApprox(Vec3(1, 3, 4)));
}

TEST_F(ContractTest, UnitTableAndUnreadableFile) {
  EXPECT_EQ(contract_unit_scale(Json(nullptr)), 1.0);
  // The tab and the line break are trimmed and the capital lowered, which leaves "inch".
  EXPECT_EQ(contract_unit_scale(Json("\tInch\n")), 0.0254);
  // The number is looked up as the text "1", which is not in the table.
  EXPECT_THROW(contract_unit_scale(Json(1)), ContractError);
  // A path that names nothing is the family's missing input; a file that
  // cannot be read (a folder) is the system's error; neither is the
  // contract's.
  try {
    load_contract(dir.path() / "missing.json");
    ADD_FAILURE() << "loaded";
  } catch (const errors::InputNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "Contract file not found: " + (dir.path() / "missing.json").string());
  }
  // A folder does exist, so it passes the existence check and fails only when its bytes are read.
  std::filesystem::create_directories(dir.path() / "folder.json");
  try {
    load_contract(dir.path() / "folder.json");
    ADD_FAILURE() << "loaded";
  } catch (const ContractError&) {
    // The handlers for the two wrong types stand first and record a failure. An error that is
    // neither falls through to the empty runtime_error handler, which is the passing outcome.
    ADD_FAILURE() << "a contract error";
  } catch (const errors::VantorelError&) {
    ADD_FAILURE() << "an error of the family";
  } catch (const std::runtime_error&) {
  }
}

// Hostile contracts: each is refused in one line of bounded length, and the
// process lives (a value nested 100,000 deep used to overflow the stack when
// quoted; a mesh path could name any file on the machine).
TEST_F(ContractTest, HostileDocumentsAndMeshPathsAreRefusedInOneShortLine) {
  // The brackets balance, so this is well-formed JSON and only its depth can be refused.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  test_support::TempDir other;
  // Holds a sound cube outside the contract's folder. If a path to it got through, the part would
  // load and the row would fail, so the refusal can only be about where the file lies.
  const fs::path secret = other.write("secret.obj", kCubeObj);
  // The link lies inside the folder by name, so only following it shows that it leads out.
  fs::create_symlink(secret, dir.path() / "link.obj");
  // A FIFO without a writer blocks whoever opens it for reading, so losing the regular-file check
  // would hang this test. The ASSERT matters because a pipe that was not created would still give
  // "mesh not found" and pass unnoticed.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.obj").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string text;
    // Looked for anywhere in the message, since the part name and the quoted path stand around it.
    std::string says;
  } cases[] = {
      {"an unused key nested 100,000 deep", document("[]", R"("unused": )" + deep + ", "), "nested deeper than 100"},
      {"a part nested 100,000 deep", document("[]", "", "[" + deep + "]"), "nested deeper than 100"},
      {"a schema of 1.6 MB", R"({"schema": ")" + std::string(1600000, 'x') + R"("})", "Unsupported schema 'xxx"},
      {"a path up and out", document("[]", "", R"([{"name": "a", "mesh": "../elsewhere/x.obj"}])"),
       "lies outside the contract's folder"},
      {"an absolute path elsewhere", document("[]", "", R"([{"name": "a", "mesh": ")" + secret.string() + R"("}])"),
       "lies outside the contract's folder"},
      {"the system's files", document("[]", "", R"([{"name": "a", "mesh": "/proc/self/mem"}])"), "lies outside"},
      {"a link that leads out", document("[]", "", R"([{"name": "a", "mesh": "link.obj"}])"),
       "leads out of the contract's folder through a link"},
      {"a NUL inside the path", document("[]", "", R"([{"name": "a", "mesh": "cube.obj\u0000../../x"}])"),
       "holds a NUL character"},
      {"a FIFO for a mesh", document("[]", "", R"([{"name": "a", "mesh": "pipe.obj"}])"), "mesh not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load(c.text);
      ADD_FAILURE() << "loaded";
    } catch (const ContractError& e) {
      const std::string what = e.what();
      // On a mismatch no more than 300 characters are printed, as a refused value can be huge.
      EXPECT_NE(what.find(c.says), std::string::npos) << what.substr(0, 300);
      // Looser than the 400 bytes the header names, so the test holds the bound without fixing the
      // exact length.
      EXPECT_LT(what.size(), 500u);
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

// The ceilings of every conversion hold on the contract path too: parts are
// counted before any mesh is read, and each file is measured before it is.
TEST_F(ContractTest, PartAndFileCeilingsHold) {
  // gone.obj is not created, so counting the parts after loading them would give a ContractError
  // about a missing mesh instead of the ceiling's error.
  const fs::path path = dir.write("assembly.json", document("[]", "", R"([{"name": "a", "mesh": "cube.obj"},
                                                                          {"name": "b", "mesh": "gone.obj"}])"));
  try {
    load_contract(path, {.max_parts = 1});
    ADD_FAILURE() << "loaded";
  } catch (const errors::InputTooLargeError& e) {
    EXPECT_NE(std::string(e.what()).find("Assembly has 2 parts, over the 1-part ceiling"), std::string::npos) << e.what();
  }
  try {
    // The ceiling is about 100 bytes. The document takes 93 and passes, while the cube's text
    // takes 160 and is stopped, so the error has to come from the mesh file.
    load_contract(dir.write("one.json", document("[]", "", R"([{"name": "a", "mesh": "cube.obj"}])")),
                  {.max_file_mb = 1e-4});
    ADD_FAILURE() << "loaded";
  } catch (const errors::InputTooLargeError& e) {
    // Both figures are far below one megabyte and print as 0; the file name is what tells the mesh
    // from the contract.
    EXPECT_NE(std::string(e.what()).find("'cube.obj' is 0 MB, over the 0 MB ceiling"), std::string::npos) << e.what();
  }
  // A ceiling of about one byte stops the contract file before it is parsed, so its two parts and
  // the absent mesh play no role.
  EXPECT_THROW(load_contract(path, {.max_file_mb = 1e-6}), errors::InputTooLargeError);  // the contract itself
}

}  // namespace
}  // namespace vantorel::ingest
