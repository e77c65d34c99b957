#include "vantorel/validate/physics_serve.h"

#include "vantorel/mesh/worker_serve.h"
#include "vantorel/validate/motion_engine.h"
#include "vantorel/validate/mujoco_engine.h"

namespace vantorel::validate {
namespace {

Json answer(const Json& request) {
  const std::string op = request.at("op").get<std::string>();
  try {
    if (op == "screen") {
      const ScreenModel screen = request.at("screen").get<ScreenModel>();
      const ScreenSettings settings = request.at("settings").get<ScreenSettings>();
      const SimReport report = screen_on_mujoco(screen, settings);
      take_mujoco_warnings();
      return Json{{"report", to_json(report)}};
    }
    const ModelFiles files = request.at("model").get<ModelFiles>();
    MujocoModel model(files);
    if (op == "compile") return Json{{"tables", to_json(model.tables())}};
    if (op == "boxes") {
      Json boxes = Json::array();
      for (const LinkBox& box : model.link_boxes()) boxes.push_back(to_json(box));
      take_mujoco_warnings();
      return Json{{"boxes", std::move(boxes)}};
    }
    if (op == "motion") {
      MotionReport report = motion_on_mujoco(model, request.at("settings").get<MotionSettings>());
      take_mujoco_warnings();
      return Json{{"report", to_json(report)}};
    }
    if (op == "mjcf") {
      // Saved before anything else is loaded: MuJoCo saves its last model.
      std::string xml = model.save_xml();
      return Json{{"tables", to_json(model.tables())}, {"xml", std::move(xml)}};
    }
  } catch (const MujocoError& error) {
    take_mujoco_warnings();
    return Json{{"error", error.what()}};
  }
  throw std::invalid_argument("unknown request " + op);
}

}  // namespace

std::size_t serve_physics_request(const Json& request, mesh::ReplySink& sink) {
  const mesh::ReplyWriter writer(answer(request), 0, sink);
  return writer.finish();
}

void install_worker_hooks() {
  install_mujoco_hooks([](const std::string& message) {
    mesh::answer_and_exit(Json{{"error", message}, {mesh::WORKER_RETIRE_KEY, true}});
  });
}

}  // namespace vantorel::validate
