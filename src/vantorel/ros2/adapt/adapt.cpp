#include "vantorel/ros2/adapt/adapt.h"

#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/errors.h"
#include "vantorel/ros2/adapt/inertia.h"
#include "vantorel/ros2/adapt/rescale.h"
#include "vantorel/ros2/adapt/steering.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/model_from_urdf/world_bounds.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::ros2::adapt {

namespace fs = std::filesystem;
namespace mfu = model_from_urdf;

std::string adapted_file_name(const Json& candidate, const fs::path& source) {
  std::string repo = "retrieved";
  if (candidate.is_object() && candidate.contains("repo")) {
    const Json& field = candidate.at("repo");
    const std::string text = field.is_string() ? field.get<std::string>() : field.dump();
    repo = text.empty() ? text : util::safe_file_stem(text);
  }
  return repo + "_" + util::path_stem(source) + ".adapted.urdf";
}

namespace {

// The wheels the model stage will read for the mission's drive, with the
// radius it will read: an Ackermann mission's corner wheels, else the drive
// wheels of a differential base, else the corner wheels of whatever drive.
struct FoundWheels {
  std::vector<std::string> links;
  double radius = 0.0;
};

FoundWheels wheels_of(const xml::Element& root, const std::optional<std::string>& drive) {
  const mfu::Joints joints = mfu::joints_from_urdf(root);
  const auto corners = [&]() -> std::optional<FoundWheels> {
    const auto axles = mfu::detect_ackermann_axles(root, joints);
    if (!axles) return std::nullopt;
    return FoundWheels{{axles->front_left, axles->front_right, axles->rear_left, axles->rear_right}, axles->wheel_radius};
  };
  if (drive == "ackermann") return corners().value_or(FoundWheels{});
  if (const auto wheels = mfu::detect_diff_drive_wheels(root, joints)) {
    FoundWheels found{wheels->left_children, wheels->radius};
    found.links.insert(found.links.end(), wheels->right_children.begin(), wheels->right_children.end());
    return found;
  }
  return corners().value_or(FoundWheels{});
}

// A stated wheel radius is met exactly: the per-axis factors give a wheel the
// mean of the x and y factors, which is not what was asked once the two
// differ, so the wheels are brought to the asked radius on their own.
void fit_stated_wheel_radius(xml::Element& root, const schema::RobotSpec& robot_spec) {
  const Json target = robot_spec.dimensions.value_or(Json::object());
  const auto stated = target.is_object() ? target.find("wheel_radius_m") : target.end();
  if (!target.is_object() || stated == target.end() || !stated->is_number() || stated->get<double>() <= 0.0) return;
  const FoundWheels wheels = wheels_of(root, robot_spec.drive);
  if (wheels.links.empty() || wheels.radius <= 0.0) return;
  rescale_link_geometry(root, wheels.links, stated->get<double>() / wheels.radius);
}

}  // namespace

fs::path adapt_retrieved_urdf(const Json& candidate, const schema::RobotSpec& robot_spec, const fs::path& out_dir,
                              const dataset::XacroEngine& engine) {
  fs::create_directories(out_dir);
  const fs::path source = candidate.at("resolved_path").get<std::string>();
  const std::string shown = util::pure_path_text(source);
  const dataset::XacroResult flat = dataset::expand_xacro_if_needed(source, engine);
  if (flat.error && !flat.error->empty()) {
    throw errors::ModelFromUrdfError("could not adapt retrieved candidate " + shown + ": " + *flat.error);
  }
  xml::Element root;
  try {
    root = xml::parse(flat.urdf_text);
  } catch (const xml::ParseError& e) {
    throw errors::ModelFromUrdfError("retrieved candidate " + shown + " does not parse as URDF: " + e.what());
  }
  model::normalize_joint_names(root);
  const mfu::Joints joints = mfu::joints_from_urdf(root);
  // A corpus file may name any path as a mesh: only its own folder and the
  // one above are searched, and nothing that resolves outside them is read.
  const mfu::MeshSearch roots{{source.parent_path(), source.parent_path().parent_path()}, true};

  Json measured = Json::object();
  // A box that misses a mesh measures part of the robot (panda's package://
  // meshes resolve nowhere beside the file, leaving its finger boxes): scaling
  // to it would stretch the whole robot, so the box is then not measured.
  if (const mfu::BoxMeasure box = mfu::measure_world_aabb(root, roots); box.box && box.missed_meshes == 0) {
    const models::Vec3 extent = box.box->second - box.box->first;
    measured["bbox_m"] = {extent.x(), extent.y(), extent.z()};
  }
  if (const auto axles = mfu::detect_ackermann_axles(root, joints)) {
    measured["wheelbase_m"] = axles->wheelbase;
    measured["track_m"] = axles->track;
    measured["wheel_radius_m"] = axles->wheel_radius;
  }
  const Json target = robot_spec.dimensions.value_or(Json::object());
  const Scale factors = resolve_scale_factors(measured, target);
  const bool scaled = factors[0] != 1.0 || factors[1] != 1.0 || factors[2] != 1.0;
  if (scaled) rescale_urdf(root, factors);
  if (robot_spec.drive == "ackermann") {
    if (const auto axles = mfu::detect_ackermann_axles(root, mfu::joints_from_urdf(root))) {
      synthesize_ackermann_steering(root, *axles);
    }
  }
  fit_stated_wheel_radius(root, robot_spec);
  if (scaled) recompute_scaled_inertia(root, roots, factors);

  const std::string text = model::urdf_file_text(root);
  const fs::path out = util::contained_path(out_dir, adapted_file_name(candidate, source));
  util::write_text_file(out, text);
  return out;
}

}  // namespace vantorel::ros2::adapt
