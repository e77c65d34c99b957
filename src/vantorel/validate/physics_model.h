#pragma once
// What travels between the library and the physics worker: a robot
// description for MuJoCo with every file it names (MuJoCo reads them from
// memory and opens no file), what the compiled model holds, and what the
// screen needs beyond the engine (read from the URDF by the caller).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/util/json.h"

namespace vantorel::validate {

// A URDF or MJCF document and the files it names, by the flat names the
// document uses (MuJoCo keeps only a reference's file name).
struct ModelFiles {
  std::string main_name = "model.urdf";  // its suffix tells MuJoCo the format
  std::string main_text = "";
  std::vector<std::pair<std::string, std::string>> files = {};  // name, bytes
};

// What a mesh file's hull table is known by: a digest of its name's
// extension (which picks MuJoCo's reader) and its bytes. The table depends
// on the mesh's points as read, before any scale or centring.
std::string hull_table_key(std::string_view file_name, std::string_view bytes);

// One hull table of the packed form MujocoModel::hull_tables writes: its
// file key (kHullTableKeyBytes), a 32-bit count, then that many ints.
inline constexpr std::size_t kHullTableKeyBytes = 32;
struct PackedTable {
  std::string_view key;
  std::string_view entry;  // the whole entry: key, count and ints
  const char* ints = nullptr;  // not aligned: copy them out
  std::size_t count = 0;
};
// The tables of `packed`, in order; an entry cut short ends the reading.
std::vector<PackedTable> packed_tables(std::string_view packed);

// One body of the compiled model, by body id (0 is the world body).
struct BodyRow {
  std::string name = "";      // empty when the body has none
  int parent = 0;             // parent body id; the world body is its own parent
  int geom_count = 0;         // geoms attached to the body
  Eigen::Vector3d home_pos = Eigen::Vector3d::Zero();  // world position at the reference configuration, metres
  Eigen::Vector4d home_quat = Eigen::Vector4d(1, 0, 0, 0);  // world orientation there (w, x, y, z)
  bool operator==(const BodyRow&) const = default;
};

// One joint of the compiled model, by joint id.
struct JointRow {
  std::string name = "";
  std::string type = "";  // "free", "ball", "slide" or "hinge"
  int body = 0;           // the body it moves
  Eigen::Vector3d pos = Eigen::Vector3d::Zero();   // anchor in the body frame
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();  // unit axis in the body frame
  bool limited = false;
  std::pair<double, double> range = {0.0, 0.0};
  bool operator==(const JointRow&) const = default;
};

struct ModelTables {
  int version = 0;  // mj_version(): 222 for 2.2.2
  std::vector<BodyRow> bodies = {};
  std::vector<JointRow> joints = {};
  std::vector<std::string> warnings = {};  // MuJoCo's warnings while compiling
};

// What the screen takes from the URDF besides the model: the root link, each
// link's centre of mass in its own frame (the inertial origin; the link frame
// when it has none), and each joint by its child link, with its limits as
// the URDF gives them and whether its axis is zero (MuJoCo is given a unit
// axis; the joint is unstable).
struct ScreenJointInfo {
  std::string name = "";
  std::string child = "";
  std::string type = "";  // the URDF type
  // Revolute and prismatic: the <limit>'s lower and upper (0 when one is
  // missing; (0, -1) without a <limit>); continuous: (0, -1), no usable
  // range; other types: none (the engine's own).
  std::optional<std::pair<double, double>> limits = std::nullopt;
  bool zero_axis = false;
};
struct ScreenModel {
  ModelFiles model;
  std::string root_link = "";
  std::map<std::string, Eigen::Vector3d> com_in_link = {};
  std::vector<ScreenJointInfo> joints = {};
};

// One link's axis-aligned box around its collision geoms, in the world
// frame of the model at its reference configuration, m.
struct LinkBox {
  std::string link = "";
  Eigen::Vector3d min = Eigen::Vector3d::Zero();
  Eigen::Vector3d max = Eigen::Vector3d::Zero();
  bool operator==(const LinkBox&) const = default;
};

Json to_json(const LinkBox& value);
void from_json(const Json& j, LinkBox& value);
Json to_json(const ModelFiles& value);
Json to_json(const ModelTables& value);
Json to_json(const ScreenModel& value);
// The same JSON for a request to the physics worker, without copies of the
// files' bytes: each is given by mesh::request_bytes, a large one as a view
// into `value` appended to `blocks`, so `value` must outlive the request's
// sending. A compile that reads the model to the worker then holds its
// meshes once, however many requests carry them.
Json to_json(const ModelFiles& value, std::vector<std::string_view>& blocks);
Json to_json(const ScreenModel& value, std::vector<std::string_view>& blocks);
// A model of the document `main_text`, named as `value`'s, and the files of
// `value` at `picked`, in that order, sent as above.
Json to_json(const ModelFiles& value, const std::string& main_text, std::span<const std::size_t> picked,
             std::vector<std::string_view>& blocks);
void from_json(const Json& j, ModelFiles& value);
void from_json(const Json& j, ModelTables& value);
void from_json(const Json& j, ScreenModel& value);

}  // namespace vantorel::validate
