#include "vantorel/validate/physics_worker.h"

#include <functional>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/reply_sink.h"
#include "test_support/stub_worker.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/parallel.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/mujoco_model.h"
#include "vantorel/validate/physics_serve.h"
#include "vantorel/validate/simulate.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;

TEST(PhysicsWorker, OnlyTheWorkerLinksMuJoCo) {
  const std::filesystem::path worker = physics_worker_path();
  ASSERT_TRUE(physics_worker_present()) << worker;
  const auto names = [](const std::filesystem::path& elf) {
    std::string all;
    for (const std::string& name : test_support::needed_libraries(elf)) all += name + " ";
    return all;
  };
  const std::string library = names(worker.parent_path() / "libvantorel.so");
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library.find("mujoco"), std::string::npos) << library;
  EXPECT_NE(names(worker).find("libmujoco"), std::string::npos);
}

// A model's files go to the worker from the bytes the caller holds, not
// from copies in the request, and the worker reads the request it would
// have read had the request held them: a robot's, a group of its meshes
// alone, a screen's, each beside a large binary of the request's own.
TEST(PhysicsWorker, AModelsFilesAreSentFromWhereTheyAreHeld) {
  const auto bytes = [](std::size_t n, char seed) {
    std::string out(n, seed);
    for (std::size_t i = 0; i < n; i += 7) out[i] = static_cast<char>(i & 0xff);
    return out;
  };
  const ModelFiles files{.main_name = "model.urdf",
                         .main_text = "<robot name=\"r\"/>",
                         .files = {{"small.stl", bytes(100, 'a')},
                                   {"edge.stl", bytes(mesh::kRequestBlockBytes, 'b')},
                                   {"large.obj", bytes(100000, 'c')}}};
  const ScreenModel screen{.model = files, .root_link = "base", .com_in_link = {}, .joints = {}};
  struct Case {
    const char* what;
    std::function<Json(std::vector<std::string_view>&)> sent;
    Json copied;                     // the same request holding the bytes
    std::vector<const std::string*> held;  // where each block's bytes are, in order
  };
  ModelFiles alone{.main_name = files.main_name, .main_text = "<robot name=\"meshes\"/>", .files = {}};
  for (const std::size_t i : {2, 0}) alone.files.push_back(files.files[i]);
  const std::vector<std::size_t> picked = {2, 0};
  const std::vector<Case> cases = {
      {"the robot", [&](auto& blocks) { return to_json(files, blocks); }, to_json(files),
       {&files.files[1].second, &files.files[2].second}},
      {"a group of its meshes", [&](auto& blocks) { return to_json(files, alone.main_text, picked, blocks); },
       to_json(alone), {&files.files[2].second}},
      {"a screen", [&](auto& blocks) { return to_json(screen, blocks); }, to_json(screen),
       {&screen.model.files[1].second, &screen.model.files[2].second}},
  };
  const Json hulls = Json::binary(std::vector<std::uint8_t>(70000, 7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> blocks;
    const Json request{{"op", "hulls"}, {"model", c.sent(blocks)}, {"hulls", hulls}};
    const mesh::RequestFrame frame = mesh::frame_request(request, blocks);
    ASSERT_EQ(frame.blocks.size(), c.held.size() + 1);
    for (std::size_t b = 0; b < c.held.size(); ++b) {
      EXPECT_EQ(frame.blocks[b].data(), c.held[b]->data());
      EXPECT_EQ(frame.blocks[b].size(), c.held[b]->size());
    }
    EXPECT_LT(frame.prefix.size(), 2 * mesh::kRequestBlockBytes);  // the large bytes are in no copy
    std::string payload = frame.prefix;
    for (const std::string_view block : frame.blocks) payload.append(block);
    EXPECT_EQ(mesh::read_request_frame(payload), (Json{{"op", "hulls"}, {"model", c.copied}, {"hulls", hulls}}));
  }
}

// The compiles of a robot's new meshes and the workers a conversion starts
// for them and the screen beside them, by the threads it may use.
TEST(PhysicsWorker, CompilesAndWorkersFollowTheThreadsTheConversionMayUse) {
  struct Row {
    std::size_t threads, compiles, workers;
  };
  for (const Row& row : {Row{1, 1, 1}, Row{2, 1, 2}, Row{4, 1, 2}, Row{7, 1, 2}, Row{8, 2, 3}, Row{11, 2, 3},
                         Row{12, 3, 4}, Row{16, 3, 4}, Row{64, 3, 4}}) {
    SCOPED_TRACE(row.threads);
    EXPECT_EQ(compiles_at_once(row.threads), row.compiles);
    EXPECT_EQ(physics_workers_at_once(row.threads), row.workers);
  }
  // The process's own count follows a limit on its threads.
  const util::ConcurrencyLimit one(1);
  EXPECT_EQ(physics_workers_at_once(), 1u);
}

TEST(PhysicsWorker, CompilesFromMemoryAndAnswersWithTheModelsTables) {
  test_support::TempDir dir;
  const std::string urdf = robot(link("base", inertial() + box("0.1 0.1 0.1")) + link("arm") + link("tip") +
                                 joint("shoulder", "revolute", "base", "arm", "0 0 0.5") +
                                 joint("flange", "fixed", "arm", "tip", "0.25 0 0"));
  const ModelFiles files = mjcf_input(dir.write("r.urdf", urdf), dir.path()).model;
  const ModelTables tables = compile_model(files);
  EXPECT_EQ(tables.version, 222);
  ASSERT_EQ(tables.bodies.size(), 4u);  // the world, and every link a body of its own
  EXPECT_EQ(tables.bodies[1].name, "base");
  EXPECT_EQ(tables.bodies[1].geom_count, 1);
  EXPECT_EQ(tables.bodies[3].name, "tip");
  EXPECT_EQ(tables.bodies[3].parent, 2);
  EXPECT_TRUE(tables.bodies[3].home_pos.isApprox(Eigen::Vector3d(0.25, 0, 0.5)));
  ASSERT_EQ(tables.joints.size(), 1u);
  EXPECT_EQ(tables.joints[0], (JointRow{.name = "shoulder", .type = "hinge", .body = 2, .limited = true,
                                        .range = {-1.0, 1.0}}));
  const SavedModel saved = save_model(files);
  EXPECT_TRUE(saved.xml.starts_with("<mujoco model=\"r\">")) << saved.xml;
  // A refusal names MuJoCo's reason and leaves the worker serving.
  ModelFiles broken = files;
  broken.main_text.replace(broken.main_text.find("0 0 1"), 5, "0 0 0");
  try {
    compile_model(broken);
    ADD_FAILURE() << "expected PhysicsError";
  } catch (const PhysicsError& error) {
    EXPECT_EQ(std::string(error.what()), "MuJoCo: Error: axis too small in joint 'shoulder' (id = 0) Object name = "
                                         "shoulder, id = 0");
  }
  EXPECT_EQ(compile_model(files).bodies.size(), 4u);
}

// The robot at rest, base fixed at the origin: a box on the base, a box and
// a cylinder turned about x on links behind a revolute joint, a cube mesh
// behind a fixed one; the link without collision geometry has no box.
TEST(PhysicsWorker, LinkBoxesOfTheCollisionGeomsAtRest) {
  test_support::TempDir dir;
  mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.2)), dir.path() / "cube.stl");
  const std::string cylinder = "<collision><origin xyz=\"0 0 0.5\" rpy=\"1.5707963267948966 0 0\"/>"
                               "<geometry><cylinder radius=\"0.1\" length=\"0.4\"/></geometry></collision>";
  const std::string urdf = robot(link("base", inertial() + box("1 1 1", "0.5 0.5 0.5")) +
                                 link("arm", inertial() + box("1 2 1", "0.5 1 0.5")) +
                                 link("wrist", inertial() + cylinder) + link("probe", inertial() + mesh("cube.stl")) +
                                 link("tool") + joint("shoulder", "revolute", "base", "arm", "0 0 1") +
                                 joint("elbow", "revolute", "arm", "wrist", "0.5 1 0") +
                                 joint("mount", "fixed", "arm", "probe", "0.5 1.9 0.9") +
                                 joint("flange", "fixed", "arm", "tool", "0.25 0 0"));
  const std::vector<LinkBox> boxes = link_boxes(screen_input(dir.write("r.urdf", urdf)).model);
  const std::vector<LinkBox> expected = {
      {"base", {0, 0, 0}, {1, 1, 1}},
      {"arm", {0, 0, 1}, {1, 2, 2}},
      {"wrist", {0.4, 0.8, 1.4}, {0.6, 1.2, 1.6}},
      {"probe", {0.4, 1.8, 1.8}, {0.6, 2.0, 2.0}},
  };
  ASSERT_EQ(boxes.size(), expected.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(expected[i].link);
    EXPECT_EQ(boxes[i].link, expected[i].link);
    EXPECT_TRUE(boxes[i].min.isApprox(expected[i].min, 1e-6)) << boxes[i].min.transpose();
    EXPECT_TRUE(boxes[i].max.isApprox(expected[i].max, 1e-6)) << boxes[i].max.transpose();
  }
}

// A screen measures its model's boxes at rest on its own compile: the rest
// pose of the URDF it screened is answered without the worker, and the
// URDF rewritten after it is not.
TEST(PhysicsWorker, AScreenLeavesTheBoxesOfTheModelItCompiled) {
  if (!physics_worker_present()) GTEST_SKIP() << "the physics worker is not built";
  test_support::TempDir dir;
  mesh::export_stl(test_support::box_mesh(mesh::Vec3::Constant(0.2)), dir.path() / "cube.stl");
  const auto urdf = dir.write("screened.urdf", robot(link("base", inertial() + box("1 1 1", "0.5 0.5 0.5")) +
                                                     link("arm", inertial() + mesh("cube.stl", "0.3 0 0.2")) +
                                                     joint("shoulder", "revolute", "base", "arm", "0 0 1")));
  const std::vector<LinkBox> expected = link_boxes(screen_input(urdf).model);
  const auto other = dir.write("other.urdf", robot(link("base", inertial() + box("1 1 2", "0.5 0.5 1"))));
  link_boxes(screen_input(other).model);  // the last measured is another model
  ASSERT_TRUE(simulate_urdf(urdf, {}).available);
  const test_support::ScopedEnv gone("VANTOREL_PHYSICS_WORKER", (dir.path() / "no-worker").string());
  EXPECT_EQ(rest_link_boxes(urdf), expected);
  dir.write("screened.urdf", robot(link("base", inertial() + box("1 1 1", "0.5 0.5 0.5")) +
                                   link("arm", inertial() + mesh("cube.stl", "0.3 0 0.25")) +
                                   joint("shoulder", "revolute", "base", "arm", "0 0 1")));
  EXPECT_THROW(rest_link_boxes(urdf), PhysicsError);
}

// Where the links rest does not hang on what their joints let them do: a
// chain past the ceiling is measured welded, box for box where MuJoCo puts
// them with the hinges; at the ceiling the model is the screen's own.
TEST(PhysicsWorker, PastTheJointCeilingTheRestPoseIsMeasuredWelded) {
  for (const std::size_t hinges : {MOST_SIMULATED_JOINTS, MOST_SIMULATED_JOINTS + 1}) {
    SCOPED_TRACE(hinges);
    test_support::TempDir dir;
    std::string body = link("link_0", inertial() + box("0.1 0.1 0.1"));
    for (std::size_t i = 1; i <= hinges; ++i) {
      const std::string name = "link_" + std::to_string(i);
      body += link(name, inertial() + box("0.05 0.08 0.1", "0.02 0 0.05"));
      // Each joint turned and set off its parent, so a link's place is the
      // product of every frame above it.
      body += "<joint name=\"j_" + std::to_string(i) + "\" type=\"revolute\"><parent link=\"link_" +
              std::to_string(i - 1) + "\"/><child link=\"" + name +
              "\"/><origin xyz=\"0.01 0.002 0.1\" rpy=\"0.01 -0.02 0.03\"/><axis xyz=\"0 1 0\"/>"
              "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
    }
    const std::filesystem::path urdf = dir.write("chain.urdf", robot(body));
    const ModelFiles screened = screen_input(urdf).model;
    const ModelFiles resting = rest_pose(urdf).model;
    const bool over = hinges > MOST_SIMULATED_JOINTS;
    EXPECT_EQ(resting.main_text == screened.main_text, !over);
    EXPECT_EQ(resting.main_text.find("type=\"revolute\"") == std::string::npos, over);
    const std::vector<LinkBox> moving = link_boxes(screened);
    const std::vector<LinkBox> welded = rest_link_boxes(urdf);
    ASSERT_EQ(welded.size(), hinges + 1);
    // Placed from the model as prepared or from its text, alike.
    if (over) {
      EXPECT_EQ(placed_link_boxes(resting), welded);
    }
    ASSERT_EQ(moving.size(), welded.size());
    for (std::size_t i = 0; i < welded.size(); i += 37) {
      SCOPED_TRACE(welded[i].link);
      EXPECT_EQ(welded[i].link, moving[i].link);
      EXPECT_TRUE(welded[i].min.isApprox(moving[i].min, 1e-9)) << welded[i].min.transpose();
      EXPECT_TRUE(welded[i].max.isApprox(moving[i].max, 1e-9)) << welded[i].max.transpose();
    }
    EXPECT_GT(welded.back().max.z(), 10.0);  // the chain climbs
  }
}

// MuJoCo's compile takes a table of every pair of bodies from a stack it
// sizes by the joints alone: a robot of many links and few joints is given
// the room (2,000 links were refused "Stack overflow"), a robot of a
// thousand keeps MuJoCo's own size, and the saved MJCF carries the room with
// it and loads. The links hang in rows of 50 from the base: MuJoCo 2.2.2
// reads back no MJCF chain of more than some 96 bodies.
TEST(PhysicsWorker, ARobotOfManyLinksAndFewJointsCompiles) {
  constexpr int kRow = 50;
  // A robot's own sizes stay, and get the room too.
  for (const auto& [links, own] : {std::pair{1000, ""}, std::pair{2000, ""}, std::pair{2000, "njmax=\"600\""}}) {
    SCOPED_TRACE(std::to_string(links) + " " + own);
    test_support::TempDir dir;
    std::string body = std::string(*own ? "<mujoco><size " + std::string(own) + "/></mujoco>" : "") +
                       link("link_0", inertial() + box("0.1 0.1 0.1"));
    for (int i = 1; i < links; ++i) {
      const std::string name = "link_" + std::to_string(i);
      const bool row_start = (i - 1) % kRow == 0;
      const std::string parent = row_start ? "link_0" : "link_" + std::to_string(i - 1);
      const std::string xyz = row_start ? std::to_string(0.2 * ((i - 1) / kRow)) + " 0 0.1" : "0 0 0.1";
      body += link(name, inertial() + box("0.05 0.05 0.05"));
      body += joint("j_" + std::to_string(i), i % 500 == 0 ? "revolute" : "fixed", parent, name, xyz);
    }
    const std::filesystem::path urdf = dir.write("long.urdf", robot(body));
    const ModelFiles screened = screen_input(urdf).model;
    const bool sized = links > 1000;
    EXPECT_EQ(screened.main_text.find("nstack") != std::string::npos, sized);
    EXPECT_EQ(compile_model(screened).bodies.size(), static_cast<std::size_t>(links) + 1);
    const std::vector<LinkBox> boxes = rest_link_boxes(urdf);
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(links));
    double top = 0.0;
    for (const LinkBox& b : boxes) top = std::max(top, b.max.z());
    EXPECT_NEAR(top, 0.1 * kRow + 0.025, 1e-9);
    const SavedModel saved = save_model(mjcf_input(urdf, dir.path()).model);
    EXPECT_EQ(saved.xml.find("nstack") != std::string::npos, sized);
    const ModelFiles mjcf{.main_name = "model.xml", .main_text = saved.xml, .files = {}};
    EXPECT_EQ(compile_model(mjcf).bodies.size(), static_cast<std::size_t>(links) + 1);
  }
}

// The worker's warm-up is a screen that runs to its end: its hinge is
// screened and swept, and MuJoCo has nothing to say of it that a real
// request would then meet.
TEST(PhysicsWorker, TheWarmUpIsAScreenTheWorkerServesWhole) {
  test_support::StringSink sink;
  const std::size_t size = serve_physics_request(warm_up_request(), sink);
  mesh::ReplyReader reply(std::string_view(sink.bytes).substr(0, size));
  reply.finish();
  ASSERT_FALSE(reply.head().contains("error")) << reply.head().dump();
  const SimReport report = reply.head().at("report").get<SimReport>();
  EXPECT_TRUE(report.available) << report.error;
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].child, "arm");
  EXPECT_TRUE(report.results[0].passed) << report.results[0].reason;
  EXPECT_TRUE(report.results[0].suggested_limits.has_value());
  EXPECT_TRUE(take_mujoco_warnings().empty());
}

// A stand-in physics worker that answers every request with one box named
// by how many requests it has served, so a test sees which answers came from
// a worker.
constexpr const char* kCountingWorker = R"(served = 0
while True:
    read_request()
    served += 1
    name = str(served).encode()
    zeros = b'\x83\x00\x00\x00'
    answer(b'\xa1\x65boxes\x81\xa3\x64link' + bytes([0x60 + len(name)]) + name + b'\x63min' + zeros + b'\x63max' + zeros)
)";

// The same model twice in a row is measured once; a byte or a name that
// differs anywhere, or another model in between, is measured again.
TEST(PhysicsWorker, TheLastModelMeasuredIsAnsweredWithoutTheWorker) {
  test_support::TempDir dir;
  const std::filesystem::path program = test_support::write_stub_worker(dir, "counting-worker", kCountingWorker);
  const test_support::ScopedEnv use("VANTOREL_PHYSICS_WORKER", program.string());
  const ModelFiles a{.main_text = "<robot name=\"a\"/>", .files = {{"m.stl", "solid"}}};
  ModelFiles mesh_byte = a;
  mesh_byte.files[0].second = "solix";
  ModelFiles mesh_name = a;
  mesh_name.files[0].first = "n.stl";
  ModelFiles text = a;
  text.main_text += " ";
  const struct {
    const char* what;
    const ModelFiles& model;
    const char* answer;  // the request that measured it
  } cases[] = {{"first", a, "1"},          {"again", a, "1"},        {"a mesh byte", mesh_byte, "2"},
               {"a mesh name", mesh_name, "3"}, {"the text", text, "4"}, {"back to the first", a, "5"},
               {"and again", a, "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LinkBox> boxes = link_boxes(c.model);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].link, c.answer);
  }
}

// Refuses a model without a hinge as MuJoCo would, counting what it serves;
// measures the rest.
constexpr const char* kWeldRefusingWorker = R"(served = 0
while True:
    request = read_request()
    served += 1
    name = str(served).encode()
    if b'revolute' not in request:
        reason = b'MuJoCo: refused ' + name
        answer(b'\xa1\x65error' + bytes([0x60 + len(reason)]) + reason)
        continue
    zeros = b'\x83\x00\x00\x00'
    answer(b'\xa1\x65boxes\x81\xa3\x64link' + bytes([0x60 + len(name)]) + name + b'\x63min' + zeros + b'\x63max' + zeros)
)";

// MuJoCo's refusal of a model is kept and said as MuJoCo said it, so asked
// again the model does not go back to the worker; a robot past the joint
// ceiling is placed without the worker at all.
TEST(PhysicsWorker, ARefusedModelIsNotSentAgainAndAWeldedRestPoseIsPlacedHere) {
  test_support::TempDir dir;
  std::string body = link("link_0", inertial() + box("0.1 0.1 0.1"));
  for (std::size_t i = 1; i <= MOST_SIMULATED_JOINTS + 1; ++i) {
    body += link("link_" + std::to_string(i), inertial() + box("0.1 0.1 0.1")) +
            joint("j_" + std::to_string(i), "revolute", "link_" + std::to_string(i - 1), "link_" + std::to_string(i),
                  "0 0 0.1");
  }
  const std::filesystem::path urdf = dir.write("chain.urdf", robot(body));
  const std::filesystem::path program = test_support::write_stub_worker(dir, "refusing-worker", kWeldRefusingWorker);
  const test_support::ScopedEnv use("VANTOREL_PHYSICS_WORKER", program.string());
  const ModelFiles welded = rest_pose(urdf).model;
  for (const char* round : {"first", "again"}) {
    SCOPED_TRACE(round);
    try {
      link_boxes(welded);
      ADD_FAILURE() << "expected PhysicsError";
    } catch (const PhysicsError& error) {
      EXPECT_EQ(std::string(error.what()), "MuJoCo: refused 1");
    }
    const std::vector<LinkBox> placed = rest_link_boxes(urdf);
    ASSERT_EQ(placed.size(), MOST_SIMULATED_JOINTS + 2);
    EXPECT_NEAR(placed.back().max.z(), 0.1 * static_cast<double>(MOST_SIMULATED_JOINTS + 1) + 0.05, 1e-9);
  }
  // The worker served the one refusal before this.
  const std::vector<LinkBox> jointed = link_boxes(screen_input(urdf).model);
  ASSERT_EQ(jointed.size(), 1u);
  EXPECT_EQ(jointed[0].link, "2");
}

// Box for box, in one order, to `tolerance`.
void expect_boxes_alike(const std::vector<LinkBox>& placed, const std::vector<LinkBox>& mujoco, double tolerance) {
  ASSERT_EQ(placed.size(), mujoco.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(mujoco[i].link);
    EXPECT_EQ(placed[i].link, mujoco[i].link);
    EXPECT_TRUE(placed[i].min.isApprox(mujoco[i].min, tolerance)) << placed[i].min.transpose() << " | " << mujoco[i].min.transpose();
    EXPECT_TRUE(placed[i].max.isApprox(mujoco[i].max, tolerance)) << placed[i].max.transpose() << " | " << mujoco[i].max.transpose();
  }
}

// The boxes worked out without MuJoCo are MuJoCo's, body for body: a tree of
// two branches, turned joints and collision origins, a scaled mesh, a
// cylinder, a sphere, a link of two geoms and a link of none.
TEST(PhysicsWorker, PlacedBoxesAreTheBoxesMuJoCoGives) {
  test_support::TempDir dir;
  mesh::export_stl(test_support::box_mesh(mesh::Vec3(0.2, 0.1, 0.3)), dir.path() / "block.stl");
  const auto turned = [](const std::string& rpy, const std::string& xyz, const std::string& geometry) {
    return "<collision><origin xyz=\"" + xyz + "\" rpy=\"" + rpy + "\"/><geometry>" + geometry +
           "</geometry></collision>";
  };
  const auto moved = [](const std::string& name, const std::string& parent, const std::string& child,
                        const std::string& xyz, const std::string& rpy) {
    return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"" + parent + "\"/><child link=\"" + child +
           "\"/><origin xyz=\"" + xyz + "\" rpy=\"" + rpy +
           "\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
  };
  const std::string urdf =
      robot(link("base", inertial() + box("0.4 0.3 0.2")) +
            link("arm", inertial() + turned("0.3 -0.5 0.7", "0.1 0 0.2", "<cylinder radius=\"0.05\" length=\"0.4\"/>")) +
            link("probe", inertial() + turned("1.1 0.2 -0.4", "0 0.05 0", "<mesh filename=\"block.stl\" scale=\"1 2 0.5\"/>")) +
            link("side", inertial() + sphere(0.07, "0.02 0 0") + turned("0 0 0.6", "0 0.1 0", "<box size=\"0.1 0.2 0.05\"/>")) +
            link("tool") + moved("shoulder", "base", "arm", "0 0 0.3", "0.1 0.2 0.3") +
            moved("wrist", "arm", "probe", "0.2 0 0.4", "-0.4 0 1.2") + moved("hip", "base", "side", "0.3 0.1 0", "0 0.9 0") +
            joint("flange", "fixed", "probe", "tool", "0.1 0 0") +
            // A stand no joint leads to, and a link on it.
            link("stand", inertial() + box("0.5 0.5 0.2", "0 0 -1.1")) + link("post", inertial() + box("0.1 0.1 0.4")) +
            joint("on_stand", "fixed", "stand", "post", "0.2 0 -0.8") +
            // Two shapes in one geometry: MuJoCo reads the cylinder.
            link("cap", inertial() + "<collision><geometry><mesh filename=\"block.stl\"/><sphere radius=\"0.3\"/>"
                                     "<cylinder radius=\"0.05\" length=\"0.1\"/></geometry></collision>") +
            joint("on_post", "fixed", "post", "cap", "0 0 0.3"));
  const ModelFiles model = screen_input(dir.write("r.urdf", urdf)).model;
  const std::vector<LinkBox> mujoco = link_boxes(model);
  const std::vector<LinkBox> placed = placed_link_boxes(model);
  ASSERT_EQ(mujoco.size(), 7u);
  expect_boxes_alike(placed, mujoco, 1e-6);
}

// A base welded to a "world" link is placed where MuJoCo's world body holds
// it; a "world" MuJoCo would read otherwise than a link is refused.
TEST(PhysicsWorker, PlacedBoxesOfARobotWeldedToTheWorld) {
  test_support::TempDir dir;
  const std::string arm = link("base", inertial() + box("0.4 0.3 0.2", "0 0 0.1")) +
                          link("arm", inertial() + box("0.1 0.1 0.5", "0 0 0.25")) +
                          joint("shoulder", "revolute", "base", "arm", "0 0 0.2");
  const ModelFiles welded =
      screen_input(dir.write("w.urdf", robot(link("world") + arm + joint("weld", "fixed", "world", "base", "0.5 0 0.3"))))
          .model;
  const std::vector<LinkBox> mujoco = link_boxes(welded);
  const std::vector<LinkBox> placed = placed_link_boxes(welded);
  ASSERT_EQ(mujoco.size(), 2u);
  expect_boxes_alike(placed, mujoco, 1e-9);
  const struct {
    const char* what;
    std::string urdf;
  } others[] = {
      {"a world with geometry", link("world", inertial() + box("1 1 0.1")) + arm + joint("weld", "fixed", "world", "base")},
      {"a world under the base", arm + link("world") + joint("under", "fixed", "arm", "world")},
      {"a world beside another root", link("world") + arm},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.what);
    const ModelFiles model = screen_input(dir.write("o.urdf", robot(c.urdf))).model;
    EXPECT_THROW(placed_link_boxes(model), ModelInputError);
  }
}

// What MuJoCo refuses to load has no box worked out here either.
TEST(PhysicsWorker, PlacedBoxesRefuseWhatMuJoCoRefuses) {
  test_support::TempDir dir;
  mesh::export_stl(test_support::box_mesh(mesh::Vec3(0.2, 0.1, 0.3)), dir.path() / "block.stl");
  const auto shaped = [](const std::string& geometry) {
    return "<collision><geometry>" + geometry + "</geometry></collision>";
  };
  const struct {
    const char* what;
    std::string arm;       // the arm link's collisions
    std::string joints;    // beside the shoulder
    const char* reason;
  } cases[] = {
      {"a capsule", shaped("<capsule radius=\"0.1\" length=\"0.3\"/>"), "",
       "link 'arm': a collision geometry of a shape MuJoCo does not read ('capsule')"},
      {"a scale of one factor", shaped("<mesh filename=\"block.stl\" scale=\"2\"/>"), "",
       "link 'arm': 'scale' is not 3 numbers"},
      {"a box of two sizes", shaped("<box size=\"0.1 0.2\"/>"), "", "link 'arm': 'size' is not 3 numbers"},
      {"a size in Python's digits", shaped("<box size=\"0.1 0.1 1_0\"/>"), "", "link 'arm': 'size' is not 3 numbers"},
      {"a flat box", shaped("<box size=\"0.1 0 0.1\"/>"), "", "link 'arm': a box of a size not above zero"},
      {"a sphere without a radius", shaped("<sphere/>"), "", "link 'arm': a sphere without 'radius'"},
      {"a collision without geometry", "<collision/>", "", "link 'arm': a collision without <geometry>"},
      {"two origins", "<collision><origin xyz=\"0 0 0\"/><origin xyz=\"0 0 1\"/>"
                      "<geometry><box size=\"1 1 1\"/></geometry></collision>",
       "", "link 'arm': a repeated <origin>"},
      {"a link of two parents", box("0.1 0.1 0.1"), joint("again", "fixed", "base", "arm"),
       "link 'arm' hangs from more than one joint"},
      {"a joint from no link", box("0.1 0.1 0.1"), link("tip", inertial()) + joint("tip", "fixed", "nowhere", "tip"),
       "joint 'tip': its parent is no link"},
      {"a joint cycle", box("0.1 0.1 0.1"),
       link("x", inertial()) + link("y", inertial()) + joint("xy", "fixed", "x", "y") + joint("yx", "fixed", "y", "x"),
       "link 'x' is reached from no root (a joint cycle)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string urdf = robot(link("base", inertial() + box("0.4 0.3 0.2")) + link("arm", inertial() + c.arm) +
                                   joint("shoulder", "revolute", "base", "arm", "0 0 0.3") + c.joints);
    const ModelFiles model = screen_input(dir.write("r.urdf", urdf)).model;
    EXPECT_THROW(link_boxes(model), PhysicsError);
    try {
      placed_link_boxes(model);
      ADD_FAILURE() << "expected ModelInputError";
    } catch (const ModelInputError& error) {
      EXPECT_EQ(std::string(error.what()), c.reason);
    }
  }
}

}  // namespace
}  // namespace vantorel::validate
