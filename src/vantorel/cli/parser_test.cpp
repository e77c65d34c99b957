// The command line of orvanel-urdf, argv by argv: what each parses into, or
// with which status and message it is refused.

#include "vantorel/cli/parser.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

#include "vantorel/cli/handlers.h"
#include "vantorel/errors.h"

namespace vantorel::cli {
namespace {

using Strings = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, Value>>;

// These one-letter helpers build expected values of a chosen kind. Two variants are equal only if
// they hold the same alternative as well as the same value, so I(7) does not match R(7.0) and a
// changed option type fails the test.
Value T(const char* text) { return std::string(text); }
Value I(std::int64_t n) { return n; }
Value R(double x) { return x; }
Value B(bool b) { return b; }
Value L(Strings list) { return list; }
// The expected value of an option that was not given and has no default. It differs from T(""),
// which some options use as their default.
const Value N{};

// A second copy of the subcommand names, kept apart from the table in parser.cpp so that the two
// can be compared. Positions matter: one test compares index by index, and another joins the names
// into the expected list of choices.
const char* const kNames[] = {
    "perform",      "convert",        "apply",         "retrain",      "convert-multipose", "onshape",
    "ingest",       "sw-build",       "sw",            "scorecard",    "calibrate",         "validate-set",
    "ci-gate",      "audit",          "vlm-check",     "triage",       "serve",             "ros2",
    "describe",     "doctor",         "import",        "project-init", "sync",              "unit-create",
    "unit-list",    "unit-rebuild",   "twin-check",    "version-diff", "change-gate",       "change-approve",
    "change-list",  "rl-export",      "ros2-regress",  "ros2-portability", "ros2-sim2real", "ros2-ci-gate",
    "ros2-preview", "ros2-telemetry"};

ParseOutcome parse(const Strings& argv) {
  // Built on the first call and shared by later ones. It is const, and each parse returns its own
  // outcome, so one case cannot leave values behind for the next.
  static const CommandLineSpec spec = build_parser();
  return parse_command_line(spec, argv);
}

// One command line and what should come of it. The defaults let a refused case stop after its
// text, while a parsed case has to write -1 and an empty text to reach its fields.
struct Case {
  Strings argv;
  int status = -1;          // -1: parses into a record
  std::string text = "";    // refused: part of standard error; exit 0: part of standard output
  // Only the listed fields are compared; others in the record may hold anything.
  // ConvertDefaultsAreTheWholeRecord is the test that compares a full record.
  Fields fields = {};       // parsed: fields that must hold these values
};

// Runs one case. A failing ASSERT returns from this function only, so the caller's loop goes on to
// its remaining cases.
void check(const Case& c) {
  std::string shown;
  for (const auto& word : c.argv) shown += "[" + word + "] ";
  // Adds the words to any failure message, each in brackets so that blanks show: " 1_000 " appears
  // as [ 1_000 ]. Without it, failures in a long table could not be told apart.
  SCOPED_TRACE(shown);
  const ParseOutcome outcome = parse(c.argv);
  if (c.status >= 0) {
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << "parsed, expected exit " << c.status;
    const auto& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.status, c.status);
    // Status 0 means help or version, whose text is on standard output; other statuses are looked
    // up on standard error. The match is on a part of the text, so a case quotes just the piece it
    // cares about.
    const std::string& stream = c.status == 0 ? exit.out : exit.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << stream;
    if (c.status == 2) {
      // A usage error must leave standard output empty, so that a script reading it never takes
      // the message for a result. The error text must open with the usage, whether it is the
      // program's own or a subcommand's.
      EXPECT_TRUE(exit.out.empty());
      EXPECT_TRUE(exit.err.starts_with("usage: orvanel-urdf")) << exit.err;
    }
    return;
  }
  // The streamed get<ParseExit> is evaluated only if the assertion fails, which is exactly when
  // the outcome holds a ParseExit.
  ASSERT_TRUE(std::holds_alternative<Args>(outcome)) << std::get<ParseExit>(outcome).err;
  const Args& args = std::get<Args>(outcome);
  // Requires a parsed case to start with its subcommand. The empty command line in TopLevel never
  // gets here, because it expects an exit status and has returned above.
  EXPECT_EQ(args.command, c.argv.front());
  EXPECT_NE(args.func, nullptr);
  for (const auto& [name, value] : c.fields) {
    // Presence is asserted before the value is read, so a misspelt or renamed field is reported by
    // name and get is not called for it.
    ASSERT_TRUE(args.has(name)) << name;
    EXPECT_EQ(args.get(name), value) << name;
  }
}

TEST(CommandLine, TopLevel) {
  std::string all_names;
  // Builds "'perform', 'convert', ..." with a separator before each name but the first, which is
  // how the refusal of an unknown command lists its choices.
  for (const char* name : kNames) all_names += std::string(all_names.empty() ? "" : ", ") + "'" + name + "'";
  // --version ends the parse as soon as it is read, so the --bogus after it is not complained
  // about. It belongs to the top-level parser alone: after convert it is an unrecognized argument,
  // and the error then carries the subcommand's name. "--vers" works as a unique prefix.
  const Case cases[] = {
      {{}, 2, "orvanel-urdf: error: the following arguments are required: command"},
      {{"--version"}, 0, "orvanel-urdf 0.1.0\n"},
      {{"--version", "convert", "x.stl", "--bogus"}, 0, "orvanel-urdf 0.1.0"},
      {{"--vers"}, 0, "orvanel-urdf 0.1.0"},
      {{"convert", "x.stl", "--version"}, 2, "orvanel-urdf convert: error: unrecognized arguments: --version"},
      {{"bogus"}, 2, "argument command: invalid choice: 'bogus' (choose from " + all_names + ")"},
      {{"--bogus", "unit-list", "p"}, 2, "unrecognized arguments: --bogus"},
      {{"-h"}, 0, "    ros2-telemetry      Aggregate saved gate results"},
      {{"convert", "-h"}, 0, "usage: orvanel-urdf convert [-h] [-o OUTPUT]"},
  };
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, ConvertDefaultsAreTheWholeRecord) {
  const ParseOutcome outcome = parse({"convert", "robot.stl"});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome));
  const Args& args = std::get<Args>(outcome);
  // Compared as an ordered list, so the length and order of the record count as well as the
  // values. An option added to convert, or a default that changes, fails here until this list
  // follows.
  const Fields expected = {
      {"input", T("robot.stl")}, {"output", T("out")}, {"name", N}, {"no_collision", B(false)},
      {"collision", N}, {"threshold", R(0.05)}, {"max_pieces", I(32)}, {"no_zip", B(false)},
      {"no_log", B(false)}, {"no_review", B(false)}, {"simplify", B(false)}, {"max_faces", I(8000)},
      {"ros2", B(false)}, {"mjcf", B(false)}, {"sdf", B(false)}, {"usd", B(false)}, {"drake", B(false)},
      {"world", B(false)}, {"moveit", T("auto")}, {"gazebo_control", B(false)}, {"material", N}, {"license", N},
      {"keep_fasteners", B(false)}, {"no_consolidate_subassemblies", B(false)},
      {"subassembly_gate_max_confidence", R(0.84)}, {"verify", B(false)}, {"template", N}, {"robot_class", N},
      {"no_schema", B(false)}, {"static_base", T("auto")}, {"sim_repair", B(false)}, {"vlm", B(false)},
      {"max_parts", I(2000)}, {"max_file_mb", R(200.0)}, {"no_orient", B(false)}, {"force", B(false)}};
  EXPECT_EQ(args.fields, expected);
  EXPECT_EQ(args.command, "convert");
  // Compares function addresses, which shows that the record leads to this handler and not just to
  // one of the same type.
  EXPECT_EQ(args.func, &cmd_convert);
}

TEST(CommandLine, OnlyTheChosenSubcommandsFieldsArePresent) {
  const ParseOutcome outcome = parse({"unit-list", "proj"});
  ASSERT_TRUE(std::holds_alternative<Args>(outcome));
  const Args& args = std::get<Args>(outcome);
  // The whole record is a single field, so options of other subcommands do not leak in as
  // defaults. A handler must therefore ask has() before reading a field that its own subcommand
  // does not declare.
  EXPECT_EQ(args.fields, (Fields{{"project_dir", T("proj")}}));
  EXPECT_EQ(args.func, &cmd_unit_list);
  EXPECT_FALSE(args.has("sdf"));
}

TEST(CommandLine, ConversionCommands) {
  // Conversion and range are checked in that order: "2.5" fails as an int, while "-1" converts and
  // is then refused as negative. "-.5" and "-1" pass as separate words because they look like
  // negative numbers; "-1e-3" does not, so it is stopped earlier with "expected one argument".
  // Given twice, an option keeps the last value, so --collision ends as coacd. The inputs of
  // triage are taken in one unbroken run, which leaves b.stl over after --cuts, whereas the two
  // single poses of convert-multipose may stand apart.
  const Case cases[] = {
      {{"convert", "x", "--moveit", "true", "--static-base", "false"}, -1, "",
       {{"moveit", T("true")}, {"static_base", T("false")}}},
      {{"convert", "x", "--collision", "box"}, 2,
       "argument --collision: invalid choice: 'box' (choose from 'primitive', 'hull', 'coacd')"},
      {{"convert", "x", "--collision", "HULL"}, 2, "invalid choice: 'HULL'"},
      {{"convert", "x", "--moveit", "yes"}, 2, "argument --moveit: invalid choice: 'yes'"},
      {{"convert", "x", "--class", "robot arm"}, -1, "", {{"robot_class", T("robot arm")}}},
      {{"convert", "x", "--max-pieces", "2.5"}, 2, "argument --max-pieces: invalid int value: '2.5'"},
      {{"convert", "x", "--threshold", "abc"}, 2, "argument --threshold: invalid float value: 'abc'"},
      {{"convert", "x", "--threshold", "0.1", "--max-faces", "500"}, -1, "",
       {{"threshold", R(0.1)}, {"max_faces", I(500)}}},
      // Numbers as Python reads them: blanks, underscores, other scripts' digits, exponents.
      {{"convert", "x", "--max-faces", " 1_000 ", "--max-pieces", "\u0663"}, -1, "",
       {{"max_faces", I(1000)}, {"max_pieces", I(3)}}},
      {{"convert", "x", "--max-faces", "1__0"}, 2, "invalid int value: '1__0'"},
      {{"convert", "x", "--threshold", "1e3", "--subassembly-gate-max-confidence", "-.5"}, -1, "",
       {{"threshold", R(1000.0)}, {"subassembly_gate_max_confidence", R(-0.5)}}},
      // No number of ours means anything by nan or an infinity, nor a
      // count or a size by a negative; a bound that may be negative keeps it.
      {{"convert", "x", "--threshold", "Infinity"}, 2, "argument --threshold: invalid finite float value: 'Infinity'"},
      {{"convert", "x", "--threshold", "nan"}, 2, "argument --threshold: invalid finite float value: 'nan'"},
      {{"convert", "x", "--max-file-mb=-inf"}, 2, "argument --max-file-mb: invalid finite float value: '-inf'"},
      {{"convert", "x", "--threshold", "-0.05"}, 2, "argument --threshold: invalid non-negative float value: '-0.05'"},
      {{"convert", "x", "--max-faces", "-1"}, 2, "argument --max-faces: invalid non-negative int value: '-1'"},
      {{"convert", "x", "--max-parts=-5"}, 2, "argument --max-parts: invalid non-negative int value: '-5'"},
      {{"convert", "x", "--subassembly-gate-max-confidence", "nan"}, 2, "invalid finite float value: 'nan'"},
      {{"convert", "x", "--threshold", "0", "--max-faces", "0"}, -1, "", {{"threshold", R(0.0)}, {"max_faces", I(0)}}},
      // A value that looks like an option is refused; attached with "=" it is a value.
      {{"convert", "x", "--threshold", "-1e-3"}, 2, "argument --threshold: expected one argument"},
      {{"convert", "x", "--subassembly-gate-max-confidence=-1e-3"}, -1, "",
       {{"subassembly_gate_max_confidence", R(-0.001)}}},
      {{"convert", "x", "--threshold=-1e-3"}, 2, "argument --threshold: invalid non-negative float value: '-1e-3'"},
      {{"convert", "x", "-o", "--sdf"}, 2, "argument -o/--output: expected one argument"},
      {{"convert", "x", "-ofoo", "--name=bar"}, -1, "", {{"output", T("foo")}, {"name", T("bar")}}},
      {{"convert", "x", "--out=baz"}, -1, "", {{"output", T("baz")}}},
      {{"convert", "x", "--sdf=1"}, 2, "argument --sdf: ignored explicit argument '1'"},
      {{"convert", "--", "-odd.stl"}, -1, "", {{"input", T("-odd.stl")}}},
      {{"convert", "x", "--no-collision", "--collision", "coacd"}, -1, "",
       {{"no_collision", B(true)}, {"collision", T("coacd")}}},
      {{"convert", "x", "--collision", "primitive", "--collision", "coacd", "--sdf", "--sdf"}, -1, "",
       {{"collision", T("coacd")}, {"sdf", B(true)}}},
      {{"convert", "x", "--template", "nonsense", "--material", "unobtainium"}, -1, "",
       {{"template", T("nonsense")}, {"material", T("unobtainium")}}},
      {{"convert"}, 2, "the following arguments are required: input"},
      {{"convert", "a", "b"}, 2, "unrecognized arguments: b"},
      {{"triage", "a.stl", "uploads/", "--cuts"}, -1, "",
       {{"inputs", L({"a.stl", "uploads/"})}, {"cuts", B(true)}}},
      {{"triage", "--cuts", "a.stl", "uploads/"}, -1, "", {{"inputs", L({"a.stl", "uploads/"})}}},
      {{"triage", "a.stl", "--cuts", "b.stl"}, 2, "unrecognized arguments: b.stl"},
      {{"triage"}, 2, "the following arguments are required: inputs"},
      {{"apply", "r.review.json"}, -1, "", {{"review", T("r.review.json")}, {"output", N}}},
      {{"convert-multipose", "a.step"}, 2, "the following arguments are required: pose_b"},
      {{"convert-multipose", "a.step", "-n", "arm", "b.step"}, -1, "",
       {{"pose_a", T("a.step")}, {"pose_b", T("b.step")}, {"output", T("out")}, {"collision", T("hull")}}},
      {{"vlm-check", "x.glb"}, -1, "", {{"model", N}}},
  };
  // The cases share one spec, and their order has no influence on the results.
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, IngestionDoctorAndImport) {
  // A repeated --mesh-dir collects its values: a and b give {a, b}, and a alone still gives a list
  // of one. When it is not given the field is unset rather than an empty list, so a handler has to
  // test for that. Choices are case-sensitive, so TRUE is refused where true is taken. The sw
  // cases pin down switches that sw-build has and sw does not. An unknown option is reported with
  // the word after it, as in "--distro humble", when no positional is left to take that word.
  const Case cases[] = {
      {{"doctor", "r.urdf"}, -1, "",
       {{"urdf", T("r.urdf")}, {"output", T("out")}, {"mesh_dir", N}, {"distro", T("humble")}, {"sim", T("gz")},
        {"no_sim_check", B(false)}}},
      {{"doctor", "r.urdf", "--mesh-dir", "a", "--mesh-dir", "b"}, -1, "", {{"mesh_dir", L({"a", "b"})}}},
      {{"doctor", "r.urdf", "--mesh-dir", "a"}, -1, "", {{"mesh_dir", L({"a"})}}},
      {{"doctor", "r.urdf", "--distro", "foxy"}, 2, "argument --distro: invalid choice: 'foxy'"},
      {{"sw-build", "pkg"}, -1, "",
       {{"moveit", T("auto")}, {"rebuild", B(false)}, {"ros2", B(false)}, {"gazebo_control", B(false)}}},
      {{"sw-build", "pkg", "--moveit", "true"}, -1, "", {{"moveit", T("true")}}},
      {{"sw-build", "pkg", "--moveit", "TRUE"}, 2, "invalid choice: 'TRUE'"},
      {{"onshape"}, 2, "the following arguments are required: url"},
      {{"sw", "a.sldasm", "--ros2"}, 2, "unrecognized arguments: --ros2"},
      {{"sw", "a.sldasm", "--rebuild"}, 2, "unrecognized arguments: --rebuild"},
      {{"sw", "a.sldasm", "--gazebo-control"}, 2, "unrecognized arguments: --gazebo-control"},
      {{"ingest", "a.json", "--max-faces", "12.5"}, 2, "argument --max-faces: invalid int value: '12.5'"},
      {{"ingest", "a.json", "--max-faces", "0"}, -1, "", {{"max_faces", I(0)}, {"name", N}}},
      {{"import", "r.urdf", "--no-formats"}, -1, "",
       {{"no_formats", B(true)}, {"no_sim_check", B(false)}, {"mesh_dir", N}, {"output", T("out")}}},
      {{"import", "r.urdf", "--distro", "humble"}, 2, "unrecognized arguments: --distro humble"},
  };
  // The text of a refused case is only searched for, so a case may quote the end of a message
  // without the program name in front.
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, QualityProjectAndFleet) {
  // Field names often differ from the option: --class is stored as robot_class, --from as
  // from_version, and --json as as_json for twin-check but json for scorecard. Handlers read the
  // stored name, so renaming one breaks them without touching the command line. --tags takes words
  // up to the next option and needs at least one, so --tags --all is refused. --from accepts -1,
  // since version numbers here carry no non-negative rule. unit-list refuses --sdf because its row
  // does not ask for the export switches.
  const Case cases[] = {
      {{"retrain", "--datasets", "d"}, -1, "",
       {{"out", T("out/corpus")}, {"if_stale", B(false)}, {"force", B(false)}, {"min_new", I(25)},
        {"max_age_days", R(30.0)}, {"state", T("dataset/retrain_state.json")},
        {"corrections", T("dataset/corrections.jsonl")}}},
      {{"retrain"}, 2, "the following arguments are required: --datasets"},
      {{"retrain", "--datasets", "d", "--min-new", "2.5"}, 2, "invalid int value: '2.5'"},
      {{"retrain", "--datasets", "d", "--max-age-days", "7"}, -1, "", {{"max_age_days", R(7.0)}}},
      {{"ci-gate", "--min-type-accuracy", "7"}, -1, "", {{"min_type_accuracy", R(7.0)}}},
      {{"scorecard"}, -1, "",
       {{"tags", N}, {"limit", I(8)}, {"all", B(false)}, {"no_step", B(false)}, {"json", N}, {"md", N}}},
      {{"scorecard", "--tags", "arm", "leg"}, -1, "", {{"tags", L({"arm", "leg"})}}},
      {{"scorecard", "--tags", "--all"}, 2, "argument --tags: expected at least one argument"},
      {{"sync", "p"}, -1, "", {{"cad", N}, {"sdf", B(false)}}},
      {{"sync", "p", "c.step"}, -1, "", {{"cad", T("c.step")}}},
      {{"sync", "p", "c.step", "d.step"}, 2, "unrecognized arguments: d.step"},
      // An optional positional after a switch still takes its value.
      {{"sync", "p", "--sdf", "c.step"}, -1, "", {{"cad", T("c.step")}, {"sdf", B(true)}}},
      {{"project-init", "x.step", "--class", "arm", "-o", "proj", "--sdf", "--drake"}, -1, "",
       {{"robot_class", T("arm")}, {"output", T("proj")}, {"sdf", B(true)}, {"usd", B(false)},
        {"mjcf", B(false)}, {"drake", B(true)}}},
      {{"twin-check", "u.urdf", "l.jsonl", "--json", "r.json"}, -1, "", {{"as_json", T("r.json")}, {"topic", N}}},
      {{"version-diff", "p"}, -1, "", {{"from_version", N}, {"to_version", N}}},
      {{"version-diff", "p", "--from", "3"}, -1, "", {{"from_version", I(3)}}},
      {{"version-diff", "p", "--to", "x"}, 2, "argument --to: invalid int value: 'x'"},
      {{"version-diff", "p", "--from", "-1"}, -1, "", {{"from_version", I(-1)}}},
      {{"change-gate", "p", "c.urdf"}, -1, "",
       {{"title", T("")}, {"author", T("")}, {"no_sim", B(false)}, {"require_approval", B(false)}}},
      {{"change-approve", "p", "c0001"}, -1, "",
       {{"who", T("")}, {"note", T("")}, {"reject", B(false)}, {"no_promote", B(false)}}},
      {{"unit-list", "p", "--sdf"}, 2, "unrecognized arguments: --sdf"},
      {{"unit-rebuild", "p"}, -1, "", {{"no_export", B(false)}, {"drake", B(false)}}},
  };
  // A sync without a CAD path leaves cad unset, and a second path is refused, so the handler sees
  // at most one.
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, Ros2AndServiceCommands) {
  // The same option can be strict in one subcommand and open in another: --class "robot arm" is
  // refused by describe, which has a list of choices, and accepted by rl-export. A --motion of
  // moonwalk also parses, so unknown motions reach the handler. The mission of ros2 defaults to
  // empty text while its plan is unset. The mission is one word to the parser, so it needs quotes:
  // unquoted, "shelf" is left over. A plan file given bare does not stand in for --plan, which is
  // required although it is written as an option.
  const Case cases[] = {
      {{"serve"}, -1, "", {{"host", T("127.0.0.1")}, {"port", I(8000)}, {"reload", B(false)}}},
      {{"serve", "--port", "http"}, 2, "argument --port: invalid int value: 'http'"},
      {{"ros2"}, -1, "", {{"mission", T("")}, {"plan", N}, {"output", T("out")}}},
      {{"ros2", "inspect the shelf", "--plan", "p.json"}, -1, "",
       {{"mission", T("inspect the shelf")}, {"plan", T("p.json")}}},
      {{"ros2", "-o", "o", "inspect"}, -1, "", {{"mission", T("inspect")}, {"output", T("o")}}},
      {{"ros2", "inspect", "shelf"}, 2, "unrecognized arguments: shelf"},
      {{"describe"}, -1, "",
       {{"text", T("")}, {"robot_class", N}, {"drive", T("ackermann")}, {"sensors", T("lidar_2d,camera")},
        {"wheelbase", R(0.7)}, {"track", R(0.5)}, {"wheel_radius", R(0.12)}, {"distro", T("humble")},
        {"sim", T("gz")}, {"output", T("out")}}},
      {{"describe", "--drive", "none", "--class", "drone"}, -1, "", {{"drive", T("none")}, {"robot_class", T("drone")}}},
      {{"describe", "--class", "robot arm"}, 2, "argument --class: invalid choice: 'robot arm'"},
      {{"rl-export", "x.step", "--class", "robot arm"}, -1, "", {{"robot_class", T("robot arm")}}},
      {{"describe", "--wheelbase", "1", "--track", "-2"}, 2, "argument --track: invalid non-negative float value: '-2'"},
      {{"describe", "--track", "abc"}, 2, "argument --track: invalid float value: 'abc'"},
      {{"describe", "--wheel-radius", "-0.1"}, 2, "argument --wheel-radius: invalid non-negative float value: '-0.1'"},
      {{"perform", "exp", "--motion", "moonwalk", "--walk"}, -1, "",
       {{"motion", T("moonwalk")}, {"walk", B(true)}, {"name", N}}},
      {{"perform", "exp", "--walk"}, -1, "", {{"motion", T("wave")}}},
      {{"perform", "exp", "--driver", "ros1"}, 2, "argument --driver: invalid choice: 'ros1'"},
      {{"ros2-preview", "ws", "--rviz-only"}, -1, "", {{"rviz_only", B(true)}, {"mode", T("bringup")}}},
      {{"ros2-preview", "ws", "-h"}, 0, "--no-preflight"},
      {{"ros2-preview", "ws", "--distro", "foxy"}, 2, "invalid choice: 'foxy'"},
      {{"ros2-ci-gate", "ws", "--plan", "p", "--distro", "rolling"}, -1, "", {{"distro", T("rolling")}}},
      {{"ros2-portability", "p.json"}, 2, "the following arguments are required: --plan"},
      {{"ros2-regress", "ws"}, 2, "the following arguments are required: --plan"},
      {{"ros2-regress", "ws", "--plan", "p"}, -1, "",
       {{"baseline", T("baseline.json")}, {"save", B(false)}, {"live_native", B(false)}}},
      {{"ros2-sim2real", "ws", "--plan", "p"}, -1, "", {{"urdf", N}, {"live_native", B(false)}}},
      {{"ros2-telemetry"}, 2, "the following arguments are required: reports_dir"},
  };
  // Defaults are checked through the parsed record, so "8000" for the port must already be an int
  // and 0.7 for the wheelbase a float before a handler sees them.
  for (const auto& c : cases) check(c);
}

TEST(CommandLine, HiddenSwitchIsLeftOutOfTheHelp) {
  // Help is printed although no workspace is given: -h ends the parse before required arguments
  // are checked.
  const auto outcome = parse({"ros2-preview", "-h"});
  const auto& exit = std::get<ParseExit>(outcome);
  // Searches for "rviz-only" and not "rviz", because rviz is a legitimate value of --mode and
  // appears in the next expectation. The switch is hidden only from the help; other cases show
  // that it still parses.
  EXPECT_EQ(exit.out.find("rviz-only"), std::string::npos) << exit.out;
  EXPECT_NE(exit.out.find("--mode {bringup,rviz,watch,moveit}"), std::string::npos) << exit.out;
}

// Unique prefixes stand for their option; a prefix shared by several options is
// refused, the help flag included.
TEST(CommandLine, PrefixTable) {
  // Needs its own struct because the middle member changes meaning with the flag: a field name
  // when the prefix is unique, the tail of the error message when it is not.
  struct Prefix {
    Strings argv;
    std::string field_or_matches;  // the field set, or "could match ..." text
    bool ambiguous;
  };
  // Matches are listed in the order the options are declared, so reordering a table changes the
  // expected text. Each subcommand has its own set to match against: --no is unique in perform,
  // where only --no-pin begins that way, yet --n is not, because --name does too. In describe,
  // --si is enough for --sim, since --sensors parts from it at the second letter. Hidden switches
  // take part as well: --r finds rviz_only. A new option can therefore make a prefix that used to
  // work ambiguous.
  const Prefix cases[] = {
      // "--sim" also begins "--simplify": only "--sim-" names the repair alone.
      {{"convert", "x", "--sim"}, "--sim could match --simplify, --sim-repair", true},
      {{"convert", "x", "--sim-"}, "sim_repair", false},
      {{"convert", "x", "--no-col"}, "no_collision", false},
      {{"convert", "x", "--max", "1"}, "--max could match --max-pieces, --max-faces, --max-parts, --max-file-mb", true},
      {{"convert", "x", "--no-c"}, "--no-c could match --no-collision, --no-consolidate-subassemblies", true},
      {{"describe", "--dr", "none"}, "drive", false},
      {{"describe", "--si", "gz"}, "sim", false},
      {{"describe", "--wheelb", "1"}, "wheelbase", false},
      {{"describe", "--d", "x"}, "--d could match --drive, --distro", true},
      {{"describe", "--s", "x"}, "--s could match --sensors, --sim", true},
      {{"describe", "--wheel", "1"}, "--wheel could match --wheelbase, --wheel-radius", true},
      {{"serve", "--ho", "h"}, "host", false},
      {{"serve", "--h"}, "--h could match --help, --host", true},
      {{"perform", "e", "--no"}, "no_pin", false},
      {{"perform", "e", "--n", "x"}, "--n could match --name, --no-pin", true},
      {{"ros2-preview", "ws", "--r"}, "rviz_only", false},
      {{"doctor", "u", "--mesh", "m"}, "mesh_dir", false},
      {{"retrain", "--data", "d", "--if"}, "if_stale", false},
      {{"scorecard", "--no-"}, "--no- could match --no-step, --no-harvest", true},
      {{"twin-check", "u", "l", "--s", "c.json"}, "suggest_calibration", false},
      {{"change-gate", "p", "c", "--re"}, "require_approval", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const ParseOutcome outcome = parse(c.argv);
    if (c.ambiguous) {
      ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
      EXPECT_EQ(std::get<ParseExit>(outcome).status, 2);
      // The wanted text joins the fixed start with the table's tail, giving for example "error:
      // ambiguous option: --d could match --drive, --distro".
      EXPECT_NE(std::get<ParseExit>(outcome).err.find("error: ambiguous option: " + c.field_or_matches),
                std::string::npos)
          << std::get<ParseExit>(outcome).err;
    } else {
      ASSERT_TRUE(std::holds_alternative<Args>(outcome)) << std::get<ParseExit>(outcome).err;
      const Value& value = std::get<Args>(outcome).get(c.field_or_matches);
      // An unset value here would mean that the prefix did not reach the option. mesh_dir, for
      // one, stays unset unless it is given.
      EXPECT_FALSE(std::holds_alternative<std::monostate>(value));
      // Switches start as false, which already counts as a set value, so they must also be seen to
      // be true.
      if (const bool* flag = std::get_if<bool>(&value)) {
        EXPECT_TRUE(*flag);
      }
    }
  }
}

TEST(CommandLine, SubcommandsInTableOrderWithTheirOwnHandlers) {
  const CommandLineSpec spec = build_parser();
  // An ASSERT, because the loop below indexes kNames with positions from spec.commands. With more
  // commands than names it would read past the end of the array.
  ASSERT_EQ(spec.commands.size(), std::size(kNames));
  // Handlers are collected in a set, where equal ones fall together. If two rows named the same
  // handler, as after copying a row, the set would end up smaller than the list of commands.
  std::set<Handler> handlers;
  for (std::size_t i = 0; i < spec.commands.size(); ++i) {
    EXPECT_EQ(spec.commands[i].name, kNames[i]);
    EXPECT_EQ(spec.commands[i].parser.prog, std::string("orvanel-urdf ") + kNames[i]);
    handlers.insert(spec.commands[i].handler);
  }
  EXPECT_EQ(handlers.size(), spec.commands.size());
  // The export switches come last, on exactly four subcommands.
  for (const auto& command : spec.commands) {
    const auto& args = command.parser.args;
    // The size is tested first because the position is unsigned: with three arguments, size minus
    // 4 would wrap round to a huge index, and back() needs at least one element.
    const bool has_flags = args.size() >= 4 && args.back().dest == "drake" && args[args.size() - 4].dest == "sdf";
    const bool expected = command.name == "project-init" || command.name == "sync" ||
                          command.name == "unit-create" || command.name == "unit-rebuild";
    // convert is excused by making both sides true, since its switches come from its own table and
    // not from the shared ones. For the rest the two sides must agree, so a flag set on an
    // unexpected row fails just like one left off.
    EXPECT_EQ(has_flags || command.name == "convert", expected || command.name == "convert") << command.name;
  }
}

// Every text a user reads in the help says what this build does: no ticket
// codes, no engines it does not use, no command it would refuse to run, the
// formats it reads.
TEST(CommandLine, HelpTextsSayWhatThisBuildDoes) {
  const CommandLineSpec spec = build_parser();
  struct Forbidden {
    const char* what;
    std::regex pattern;
  };
  // The first pattern wants a bracket on at least one side, as in "(#12" or "B7)", so a capital
  // and digits in running text pass. It stays case-sensitive because the capital letter is part of
  // what it looks for; the other two ignore case.
  const Forbidden forbidden[] = {
      {"a ticket code", std::regex(R"(\((#\d+|[A-Z]\d+[a-z]?)\b|\b[A-Z]\d+[a-z]?\)|#\d+\))")},
      {"a physics engine this build does not use", std::regex("PyBullet|Rapier|'mujoco' package", std::regex::icase)},
      {"a command this build lacks", std::regex("not available", std::regex::icase)},
  };
  // The help as one line, whatever the terminal's width.
  const auto help = [](const ParserSpec& parser, const std::vector<CommandSpec>* commands = nullptr) {
    // Each run of blanks and line breaks becomes one space. Otherwise a phrase such as "HTTP API"
    // could be split by wrapping and be missed, both by the searches below and by the forbidden
    // patterns.
    return std::regex_replace(format_help(parser, commands), std::regex(R"(\s+)"), " ");
  };
  // The top-level help needs the command list to show the subcommands' one-line texts. It is put
  // in first, and the end of the test relies on that when it reads texts.front().
  std::vector<std::pair<std::string, std::string>> texts = {{"top", help(spec.top, &spec.commands)}};
  for (const auto& command : spec.commands) {
    texts.emplace_back(command.name, help(command.parser));
  }
  for (const auto& [where, text] : texts) {
    for (const auto& rule : forbidden) {
      // The match keeps iterators into text, so it can be read in the failure message only while
      // text is alive, as it is within this loop.
      std::smatch found;
      EXPECT_FALSE(std::regex_search(text, found, rule.pattern)) << where << " help holds " << rule.what << ": "
                                                                 << found.str();
    }
  }
  // Index 1 is convert by table order. Moving that row would make the format checks read another
  // subcommand's help.
  const std::string convert = help(spec.commands[1].parser);
  for (const char* format : {"STEP", "IGES", "STL", "OBJ", "PLY", "OFF", "GLB", "glTF", "DAE", "3MF"}) {
    EXPECT_NE(convert.find(format), std::string::npos) << format;
  }
  // A reference into the vector, valid because nothing is added to texts after this point.
  const std::string& top = texts.front().second;
  EXPECT_NE(top.find("HTTP API"), std::string::npos);
  EXPECT_EQ(top.find("3D preview"), std::string::npos);
}

TEST(CommandLine, MainReturnsTheHandlersStatus) {
  testing::internal::CaptureStderr();
  // Goes through the whole path of main: spec, parse, handler and guard. A folder without a
  // project gives 1, which sets it apart from the 2 of a usage error.
  const int status = main(Strings{"unit-list", "no-such-project"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  // Compares all of standard error, not a part of it. main may print its data directory warning on
  // the same stream before the handler runs, so this also needs that warning to stay silent during
  // the test.
  EXPECT_EQ(err, "error: no DudareDere project (*.dudaredere.json) in no-such-project\n");

  // Fetching the captured text ended the first capture, so a new one is started. The command line
  // without an input is refused by the parser, and no handler runs.
  testing::internal::CaptureStderr();
  EXPECT_EQ(main(Strings{"convert"}), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("required: input"), std::string::npos);
}

TEST(CommandLine, EscapingErrorsBecomeOneLineAndAStatus) {
  testing::internal::CaptureStderr();
  // The lambda states its return type because a body that only throws would be deduced as void,
  // which does not convert to a function returning int. The code in square brackets comes from the
  // exception, not from guard_errors.
  EXPECT_EQ(guard_errors([]() -> int { throw errors::UnsupportedInputError("no .xyz reader"); }), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error [unsupported_input]: no .xyz reader\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(guard_errors([]() -> int { throw std::runtime_error("disk full"); }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: disk full\n");
  testing::internal::CaptureStderr();
  // An int is not a std::exception, so this reaches the last catch clause, which has no message to
  // pass on.
  EXPECT_EQ(guard_errors([]() -> int { throw 42; }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: unexpected failure\n");
  // On normal return the status comes back as it is. 3 is a telling choice, because guard_errors
  // itself produces only 1 and 2.
  EXPECT_EQ(guard_errors([] { return 3; }), 3);
}

}  // namespace
}  // namespace vantorel::cli
