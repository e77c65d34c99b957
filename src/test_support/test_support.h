#pragma once
// Shared helpers for the unit tests: temporary directories, environment
// guards, and where the optional sample data lives.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::test_support {

// A fresh directory under the system temp dir, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `text` to `relative` (parents created) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Sets or unsets one environment variable for a scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Changes the working directory for a scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path previous_;
};

// The libraries an ELF file loads, by their DT_NEEDED names (readelf's
// answer; empty when it gives none).
std::vector<std::string> needed_libraries(const std::filesystem::path& elf);

// The message of what `call` throws, or "" when it returns.
std::string error_of(const std::function<void()>& call);

// The project's source directory.
std::filesystem::path source_dir();

// The shared sample data directory beside the checkout (holding robots/), or
// the one VANTOREL_SHARED_DATA names when it is set and not empty; nullopt
// when it is absent, and tests that need it skip.
std::optional<std::filesystem::path> shared_data_dir();

}  // namespace vantorel::test_support

// Skips the current test when the shared sample data is absent.
#define VANTOREL_REQUIRE_SHARED_DATA(var)                                         \
  const auto var##_opt = ::vantorel::test_support::shared_data_dir();             \
  if (!var##_opt) GTEST_SKIP() << "shared sample data is not present";           \
  const std::filesystem::path var = *var##_opt

// The module at large (its place in the map, its rules and what it leans on):
//
// The bundled sample (a small arm with a hinge and a slider, as GLB and STEP) and
// `generate_sample`, the program that writes it; measurements run by hand: `flywheel_oracle` and
// `edit_routes_eval` (the edit routes of `orvanel-urdf serve` on shared robots placed at rest,
// each edit looked for in the URDF as urdfdom reads it)
//
// Fixtures for tests: temp dirs, environment and cwd guards, the shared sample data; Python's json
// module as the reader of the JSON files we write (`python_json.h`); STEP/IGES assemblies written
// with the kernel's own writers (`step_fixtures.h`); closed meshes built in code
// (`shape_fixtures.h`); fused shells built in code, voxel remeshes and surfaces of revolution
// (`fused_shapes.h`: `dumbbell_shell`, `lathe_beads`); a robot at rest fused into one shell with
// the nearest-link truth (`fused_robot.h`); robot descriptions placed at the rest pose
// (`robot_scene.h`, over `benchmark/robot_scene`) saved as GLB scenes, with a count of reproduced
// joints; parts described by name, volume and centroid (`part_tables.h`); polygon prisms
// (`prisms.h`); each link's world frame of a URDF at zero joint position through KDL's URDF parser
// (`urdf_fk.h`); the URDF round-trip check at zero pose (link frames from `urdf_fk.h`, element
// origins from urdfdom) and the urdfdom and MuJoCo consumer checks (`urdf_round_trip.h`, its file
// and STL pieces in `urdf_geometry.h`); MuJoCo loading and stepping a written MJCF or URDF and
// holding its bodies, collision geometry and joints against the URDF (`mujoco_check.h`); a
// serial-arm URDF of any number of joints (`serial_arm.h`); a three-link URDF with one joint of
// any type and a fixed tip (`hinge_robot.h`); bodies of axis-aligned boxes, the ten-box and
// standing humanoids (`box_bodies.h`); the consumer checks of generated texts: YAML read back by
// yaml-cpp with each scalar's resolved type (`yaml_check.h`), Python compiled by python3 and its
// string constants read back through `ast` (`python_check.h`), SDF loaded by libsdformat with
// `model://` paths (`sdformat_check.h`), a generated ROS 2 package configured, built and installed
// by Debian's ament_cmake with `/usr/bin/python3` and the configure's warnings (`ament_check.h`),
// a MoveIt package's SRDF, YAML files and launch scripts read against the urdfdom model of its
// URDF (`moveit_check.h`); a description's true joints as joint records (`true_joints.h`); a
// scripted HTTP(S) server on a loopback address (cpp-httplib, with its pkg-config flags: answers
// per route or per raw path with status, body, delay and a cut-off body, a gate asked first, a
// request log), a raw-reply server and a test certificate for TLS made in memory (`fake_http.h`);
// the loopback HTTPS Onshape on it, a 401 for any request whose signature (checked with OpenSSL
// directly) or token is wrong, and the environment a client needs (`onshape_fake.h`); Onshape
// assembly definitions and feature lists built in code (`onshape_documents.h`); a robot
// description at rest as an Onshape document and its joints as a CAD user mates them
// (`onshape_robot.h`); the processes a test started as /proc shows them (`processes.h`); two XML
// documents compared as trees, layout and attribute order aside, numbers within a tolerance
// (`xml_compare.h`); the shared data found beside the checkout or named by `VANTOREL_SHARED_DATA`
// (`test_support.h`)
//
// Convention: Tests that need the shared sample data (`../shared/data/robots` beside the checkout)
// use `VANTOREL_REQUIRE_SHARED_DATA` and skip cleanly when it is absent.
//
// The consumer checks also cover a generated colcon workspace built by Debian's colcon as the
// release gate builds it and its install's prefixes (`colcon_check.h`), and a generated launch
// file run against stand-ins of `launch`, `launch_ros` and `ament_index_python` that record every
// action, follow Python includes and look packages up in a real ament index
// (`ros2_launch_stubs.h`).
