#include "vantorel/quality/episode.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/png_check.h"
#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/cli/episode_command.h"
#include "vantorel/errors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::quality {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using models::JointKind;

// Leaves confidence, source, origin and limits at the model's defaults; a test that depends on one
// of them sets it on the returned joint.
models::JointPrediction joint(std::string parent, std::string child, JointKind kind) {
  models::JointPrediction j;
  j.parent = std::move(parent);
  j.child = std::move(child);
  j.kind = kind;
  return j;
}

// A signature with these joints from "base".
Json sig_with(const std::vector<JointKind>& kinds, int links = 3) {
  // The link count is a free parameter, not derived from the joints: its default of 3 is the "got
  // 3" in the link notes expected below.
  models::ConversionResult result{"r", "r.urdf", "meshes/r", links, static_cast<int>(kinds.size())};
  // The children are numbered l0, l1 and so on, so joints of the same kind still have distinct
  // names.
  for (std::size_t i = 0; i < kinds.size(); ++i) result.joints.push_back(joint("base", "l" + std::to_string(i), kinds[i]));
  return signature(result);
}

// Compares whole option objects, so episode_options changing some further option shows up here as
// well, not just a wrong value in the five listed.
TEST(EpisodeOptions, AreTheDefaultsWithFiveChanges) {
  for (const bool collision : {true, false}) {
    pipeline::PipelineOptions expected;
    expected.collision = collision;
    expected.write_zip = true;
    expected.log_dataset = false;
    expected.collect_uploads = false;
    expected.max_file_mb = 1024.0;
    EXPECT_EQ(episode_options(collision), expected);
  }
}

TEST(EpisodeInputQuality, IsBRepForStepAndIgesInAnyCaseElseMesh) {
  // Case is mixed on purpose, and the last path has a dot in its folder name too: the file's own
  // extension decides.
  for (const char* brep : {"a.STEP", "b.IGS", "c.stp", "d.iges", "dir.x/e.Step"}) {
    EXPECT_EQ(input_quality(brep).first, "B-Rep (STEP/IGES)") << brep;
  }
  // Near misses: "step" is a bare name without an extension, "dir.step/file" has the extension on
  // the folder, and "a.step.zip" ends in .zip.
  for (const char* mesh : {"a.stl", "b.glb", "noext", "step", "dir.step/file", "a.step.zip"}) {
    EXPECT_EQ(input_quality(mesh).first, "Mesh") << mesh;
  }
  EXPECT_EQ(input_quality("a.stp").second, "Exact cylinder/plane axes available — strongest joint accuracy.");
}

// The notes come in the order total count, count per expected kind, unexpected kinds, links. The
// first three can fail the verdict; a link mismatch adds its note and leaves the pass as it was.
TEST(EpisodeVerdict, NotesEachFindingInCheckOrder) {
  using K = JointKind;
  struct Case {
    const char* gt;
    std::vector<K> kinds;
    bool pass;
    std::vector<std::string> notes;
  };
  // In the fourth case FIXED does not count as movable, so revolute plus continuous makes 2 and
  // the total is right. It still fails: one revolute is short of two, and continuous is not among
  // the expected kinds. The prismatic count of 0 is met and gets no note. In the fifth case the
  // unexpected kinds are listed sorted, not in joint order. An empty "expected_kinds" switches the
  // kind checks off, so the lone continuous joint passes.
  const std::vector<Case> cases = {
      {R"({"expected_dof": 5})", {K::REVOLUTE, K::REVOLUTE, K::REVOLUTE, K::REVOLUTE, K::REVOLUTE, K::PRISMATIC,
                                  K::PRISMATIC}, false, {"DOF over-predicted: got 7, expected 5 (+2)."}},
      {R"({"expected_dof": 5})", {K::REVOLUTE, K::REVOLUTE, K::REVOLUTE, K::REVOLUTE}, false,
       {"DOF under-predicted: got 4, expected 5 (-1)."}},
      {R"({"expected_dof": 0})", {K::FIXED}, true, {"DOF count correct (0)."}},
      {R"({"expected_dof": 2, "expected_kinds": {"revolute": 2, "prismatic": 0}, "expected_links": 9,
           "notes": "free text"})",
       {K::REVOLUTE, K::CONTINUOUS, K::FIXED}, false,
       {"DOF count correct (2).", "revolute: got 1, expected 2.", "unexpected movable kind(s): ['continuous'].",
        "links: got 3, expected 9 (informational)."}},
      {R"({"expected_kinds": {"revolute": 1}})", {K::REVOLUTE, K::SCREW, K::PLANAR}, false,
       {"unexpected movable kind(s): ['planar', 'screw']."}},
      {R"({"expected_links": 9})", {K::REVOLUTE}, true, {"links: got 3, expected 9 (informational)."}},
      {R"({"expected_dof": 1, "expected_kinds": {}})", {K::CONTINUOUS}, true, {"DOF count correct (1)."}},
      {R"({"notes": "only words"})", {K::REVOLUTE}, true, {}},
  };
  for (const Case& c : cases) {
    // Goes through signature() rather than hand-written JSON, so the verdict is tested on the
    // fields a real conversion result yields.
    const std::optional<Json> verdict = score_episode(sig_with(c.kinds), Json::parse(c.gt));
    ASSERT_TRUE(verdict) << c.gt;
    EXPECT_EQ((*verdict)["first_pass_success"], c.pass) << c.gt;
    // Compares the whole list, so a missing, extra or reordered note fails; with nothing to say it
    // must be an empty array, not null.
    EXPECT_EQ((*verdict)["notes"], Json(c.notes)) << c.gt;
  }
  // Compared as text to pin the key order, and to show that a count that was not given is written
  // as null instead of being left out.
  EXPECT_EQ(util::json_dumps(*score_episode(sig_with({K::REVOLUTE}), Json::parse(R"({"notes": "x"})"))),
            R"({"first_pass_success": true, "notes": [], "expected_dof": null, "got_movable": 1})");
  // No ground truth and an empty object both mean no verdict, unlike the object holding only
  // "notes" above, which gets a passing one.
  EXPECT_FALSE(score_episode(sig_with({}), std::nullopt));
  EXPECT_FALSE(score_episode(sig_with({}), Json::object()));
  // A number in quotes is refused, not converted.
  EXPECT_THROW(score_episode(sig_with({}), Json::parse(R"({"expected_dof": "5"})")), std::invalid_argument);
  // A count below zero no conversion can meet: refused, not scored as a miss.
  for (const char* negative : {R"({"expected_dof": -1})", R"({"expected_links": -3.0})"}) {
    // -3.0 is whole though written as a float, so it gets as far as the sign check; the link count
    // is checked too, although it cannot fail a verdict.
    EXPECT_TRUE(ts::error_of([&] { score_episode(sig_with({}), Json::parse(negative)); }).find("must not be negative") !=
                std::string::npos)
        << negative;
  }
  // A float with a whole value is accepted as a count: 0.0 matches a result without joints.
  EXPECT_EQ((*score_episode(sig_with({}), Json::parse(R"({"expected_dof": 0.0})")))["expected_dof"], 0);
}

TEST(EpisodeGroundTruth, ComesFromTheFileWithTheQuickCountOnTop) {
  ts::TempDir dir;
  const std::string file = dir.write("gt.json", R"({"expected_dof": 3, "expected_kinds": {"revolute": 3}})").string();
  // The file says 3 and the quick count 5: only "expected_dof" is replaced, and "expected_kinds"
  // stays as the file has it.
  const std::optional<Json> gt = load_ground_truth(file, 5);
  ASSERT_TRUE(gt);
  EXPECT_EQ((*gt)["expected_dof"], 5);
  EXPECT_EQ((*gt)["expected_kinds"], Json::parse(R"({"revolute": 3})"));
  // An empty object is no ground truth rather than an error; the refusal further down is for files
  // that do hold keys.
  EXPECT_FALSE(load_ground_truth(dir.write("empty.json", "{}").string(), std::nullopt));
  EXPECT_FALSE(load_ground_truth(std::string(), std::nullopt));
  // A quick count of 0 is a real expectation, that nothing moves, and must not be taken for an
  // option that was not given.
  EXPECT_EQ(*load_ground_truth(std::nullopt, 0), Json::parse(R"({"expected_dof": 0})"));
  // Not an object, not JSON, and a wrong type inside a known key: all are refused while loading,
  // so a bad file does not have to wait for the verdict to be found out.
  for (const char* bad : {"[1]", "not json", R"({"expected_kinds": {"revolute": "two"}})"}) {
    EXPECT_ANY_THROW(load_ground_truth(dir.write("bad.json", bad).string(), std::nullopt)) << bad;
  }
  // A named file that is missing must throw; returning an absent value would silently drop the
  // verdict the user asked for.
  EXPECT_ANY_THROW(load_ground_truth((dir.path() / "missing.json").string(), std::nullopt));
  // A file none of whose keys the verdict reads is refused, naming its keys;
  // with the quick count there is something to judge by.
  const std::string misspelt = dir.write("misspelt.json", R"({"dof": 5, "notes": "x"})").string();
  EXPECT_EQ(ts::error_of([&] { load_ground_truth(misspelt, std::nullopt); }),
            "ground truth '" + misspelt +
                "' holds no value to compare in expected_dof, expected_kinds or expected_links (its keys: ['dof', "
                "'notes']): nothing to judge the conversion by");
  EXPECT_EQ((*load_ground_truth(misspelt, 5))["expected_dof"], 5);
  // So is one whose keys the verdict reads hold nothing to compare.
  for (const char* empty : {R"({"expected_dof": null})", R"({"expected_kinds": {}, "expected_links": null})"}) {
    const std::string path = dir.write("nothing.json", empty).string();
    // Only the ending is compared, because the message lists the file's keys and these differ
    // between the two inputs.
    EXPECT_TRUE(ts::error_of([&] { load_ground_truth(path, std::nullopt); }).ends_with("nothing to judge the conversion by"))
        << empty;
  }
  // The link count alone is enough for the file to be accepted, even though the verdict only
  // reports it.
  EXPECT_TRUE(load_ground_truth(dir.write("links.json", R"({"expected_links": 4})").string(), std::nullopt));
}

// Neighbours that convert into a tiny robot with a slider and a hinge.
struct FakeEpisode {
  ts::TempDir dir;
  std::vector<std::vector<std::string>> renders = {{"PNG-BYTES"}};
  // Read when the gate is called, so a test can set it before or after it takes the services.
  bool gate_fails = false;
  // The options of the latest conversion, kept so that a test can compare them with
  // episode_options.
  pipeline::PipelineOptions seen;

  // The lambdas hold a pointer to this object, so it must stay alive and in place while the
  // returned services are in use.
  EpisodeServices services() {
    EpisodeServices s;
    s.convert = [this](const fs::path& in, const fs::path& out, const pipeline::PipelineOptions& options) {
      seen = options;
      // Leaves a file behind before throwing, so a test can tell that a failed conversion's output
      // is kept.
      if (in.filename() == "broken.stl") {
        fs::create_directories(out);
        util::write_text_file(out / "partial.txt", "x");
        throw errors::IngestFailedError("Could not read 'broken.stl': no triangles");
      }
      // The paths are only named: this conversion writes no URDF or meshes. The 3 links and 2
      // joints match the chain built on the next line.
      models::ConversionResult result{"arm", out / "arm.urdf", out / "meshes/arm", 3, 2};
      // The result records no gate of its own, which is what sends the capture to the gate service
      // below.
      result.joints = {joint("base", "turret", JointKind::REVOLUTE), joint("turret", "slide", JointKind::PRISMATIC)};
      return result;
    };
    s.gate = [this](const std::vector<models::JointPrediction>& joints, const std::optional<Json>&) {
      if (gate_fails) throw std::runtime_error("no calibration");
      // Runs the real gate with its default cutoffs; the tests make the same call on the same
      // joints to get the text they expect.
      return review::gate_joints(joints);
    };
    // Ignores the path, since the inputs are filler bytes that no real loader could read.
    s.load = [](const fs::path&) { return std::vector<models::AssemblyPart>(2); };
    s.render = [this](const auto&, const auto&, int max_images) {
      // The packet holds a single thumbnail, so no more than one view may be asked for.
      EXPECT_EQ(max_images, 1);
      return renders.empty() ? std::vector<std::string>{} : renders.front();
    };
    return s;
  }
  // Only the name and the size matter: the name picks the format and the failing case, and the
  // size appears in the summary and report.
  fs::path input(const std::string& name, std::size_t bytes) const {
    return dir.write(name, std::string(bytes, 'x'));
  }
};

// The report down to the gate line, for an input named arm.STEP of 1234567 bytes, which one
// decimal shows as 1.2 MB. The kinds are printed as a Python dict with sorted keys.
constexpr const char* kReportHead =
    "# Episode: arm.STEP\n"
    "\n"
    "- **Input:** arm.STEP  (1.2 MB)\n"
    "- **Format:** B-Rep (STEP/IGES) — Exact cylinder/plane axes available — strongest joint accuracy.\n"
    "\n"
    "## Result (cold convert, default options)\n"
    "\n"
    "- Links: **3**  ·  Joints: **2**  ·  Movable DOF: **2**\n"
    "- Joint kinds: `{'prismatic': 1, 'revolute': 1}`\n"
    "- Closed-loop cuts: 0  ·  Validation clean: True\n"
    "\n"
    "## Human-in-the-loop\n"
    "\n";

// Everything after the gate and verdict. It takes the conversion folder because the report prints
// full paths, which change with each temporary folder.
std::string report_tail(const fs::path& convert, bool render) {
  return std::string(
             "## Kinematic topology\n"
             "\n"
             "- `base->turret:revolute`\n"
             "- `turret->slide:prismatic`\n"
             "\n") +
         (render ? "## Render\n\n![result](thumbnail.png)\n\n" : "") +
         "## Files\n"
         "\n"
         "- URDF: `" + (convert / "arm.urdf").string() + "`\n"
         "- Package dir: `" + convert.string() + "`\n"
         "\n"
         "_Generated by `vantorel-episode`. Add to the regression golden with `vantorel-regression --update` once the "
         "file is in the manifest._\n";
}

TEST(EpisodeCapture, WritesTheSummaryAndTheReport) {
  FakeEpisode fake;
  const fs::path packet = fake.dir.path() / "packet";
  // Expecting 3 where the fake yields 2 movable joints gives a failing verdict with a note, so the
  // report's verdict section is covered as well.
  const Json summary = capture_episode(fake.input("arm.STEP", 1234567), packet,
                                       Json::parse(R"({"expected_dof": 3})"), false, fake.services());
  // Shows that the collision argument reaches the converter, with the other options exactly those
  // of episode_options.
  EXPECT_EQ(fake.seen, episode_options(false));
  const fs::path convert = packet / "convert";
  const review::GateSummary gated = review::gate_joints(
      {joint("base", "turret", JointKind::REVOLUTE), joint("turret", "slide", JointKind::PRISMATIC)});
  const std::string gate = gated.summary();
  EXPECT_EQ(summary["gate"], (Json{{"text", gate},
                                   {"num_auto", gated.num_auto()},
                                   {"num_review", gated.num_review()},
                                   {"num_need_input", gated.num_need_input()}}));
  EXPECT_EQ(summary["file"], "arm.STEP");
  EXPECT_EQ(summary["format"], "B-Rep (STEP/IGES)");
  // 1234567 bytes are 1.234567 MB; the summary keeps two decimals, the report one. Dividing by
  // 1048576 would give 1.18 instead.
  EXPECT_EQ(summary["size_mb"], 1.23);
  EXPECT_EQ(summary["signature"], Json::parse(R"({"num_links": 3, "num_joints": 2, "num_movable": 2,
                                                  "kinds": {"prismatic": 1, "revolute": 1}, "num_loops": 0,
                                                  "validation_clean": true,
                                                  "topology": ["base->turret:revolute", "turret->slide:prismatic"]})"));
  EXPECT_EQ(summary["verdict"], Json::parse(R"({"first_pass_success": false,
                                                "notes": ["DOF under-predicted: got 2, expected 3 (-1)."],
                                                "expected_dof": 3, "got_movable": 2})"));
  EXPECT_EQ(summary["urdf_path"], (convert / "arm.urdf").string());
  // Given next to the URDF and named after the robot, even though this conversion wrote no review
  // document.
  EXPECT_EQ(summary["review_path"], (convert / "arm.review.json").string());
  EXPECT_EQ(util::read_text_file(packet / "summary.json"), util::json_dumps(summary, {.indent = 2}) + "\n");
  // The order is not alphabetical, so this also holds the summary to keeping its keys in the order
  // they were added.
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "format", "size_mb", "signature", "gate", "verdict", "urdf_path",
                                            "review_path"}));
  // Has Python parse the file as an independent reader; where there is no python3 the step is left
  // out and the test still counts.
  if (ts::python3_available()) {
    EXPECT_EQ(ts::python_json_problem(packet / "summary.json"), "");
  }
  EXPECT_EQ(util::read_text_file(packet / "thumbnail.png"), "PNG-BYTES");
  // Compares the full text, so a change in section order or blank lines fails here, not only a
  // change of wording.
  EXPECT_EQ(util::read_text_file(packet / "episode.md"),
            std::string(kReportHead) + "- " + gate + "\n\n" +
                "## First-pass verdict: NEEDS WORK ❌\n\n- DOF under-predicted: got 2, expected 3 (-1).\n\n" +
                report_tail(convert, true));
}

TEST(EpisodeCapture, WithoutVerdictOrRenderLeavesTheirSectionsOutAndAFailingGateShowsWhy) {
  FakeEpisode fake;
  fake.renders.clear();
  fake.gate_fails = true;
  const fs::path packet = fake.dir.path() / "packet";
  const Json summary = capture_episode(fake.input("arm.STEP", 1234567), packet, std::nullopt, true, fake.services());
  // The key stays in the summary with a null value, so a reader can count on finding it.
  EXPECT_TRUE(summary["verdict"].is_null());
  // The counts are null and not 0: zeros would read as a gate that ran and found nothing to ask
  // about.
  EXPECT_EQ(summary["gate"], Json::parse(R"j({"text": "(gate unavailable: no calibration)", "num_auto": null,
                                                "num_review": null, "num_need_input": null})j"));
  EXPECT_FALSE(fs::exists(packet / "thumbnail.png"));
  EXPECT_EQ(util::read_text_file(packet / "episode.md"),
            std::string(kReportHead) + "- (gate unavailable: no calibration)\n\n" +
                report_tail(packet / "convert", false));
  // A verdict without notes: its heading and two empty lines.
  const Json passed = capture_episode(fake.input("arm.STEP", 1234567), packet, Json::parse(R"({"notes": "x"})"),
                                      true, fake.services());
  EXPECT_NE(util::read_text_file(packet / "episode.md").find("## First-pass verdict: PASS ✅\n\n\n## Kinematic"),
            std::string::npos);
  EXPECT_TRUE(passed["verdict"]["first_pass_success"]);
}

// The packet's gate is the one the conversion applied, as its review
// document and report give it: the gate it recorded, else the shipped
// cutoffs. A contact-screw hinge at 0.87 passes the base cutoff 0.85 but
// not the 0.9 the shipped cutoffs hold that source to.
TEST(EpisodeCapture, TheGateIsTheOneTheConversionApplied) {
  models::JointPrediction hinge = joint("base", "turret", JointKind::REVOLUTE);
  hinge.source = "geometric:screw";
  hinge.confidence = 0.87;
  models::ConversionResult converted{"arm", "out/arm.urdf", "out/meshes/arm", 2, 1};
  converted.joints = {hinge};
  models::ConversionResult recorded = converted;
  // The cutoff of 0.95 differs from the shipped 0.9, so the two summaries differ and show whether
  // the recorded gate was used or a fresh one worked out.
  review::GateSummary applied = review::gate_joints({hinge}, 0.95);
  recorded.gate = applied.to_dict();
  const struct {
    const char* name;
    // A reference to the locals above, so recorded must have its gate set before the cases are
    // read.
    const models::ConversionResult& result;
    std::string text;
  } cases[] = {
      {"recorded", recorded, applied.summary()},
      {"not recorded", converted,
       "0/1 joint(s) auto-accepted (>= 0.9 conf); 1 need geometry review; 1 need limits/intent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default services on purpose: the unrecorded case is about the shipped cutoffs, which the
    // fake's gate does not apply.
    EXPECT_EQ(gate_record(c.result, EpisodeServices{})["text"], c.text);
  }
}

TEST(EpisodeCapture, SizesInMegabytesOfAMillionBytes) {
  FakeEpisode fake;
  // 40000 / 1000000 = 0.04 survives the summary's two decimals, but the report's single decimal
  // turns it into 0.0.
  const Json summary = capture_episode(fake.input("part.glb", 40000), fake.dir.path() / "p", std::nullopt, true,
                                       fake.services());
  EXPECT_EQ(summary["size_mb"], 0.04);
  const std::string report = util::read_text_file(fake.dir.path() / "p/episode.md");
  EXPECT_NE(report.find("- **Input:** part.glb  (0.0 MB)\n"), std::string::npos);
  EXPECT_NE(report.find("- **Format:** Mesh — Mesh-only: axes are best-effort (no B-Rep). Verify joint axes; a STEP "
                        "export would be far better.\n"),
            std::string::npos);
}

// A file name is shown by a Markdown renderer as it is on disk: none of its
// characters opens raw HTML, emphasis or a code span, or closes the heading.
TEST(EpisodeCapture, TheInputsNameIsMarkdownText) {
  FakeEpisode fake;
  const std::string file = "arm <b>*1*_`x`& #.glb";
  capture_episode(fake.input(file, 10), fake.dir.path() / "p", std::nullopt, true, fake.services());
  const std::string report = util::read_text_file(fake.dir.path() / "p/episode.md");
  // Each of < > * _ ` & # gains a backslash, while letters, digits, spaces and the dot stay as
  // they are.
  const std::string shown = "arm \\<b\\>\\*1\\*\\_\\`x\\`\\& \\#.glb";
  EXPECT_EQ(report.substr(0, report.find('\n')), "# Episode: " + shown);
  EXPECT_NE(report.find("- **Input:** " + shown + "  (0.0 MB)\n"), std::string::npos);
}

TEST(EpisodeThumbnail, IsTheRenderedViewOfTheInputAsLoaded) {
  ts::TempDir dir;
  models::ConversionResult result{"arm", "arm.urdf", "meshes", 4, 3};
  result.joints = {joint("base", "turret", JointKind::REVOLUTE)};
  const fs::path png = dir.path() / "thumbnail.png";
  // The default services, so this loads a real GLB and renders it.
  const EpisodeServices real;
  // Stops the test on failure, since decoding a picture that was not written would only hide the
  // cause.
  ASSERT_TRUE(episode_thumbnail(ts::source_dir() / "examples/arm/arm.glb", result, png, real));
  const ts::DecodedPng image = ts::decode_png(util::read_text_file(png));
  EXPECT_GT(image.width, 100);
  EXPECT_GT(image.height, 100);
  // An input that no longer loads, or a renderer that gives nothing, writes nothing.
  EXPECT_FALSE(episode_thumbnail(dir.path() / "gone.glb", result, dir.path() / "none.png", real));
  EpisodeServices empty;
  // Loading stays real and succeeds, so the empty list of views is the one reason for the false
  // result.
  empty.render = [](const auto&, const auto&, int) { return std::vector<std::string>{}; };
  EXPECT_FALSE(episode_thumbnail(ts::source_dir() / "examples/arm/arm.glb", result, dir.path() / "none.png", empty));
  EXPECT_FALSE(fs::exists(dir.path() / "none.png"));
}

// The thumbnail draws the joints where the conversion put them, so the
// parts go there too: turned and set on the ground as the result's
// orientation record says. A part standing Y-up below the origin, turned
// 90 degrees about X and lifted by 1 m: its top centre, where the joint is,
// is where the joint is drawn.
TEST(EpisodeThumbnail, PlacesThePartsAsTheConversionDid) {
  models::AssemblyPart part;
  part.mesh.name = "base";
  part.mesh.vertices.resize(8, 3);
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: 0 gives (-0.5, -1, -0.5) and 7 gives (0.5, 0, 0.5). The box
    // is 1 m tall along Y with its top at y = 0.
    part.mesh.vertices.row(i) << (i & 1 ? 0.5 : -0.5), (i & 2 ? 0.0 : -1.0), (i & 4 ? 0.5 : -0.5);
  }
  models::ConversionResult result{"arm", "arm.urdf", "meshes", 2, 1};
  // The rotation takes (x, y, z) to (x, -z, y), so heights of -1 to 0 along Y become z from -1 to
  // 0, and subtracting the offset of -1 lifts them to 0 to 1. The order matters: with the offset
  // taken off first, z would end at -1 to 0, and the part would stay below the ground.
  result.orientation = Json{{"rotation", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}, {"ground_offset", {0, 0, -1}}};
  // The input's top centre (0, 0, 0) turned stays at the origin, then rises by 1 m.
  models::JointPrediction j = joint("base", "turret", JointKind::REVOLUTE);
  j.origin_xyz = models::Vec3(0, 0, 1);
  result.joints = {j};
  EpisodeServices services;
  // Returns a copy, so the placement does not touch part itself, which the last check compares
  // against.
  services.load = [&](const fs::path&) { return std::vector<models::AssemblyPart>{part}; };
  Eigen::Vector3d low, high;
  // The renderer is the one place that sees the parts after placement, so their bounds are taken
  // here.
  services.render = [&](const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>&, int) {
    low = parts[0].mesh.vertices.colwise().minCoeff();
    high = parts[0].mesh.vertices.colwise().maxCoeff();
    return std::vector<std::string>{"PNG"};
  };
  const ts::TempDir dir;
  // Also guards the checks below: low and high hold no values until the renderer has run.
  ASSERT_TRUE(episode_thumbnail("arm.glb", result, dir.path() / "t.png", services));
  EXPECT_NEAR(low.z(), 0.0, 1e-12);  // on the ground
  EXPECT_NEAR(high.z(), 1.0, 1e-12);
  // The joint must lie within the placed box on each axis, with a tiny margin because it sits
  // exactly on the top face.
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(j.origin_xyz[k], low[k] - 1e-12);
    EXPECT_LE(j.origin_xyz[k], high[k] + 1e-12);
  }
  // Without a record the parts stay as loaded.
  std::vector<models::AssemblyPart> kept{part};
  place_as_converted(kept, std::nullopt);
  EXPECT_EQ(kept[0], part);
}

TEST(EpisodeCommand, PrintsTheConsoleReportWithTheNormalisedPacketPath) {
  FakeEpisode fake;
  // The command gets relative paths, so the working folder has to be the one where the fake writes
  // its inputs.
  ts::ScopedCwd cwd(fake.dir.path());
  fake.input("arm.STEP", 10);
  std::ostringstream out, err;
  // "./packets//arm/" must be printed as "packets/arm/", and the count of 2 matches the fake's
  // hinge and slider, so the verdict passes.
  EXPECT_EQ(cli::episode_main(std::vector<std::string>{"arm.STEP", "--out", "./packets//arm/", "--expect-dof", "2"},
                              out, err, fake.services()),
            0)
      << err.str();
  const std::string gate = review::gate_joints(
      {joint("base", "turret", JointKind::REVOLUTE), joint("turret", "slide", JointKind::PRISMATIC)}).summary();
  EXPECT_EQ(out.str(), "\n== arm.STEP (B-Rep (STEP/IGES)) ==\n"
                       "  3 links / 2 joints / 2 movable\n"
                       "  kinds: {'prismatic': 1, 'revolute': 1}\n"
                       "  " + gate + "\n"
                       "  VERDICT: PASS\n"
                       "    - DOF count correct (2).\n"
                       "\n  Packet -> packets/arm/ (episode.md, summary.json, thumbnail.png, convert/)\n");
  EXPECT_TRUE(fs::is_regular_file("packets/arm/summary.json"));
}

TEST(EpisodeCommand, StopsOnUnusableInputBeforeOrAfterTheConversionAsItShould) {
  FakeEpisode fake;
  ts::ScopedCwd cwd(fake.dir.path());
  fake.input("broken.stl", 10);
  fake.input("arm.STEP", 10);
  // The total is valid and only the count of a kind is negative, so the check must reach inside
  // "expected_kinds" and name that key.
  fake.dir.write("negative.json", R"({"expected_dof": 2, "expected_kinds": {"revolute": -2}})");
  struct Case {
    std::vector<std::string> argv;
    int status;
    const char* err;
  };
  // Status 2 is for a command line that cannot be parsed, 1 for a run that fails. A count of -1 on
  // the command line is thus a 2, while a negative count in the file is a 1.
  const std::vector<Case> cases = {
      {{"arm.STEP"}, 2, "the following arguments are required: --out"},
      {{"arm.STEP", "--out", "p1", "--expect-dof", "two"}, 2, "invalid int value: 'two'"},
      {{"arm.STEP", "--out", "p1", "--expect-dof", "-1"}, 2, "invalid non-negative int value: '-1'"},
      {{"arm.STEP", "--out", "p2", "--gt", "missing.json"}, 1, "error: "},
      {{"arm.STEP", "--out", "p2", "--gt", "negative.json"}, 1,
       "error: ValueError: ground truth 'expected_kinds.revolute' must not be negative, got -2\n"},
      {{"broken.stl", "--out", "p3"}, 1, "error: IngestFailedError: Could not read 'broken.stl': no triangles\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::episode_main(c.argv, out, err, fake.services()), c.status) << err.str();
    // Looks for a part of the text, because some cases give only the start or the core of the
    // message.
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
  }
  // The ground truth is read before anything is made; a failed conversion
  // keeps what it wrote and leaves no summary or report.
  EXPECT_FALSE(fs::exists("p1"));
  // Both ground truth failures name p2, so its absence shows that they stopped before the packet
  // folder was created.
  EXPECT_FALSE(fs::exists("p2"));
  EXPECT_TRUE(fs::exists("p3/convert/partial.txt"));
  // A summary here would make the failed capture look finished.
  EXPECT_FALSE(fs::exists("p3/summary.json"));
  EXPECT_FALSE(fs::exists("p3/episode.md"));
}

}  // namespace
}  // namespace vantorel::quality
