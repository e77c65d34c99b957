/*
 * Drives the file index builder from catalogue record to written JSON, using throwaway checkouts
 * on disk instead of a real corpus. Most cases write robot descriptions into a temporary checkout,
 * describe them with record(), and pass them either straight to index_one or through a catalogue
 * file to build_file_index or the command. Expected rows, summary lines and the written index are
 * compared as exact text, so key order, spacing and number rounding all count as part of the
 * contract. Some cases also place files beside the checkout to show that nothing out there is
 * read, and those must delete them themselves.
 */
#include "vantorel/retrieval/build_file_index.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/retrieval/fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

namespace fs = std::filesystem;

// A two-wheeled base with a box chassis and wheel cylinders.
const std::string kRover = R"(<robot name="rover">
  <link name="chassis"><collision><geometry><box size="0.4 0.3 0.1"/></geometry></collision></link>
  <link name="left_wheel"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <link name="right_wheel"><collision><geometry><cylinder radius="0.05" length="0.02"/></geometry></collision></link>
  <joint name="l" type="continuous"><parent link="chassis"/><child link="left_wheel"/><origin xyz="0 0.2 0"/></joint>
  <joint name="r" type="continuous"><parent link="chassis"/><child link="right_wheel"/><origin xyz="0 -0.2 0"/></joint>
</robot>)";

// Gives a record that passes is_candidate as it stands, so a case overrides just the field it is
// about. The default rel_path "urdf/x" does not end any path used here, so a case about the
// repository's folder has to pass its own.
Json record(const std::string& path, Json overrides = Json::object()) {
  Json r = {{"id", "src/" + path}, {"source", "src"},       {"repo", "rover_description"},
            {"path", path},        {"rel_path", "urdf/x"}, {"fmt", "urdf"},
            {"kind", "robot"},     {"license", "MIT"},     {"license_class", "permissive"},
            {"duplicate_of", nullptr}};
  // Overrides are laid on last and replace a default of the same key. They can set a value, even
  // null, but cannot remove a key; a case that needs one absent erases it afterwards.
  for (auto& [key, value] : overrides.items()) r[key] = value;
  return r;
}

// A temporary folder standing in for the checkout root. catalog() writes to the place
// default_catalog() looks in under the root, and a second call overwrites the first catalogue, so
// one checkout serves several builds in turn.
struct Checkout {
  test_support::TempDir tmp;
  fs::path root() const { return tmp.path(); }
  fs::path catalog(const Json& records) const {
    return tmp.write("out/dataset_catalog/catalog.json", util::json_dumps(records, {.indent = 1}));
  }
};

// Builds through a catalogue file rather than from the records in memory, so reading and parsing
// are covered too. The summary line is the return value and the index comes back through the
// parameter, which each call replaces.
std::string build(const Checkout& c, const Json& records, Json& index, const FileIndexServices& services) {
  std::ostringstream out;
  index = build_file_index(c.catalog(records), c.root(), out, services);
  return out.str();
}

// Services whose xacro engine reports itself unavailable, which leaves its empty process_file with
// nothing to do. The result keeps a pointer to the caller's package map, so the map has to outlive
// it.
FileIndexServices no_engine(CorpusPackages& packages) {
  return {dataset::XacroEngine{.available = [] { return false; }, .process_file = {}}, &packages};
}

// One file serves all ten records, so only the record's fields can decide the outcome. Two pass:
// the plain record, and the xacro one whose duplicate_of key is missing. An empty duplicate_of
// still counts as set, and "URDF" fails because fmt is matched by case.
TEST(FileIndex, OnlyPermissiveUniqueUrdfAndXacroRobotsAreCandidates) {
  Checkout c;
  c.tmp.write("datasets/src/rover_description/urdf/rover.urdf", kRover);
  const std::string p = "datasets/src/rover_description/urdf/rover.urdf";
  const Json records = Json::array({
      record(p),
      record(p, {{"license_class", "nonpermissive"}}),
      record(p, {{"license_class", "unknown"}}),
      record(p, {{"kind", "object"}}),
      record(p, {{"fmt", "sdf"}}),
      record(p, {{"fmt", "mjcf"}}),
      record(p, {{"fmt", "URDF"}}),
      record(p, {{"duplicate_of", "src/other"}}),
      record(p, {{"duplicate_of", ""}}),
      [&] { Json r = record(p, {{"fmt", "xacro"}}); r.erase("duplicate_of"); return r; }(),
  });
  CorpusPackages packages;
  Json index;
  const std::string line = build(c, records, index, no_engine(packages));
  // The xacro record names a plain .urdf file and is indexed although no engine is available, so
  // fmt alone does not call for an expansion.
  EXPECT_EQ(line, "[build_file_index] 2 permissive candidates, 2 indexed, 0 skipped\n");
  EXPECT_EQ(index.at("version"), 1);
  EXPECT_EQ(index.at("n_robots"), 2);
  const Json& row = index.at("robots").at(0);
  std::vector<std::string> keys;
  for (const auto& [key, _] : row.items()) keys.push_back(key);
  // Compared as a list, so the order of the keys is checked along with their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "rel_path", "path", "license", "license_class", "drive_type", "dof",
                                            "type_hist", "tokens", "robot_class", "dims"}));
  EXPECT_EQ(row.at("path"), p);  // the catalogue's text, never normalised
  EXPECT_EQ(row.at("drive_type"), "diff_drive");
  EXPECT_EQ(row.at("dof").dump(), R"({"movable":2,"revolute":0,"prismatic":0,"continuous":2})");
  EXPECT_EQ(row.at("type_hist").dump(), R"({"continuous":2})");
  // Sorted, each word once: both wheel links give a single "wheel", "left" and "right" do not
  // appear, and "description" comes from the repository's name.
  EXPECT_EQ(row.at("tokens"), Json::array({"chassis", "description", "rover", "wheel"}));
  EXPECT_EQ(row.at("robot_class"), "wheeled");
  // The track is the distance between the wheel origins, 0.2 - (-0.2) = 0.4. In y the wheels reach
  // 0.2 + 0.05 = 0.25 on each side, past the chassis's 0.15, which makes the box 0.5 wide; x and z
  // are the chassis's own 0.4 and 0.1.
  EXPECT_EQ(row.at("dims").dump(), R"({"bbox_m":[0.4,0.5,0.1],"track_m":0.4,"wheel_radius_m":0.05})");

  // An empty catalogue is no failure: it gives a complete index with an empty list, and the
  // summary has no bracketed reasons.
  EXPECT_EQ(build(c, Json::array(), index, no_engine(packages)),
            "[build_file_index] 0 permissive candidates, 0 indexed, 0 skipped\n");
  EXPECT_EQ(index.dump(), R"({"version":1,"n_robots":0,"robots":[]})");
}

// Every case is wrong in one respect, so the reason reported can be tied to it. The cases run
// twice, first singly through index_one for the exact reason, then together through a build for
// the counts.
TEST(FileIndex, SkippedCandidatesAreCountedSilently) {
  Checkout c;
  // Returns the path relative to the checkout, the form a record carries, not the absolute path of
  // the file it wrote.
  const auto file = [&](const std::string& name, const std::string& text) {
    c.tmp.write("datasets/src/rover_description/" + name, text);
    return "datasets/src/rover_description/" + name;
  };
  // A sibling of the checkout, named after it so that it is as unique as the temporary folder. The
  // file in it is a valid rover, so its place is the one thing that can get it skipped.
  fs::create_directories(c.root().parent_path() / (c.root().filename().string() + "_outside"));
  const fs::path outside = c.root().parent_path() / (c.root().filename().string() + "_outside") / "rover.urdf";
  util::write_text_file(outside, kRover);
  struct Case {
    std::string what;
    Json record;
    std::string why;  // as the summary line says it
  };
  // Shared by four cases: the file that is missing, the two paths that lead outside, and the
  // repository name that climbs out of datasets/ although its file is in place.
  const std::string no_file = "with no file inside the checkout";
  const std::vector<Case> cases = {
      {"missing file", record("datasets/src/rover_description/gone.urdf"), no_file},
      {"xacro without an engine", record(file("a.urdf.xacro", kRover), {{"fmt", "xacro"}}), "whose xacro did not expand"},
      {"not well-formed", record(file("b.urdf", "<robot><link name=\"a\"></robot>")), "not well-formed XML"},
      {"empty text", record(file("c.urdf", "")), "not well-formed XML"},
      {"floating joint",
       record(file("d.urdf", "<robot><link name=\"a\"/><link name=\"b\"/><joint name=\"f\" "
                             "type=\"floating\"><parent link=\"a\"/><child link=\"b\"/></joint></robot>")),
       "with a floating joint"},
      {"bad number",
       record(file("e.urdf", "<robot><link name=\"a\"/><link name=\"b\"/><joint name=\"f\" type=\"fixed\">"
                             "<parent link=\"a\"/><child link=\"b\"/><origin xyz=\"1 x 0\"/></joint></robot>")),
       "with a joint the joint reader refuses"},
      {"neither joints nor links", record(file("f.urdf", "<robot name=\"macros_only\"/>")),
       "with neither joints nor links"},
      {"undeclared child",
       record(file("g.urdf", "<robot><link name=\"a\"/><joint name=\"f\" type=\"fixed\">"
                             "<parent link=\"a\"/><child link=\"ghost\"/></joint></robot>")),
       "with a joint naming a link it does not declare"},
      {"not UTF-8", record(file("h.urdf", "<robot name=\"caf\xe9\"><link name=\"a\"/></robot>")), "not UTF-8"},
      {"path climbing out", record("datasets/../../" + outside.parent_path().filename().string() + "/rover.urdf"),
       no_file},
      {"absolute path outside", record(outside.string()), no_file},
      {"repository leaving datasets", record(file("i.urdf", kRover), {{"repo", "../../etc"}}), no_file},
  };
  CorpusPackages packages;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string why;
    // The reason is a fresh string for each case, so a text left from the case before cannot pass
    // for this one.
    EXPECT_EQ(index_one(k.record, c.root(), no_engine(packages), &why), std::nullopt);
    EXPECT_EQ(why, k.why);
  }
  // The order matters here, because the summary lists reasons as they are first met: "not UTF-8"
  // comes last since its case follows the other new reasons.
  Json records = Json::array();
  for (const auto& k : cases) records.push_back(k.record);
  records.push_back(record(file("ok.urdf", kRover)));
  // An absolute path is not refused as such; it is indexed when it lies inside the checkout.
  records.push_back(record((c.root() / "datasets/src/rover_description/ok.urdf").string()));  // absolute inside
  Json index;
  // The bracketed counts add up to the skipped ones, 4 + 1 + 2 + 1 + 1 + 1 + 1 + 1 = 12, and with
  // the two good records make the 14 candidates.
  EXPECT_EQ(build(c, records, index, no_engine(packages)),
            "[build_file_index] 14 permissive candidates, 2 indexed, 12 skipped (4 with no file inside the checkout, 1 "
            "whose xacro did not expand, 2 not well-formed XML, 1 with a floating joint, 1 with a joint the joint reader "
            "refuses, 1 with neither joints nor links, 1 with a joint naming a link it does not declare, 1 not UTF-8)\n");
  // A single link without joints is indexed with zero counts.
  EXPECT_NE(index_one(record(file("solo.urdf", "<robot><link name=\"only\"/></robot>")), c.root(), no_engine(packages)),
            std::nullopt);
  // This folder lies beside the temporary checkout, not in it, so it has to be removed separately.
  fs::remove_all(outside.parent_path());
}

// A collection that lays its robots out as <collection>/robots/<robot> names
// meshes from the collection's root, above the robot's own repository:
// those resolve through the repository's ancestors inside datasets/. A box
// that would miss any of the robot's meshes is left out, never recorded
// partial; the wheel layout stays.
TEST(FileIndex, BoxesAreWholeOrAbsent) {
  Checkout c;
  // Larger than the 0.1 box in the same link on every axis. A result of 0.2 by 0.4 by 1.0
  // therefore proves the mesh was measured, and a box of 0.1 would show that it had been dropped
  // unnoticed.
  const mesh::TriMesh body = test_support::subdivided_box_mesh(models::Vec3(0.2, 0.4, 1.0), 1);
  fs::create_directories(c.root() / "datasets/robots/arm_description/meshes");
  mesh::export_stl(body, c.root() / "datasets/robots/arm_description/meshes/body.stl");
  // A real, readable mesh, so the empty dims expected for it come from its place and not from a
  // failed load.
  const fs::path outside = c.root().parent_path() / (c.root().filename().string() + "_mesh.stl");
  mesh::export_stl(body, outside);
  // The link carries a plain box besides the mesh, so there is always something measurable. That
  // is what tells a box left out on purpose from one that had no geometry to start with.
  const auto robot = [](const std::string& filename) {
    return "<robot name=\"arm\"><link name=\"base\"><collision><geometry><box size=\"0.1 0.1 0.1\"/></geometry>"
           "</collision><collision><geometry><mesh filename=\"" + filename + "\"/></geometry></collision></link></robot>";
  };
  struct Case {
    std::string what, filename;
    std::string dims;
  };
  // The first name resolves from datasets/ as robots/arm_description/meshes/body.stl, the second
  // from datasets/robots as arm_description/meshes/body.stl. Each thus depends on a different
  // ancestor root.
  const std::vector<Case> cases = {
      {"from the collection's root", "package://collection/robots/arm_description/meshes/body.stl",
       R"({"bbox_m":[0.2,0.4,1.0]})"},
      {"from the dataset folder", "package://collection/arm_description/meshes/body.stl", R"({"bbox_m":[0.2,0.4,1.0]})"},
      {"nowhere", "package://collection/robots/arm_description/meshes/gone.stl", "{}"},
      {"outside the checkout", outside.string(), "{}"},
  };
  CorpusPackages packages;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case overwrites the same description file, so the record and the search roots stay
    // equal and the mesh name alone varies.
    c.tmp.write("datasets/robots/arm_description/urdf/arm.urdf", robot(k.filename));
    // The rel_path has to be the true tail of the path here: cutting it off gives the repository's
    // folder, from which the ancestor roots are found.
    const auto row = index_one(record("datasets/robots/arm_description/urdf/arm.urdf",
                                      {{"repo", "arm_description"}, {"rel_path", "urdf/arm.urdf"}}),
                               c.root(), no_engine(packages));
    // An unresolved mesh costs the row its box, not its place in the index, so a row is expected
    // in all four cases.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->at("dims").dump(), k.dims);
  }
  // Without the repository's place (a rel_path that does not end its path)
  // only datasets/ is added, which does not reach the dataset folder's form.
  c.tmp.write("datasets/robots/arm_description/urdf/arm.urdf", robot(cases[1].filename));
  const auto row = index_one(record("datasets/robots/arm_description/urdf/arm.urdf",
                                    {{"repo", "arm_description"}, {"rel_path", "other/arm.urdf"}}),
                             c.root(), no_engine(packages));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->at("dims").dump(), "{}");

  // The rover keeps its wheel layout when its chassis mesh is missing.
  std::string rover = kRover;
  const std::string chassis_box = "<box size=\"0.4 0.3 0.1\"/>";
  // Only the chassis loses its geometry. The track needs the joint origins and the wheel radius
  // the cylinders, and both are still there.
  rover.replace(rover.find(chassis_box), chassis_box.size(), "<mesh filename=\"chassis.stl\"/>");
  c.tmp.write("datasets/src/rover_description/urdf/rover.urdf", rover);
  const auto wheels = index_one(record("datasets/src/rover_description/urdf/rover.urdf"), c.root(), no_engine(packages));
  ASSERT_TRUE(wheels);
  EXPECT_EQ(wheels->at("dims").dump(), R"({"track_m":0.4,"wheel_radius_m":0.05})");
  // The mesh was written beside the checkout, so it is deleted by name.
  fs::remove(outside);
}

// No folder is created for these paths; the roots are worked out from the paths alone. The lists
// are compared in order, since the file's own surroundings come before the wider roots.
TEST(FileIndex, MeshRootsClimbToDatasetsAlone) {
  const fs::path root = "/checkout";
  using Roots = std::vector<fs::path>;
  // Cutting urdf/arm.urdf off the path gives datasets/robots/arm, which is already listed as the
  // parent and is not repeated. Climbing on adds datasets/robots and then stops at datasets.
  EXPECT_EQ(mesh_roots(root / "datasets/robots/arm/urdf/arm.urdf", root, "arm", "urdf/arm.urdf"),
            (Roots{root / "datasets/robots/arm/urdf", root / "datasets/robots/arm", root / "datasets/arm",
                   root / "datasets/robots", root / "datasets"}));
  // A file at the top of its repository: the parent already is the dataset folder.
  EXPECT_EQ(mesh_roots(root / "datasets/corpus/cf2/cf2x.urdf", root, "cf2", "cf2x.urdf"),
            (Roots{root / "datasets/corpus/cf2", root / "datasets/corpus", root / "datasets/cf2", root / "datasets"}));
  // A repository directly under datasets/ has no dataset folder of its own.
  EXPECT_EQ(mesh_roots(root / "datasets/arm/a.urdf", root, "arm", "a.urdf"),
            (Roots{root / "datasets/arm", root / "datasets", root / "datasets/arm"}));
  // The function throws for such a name, whereas index_one reports a record with one as skipped.
  EXPECT_THROW(mesh_roots(root / "datasets/x/a.urdf", root, "../etc", "a.urdf"), std::invalid_argument);
}

TEST(FileIndex, CorpusPackagesResolveFindForTheBuildsExpansions) {
  Checkout c;
  // The line feeds around the name are deliberate: the lookup below succeeds only if they are
  // trimmed.
  c.tmp.write("datasets/src/rover/package.xml", "<package><name>\n  rover_description\n</name></package>");
  // A second folder claims the same package name. The lookups expected below settle on rover, not
  // on rover_fork.
  c.tmp.write("datasets/src/rover_fork/package.xml", "<package><name>rover_description</name></package>");
  std::string xacro = kRover;
  // A replace of length 0 inserts the include in front of the chassis link and removes nothing.
  xacro.replace(xacro.find("<link name=\"chassis\">"), 0,
                "<xacro:include filename=\"$(find rover_description)/urdf/wheels.xacro\"/>\n  ");
  c.tmp.write("datasets/src/rover/urdf/rover.urdf.xacro", xacro);
  std::string foreign = xacro;
  // 25 is the length of "$(find rover_description)": 7 for "$(find ", 17 for the name and 1 for
  // the bracket. It has to change with the name.
  foreign.replace(foreign.find("$(find rover_description)"), 25, "$(find nowhere_pkg)");
  c.tmp.write("datasets/src/rover/urdf/foreign.urdf.xacro", foreign);
  const Json records = Json::array({record("datasets/src/rover/urdf/rover.urdf.xacro", {{"fmt", "xacro"}}),
                                    record("datasets/src/rover/urdf/foreign.urdf.xacro", {{"fmt", "xacro"}})});
  // Unset so that packages of a ROS installation on the machine cannot answer a lookup in place of
  // the corpus map.
  test_support::ScopedEnv ament("AMENT_PREFIX_PATH", std::nullopt);
  auto log = std::make_shared<testing::FindLog>();
  CorpusPackages packages;
  const FileIndexServices services{testing::find_only_engine(log), &packages};
  Json index;
  EXPECT_EQ(build(c, records, index, services),
            "[build_file_index] 2 permissive candidates, 1 indexed, 1 skipped (1 whose xacro did not expand)\n");
  const std::string rover = (c.root() / "datasets/src/rover").string();
  // One lookup for each record, in catalogue order. The unknown package is logged with an empty
  // folder, and its file becomes the one skipped.
  EXPECT_EQ(log->lookups, (std::vector<std::pair<std::string, std::string>>{{"rover_description", rover},
                                                                              {"nowhere_pkg", ""}}));
  EXPECT_EQ(index.at("robots").at(0).at("drive_type"), "diff_drive");

  // A second build from another checkout keeps the first checkout's packages.
  Checkout other;
  // The same package name in a different folder, so the last lookup tells which checkout's map
  // answered.
  other.tmp.write("datasets/src/rover/package.xml", "<package><name>rover_description</name></package>");
  other.tmp.write("datasets/src/rover/urdf/rover.urdf.xacro", xacro);
  build(other, Json::array({record("datasets/src/rover/urdf/rover.urdf.xacro", {{"fmt", "xacro"}})}), index, services);
  EXPECT_EQ(log->lookups.back(), std::pair(std::string("rover_description"), rover));
}

struct Outcome {
  int status;
  std::string out, err;
};

// Catches nothing: a failure the command throws passes straight through, which is why the failing
// cases wrap this call in a throw check.
Outcome run(const std::vector<std::string>& argv, const FileIndexServices& services) {
  std::ostringstream out, err;
  const int status = build_file_index_main(argv, out, err, services);
  return {status, out.str(), err.str()};
}

TEST(FileIndexCommand, WritesTheIndexWholeAndReportsPathsAsGiven) {
  Checkout c;
  c.tmp.write("datasets/src/rover_description/urdf/rover.urdf", kRover);
  const fs::path catalog = c.catalog(
      Json::array({record("datasets/src/rover_description/urdf/rover.urdf", {{"license", "M\u00fcller-BSD"}})}));
  CorpusPackages packages;
  // Neither new/ nor dir/ exists yet, so the command has to create the folders of its output path.
  const std::string out = (c.root() / "new" / "dir" / "urdf_index.json").string();
  const Outcome ok = run({"--catalog", catalog.string(), "--repo-root", c.root().string(), "--out", out}, no_engine(packages));
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "[build_file_index] 1 permissive candidates, 1 indexed, 0 skipped\n"
                    "[build_file_index] 1 robots -> " + out + "\n");
  // One blank per level, ASCII escapes, no final line feed.
  const std::string text = util::read_text_file(out);
  // In a raw string the escape in the licence stays six plain characters, so this checks that the
  // file holds the escape and not the letter itself.
  EXPECT_EQ(text, R"({
 "version": 1,
 "n_robots": 1,
 "robots": [
  {
   "repo": "rover_description",
   "rel_path": "urdf/x",
   "path": "datasets/src/rover_description/urdf/rover.urdf",
   "license": "M\u00fcller-BSD",
   "license_class": "permissive",
   "drive_type": "diff_drive",
   "dof": {
    "movable": 2,
    "revolute": 0,
    "prismatic": 0,
    "continuous": 2
   },
   "type_hist": {
    "continuous": 2
   },
   "tokens": [
    "chassis",
    "description",
    "rover",
    "wheel"
   ],
   "robot_class": "wheeled",
   "dims": {
    "bbox_m": [
     0.4,
     0.5,
     0.1
    ],
    "track_m": 0.4,
    "wheel_radius_m": 0.05
   }
  }
 ]
})");
  // A second opinion from another JSON parser, taken only where Python is installed; the exact
  // comparison above does not depend on it.
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(out), "");
  }

  // A build that fails (a candidate without a path) leaves the index as it was.
  const fs::path broken = c.tmp.write("broken.json", R"([{"kind": "robot", "license_class": "permissive", "fmt": "urdf"}])");
  EXPECT_THROW(run({"--catalog", broken.string(), "--repo-root", c.root().string(), "--out", out}, no_engine(packages)),
               Json::exception);
  EXPECT_EQ(util::read_text_file(out), text);
  // In turn: a catalogue that is no array, an array holding something other than an object, and a
  // candidate whose path is a number.
  for (const std::string& bad : std::vector<std::string>{"{}", "[1]", "[{\"kind\": \"robot\", \"license_class\": \"permissive\", \"fmt\": \"urdf\", \"path\": 5}]"}) {
    SCOPED_TRACE(bad);
    const fs::path file = c.tmp.write("bad.json", bad);
    EXPECT_ANY_THROW(run({"--catalog", file.string(), "--repo-root", c.root().string(), "--out", out}, no_engine(packages)));
  }
  // Compared once after all the failures, so a partial write by any of them would show.
  EXPECT_EQ(util::read_text_file(out), text);

  // The message repeats the relative path as typed and goes to the normal output, not to the error
  // stream.
  const Outcome missing = run({"--catalog", "no/such/catalog.json", "--out", out}, no_engine(packages));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "[build_file_index] catalog not found: no/such/catalog.json -- run vantorel-catalog first\n");
  EXPECT_FALSE(packages.installed());
}

TEST(FileIndexCommand, DefaultsComeFromTheCheckoutRoot) {
  Checkout c;
  c.tmp.write("datasets/src/rover_description/urdf/rover.urdf", kRover);
  c.catalog(Json::array({record("datasets/src/rover_description/urdf/rover.urdf")}));
  // Both variables are set before any default is asked for, which keeps the run with no arguments
  // inside the temporary checkout.
  test_support::ScopedEnv root("VANTOREL_REPO_ROOT", c.root().string());
  test_support::ScopedEnv data("VANTOREL_DATA_DIR", (c.root() / "data").string());
  EXPECT_EQ(default_catalog(), c.root() / "out/dataset_catalog/catalog.json");
  EXPECT_EQ(default_index_path(), c.root() / "data/retrieval/urdf_index.json");
  CorpusPackages packages;
  const Outcome ok = run({}, no_engine(packages));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(ok.out.ends_with("1 robots -> " + (c.root() / "data/retrieval/urdf_index.json").string() + "\n"));

  // --repo-root moves where paths resolve, not the default catalogue.
  Checkout elsewhere;
  // The catalogue still comes from the first checkout, but its one path is now looked for under a
  // root without that file. The candidate is counted and skipped, and the command still ends with
  // 0.
  const Outcome moved = run({"--repo-root", elsewhere.root().string(), "--out", (elsewhere.root() / "i.json").string()},
                        no_engine(packages));
  EXPECT_EQ(moved.status, 0);
  EXPECT_TRUE(moved.out.starts_with("[build_file_index] 1 permissive candidates, 0 indexed, 1 skipped"));

  // With the variable gone the default falls back to the working directory.
  test_support::ScopedEnv unset("VANTOREL_REPO_ROOT", std::nullopt);
  EXPECT_EQ(default_repo_root(), fs::current_path());
}

}  // namespace
}  // namespace vantorel::retrieval
