#include "vantorel/models.h"

#include <stdexcept>

namespace vantorel::models {
namespace {

constexpr std::array<std::string_view, 7> kJointKindText = {
    "fixed", "revolute", "continuous", "prismatic", "spherical", "planar", "screw"};

template <typename T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json opt_vec3(const std::optional<Vec3>& v) { return v ? util::vec3_to_json(*v) : Json(nullptr); }

Json opt_path(const std::optional<Path>& v) { return v ? Json(v->string()) : Json(nullptr); }

template <typename T>
std::optional<T> get_opt(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

std::optional<Vec3> get_opt_vec3(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return util::vec3_from_json(j.at(key));
}

std::optional<Path> get_opt_path(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return Path(j.at(key).get<std::string>());
}

template <typename T>
std::vector<T> get_list(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return {};
  return j.at(key).get<std::vector<T>>();
}

Json paths_to_json(const std::vector<Path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

}  // namespace

std::string_view to_string(JointKind kind) { return kJointKindText.at(static_cast<std::size_t>(kind)); }

JointKind joint_kind_from_string(std::string_view text) {
  for (std::size_t i = 0; i < kJointKindText.size(); ++i) {
    if (kJointKindText[i] == text) return kAllJointKinds[i];
  }
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid JointKind");
}

bool VisualComponent::operator==(const VisualComponent& o) const {
  return name == o.name && same_array(vertices, o.vertices) && same_array(faces, o.faces) && color == o.color;
}

bool PartMesh::operator==(const PartMesh& o) const {
  return name == o.name && same_array(vertices, o.vertices) && same_array(faces, o.faces) &&
         visual_path == o.visual_path && same_array(visual_vertices, o.visual_vertices) &&
         same_array(visual_faces, o.visual_faces) && visual_components == o.visual_components &&
         collision_paths == o.collision_paths && collision_primitives == o.collision_primitives &&
         color == o.color && density == o.density && mass == o.mass && is_watertight == o.is_watertight &&
         brep == o.brep && merged_from == o.merged_from && assembly_path == o.assembly_path;
}

std::vector<std::pair<std::string, Path>> ConversionResult::format_paths() const {
  std::vector<std::pair<std::string, Path>> out;
  out.emplace_back("urdf", urdf_path);
  const std::pair<const char*, const std::optional<Path>*> formats[] = {
      {"sdf", &sdf_path},     {"mjcf", &mjcf_path},   {"usd", &usd_path},
      {"drake", &drake_path}, {"world", &world_path}, {"ros2", &ros2_package_path},
      {"moveit", &moveit_config_path}};
  for (const auto& [id, field] : formats) {
    if (!field->has_value()) continue;
    std::error_code ec;
    if (std::filesystem::exists(**field, ec)) out.emplace_back(id, **field);
  }
  return out;
}

// --- JSON -------------------------------------------------------------------

void to_json(Json& j, JointKind v) { j = std::string(to_string(v)); }
void from_json(const Json& j, JointKind& v) { v = joint_kind_from_string(j.get<std::string>()); }

void to_json(Json& j, const CylinderFeature& v) {
  j = Json{{"axis_origin", util::vec3_to_json(v.axis_origin)},
           {"axis_dir", util::vec3_to_json(v.axis_dir)},
           {"radius", v.radius},
           {"area", v.area}};
}
void from_json(const Json& j, CylinderFeature& v) {
  v.axis_origin = util::vec3_from_json(j.at("axis_origin"));
  v.axis_dir = util::vec3_from_json(j.at("axis_dir"));
  v.radius = j.at("radius").get<double>();
  v.area = j.at("area").get<double>();
}

void to_json(Json& j, const PlaneFeature& v) {
  j = Json{{"point", util::vec3_to_json(v.point)}, {"normal", util::vec3_to_json(v.normal)}, {"area", v.area}};
}
void from_json(const Json& j, PlaneFeature& v) {
  v.point = util::vec3_from_json(j.at("point"));
  v.normal = util::vec3_from_json(j.at("normal"));
  v.area = j.at("area").get<double>();
}

void to_json(Json& j, const SphereFeature& v) {
  j = Json{{"center", util::vec3_to_json(v.center)}, {"radius", v.radius}, {"area", v.area}};
}
void from_json(const Json& j, SphereFeature& v) {
  v.center = util::vec3_from_json(j.at("center"));
  v.radius = j.at("radius").get<double>();
  v.area = j.at("area").get<double>();
}

void to_json(Json& j, const BRepFeatures& v) {
  j = Json{{"cylinders", v.cylinders}, {"planes", v.planes}, {"spheres", v.spheres}};
}
void from_json(const Json& j, BRepFeatures& v) {
  v.cylinders = get_list<CylinderFeature>(j, "cylinders");
  v.planes = get_list<PlaneFeature>(j, "planes");
  v.spheres = get_list<SphereFeature>(j, "spheres");
}

void to_json(Json& j, const VisualComponent& v) {
  j = Json{{"name", v.name},
           {"vertices", util::rows_to_json(v.vertices)},
           {"faces", util::rows_to_json(v.faces)},
           {"color", opt(v.color)}};
}
void from_json(const Json& j, VisualComponent& v) {
  v.name = j.at("name").get<std::string>();
  v.vertices = util::rows_from_json<Vertices>(j.at("vertices"));
  v.faces = util::rows_from_json<Faces>(j.at("faces"));
  v.color = get_opt<Rgba>(j, "color");
}

void to_json(Json& j, const PrimitiveCollision& v) {
  j = Json{{"shape", v.shape},
           {"dims", v.dims},
           {"xyz", util::vec3_to_json(v.xyz)},
           {"rpy", util::vec3_to_json(v.rpy)}};
}
void from_json(const Json& j, PrimitiveCollision& v) {
  v.shape = j.at("shape").get<std::string>();
  v.dims = j.at("dims").get<std::vector<double>>();
  v.xyz = j.contains("xyz") ? util::vec3_from_json(j.at("xyz")) : Vec3::Zero();
  v.rpy = j.contains("rpy") ? util::vec3_from_json(j.at("rpy")) : Vec3::Zero();
}

void to_json(Json& j, const PartMesh& v) {
  j = Json::object();
  j["name"] = v.name;
  j["vertices"] = util::rows_to_json(v.vertices);
  j["faces"] = v.faces ? util::rows_to_json(*v.faces) : Json(nullptr);
  j["visual_path"] = opt_path(v.visual_path);
  j["visual_vertices"] = v.visual_vertices ? util::rows_to_json(*v.visual_vertices) : Json(nullptr);
  j["visual_faces"] = v.visual_faces ? util::rows_to_json(*v.visual_faces) : Json(nullptr);
  j["visual_components"] = v.visual_components;
  j["collision_paths"] = paths_to_json(v.collision_paths);
  j["collision_primitives"] = v.collision_primitives;
  j["color"] = opt(v.color);
  j["density"] = opt(v.density);
  j["mass"] = opt(v.mass);
  j["is_watertight"] = opt(v.is_watertight);
  j["brep"] = opt(v.brep);
  j["merged_from"] = v.merged_from;
  j["assembly_path"] = v.assembly_path;
}
void from_json(const Json& j, PartMesh& v) {
  v.name = j.at("name").get<std::string>();
  v.vertices = util::rows_from_json<Vertices>(j.at("vertices"));
  v.faces = j.contains("faces") && !j.at("faces").is_null()
                ? std::optional<Faces>(util::rows_from_json<Faces>(j.at("faces")))
                : std::nullopt;
  v.visual_path = get_opt_path(j, "visual_path");
  v.visual_vertices = j.contains("visual_vertices") && !j.at("visual_vertices").is_null()
                          ? std::optional<Vertices>(util::rows_from_json<Vertices>(j.at("visual_vertices")))
                          : std::nullopt;
  v.visual_faces = j.contains("visual_faces") && !j.at("visual_faces").is_null()
                       ? std::optional<Faces>(util::rows_from_json<Faces>(j.at("visual_faces")))
                       : std::nullopt;
  v.visual_components = get_list<VisualComponent>(j, "visual_components");
  v.collision_paths.clear();
  for (const auto& p : get_list<std::string>(j, "collision_paths")) v.collision_paths.emplace_back(p);
  v.collision_primitives = get_list<PrimitiveCollision>(j, "collision_primitives");
  v.color = get_opt<Rgba>(j, "color");
  v.density = get_opt<double>(j, "density");
  v.mass = get_opt<double>(j, "mass");
  v.is_watertight = get_opt<bool>(j, "is_watertight");
  v.brep = get_opt<BRepFeatures>(j, "brep");
  v.merged_from = get_list<std::string>(j, "merged_from");
  v.assembly_path = get_list<std::string>(j, "assembly_path");
}

void to_json(Json& j, const PortFrame& v) {
  j = Json{{"name", v.name},
           {"parent", v.parent},
           {"xyz", util::vec3_to_json(v.xyz)},
           {"rpy", util::vec3_to_json(v.rpy)}};
}
void from_json(const Json& j, PortFrame& v) {
  v.name = j.at("name").get<std::string>();
  v.parent = j.at("parent").get<std::string>();
  v.xyz = j.contains("xyz") ? util::vec3_from_json(j.at("xyz")) : Vec3::Zero();
  v.rpy = j.contains("rpy") ? util::vec3_from_json(j.at("rpy")) : Vec3::Zero();
}

void to_json(Json& j, const AssemblyPart& v) { j = Json{{"mesh", v.mesh}, {"parent_index", v.parent_index}}; }
void from_json(const Json& j, AssemblyPart& v) {
  v.mesh = j.at("mesh").get<PartMesh>();
  v.parent_index = j.contains("parent_index") ? j.at("parent_index").get<int>() : -1;
}

void to_json(Json& j, const JointPrediction& v) {
  j = Json::object();
  j["parent"] = v.parent;
  j["child"] = v.child;
  j["kind"] = v.kind;
  j["axis"] = opt_vec3(v.axis);
  j["origin_xyz"] = util::vec3_to_json(v.origin_xyz);
  j["origin_rpy"] = util::vec3_to_json(v.origin_rpy);
  j["limits"] = v.limits ? Json::array({v.limits->first, v.limits->second}) : Json(nullptr);
  j["limits_source"] = opt(v.limits_source);
  j["actuated"] = opt(v.actuated);
  j["confidence"] = v.confidence;
  j["source"] = v.source;
  j["mimic"] = v.mimic ? Json::array({v.mimic->first, v.mimic->second}) : Json(nullptr);
  j["screw_lead"] = opt(v.screw_lead);
  j["is_loop"] = v.is_loop;
  // Only where a model swayed the joint, so every other joint's record
  // reads as it always has.
  if (!v.swayed_by.empty()) j["swayed_by"] = v.swayed_by;
}
void from_json(const Json& j, JointPrediction& v) {
  v.parent = j.at("parent").get<std::string>();
  v.child = j.at("child").get<std::string>();
  v.kind = j.contains("kind") ? j.at("kind").get<JointKind>() : JointKind::FIXED;
  v.axis = get_opt_vec3(j, "axis");
  v.origin_xyz = j.contains("origin_xyz") ? util::vec3_from_json(j.at("origin_xyz")) : Vec3::Zero();
  v.origin_rpy = j.contains("origin_rpy") ? util::vec3_from_json(j.at("origin_rpy")) : Vec3::Zero();
  if (j.contains("limits") && !j.at("limits").is_null()) {
    const Json& l = j.at("limits");
    v.limits = std::make_pair(l.at(0).get<double>(), l.at(1).get<double>());
  } else {
    v.limits.reset();
  }
  v.limits_source = get_opt<std::string>(j, "limits_source");
  v.actuated = get_opt<bool>(j, "actuated");
  v.confidence = j.contains("confidence") ? j.at("confidence").get<double>() : 1.0;
  v.source = j.contains("source") ? j.at("source").get<std::string>() : "default";
  if (j.contains("mimic") && !j.at("mimic").is_null()) {
    const Json& m = j.at("mimic");
    v.mimic = std::make_pair(m.at(0).get<std::string>(), m.at(1).get<double>());
  } else {
    v.mimic.reset();
  }
  v.screw_lead = get_opt<double>(j, "screw_lead");
  v.is_loop = j.contains("is_loop") && j.at("is_loop").get<bool>();
  v.swayed_by = j.contains("swayed_by") ? j.at("swayed_by").get<std::vector<std::string>>() : std::vector<std::string>{};
}

void to_json(Json& j, const ConversionResult& v) {
  j = Json::object();
  j["robot_name"] = v.robot_name;
  j["urdf_path"] = v.urdf_path.string();
  j["mesh_dir"] = v.mesh_dir.string();
  j["num_links"] = v.num_links;
  j["num_joints"] = v.num_joints;
  j["validation_warnings"] = v.validation_warnings;
  j["inertia_quality"] = v.inertia_quality;
  j["joints"] = v.joints;
  j["sim_report"] = opt(v.sim_report);
  j["sim_repair"] = opt(v.sim_repair);
  j["loop_joints"] = v.loop_joints;
  j["sdf_path"] = opt_path(v.sdf_path);
  j["usd_path"] = opt_path(v.usd_path);
  j["mjcf_path"] = opt_path(v.mjcf_path);
  j["drake_path"] = opt_path(v.drake_path);
  j["ros2_package_path"] = opt_path(v.ros2_package_path);
  j["world_path"] = opt_path(v.world_path);
  j["moveit_config_path"] = opt_path(v.moveit_config_path);
  j["sensors"] = v.sensors;
  j["roundtrip"] = opt(v.roundtrip);
  j["template_report"] = opt(v.template_report);
  j["simspec"] = opt(v.simspec);
  j["drive_pairs"] = v.drive_pairs;
  j["vlm_report"] = opt(v.vlm_report);
  j["schema_report"] = opt(v.schema_report);
  j["role_report"] = opt(v.role_report);
  j["warm_start"] = opt(v.warm_start);
  j["cut_planes"] = v.cut_planes;
  j["mobility_report"] = opt(v.mobility_report);
  j["ports"] = v.ports;
  j["dropped_parts"] = v.dropped_parts;
  j["orientation"] = opt(v.orientation);
  j["renamed"] = v.renamed;
  j["gate"] = opt(v.gate);
  j["cut_apart"] = v.cut_apart;
}
void from_json(const Json& j, ConversionResult& v) {
  v.robot_name = j.at("robot_name").get<std::string>();
  v.urdf_path = j.at("urdf_path").get<std::string>();
  v.mesh_dir = j.at("mesh_dir").get<std::string>();
  v.num_links = j.at("num_links").get<int>();
  v.num_joints = j.at("num_joints").get<int>();
  v.validation_warnings = get_list<std::string>(j, "validation_warnings");
  v.inertia_quality = get_list<Json>(j, "inertia_quality");
  v.joints = get_list<JointPrediction>(j, "joints");
  v.sim_report = get_opt<Json>(j, "sim_report");
  v.sim_repair = get_opt<Json>(j, "sim_repair");
  v.loop_joints = get_list<JointPrediction>(j, "loop_joints");
  v.sdf_path = get_opt_path(j, "sdf_path");
  v.usd_path = get_opt_path(j, "usd_path");
  v.mjcf_path = get_opt_path(j, "mjcf_path");
  v.drake_path = get_opt_path(j, "drake_path");
  v.ros2_package_path = get_opt_path(j, "ros2_package_path");
  v.world_path = get_opt_path(j, "world_path");
  v.moveit_config_path = get_opt_path(j, "moveit_config_path");
  v.sensors = get_list<Json>(j, "sensors");
  v.roundtrip = get_opt<Json>(j, "roundtrip");
  v.template_report = get_opt<Json>(j, "template_report");
  v.simspec = get_opt<Json>(j, "simspec");
  v.drive_pairs = get_list<Json>(j, "drive_pairs");
  v.vlm_report = get_opt<Json>(j, "vlm_report");
  v.schema_report = get_opt<Json>(j, "schema_report");
  v.role_report = get_opt<Json>(j, "role_report");
  v.warm_start = get_opt<Json>(j, "warm_start");
  v.cut_planes = get_list<Json>(j, "cut_planes");
  v.mobility_report = get_opt<Json>(j, "mobility_report");
  v.ports = get_list<Json>(j, "ports");
  v.dropped_parts = get_list<Json>(j, "dropped_parts");
  v.orientation = get_opt<Json>(j, "orientation");
  v.renamed = get_list<Json>(j, "renamed");
  v.gate = get_opt<Json>(j, "gate");
  v.cut_apart = get_list<Json>(j, "cut_apart");
}

}  // namespace vantorel::models
