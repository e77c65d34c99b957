// The doctor and import commands on hostile descriptions, run as a user runs
// them (orvanel-urdf as a child process): each small file is refused with
// its named limit or reported for what it is, fast, in little memory and in
// short lines. The files are generated here, each the smallest that shows
// its fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/measured_run.h"
#include "test_support/test_support.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Generous for a busy shared machine; the real figures are a fraction.
constexpr double kSecondsBound = 5.0;
constexpr double kPeakMbBound = 200.0;
constexpr std::size_t kLineBound = 2048;

const std::string kXacroNs = "xmlns:xacro='http://www.ros.org/wiki/xacro'";

std::string nested(const std::string& tag, int depth, const std::string& inside = "") {
  std::string out;
  out.reserve(static_cast<std::size_t>(depth) * (2 * tag.size() + 5) + inside.size());
  for (int i = 0; i < depth; ++i) out += "<" + tag + ">";
  out += inside;
  for (int i = 0; i < depth; ++i) out += "</" + tag + ">";
  return out;
}

// A YAML document of ten anchors, each a list of ten aliases of the one
// before: a few hundred bytes that stand for ten billion nodes.
std::string anchors_yaml() {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level < 10; ++level) {
    const std::string prev = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i > 0 ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

std::string two_links(const std::string& mass, const std::string& robot = "r", const std::string& link = "base") {
  return "<robot name='" + robot + "'><link name='" + link +
         "'><collision><geometry><box size='1 1 1'/></geometry></collision>"
         "<inertial><mass value='" +
         mass +
         "'/><inertia ixx='1' iyy='1' izz='1.5'/></inertial></link>"
         "<link name='tip'/><joint name='j' type='fixed'><parent link='" +
         link + "'/><child link='tip'/></joint></robot>";
}

struct HostileCase {
  std::string what;
  std::string file;  // written into the case's folder
  std::string text;
  int status;
  std::string err_has;              // "" when the run is not refused
  std::string out_has = "";         // a line the report prints
  bool makes_output = false;        // the output folder exists afterwards
  std::vector<std::pair<std::string, std::string>> beside = {};  // further files
};

std::vector<HostileCase> hostile_cases() {
  const std::string digits(5001, '9');
  return {
      {"20000 nested unknown elements", "deep.urdf",
       "<robot name='deep'><link name='a'>" + nested("x", 20000) + "</link></robot>", 2,
       "error: URDF refused: elements nested deeper than 100 levels: line 1, column ", "", true},
      {"YAML anchors nested ten by ten", "yaml.urdf.xacro",
       "<robot name='y' " + kXacroNs + "><xacro:property name='p' value=\"${xacro.load_yaml('p.yaml')}\"/>"
                                       "<link name='${len(p)}'/></robot>",
       2, "more than 250000 nodes once its aliases are expanded", "", true, {{"p.yaml", anchors_yaml()}}},
      {"an expression nested too deeply", "expr.xacro",
       "<robot name='e' " + kXacroNs + "><link name='${" + std::string(100000, '(') + "1" + std::string(100000, ')') +
           "}'/></robot>",
       2, "xacro expansion failed: XacroException: SyntaxError: expression nested too deeply", "", true},
      {"a robot name of 100000 characters", "long.urdf", two_links("1", std::string(100000, 'r')), 2,
       "error: the robot name is 100000 bytes long; the doctor's file names allow at most 223"},
      {"a link name of 300 characters", "link.urdf", two_links("1", "r", std::string(300, 'l')), 2,
       "error: link 1's name is 300 bytes long; the doctor's file names allow at most 231"},
      {"a mass of nan", "nan.urdf", two_links("nan"), 3, "",
       "[error] physical/bad_mass (base): link 'base' has a mass that is not a finite number (nan)", true},
      {"a mass past a double", "big.urdf", two_links("1e309"), 3, "",
       "[error] physical/bad_mass (base): link 'base' has a mass that is not a finite number (inf)", true},
      {"a mass of 5001 digits", "digits.urdf", two_links(digits), 3, "",
       "[error] physical/bad_mass (base): link 'base' has a mass that is not a finite number (inf)", true},
      {"a plain URDF whose names look like substitutions", "home.urdf", two_links("1", "${HOME}", "$(find x)"), 0,
       "", "fixed URDF: ", true},
  };
}

TEST(DoctorHostileInput, RefusedOrReportedFastInLittleMemoryAndShortLines) {
  test_support::TempDir tmp;
  std::size_t longest = 0;
  for (const char* command : {"doctor", "import"}) {
    for (const HostileCase& c : hostile_cases()) {
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      const fs::path dir = tmp.path() / command / c.file;
      fs::create_directories(dir);
      tmp.write(fs::path(command) / c.file / c.file, c.text);
      for (const auto& [name, text] : c.beside) tmp.write(fs::path(command) / c.file / name, text);
      const test_support::MeasuredRun run =
          test_support::run_measured("orvanel-urdf", {command, c.file, "--output", "out", "--no-sim-check"}, dir);
      EXPECT_EQ(run.status, c.status) << run.err << run.out;
      if (!c.err_has.empty()) {
        EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
      }
      if (!c.out_has.empty()) {
        EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
      }
      if (c.status == 3) {
        EXPECT_EQ(run.out.find(" (0 error"), std::string::npos) << run.out;
      }
      EXPECT_EQ(fs::exists(dir / "out"), c.makes_output);
      EXPECT_LT(run.seconds, kSecondsBound);
      EXPECT_LT(run.peak_mb, kPeakMbBound);
      longest = std::max({longest, test_support::longest_line(run.err), test_support::longest_line(run.out)});
    }
  }
  EXPECT_LT(longest, kLineBound);
}

}  // namespace
}  // namespace vantorel::cli
