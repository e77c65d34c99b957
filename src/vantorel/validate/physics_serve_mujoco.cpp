/*
 * Answers one JSON request in the worker process: the named op picks a MuJoCo run, and its result
 * becomes a JSON reply written to the caller's sink. Failures leave by two routes. A MujocoError
 * is caught and turned into an error reply, after which the worker can take another request, while
 * a fatal error goes through the installed hook, which replies and exits from inside the MuJoCo
 * call. Other exceptions, such as a missing field or an unknown op, pass to the caller.
 */
#include "vantorel/validate/physics_serve.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/mesh/worker_serve.h"
#include "vantorel/validate/base_drive_engine.h"
#include "vantorel/validate/motion_engine.h"
#include "vantorel/validate/mujoco_engine.h"

namespace vantorel::validate {
namespace {

Json boxes_json(const std::vector<LinkBox>& boxes) {
  Json out = Json::array();
  for (const LinkBox& box : boxes) out.push_back(to_json(box));
  return out;
}

Json answer(const Json& request) {
  const std::string op = request.at("op").get<std::string>();
  try {
    if (op == "screen") {
      const ScreenModel screen = request.at("screen").get<ScreenModel>();
      const ScreenSettings settings = request.at("settings").get<ScreenSettings>();
      // The boxes at rest come with the screen: the exports frame their
      // cameras on the model the last screen compiled.
      std::vector<LinkBox> boxes;
      const SimReport report = screen_on_mujoco(screen, settings, &boxes);
      take_mujoco_warnings();
      // screen_model stores these boxes under the model's digest, so a later link_boxes call on
      // the same files is answered without a request.
      return Json{{"report", to_json(report)}, {"boxes", boxes_json(boxes)}};
    }
    const ModelFiles files = request.at("model").get<ModelFiles>();
    if (op == "motion" || op == "drive" || op == "settle" || op == "hulls" || op == "roll") {
      // Both compile with the hull tables the caller knows, and answer with
      // the model's own for its next compiles.
      const auto given = request.find("hulls");
      // A named empty vector, so that both arms of the conditional are lvalues and `known` refers
      // to the request's own bytes instead of a copy.
      const std::vector<std::uint8_t> none;
      const std::vector<std::uint8_t>& known = given != request.end() ? given->get_binary() : none;
      const std::unique_ptr<MujocoModel> model = MujocoModel::with_hull_tables(
          files, std::string_view(reinterpret_cast<const char*>(known.data()), known.size()));
      // Only a URDF takes tables (MujocoModel::with_hull_tables).
      const std::string own = files.main_name.ends_with(".urdf") ? model->hull_tables(files) : std::string();
      // The calling process reads both members: keep_hulls stores the tables by mesh key, and
      // count_reused counts the runs that were spared making them. For a model that is not a URDF,
      // "hulls" is an empty binary.
      Json answer{{"hulls", Json::binary(std::vector<std::uint8_t>(own.begin(), own.end()))},
                  {"reused_hulls", model->tables_reused()}};
      // "hulls" matches no branch here: the compile above has already made the tables, so its
      // reply carries no "report".
      if (op == "motion") {
        answer["report"] = to_json(motion_on_mujoco(*model, request.at("settings").get<MotionSettings>()));
      } else if (op == "drive") {
        answer["report"] = to_json(drive_on_mujoco(*model, request.at("settings").get<MotionSettings>()));
      } else if (op == "settle") {
        answer["report"] = to_json(settle_on_mujoco(*model, request.at("settings").get<MotionSettings>()));
      } else if (op == "roll") {
        answer["report"] = to_json(base_drive_on_mujoco(*model, request.at("command").get<BaseDriveCommand>(),
                                                        request.at("settings").get<BaseDriveSettings>()));
      }
      take_mujoco_warnings();
      return answer;
    }
    // The remaining ops compile without known tables and send none back.
    MujocoModel model(files);
    if (op == "compile") return Json{{"tables", to_json(model.tables())}};
    if (op == "boxes") {
      Json boxes = boxes_json(model.link_boxes());
      take_mujoco_warnings();
      return Json{{"boxes", std::move(boxes)}};
    }
    if (op == "mjcf") {
      // Saved before anything else is loaded: MuJoCo saves its last model.
      std::string xml = model.save_xml();
      return Json{{"tables", to_json(model.tables())}, {"xml", std::move(xml)}};
    }
  } catch (const MujocoError& error) {
    // Taken here as well, because the throw skipped the calls on the normal paths.
    take_mujoco_warnings();
    // The text goes out unchanged: link_boxes remembers a refusal only if it starts with "MuJoCo:
    // ".
    return Json{{"error", error.what()}};
  }
  throw std::invalid_argument("unknown request " + op);
}

// A binary STL of a 0.1 m cube: a mesh geom, so a warm-up compiles as a
// robot's collision files do.
std::string cube_stl() {
  // Corners 0 to 3 go round the bottom at z = 0, and corner i + 4 lies 0.1 m above corner i.
  constexpr float kCorner[8][3] = {{0, 0, 0},   {.1f, 0, 0},   {.1f, .1f, 0},   {0, .1f, 0},
                                   {0, 0, .1f}, {.1f, 0, .1f}, {.1f, .1f, .1f}, {0, .1f, .1f}};
  // Two triangles a side, wound counterclockwise seen from outside. For {0, 2, 1}, the edges (.1,
  // .1, 0) and (.1, 0, 0) have a cross product along -z, out of the bottom.
  constexpr int kFace[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  // An 80-byte header, a 4-byte count and 12 records of 50 bytes make 684 bytes. The count and
  // floats are copied in the machine's byte order, which matches the format's on a little-endian
  // one.
  std::string out(80, '\0');
  const std::uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const auto& face : kFace) {
    out.append(12, '\0');  // the normal, which readers recompute
    for (const int corner : face) out.append(reinterpret_cast<const char*>(kCorner[corner]), 12);
    out.append(2, '\0');
  }
  return out;
}

}  // namespace

Json warm_up_request() {
  const std::string link = R"(<collision><geometry><mesh filename="cube.stl"/></geometry></collision>)"
                           R"(<inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>)";
  ScreenModel screen;
  // At rest the arm's cube spans z = 0.15 to 0.25, clear of the base's top at 0.1. Turned by -1
  // rad about x, its lower far edge drops to 0.15 - 0.1 sin 1, about 0.066, at y of about 0.054,
  // which is inside the base.
  screen.model.main_text = R"(<robot name="warm_up"><link name="base">)" + link + R"(</link><link name="arm">)" + link +
                           R"(</link><joint name="hinge" type="revolute"><parent link="base"/><child link="arm"/>)"
                           R"(<origin xyz="0 0 0.15"/><axis xyz="1 0 0"/>)"
                           R"(<limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>)";
  screen.model.files = {{"cube.stl", cube_stl()}};
  screen.root_link = "base";
  // Repeats the hinge as the URDF text above states it; the two must be changed together.
  screen.joints = {ScreenJointInfo{.name = "hinge", .child = "arm", .type = "revolute", .limits = std::pair{-1.0, 1.0}}};
  ScreenSettings settings;
  // Names the hinge's child link, not the joint.
  settings.estimate_limits_for = {"arm"};
  return Json{{"op", "screen"}, {"screen", to_json(screen)}, {"settings", to_json(settings)}};
}

std::size_t serve_physics_request(const Json& request, mesh::ReplySink& sink) {
  // The answer is complete before the writer exists, so an exception from it leaves the sink
  // untouched.
  const mesh::ReplyWriter writer(answer(request), 0, sink);
  return writer.finish();
}

void install_worker_hooks() {
  install_mujoco_hooks([](const std::string& message) {
    // The retire key marks this worker as finished, unlike the plain error reply to a refused
    // model.
    mesh::answer_and_exit(Json{{"error", message}, {mesh::WORKER_RETIRE_KEY, true}});
  });
}

}  // namespace vantorel::validate
