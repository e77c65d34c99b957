#include "vantorel/corpus/build.h"

#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(CorpusNaming, SubsourceTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"urdf_files_dataset-main/urdf_files/G/R/robot.urdf", "G"},
      {"urdf_files_dataset-main/urdf_files/robot.urdf", "robot.urdf"},
      {"urdf_files_dataset-main/urdf_files", "urdf_files_dataset-main"},
      {"urdf_files_dataset-main/extra/robot.urdf", "urdf_files_dataset-main"},
      {"awesome_robot_descriptions/P/urdf/robot.urdf", "awesome_robot_descriptions/P"},
      {"expanded_xacro/S/P/robot.urdf", "expanded_xacro/S"},
      {"ros_description_repos/P/urdf_files/G/robot.urdf", "G"},
      {"ros_description_repos", "ros_description_repos"},
      {"Quadruped-main/urdf/robot.urdf", "Quadruped-main"},
      {"robot.urdf", "robot.urdf"},
      {"/elsewhere/robot.urdf", ""},
      {"", ""},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(subsource(rel), want) << rel;
}

TEST(CorpusNaming, DiscoverAndRelativePaths) {
  const TempDir root;
  for (const char* d : {"b", "A", ".cache"}) fs::create_directories(root.path() / d);
  root.write("z.txt", "x");
  EXPECT_EQ(discover_source_dirs(root.path()), (std::vector<std::string>{".cache", "A", "b"}));
  const TempDir files_only;
  files_only.write("a.urdf", "x");
  const std::vector<std::string> initial(SOURCE_DIRS.begin(), SOURCE_DIRS.end());
  EXPECT_EQ(discover_source_dirs(files_only.path()), initial);
  EXPECT_EQ(discover_source_dirs(root.path() / "missing"), initial);
  EXPECT_THROW(discover_source_dirs(root.path() / "z.txt"), fs::filesystem_error);

  EXPECT_EQ(rel_to_dataset(fs::path("/data/root/Quadruped-main/a.urdf"), "/data/root"), "Quadruped-main/a.urdf");
  EXPECT_EQ(rel_to_dataset(fs::path("/data/root/Quadruped-main/a.urdf"), "/data/root/"), "Quadruped-main/a.urdf");
  EXPECT_EQ(rel_to_dataset(fs::path("/data/rootx/a.urdf"), "/data/root"), "/data/rootx/a.urdf");
  EXPECT_EQ(rel_to_dataset(fs::path("/data/root/../a.urdf"), "/data/root"), "../a.urdf");
}

TEST(CorpusLabels, SuffixMatchesStartAtAComponent) {
  const std::vector<std::pair<std::string, ReadmeLabels>> map = {
      {"", {"empty", "", "", ""}},
      {"arm.urdf", {"arm", "", "arm-type", ""}},
      {"G/xarm.urdf", {"xarm", "", "x-type", ""}},
      {"xarm.urdf", {"later", "", "", ""}},
  };
  EXPECT_EQ(lookup_labels(map, "urdf_files_dataset-main/urdf_files/G/xarm.urdf")->robot_name, "xarm");
  EXPECT_EQ(lookup_labels(map, "top/arm.urdf")->robot_name, "arm");
  EXPECT_EQ(lookup_labels(map, "arm.urdf")->robot_name, "arm");
  EXPECT_EQ(lookup_labels(map, "top/H/xarm.urdf")->robot_name, "later");
  EXPECT_EQ(lookup_labels(map, "top/yxarm.urdf"), nullptr);
}

constexpr const char* kArm = R"(<robot name="arm">
  <link name="base"><inertial><mass value="2"/><origin xyz="0 0 0.1"/></inertial>
    <visual><geometry><mesh filename="package://arm/meshes/Base.STL" scale="1 1 1"/></geometry></visual></link>
  <link name="upper"><inertial><mass value="1"/><inertia ixx="1" iyy="2" izz="3"/></inertial>
    <visual><geometry><sphere radius="0.05"/></geometry></visual>
    <collision><geometry><mesh filename="meshes/noext"/></geometry></collision></link>
  <link name="tip"/>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <axis xyz="0 0 -1"/><limit lower="-1.5708" upper="1.5708"/></joint>
  <joint name="weld" type="fixed"><parent link="ghost"/><child link="tip"/></joint>
  <joint name="elbow" type="revolute"><parent link="upper"/><child link="tip"/><axis xyz="0 0 0"/>
    <limit lower="0" upper="3.14159265"/></joint>
</robot>)";

TEST(CorpusRecords, LinkAndJointRecords) {
  const TempDir dir;
  const fs::path urdf = dir.write("arm/urdf/arm.urdf", kArm);
  dir.write("arm/meshes/Base.STL", "solid");
  const ParsedRobot robot = parse_urdf_file(urdf);
  ASSERT_TRUE(robot.ok());
  const std::string base = util::json_dumps(link_record(robot, robot.links[0], "S", urdf));
  EXPECT_EQ(base.substr(0, base.find("\"resolved_path\"")),
            R"({"robot": "arm", "source": "S", "link": "base", "mass": 2.0, "com_xyz": [0.0, 0.0, 0.1], )"
            R"("com_rpy": [0.0, 0.0, 0.0], "inertia": null, "visual": {"kind": "mesh", )"
            R"("mesh_file": "package://arm/meshes/Base.STL", "mesh_format": "stl", )");
  EXPECT_NE(base.find(R"("scale": [1.0, 1.0, 1.0]}, "collision": null})"), std::string::npos);
  EXPECT_EQ(link_record(robot, robot.links[0], "S", urdf)["visual"]["resolved_path"].is_string(), true);
  const Json upper = link_record(robot, robot.links[1], "S", urdf);
  EXPECT_EQ(util::json_dumps(upper["visual"]), R"({"kind": "sphere", "size": [0.05]})");
  EXPECT_EQ(util::json_dumps(upper["collision"]),
            R"({"kind": "mesh", "mesh_file": "meshes/noext", "mesh_format": "", "resolved_path": null, "scale": null})");
  EXPECT_EQ(util::json_dumps(upper["inertia"]), "[1.0, 0.0, 0.0, 2.0, 0.0, 3.0]");
  EXPECT_TRUE(link_record(robot, robot.links[2], "S", urdf)["mass"].is_null());

  const LinkIndex links = index_links(robot);
  const ReadmeLabels labels{"Arm", "v1", "arm", "ACME"};
  const Json shoulder = joint_record(robot, robot.joints[0], "S", urdf, links, &labels);
  EXPECT_EQ(shoulder["robot_type"], "arm");
  EXPECT_EQ(shoulder["manufacturer"], "ACME");
  EXPECT_EQ(shoulder["axis_canonical"], "-Z");
  EXPECT_EQ(util::json_dumps(shoulder["limit"]), R"({"lower": -1.5708, "upper": 1.5708, "effort": null, "velocity": null})");
  EXPECT_EQ(shoulder["child_geometry"]["kind"], "sphere");
  EXPECT_EQ(shoulder["child_mass"], 1.0);
  const Json weld = joint_record(robot, robot.joints[1], "S", urdf, links, nullptr);
  EXPECT_TRUE(weld["parent_geometry"].is_null());
  EXPECT_TRUE(weld["robot_type"].is_null());
  EXPECT_TRUE(weld["axis"].is_null());
  EXPECT_TRUE(weld["child_mass"].is_null());
  const Json elbow = joint_record(robot, robot.joints[2], "S", urdf, links, nullptr);
  EXPECT_EQ(util::json_dumps(elbow["axis"]), "[0.0, 0.0, 0.0]");
  EXPECT_EQ(elbow["axis_canonical"], "zero");
}

TEST(CorpusReport, SummaryRoundsAndKeepsNanOutOfTheSort) {
  EXPECT_TRUE(summary({}).is_null());
  EXPECT_EQ(util::json_dumps(summary({10, 2, 1, 3})), R"({"n": 4, "min": 1.0, "median": 2.5, "max": 10.0, "mean": 4.0})");
  EXPECT_EQ(util::json_dumps(summary({1.5707963})), R"({"n": 1, "min": 1.5708, "median": 1.5708, "max": 1.5708, "mean": 1.5708})");
  const Json with_nan = summary({3.0, std::nan(""), 1.0});
  EXPECT_EQ(with_nan["min"], 1.0);
  EXPECT_EQ(with_nan["median"], 3.0);
}

// A root with no description that parses writes its empty tables, and the
// summary line does not call that a success.
TEST(CorpusBuild, NoParsedDescriptionIsNoOk) {
  const TempDir root;
  root.write("Quadruped-main/urdf/broken.urdf", "<robot name='x'>");
  const fs::path out = root.path() / "out";
  std::ostringstream stdout_text, stderr_text;
  ASSERT_EQ(corpus_main({"--datasets", root.path().string(), "--out", out.string()}, stdout_text, stderr_text), 0);
  EXPECT_EQ(stdout_text.str().substr(0, stdout_text.str().find('\n')),
            "Parsed 0/1 URDFs: the dataset is empty. Wrote dataset + report to " + out.string());
  EXPECT_TRUE(fs::exists(out / "robots.jsonl"));
}

TEST(CorpusBuild, TablesReportAndCommandOverASmallRoot) {
  const TempDir root;
  root.write("Quadruped-main/urdf/arm.urdf", kArm);
  root.write("Quadruped-main/urdf/broken.urdf", "<robot name='x'>");
  root.write("urdf_files_dataset-main/README.md",
             "<table><tr><td>Arm</td><td>v</td><td><a href=\"urdf_files/G/arm.urdf\">x</a></td><td>arm</td><td>ACME</td></tr></table>\n");
  root.write("urdf_files_dataset-main/urdf_files/G/arm.urdf", kArm);
  root.write("Mini-Arm-main/notes.urdf.xacro", kArm);
  root.write("Other/skipped.urdf", kArm);
  const fs::path out = root.path() / "out" / "deep";
  std::ostringstream stdout_text, stderr_text;
  ASSERT_EQ(corpus_main({"--datasets", root.path().string(), "--out", out.string()}, stdout_text, stderr_text), 0);
  const std::string first = stdout_text.str().substr(0, stdout_text.str().find('\n'));
  EXPECT_EQ(first, "[OK] Parsed 2/3 URDFs. Wrote dataset + report to " + out.string());
  EXPECT_NE(stdout_text.str().find("     joint types: {'revolute': 4, 'fixed': 2}\n"), std::string::npos);
  const std::string robots = util::read_text_file(out / "robots.jsonl");
  EXPECT_EQ(robots,
            R"({"robot": "arm", "source": "Quadruped-main", "path": "Quadruped-main/urdf/arm.urdf", "n_links": 3, )"
            R"("n_joints": 3, "dof": 2, "joint_type_hist": {"revolute": 2, "fixed": 1}, "labels": {}})"
            "\n"
            R"({"robot": "arm", "source": "G", "path": "urdf_files_dataset-main/urdf_files/G/arm.urdf", "n_links": 3, )"
            R"("n_joints": 3, "dof": 2, "joint_type_hist": {"revolute": 2, "fixed": 1}, )"
            R"("labels": {"robot_name": "Arm", "variant": "v", "type": "arm", "manufacturer": "ACME"}})"
            "\n");
  const std::string joints = util::read_text_file(out / "joints.jsonl");
  EXPECT_EQ(std::count(joints.begin(), joints.end(), '\n'), 6);
  const std::string links = util::read_text_file(out / "links.jsonl");
  EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), 6);
  const std::string md = util::read_text_file(out / "analysis_report.md");
  EXPECT_NE(md.find("- **Axis aligned to a principal axis: 50.0%**\n"), std::string::npos);
  EXPECT_NE(md.find("- Limit span (rad) by type: `{'revolute': {'n': 4, 'min': 3.1416, 'median': 3.1416, 'max': 3.1416, 'mean': 3.1416}}`\n"),
            std::string::npos);
  const std::string json = util::read_text_file(out / "analysis_report.json");
  EXPECT_EQ(json.rfind("{\n  \"files_found\": 3,\n  \"robots_parsed\": 2,\n  \"parse_errors\": {\n    \"", 0), 0U);
  EXPECT_NE(json.back(), '\n');

  // A second run writes the same bytes.
  std::ostringstream again, again_err;
  corpus_main({"--datasets=" + root.path().string(), "--out", out.string()}, again, again_err);
  EXPECT_EQ(util::read_text_file(out / "robots.jsonl"), robots);
  EXPECT_EQ(util::read_text_file(out / "analysis_report.md"), md);
}

// A root of robot folders (one package each, the URDF at any depth) is walked
// folder by folder; a root with one of the three datasets keeps to them.
TEST(CorpusBuild, TopFoldersOfEachRootLayout) {
  const std::vector<std::string> initial(SOURCE_DIRS.begin(), SOURCE_DIRS.end());
  struct Layout {
    std::vector<std::string> files;
    std::vector<std::string> tops;
  };
  const std::vector<Layout> layouts = {
      {{"Quadruped-main/urdf/a.urdf", "Other/b.urdf"}, initial},
      {{"urdf_files_dataset-main/urdf_files/G/a.urdf", "awesome_robot_descriptions/P/a.urdf"}, initial},
      {{"zeta/z.urdf", "arm_support/urdf/a.urdf", "drake/examples/atlas/urdf/b.urdf", "meshes_pkg/meshes/m.obj"},
       {"arm_support", "drake", "meshes_pkg", "zeta"}},
      {{"loose.urdf"}, initial},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.files.front());
    const TempDir root;
    for (const std::string& file : layout.files) root.write(file, kArm);
    EXPECT_EQ(table_source_dirs(root.path()), layout.tops);
  }

  const TempDir root;
  root.write("arm_support/urdf/arm.urdf", kArm);
  root.write("arm_support/LICENSE.txt", "MIT");
  root.write("drake/examples/atlas/urdf/atlas.urdf", kArm);
  root.write("hand/hand.URDF", kArm);
  root.write("hand/urdf/variant/hand_mini.urdf", kArm);
  root.write("meshes_only/meshes/m.obj", "v 0 0 0");
  const fs::path out = root.path() / "out";
  std::ostringstream stdout_text, stderr_text;
  ASSERT_EQ(corpus_main({"--datasets", root.path().string(), "--out", out.string()}, stdout_text, stderr_text), 0);
  EXPECT_EQ(stdout_text.str().substr(0, stdout_text.str().find('\n')),
            "[OK] Parsed 4/4 URDFs. Wrote dataset + report to " + out.string());
  std::vector<std::string> paths, sources;
  const std::string robots = util::read_text_file(out / "robots.jsonl");
  for (const std::string_view line : util::py_splitlines(robots)) {
    const Json row = Json::parse(line);
    paths.push_back(row["path"]);
    sources.push_back(row["source"]);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"arm_support/urdf/arm.urdf", "drake/examples/atlas/urdf/atlas.urdf",
                                             "hand/hand.URDF", "hand/urdf/variant/hand_mini.urdf"}));
  EXPECT_EQ(sources, (std::vector<std::string>{"arm_support", "drake", "hand", "hand"}));
  const std::string joints = util::read_text_file(out / "joints.jsonl");
  EXPECT_EQ(std::count(joints.begin(), joints.end(), '\n'), 12);
}

TEST(CorpusBuild, EmptyCorpusReportByteForByte) {
  const TempDir root;
  const Json r = report(build_dataset(root.path() / "missing", root.path() / "out"));
  EXPECT_EQ(util::read_text_file(root.path() / "out" / "robots.jsonl"), "");
  EXPECT_EQ(report_md(r),
            "# CAD->URDF Corpus Analysis\n"
            "\n"
            "- URDF files found: **0**, parsed OK: **0**\n"
            "- Parse errors: `{}`\n"
            "- Sources: `{}`\n"
            "\n"
            "## Joints\n"
            "- Joint types: `{}`\n"
            "- Articulated joints: **0**\n"
            "- Axis canonical distribution: `{}`\n"
            "- **Axis aligned to a principal axis: 0.0%**\n"
            "- Axis by joint type: `{}`\n"
            "- Joints with non-zero origin rpy: 0.0%\n"
            "- Limit span (rad) by type: `{}`\n"
            "- Effort by type: `{}`\n"
            "- Joints with dynamics: 0, mimic: 0\n"
            "\n"
            "## Geometry & inertia\n"
            "- Visual geometry kinds: `{}`\n"
            "- Collision geometry kinds: `{}`\n"
            "- Mesh formats: `{}`\n"
            "- Meshes resolved on disk: 0/0 (0.0%)\n"
            "- Links with inertial: 0/0\n"
            "- **Links with full (CAD-computed) inertia: 0.0%**\n"
            "- DOF per robot: `None`\n");
  EXPECT_EQ(util::read_text_file(root.path() / "out" / "analysis_report.md"), report_md(r));
  CorpusStats quoted;
  quoted.parse_errors["can't read"] = 1;
  EXPECT_NE(report_md(report(quoted)).find("- Parse errors: `{\"can't read\": 1}`\n"), std::string::npos);
}

TEST(CorpusReport, PopulatedReportByteForByte) {
  CorpusStats s;
  s.n_files = 2;
  s.n_parsed = 1;
  s.parse_errors["bad xml"] = 1;
  s.source_counts["G"] = 1;
  s.joint_types["revolute"] = 2;
  s.joint_types["prismatic"] = 1;
  s.joint_types["fixed"] = 1;
  // Three articulated joints: one on +Z, one tilted, one without an axis.
  s.articulated_total = 3;
  s.axis_canonical["+Z"] = 1;
  s.axis_canonical["other"] = 1;
  s.axis_by_type["revolute"]["+Z"] = 1;
  s.axis_by_type["revolute"]["other"] = 1;
  s.nonzero_origin_rpy = 1;
  s.limit_span_by_type["revolute"] = {std::numbers::pi / 2, std::numbers::pi};
  s.effort_by_type["revolute"] = {10, 20};
  s.velocity_by_type["prismatic"] = {0.5};
  s.has_dynamics = 1;
  s.geom_kinds_visual["mesh"] = 2;
  s.geom_kinds_visual["box"] = 1;
  s.geom_kinds_collision["none"] = 3;
  s.mesh_formats["stl"] = 2;
  s.mesh_resolved = 1;
  s.mesh_total = 2;
  s.links_total = 3;
  s.links_with_inertial = 3;
  s.links_with_full_inertia = 2;
  s.dof_per_robot = {3};
  EXPECT_EQ(report_md(report(s)),
            "# CAD->URDF Corpus Analysis\n"
            "\n"
            "- URDF files found: **2**, parsed OK: **1**\n"
            "- Parse errors: `{'bad xml': 1}`\n"
            "- Sources: `{'G': 1}`\n"
            "\n"
            "## Joints\n"
            "- Joint types: `{'revolute': 2, 'prismatic': 1, 'fixed': 1}`\n"
            "- Articulated joints: **3**\n"
            "- Axis canonical distribution: `{'+Z': 1, 'other': 1}`\n"
            "- **Axis aligned to a principal axis: 33.3%**\n"
            "- Axis by joint type: `{'revolute': {'+Z': 1, 'other': 1}}`\n"
            "- Joints with non-zero origin rpy: 33.3%\n"
            "- Limit span (rad) by type: `{'revolute': {'n': 2, 'min': 1.5708, 'median': 2.3562, 'max': 3.1416, "
            "'mean': 2.3562}}`\n"
            "- Effort by type: `{'revolute': {'n': 2, 'min': 10.0, 'median': 15.0, 'max': 20.0, 'mean': 15.0}}`\n"
            "- Joints with dynamics: 1, mimic: 0\n"
            "\n"
            "## Geometry & inertia\n"
            "- Visual geometry kinds: `{'mesh': 2, 'box': 1}`\n"
            "- Collision geometry kinds: `{'none': 3}`\n"
            "- Mesh formats: `{'stl': 2}`\n"
            "- Meshes resolved on disk: 1/2 (50.0%)\n"
            "- Links with inertial: 3/3\n"
            "- **Links with full (CAD-computed) inertia: 66.7%**\n"
            "- DOF per robot: `{'n': 1, 'min': 3.0, 'median': 3.0, 'max': 3.0, 'mean': 3.0}`\n");
}

// The report counts the meshes not found on disk; the command names them,
// per description, so the user knows which files to bring.
TEST(CorpusBuild, TheCommandNamesTheMeshesItDidNotFind) {
  const TempDir root;
  const std::string long_name = std::string(200, 'x') + ".stl";
  const auto link = [](const std::string& name, const std::string& visual, const std::string& collision) {
    return "<link name='" + name + "'><visual><geometry><mesh filename='" + visual +
           "'/></geometry></visual><collision><geometry><mesh filename='" + collision +
           "'/></geometry></collision></link>";
  };
  root.write("robots/urdf/many.urdf", "<robot name='many'>" + link("a", "meshes/here.stl", "meshes/a.stl") +
                                          link("b", "meshes/a.stl", "meshes/" + long_name) +
                                          link("c", "package://robots/meshes/c.stl", "meshes/d.stl") + "</robot>");
  root.write("robots/urdf/whole.urdf", "<robot name='whole'>" + link("a", "meshes/here.stl", "meshes/here.stl") + "</robot>");
  root.write("robots/urdf/meshes/here.stl", "solid");
  std::ostringstream out, err;
  ASSERT_EQ(corpus_main({"--datasets", root.path().string(), "--out", (root.path() / "out").string()}, out, err), 0);
  // Each missing file once, in link order, three named, a long name clipped.
  EXPECT_EQ(err.str(), "     robots/urdf/many.urdf: 4 mesh file(s) not found: meshes/a.stl, " +
                           util::clip_quoted("meshes/" + long_name) + ", package://robots/meshes/c.stl and 1 more\n");
  EXPECT_LT(util::clip_quoted("meshes/" + long_name).size(), 100U);
  const Json report = Json::parse(util::read_text_file(root.path() / "out" / "analysis_report.json"));
  EXPECT_EQ(report["mesh_total"], 8);
  EXPECT_EQ(report["mesh_resolved"], 3);
}

TEST(CorpusBuild, CommandLineErrors) {
  std::ostringstream out, err;
  EXPECT_EQ(corpus_main({}, out, err), 2);
  EXPECT_NE(err.str().find("vantorel-corpus: error: the following arguments are required: --datasets"), std::string::npos);
  std::ostringstream out2, err2;
  EXPECT_EQ(corpus_main({"--datasets", "x", "--bogus"}, out2, err2), 2);
  EXPECT_TRUE(out.str().empty());
  std::ostringstream out3, err3;
  EXPECT_EQ(corpus_main({"--help"}, out3, err3), 0);
  EXPECT_NE(out3.str().find("Root containing the dataset source folders."), std::string::npos);
}

}  // namespace
}  // namespace vantorel::corpus
