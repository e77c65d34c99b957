/*
 * Assembles an SDFormat world as an XML tree in memory and writes it out as the last step. The
 * robot model is taken from its parsed source file, while the light, ground and obstacles are
 * built here, the latter two through one shared helper for static models. Options and obstacles
 * also convert to and from JSON, with defaults filling in optional keys. An error raised while the
 * tree is being built therefore leaves the output file untouched.
 */
#include "vantorel/export/sim/world.h"

#include <cmath>
#include <stdexcept>

#include "vantorel/export/number_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {

namespace fs = std::filesystem;

namespace {

// The spawn position counts only beyond this distance per coordinate (m).
constexpr double kSpawnEpsilon = 1e-9;

// Views the by-value parameter as a one-element span, so a lone number gets the same formatting as
// the vectors.
std::string single(double x) { return general6_text(std::span<const double>(&x, 1)); }

double dimension(const Obstacle& ob, std::size_t i, const char* what) {
  // For a cylinder with dims {0.5}, index 0 returns the radius, but index 1 meets a size of 1 and
  // throws, naming the length and the one value given.
  if (ob.dims.size() <= i) {
    throw std::invalid_argument("obstacle '" + ob.name + "' of shape " + ob.shape + " needs its " + what +
                                " (dims[" + std::to_string(i) + "]), got " + std::to_string(ob.dims.size()) +
                                " value(s)");
  }
  return ob.dims[i];
}

void fill_shape(xml::Element& geometry, const Obstacle& ob) {
  if (ob.shape == "box") {
    xml::add_child(xml::add_child(geometry, "box"), "size", general6_text(ob.dims));
  } else if (ob.shape == "sphere") {
    xml::add_child(xml::add_child(geometry, "sphere"), "radius", single(dimension(ob, 0, "radius")));
  } else if (ob.shape == "cylinder") {
    const double radius = dimension(ob, 0, "radius");
    const double length = dimension(ob, 1, "length");
    xml::Element& cylinder = xml::add_child(geometry, "cylinder");
    xml::add_child(cylinder, "radius", single(radius));
    xml::add_child(cylinder, "length", single(length));
  }
}

// A static model with one link whose collision and visual share `fill`.
template <typename Fill>
void static_model(xml::Element& world, const std::string& name, const std::string* pose, Fill&& fill) {
  // A null pose adds no <pose> element, which leaves the model at the world origin. The fill
  // callback runs twice, once for each geometry, so it must give the same result on both calls.
  xml::Element& model = xml::add_child(world, "model", {{"name", name}});
  xml::add_child(model, "static", "true");
  if (pose) xml::add_child(model, "pose", *pose);
  xml::Element& link = xml::add_child(model, "link", {{"name", "link"}});
  for (const char* kind : {"collision", "visual"}) {
    xml::Element& part = xml::add_child(link, kind, {{"name", kind}});
    fill(xml::add_child(part, "geometry"));
  }
}

void sun(xml::Element& world) {
  xml::Element& light = xml::add_child(world, "light", {{"name", "sun"}, {"type", "directional"}});
  xml::add_child(light, "direction", "-0.5 0.3 -0.9");
  xml::add_child(light, "cast_shadows", "true");
  xml::add_child(light, "diffuse", "0.9 0.9 0.9 1");
}

void ground_plane(xml::Element& world) {
  static_model(world, "ground_plane", nullptr, [](xml::Element& geometry) {
    xml::Element& plane = xml::add_child(geometry, "plane");
    xml::add_child(plane, "normal", "0 0 1");
    xml::add_child(plane, "size", "50 50");
  });
}

// The model to embed: the first direct <model> child of the file's root.
xml::Element take_model(const fs::path& model_sdf_path) {
  // The tree is a local, non-const object so that the matching child can be moved out instead of
  // copied with its whole subtree. Only direct children of the root are looked at: a model nested
  // inside a <world> is not found, and any model after the first is dropped.
  xml::Element root = xml::parse(util::read_text_file(model_sdf_path));
  for (xml::Element& child : root.children) {
    if (child.tag == "model") return std::move(child);
  }
  throw std::runtime_error(model_sdf_path.string() + " has no <model> to place in a world");
}

}  // namespace

void to_json(Json& j, const Obstacle& v) {
  j = Json{{"shape", v.shape}, {"dims", v.dims}, {"xyz", util::vec3_to_json(v.xyz)}, {"name", v.name}};
}

void from_json(const Json& j, Obstacle& v) {
  // Assigning a whole new object resets the name and position to their defaults, so a reused
  // Obstacle keeps no old values when those keys are absent.
  v = Obstacle{.shape = j.at("shape").get<std::string>(), .dims = j.at("dims").get<std::vector<double>>()};
  if (j.contains("xyz")) v.xyz = util::vec3_from_json(j.at("xyz"));
  if (j.contains("name")) v.name = j.at("name").get<std::string>();
}

void to_json(Json& j, const WorldOptions& v) {
  j = Json{{"gravity", util::vec3_to_json(v.gravity)},
           {"ground", v.ground},
           {"spawn_xyz", util::vec3_to_json(v.spawn_xyz)},
           {"obstacles", v.obstacles}};
}

void from_json(const Json& j, WorldOptions& v) {
  // Starts from the defaults for the same reason: without this, an absent key would leave whatever
  // the caller's object held before.
  v = WorldOptions{};
  if (j.contains("gravity")) v.gravity = util::vec3_from_json(j.at("gravity"));
  if (j.contains("ground")) v.ground = j.at("ground").get<bool>();
  if (j.contains("spawn_xyz")) v.spawn_xyz = util::vec3_from_json(j.at("spawn_xyz"));
  if (j.contains("obstacles")) v.obstacles = j.at("obstacles").get<std::vector<Obstacle>>();
}

fs::path export_world(const fs::path& model_sdf_path, const fs::path& out_path, const WorldOptions& options) {
  if (out_path.has_parent_path()) fs::create_directories(out_path.parent_path());
  // The source is fully read and parsed before anything is written to the output path. The output
  // folder already exists by then, so it can remain even if this step throws.
  xml::Element model = take_model(model_sdf_path);

  xml::Element sdf("sdf");
  sdf.attributes = {{"version", "1.9"}};
  xml::Element& world = xml::add_child(sdf, "world", {{"name", "default"}});
  xml::Element& physics = xml::add_child(world, "physics", {{"name", "default"}, {"type", "ode"}});
  xml::add_child(physics, "max_step_size", "0.001");
  xml::add_child(physics, "real_time_factor", "1.0");
  xml::add_child(world, "gravity", general6_text(options.gravity));
  sun(world);
  if (options.ground) ground_plane(world);
  for (const Obstacle& ob : options.obstacles) {
    // The three trailing zeros are roll, pitch and yaw, as an SDF pose takes six numbers.
    const std::string pose = general6_text(ob.xyz) + " 0 0 0";
    static_model(world, ob.name, &pose, [&](xml::Element& geometry) { fill_shape(geometry, ob); });
  }
  // The absolute value lets negative coordinates count too. A spawn of (0, 0, 0.2) yields the pose
  // "0 0 0.2 0 0 0", while (0, 0, 1e-10) adds no element.
  if ((options.spawn_xyz.array().abs() > kSpawnEpsilon).any()) {
    xml::Element pose("pose");
    pose.text = general6_text(options.spawn_xyz) + " 0 0 0";
    model.children.insert(model.children.begin(), std::move(pose));
  }
  // The pose has to be inserted before this move, because the local model is given up here.
  // Indenting follows once the tree is complete, so that the embedded model is laid out along with
  // the rest.
  world.children.push_back(std::move(model));
  xml::indent(sdf);
  util::write_file_atomic(out_path, xml::document_text(sdf));
  return out_path;
}

}  // namespace vantorel::exporters
