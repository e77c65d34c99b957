// The triage subcommand: which files it visits, its lines and its
// distribution block.

#include "vantorel/cli/triage_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/fused_shapes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/cli/parser.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

Args triage_args(std::vector<std::string> inputs, bool cuts = false) {
  Args args;
  args.command = "triage";
  args.set("inputs", std::move(inputs));
  args.set("cuts", cuts);
  return args;
}

// Verdicts by file name: "m*" monoliths, "s*" multi-shell, "p*" STEP, "c*"
// an assembly contract, "u*" unread (no reader could be started), else empty.
ingest::TriageResult verdict(const fs::path& path) {
  const std::string name = path.filename().string();
  ingest::TriageResult result;
  result.kind = name[0] == 'm'   ? "monolith"
                : name[0] == 's' ? "multi_shell"
                : name[0] == 'p' ? "multi_solid"
                : name[0] == 'c' ? "contract"
                : name[0] == 'u' ? "unread"
                                 : "empty";
  if (name[0] == 'c') result.notes = {"vantorel.assembly/1 contract: 4 part(s), 3 declared joint(s)"};
  result.n_components = name[0] == 's' ? 3 : 1;
  result.watertight = name[0] == 'm';
  result.recommendation = "route " + result.kind;
  return result;
}

TEST(TriageCommand, DirectoriesExpandToTheirFilesInPathOrder) {
  test_support::TempDir tmp;
  tmp.write("up/b.stl", "x");
  tmp.write("up/a/z.stl", "x");
  tmp.write("up/a.stl", "x");
  tmp.write("up/B/c.stl", "x");
  fs::create_directories(tmp.path() / "up/empty");
  const auto root = tmp.path() / "up";
  const auto paths = collect_triage_paths({"missing.stl", root.string(), "missing.stl"});
  const std::vector<fs::path> expected = {"missing.stl",  root / "B/c.stl", root / "a/z.stl",
                                          root / "a.stl", root / "b.stl",   "missing.stl"};
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(collect_triage_paths({(root / "empty").string()}).empty());
}

TEST(TriageCommand, LinesCutPreviewsAndDistribution) {
  TriageServices services{verdict, [](const fs::path&) { return mesh::TriMesh{}; },
                          [](const mesh::TriMesh&) {
                            return std::vector<CutPreview>{{"neck", 0.875}, {"step", 0.5}};
                          }};
  std::ostringstream out;
  std::ostringstream err;
  const std::string long_name = "a_file_name_longer_than_thirty_two.stl";
  EXPECT_EQ(run_triage(triage_args({"p1.step", "mono.stl", "shells.obj", "x.txt", "m2.stl", "p2.step", "p3.step",
                                    "contract.json", long_name},
                                   true),
                       services, out, err),
            0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(),
            "  p1.step                          -> multi_solid  \n"
            "      route multi_solid\n"
            "  mono.stl                         -> monolith     comps=1 wt=True\n"
            "      route monolith\n"
            "      2 suggested cut(s): neck@0.88, step@0.50\n"
            "  shells.obj                       -> multi_shell  comps=3 wt=False\n"
            "      route multi_shell\n"
            "  x.txt                            -> empty        \n"
            "      route empty\n"
            "  m2.stl                           -> monolith     comps=1 wt=True\n"
            "      route monolith\n"
            "      2 suggested cut(s): neck@0.88, step@0.50\n"
            "  p2.step                          -> multi_solid  \n"
            "      route multi_solid\n"
            "  p3.step                          -> multi_solid  \n"
            "      route multi_solid\n"
            "  contract.json                    -> contract     vantorel.assembly/1 contract: 4 part(s), 3 declared "
            "joint(s)\n"
            "      route contract\n"
            "  " + long_name + " -> empty        \n"
            "      route empty\n"
            "\n"
            "Distribution:\n"
            "  multi_solid     3  (33%)\n"
            "  multi_shell     1  (11%)\n"
            "  monolith        2  (22%)\n"
            "  contract        1  (11%)\n"
            "  empty           2  (22%)\n");
}

// A file no reader could be started for was not triaged: it is counted
// apart from the empty ones and the run fails, saying why.
TEST(TriageCommand, FilesNoReaderReadFailTheRun) {
  TriageServices services{verdict, [](const fs::path&) { return mesh::TriMesh{}; },
                          [](const mesh::TriMesh&) { return std::vector<CutPreview>{}; }};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_triage(triage_args({"u1.obj", "x.txt"}), services, out, err), 1);
  EXPECT_EQ(err.str(), "error: 1 file(s) were not read: the reader could not be started\n");
  EXPECT_NE(out.str().find("  u1.obj                           -> unread       \n      route unread\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Distribution:\n  empty           1  (50%)\n  unread          1  (50%)\n"),
            std::string::npos)
      << out.str();
}

TEST(TriageCommand, CutPreviewFailuresAndNoFiles) {
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "nothing");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_triage(triage_args({(tmp.path() / "nothing").string()}), default_triage_services(), out, err), 1);
  EXPECT_EQ(err.str(), "error: no input files found\n");
  EXPECT_EQ(out.str(), "");

  // Without cut proposals each monolith says so and the run goes on.
  TriageServices services = default_triage_services();
  services.propose_cuts = nullptr;
  services.triage_path = verdict;
  services.load_mesh = [](const fs::path&) { return mesh::TriMesh{}; };
  std::ostringstream out2;
  EXPECT_EQ(run_triage(triage_args({"m.stl", "m.stl"}, true), services, out2, err), 0);
  EXPECT_NE(out2.str().find("      cut proposal failed: monolith segmentation is not available in this build\n"
                            "  m.stl "),
            std::string::npos)
      << out2.str();
  EXPECT_NE(out2.str().find("  monolith        2  (100%)\n"), std::string::npos);

  services.propose_cuts = [](const mesh::TriMesh&) { return std::vector<CutPreview>{}; };
  std::ostringstream out3;
  run_triage(triage_args({"m.stl"}, true), services, out3, err);
  EXPECT_NE(out3.str().find("      no geometric cut signal (featureless shell -> paint manually / capture two poses)\n"),
            std::string::npos);
  std::ostringstream out4;
  run_triage(triage_args({"m.stl"}), services, out4, err);
  EXPECT_EQ(out4.str().find("cut"), std::string::npos);
}

TEST(TriageCommand, RealFilesThroughTheCommandLine) {
  test_support::TempDir tmp;
  const auto step = tmp.write("arm.step", "ISO-10303-21;\n");
  const auto text = tmp.write("notes.txt", "hello");
  testing::internal::CaptureStdout();
  const int status = main(std::vector<std::string>{"triage", step.string(), text.string()});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("  arm.step                         -> multi_solid  \n"), std::string::npos) << out;
  EXPECT_NE(out.find("  notes.txt                        -> empty        \n"), std::string::npos) << out;
  EXPECT_NE(out.find("  multi_solid     1  (50%)\n  empty           1  (50%)\n"), std::string::npos) << out;
}

// An input that names nothing (a link to nothing too) stops the command
// before any file is triaged, each such input named; one that is there but
// unreadable is still triaged.
TEST(TriageCommand, AMissingInputIsAnErrorNotAnEmptyFile) {
  test_support::TempDir tmp;
  const auto step = tmp.write("arm.step", "ISO-10303-21;\n");
  const fs::path gone = tmp.path() / "gone.stl";
  const fs::path dangling = tmp.path() / "link.stl";
  fs::create_symlink(tmp.path() / "nowhere.stl", dangling);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = main(std::vector<std::string>{"triage", step.string(), gone.string(), dangling.string()});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "error [input_not_found]: Input file not found: " + gone.string() +
                     "\nerror [input_not_found]: Input file not found: " + dangling.string() + "\n");
}

TEST(TriageCommand, ADumbbellShowsItsNeck) {
  test_support::TempDir tmp;
  const fs::path bell = tmp.path() / "bell.stl";
  mesh::export_stl(test_support::lathe_dumbbell(0.05, 0.2, 0.01, 10, 24), bell);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_triage(triage_args({bell.string()}, true), default_triage_services(), out, err), 0);
  EXPECT_NE(out.str().find("      1 suggested cut(s): neck@1.00\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vantorel::cli
