#include "vantorel/dataset/xacro_expand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "vantorel/corpus/build.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// An engine that answers from the file's own text: "fail:<Type>" throws,
// anything else comes back as the document.
struct FakeEngine {
  std::vector<std::string> package_paths;
  XacroEngine engine() {
    return {.available = [] { return true; },
            .process_file = [this](const fs::path& file, const std::string& package_path, const PackageMap&) {
              package_paths.push_back(package_path);
              const std::string text = util::read_text_file(file);
              if (text.starts_with("fail:")) throw XacroError(text.substr(5), "cannot expand");
              return text;
            }};
  }
};

const std::string kRobot = "<robot name=\"r\">\n  <joint name=\"j\"/>\n</robot>";

TEST(XacroExpand, PackagePathAndFragments) {
  TempDir tmp;
  tmp.write("R/pkg/package.xml", "<package/>");
  tmp.write("R/a/b/pkg/package.xml", "<package/>");
  tmp.write("R/a/b/pkg2/package.xml", "<package/>");
  tmp.write("R/package.xml", "<package/>");
  const fs::path r = tmp.path() / "R";
  EXPECT_EQ(build_ros_package_path({tmp.path() / "missing", r}),
            tmp.path().string() + ":" + r.string() + ":" + (r / "a" / "b").string());
  EXPECT_EQ(build_ros_package_path({}), "");

  for (const char* name : {"arm_macro.xacro", "Materials.xacro", "sensor_head.urdf.xacro", "ur_include.xacro"}) {
    EXPECT_TRUE(is_fragment(name)) << name;
  }
  EXPECT_FALSE(is_fragment("dir_macro/robot.urdf.xacro"));
}

TEST(XacroExpand, NotInstalledDoesNothing) {
  TempDir tmp;
  tmp.write("root/repo/robot.urdf.xacro", kRobot);
  const XacroEngine missing{.available = [] { return false; }, .process_file = {}};
  const ExpansionSummary s = expand_xacro({tmp.path() / "root"}, tmp.path() / "out", missing);
  EXPECT_EQ(to_json(s), (Json{{"error", "xacro-not-installed"}}));
  EXPECT_FALSE(fs::exists(tmp.path() / "out"));
}

TEST(XacroExpand, BatchOutputsLicencesAndCounts) {
  TempDir tmp;
  const fs::path a = tmp.path() / "A";
  const fs::path b = tmp.path() / "B";
  tmp.write("A/manifest.json", R"({"repos": [{"dest": "listed", "license": "BSD", "license_class": "permissive"}]})");
  tmp.write("A/listed/LICENSE", "GNU General Public License");  // the manifest entry wins
  tmp.write("A/listed/robot.urdf.xacro", kRobot);
  tmp.write("A/listed/arm_macro.xacro", kRobot);
  tmp.write("A/shared/LICENSE", "MIT License");
  tmp.write("A/shared/one/Robot.URDF.xacro", kRobot);
  tmp.write("A/shared/two/Robot.URDF.xacro", kRobot);  // same output name
  tmp.write("A/shared/.git/x/robot.xacro", kRobot);
  tmp.write("A/bad/x.xacro", "fail:XacroException");
  tmp.write("A/bad/y.xacro", "fail:IOError");
  tmp.write("A/bad/z.xacro", "fail:IOError");
  tmp.write("A/bad/nojoint.xacro", "<robot/>");
  tmp.write("A/bad/norobot.xacro", "<joint/>");
  tmp.write("A/bad/x.XACRO", kRobot);  // the pattern is case-sensitive
  tmp.write("B/shared/LICENSE", "GNU General Public License");
  tmp.write("B/shared/a.b.xacro", kRobot);
  tmp.write("B/pkg/package.xml", "<package/>");

  FakeEngine fake;
  const fs::path out = tmp.path() / "out";
  const test_support::ScopedEnv env("ROS_PACKAGE_PATH", "/opt/keep");
  const ExpansionSummary s = expand_xacro({a, b}, out, fake.engine());
  EXPECT_EQ(util::json_dumps(to_json(s)),
            R"({"candidates": 9, "fragments_skipped": 1, "expanded": 4, "no_joints": 2, "errors": 3, )"
            R"("error_reasons": {"error:IOError": 2, "error:XacroException": 1}, "renamed": 1})");
  // The package path goes to the engine with each call; the process
  // environment is left as it was.
  EXPECT_EQ(fake.package_paths.front(), b.string());
  EXPECT_EQ(util::get_env("ROS_PACKAGE_PATH"), "/opt/keep");

  // Two same-named outputs both survive; the same-named repository of the
  // second root keeps its own folder and licence.
  EXPECT_TRUE(fs::exists(out / "listed" / "robot.urdf"));
  EXPECT_TRUE(fs::exists(out / "shared" / "Robot.urdf"));
  EXPECT_TRUE(fs::exists(out / "shared" / "Robot_2.urdf"));
  EXPECT_EQ(util::read_text_file(out / "B__shared" / "a.b.urdf"), kRobot);
  EXPECT_EQ(util::read_text_file(out / "manifest.json"),
            "{\n \"repos\": [\n  {\n   \"dest\": \"B__shared\",\n   \"license\": \"GPL\",\n"
            "   \"license_class\": \"nonpermissive\"\n  },\n  {\n   \"dest\": \"listed\",\n   \"license\": \"BSD\",\n"
            "   \"license_class\": \"permissive\"\n  },\n  {\n   \"dest\": \"shared\",\n   \"license\": \"MIT\",\n"
            "   \"license_class\": \"permissive\"\n  }\n ]\n}");

  // A run that accepts nothing leaves the manifest alone.
  const std::string before = util::read_text_file(out / "manifest.json");
  const ExpansionSummary none = expand_xacro({tmp.path() / "missing"}, out, fake.engine());
  EXPECT_EQ(none.candidates, 0);
  EXPECT_EQ(util::read_text_file(out / "manifest.json"), before);
}

// The engine this build ships expands for real and names each failure's kind.
TEST(XacroExpand, DefaultEngineExpandsAndNamesFailureKinds) {
  TempDir tmp;
  const std::string open = "<robot name='arm' xmlns:xacro='http://www.ros.org/wiki/xacro'>";
  tmp.write("root/parts/package.xml", "<package><name>parts</name></package>");
  tmp.write("root/parts/urdf/links.xacro",
            "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:macro name='pair' params='a b'>"
            "<link name='${a}'/><link name='${b}'/><joint name='${a}_${b}' type='revolute'><parent link='${a}'/>"
            "<child link='${b}'/><axis xyz='0 0 1'/><limit lower='${-pi}' upper='${pi}' effort='1' velocity='1'/>"
            "</joint></xacro:macro></robot>");
  tmp.write("root/arm/robot.urdf.xacro",
            open + "<xacro:include filename='$(find parts)/urdf/links.xacro'/><xacro:pair a='x' b='y'/></robot>");
  tmp.write("root/arm/broken.xacro", open + "<joint></robot>");
  tmp.write("root/arm/missing.xacro", open + "<xacro:include filename='gone.xacro'/><joint/></robot>");
  tmp.write("root/arm/yamlbad.xacro", open + "<v a='${load_yaml(\"bad.yaml\")}'/><joint/></robot>");
  tmp.write("root/arm/bad.yaml", "[unclosed");
  const ExpansionSummary s = expand_xacro({tmp.path() / "root"}, tmp.path() / "out");
  EXPECT_EQ(s.expanded, 1);
  EXPECT_EQ(s.errors, 3);
  EXPECT_EQ(corpus::counter_json(s.error_reasons),
            (Json{{"error:ExpatError", 1}, {"error:XacroException", 1}, {"error:YamlError", 1}}));
  const std::string urdf = util::read_text_file(tmp.path() / "out" / "arm" / "robot.urdf");
  EXPECT_EQ(test_support::urdfdom_error(urdf), "");
  EXPECT_NE(urdf.find("<limit lower=\"-3.141592653589793\" upper=\"3.141592653589793\""), std::string::npos) << urdf;
}

}  // namespace
}  // namespace vantorel::dataset
