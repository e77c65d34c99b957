/*
 * Compares a compiled MuJoCo model with the URDF it should reproduce. Both entry points, one
 * loading an MJCF file and one compiling the URDF itself, end in check_model, which steps the
 * simulation, puts it back in its initial state and compares bodies, geoms and joints in world
 * coordinates. World poses are compared, so the two descriptions may split a placement differently
 * between body, geom and mesh and still agree. Mismatches are gathered as lines of text, and an
 * empty list means agreement. The MuJoCo hooks are installed before a model is loaded.
 */
#include "test_support/mujoco_check.h"

#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <memory>

#include "test_support/urdf_fk.h"
#include "test_support/urdf_geometry.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/mujoco_model.h"

namespace vantorel::test_support {
namespace {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;


// World pose of body b, valid only after mj_forward or a step has filled the derived arrays of d.
Eigen::Isometry3d body_pose(const mjModel* m, const mjData* d, int b) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  // MuJoCo stores rotations row by row, nine numbers per body, while Eigen defaults to column
  // order; without RowMajor the map would read the transpose, which is the inverse rotation.
  pose.linear() = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(d->xmat + 9 * b);
  pose.translation() = Eigen::Vector3d(d->xpos + 3 * b);
  return pose;
}

// The same for a geom, whose frame includes its own offset from the body.
Eigen::Isometry3d geom_pose(const mjData* d, int g) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(d->geom_xmat + 9 * g);
  pose.translation() = Eigen::Vector3d(d->geom_xpos + 3 * g);
  return pose;
}

// Compares entry by entry against the largest absolute difference, so for a pose matrix one
// tolerance covers metres and rotation entries alike. Both arguments must have the same, non-empty
// shape.
bool near(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tolerance) {
  return (a - b).cwiseAbs().maxCoeff() <= tolerance;
}

// Leaves d in the state after the last step, so a caller that wants the initial pose has to reset
// it.
void check_steps(const mjModel* m, mjData* d, Problems& out) {
  mj_resetData(m, d);
  for (int i = 0; i < 500; ++i) mj_step(m, d);
  // Positions and velocities have separate lengths: a free joint, for one, takes 7 positions (a
  // quaternion among them) but 6 velocities.
  const bool finite = Eigen::Map<const Eigen::VectorXd>(d->qpos, m->nq).allFinite() &&
                      Eigen::Map<const Eigen::VectorXd>(d->qvel, m->nv).allFinite();
  if (!finite) out.push_back("joint positions or velocities are not finite after 500 steps");
}

// The mesh geom's vertices against the URDF's mesh file, both in the world.
void check_mesh(const mjModel* m, const mjData* d, int g, const urdf::Mesh& mesh, const Eigen::Isometry3d& placed,
                const fs::path& folder, const std::string& what, double tolerance, Problems& out) {
  const Eigen::Vector3d scale(mesh.scale.x, mesh.scale.y, mesh.scale.z);
  const std::vector<Eigen::Vector3d> input = stl_points(folder / mesh.filename);
  mesh::Points expected(static_cast<Eigen::Index>(input.size()), 3);
  // The URDF scale applies in the mesh's own frame, so it comes before the placement in the world.
  for (std::size_t i = 0; i < input.size(); ++i) expected.row(static_cast<Eigen::Index>(i)) = placed * input[i].cwiseProduct(scale);
  const int id = m->geom_dataid[g];
  const int count = m->mesh_vertnum[id];
  mesh::Points actual(count, 3);
  // When it compiles a mesh, MuJoCo moves the vertices into a frame of its own and makes up for it
  // in the geom's pose. Stored vertices therefore match the file only once that pose is applied.
  const Eigen::Isometry3d pose = geom_pose(d, g);
  for (int v = 0; v < count; ++v) {
    const float* p = m->mesh_vert + 3 * (m->mesh_vertadr[id] + v);
    actual.row(v) = pose * Eigen::Vector3d(p[0], p[1], p[2]);
  }
  // The distance is measured both ways: one way alone would miss file vertices absent from the
  // model, or the reverse. Matching by nearest point needs neither the same order nor the same
  // count, so repeated STL corners that MuJoCo merges do no harm.
  double worst = 0.0;
  for (const auto& hit : mesh::KdTree(expected).nearest_batch(actual)) worst = std::max(worst, hit.distance);
  for (const auto& hit : mesh::KdTree(actual).nearest_batch(expected)) worst = std::max(worst, hit.distance);
  if (count == 0 || worst > tolerance) {
    out.push_back(what + " vertices lie up to " + std::to_string(worst) + " m from the URDF's");
  }
}

// True when MuJoCo refuses the mesh file on its own (a model of one body
// with that one mesh geom).
bool mujoco_refuses(const fs::path& file) {
  const validate::ModelFiles files{
      .main_name = "model.xml",
      .main_text = "<mujoco><asset><mesh name=\"m\" file=\"" + file.filename().string() +
                   "\"/></asset><worldbody><body><freejoint/><geom type=\"mesh\" mesh=\"m\"/></body></worldbody>"
                   "</mujoco>",
      .files = {{file.filename().string(), read_file(file)}}};
  try {
    validate::MujocoModel model(files);
    return false;
  } catch (const validate::MujocoError&) {
    return true;
  }
}

std::string mesh_name_of(const mjModel* m, int g) {
  // For a geom that is not a mesh, geom_dataid is no mesh id, so the type is tested before the
  // lookup.
  if (m->geom_type[g] != mjGEOM_MESH) return "";
  const char* name = mj_id2name(m, mjOBJ_MESH, m->geom_dataid[g]);
  return name ? name : "";
}

void check_primitive(const mjModel* m, const mjData* d, int g, const urdf::Geometry& geometry,
                     const Eigen::Isometry3d& placed, const std::string& what, double tolerance, Problems& out) {
  // MuJoCo sizes are half lengths: a 0.2 x 0.2 x 0.4 box becomes (0.1, 0.1, 0.2), and a cylinder
  // of radius 0.05 and length 0.4 becomes (0.05, 0.2).
  Eigen::Vector3d size = Eigen::Vector3d::Zero();
  // No geom has type -1, so a URDF shape of another kind is reported as a mismatch.
  int type = -1;
  if (const auto* box = dynamic_cast<const urdf::Box*>(&geometry)) {
    type = mjGEOM_BOX;
    size = 0.5 * Eigen::Vector3d(box->dim.x, box->dim.y, box->dim.z);
  } else if (const auto* cylinder = dynamic_cast<const urdf::Cylinder*>(&geometry)) {
    type = mjGEOM_CYLINDER;
    size = Eigen::Vector3d(cylinder->radius, 0.5 * cylinder->length, 0);
  } else if (const auto* sphere = dynamic_cast<const urdf::Sphere*>(&geometry)) {
    type = mjGEOM_SPHERE;
    size = Eigen::Vector3d(sphere->radius, 0, 0);
  }
  const Eigen::Isometry3d pose = geom_pose(d, g);
  // Only the size entries that the shape uses are compared: three for a box, two for a cylinder,
  // one for a sphere. A sphere looks the same however it is turned, so its rotation is left out as
  // well.
  const int dims = type == mjGEOM_BOX ? 3 : type == mjGEOM_CYLINDER ? 2 : 1;
  if (m->geom_type[g] != type || !near(pose.translation(), placed.translation(), tolerance) ||
      !near(Eigen::Vector3d(m->geom_size + 3 * g).head(dims), size.head(dims), tolerance) ||
      (type != mjGEOM_SPHERE && !near(pose.linear(), placed.linear(), tolerance))) {
    out.push_back(what + " is not the URDF's shape at " + vec_text(placed.translation()));
  }
}

void check_joint(const mjModel* m, const mjData* d, const urdf::Joint& joint, const Eigen::Isometry3d& child_world,
                 double tolerance, Problems& out) {
  const std::string what = "joint " + joint.name;
  const int j = mj_name2id(m, mjOBJ_JOINT, joint.name.c_str());
  // A fixed joint should leave no joint behind in the model, so finding none ends the check
  // without a problem.
  if (joint.type == urdf::Joint::FIXED) {
    if (j >= 0) out.push_back(what + " is fixed in the URDF, movable in MuJoCo");
    return;
  }
  if (j < 0) {
    out.push_back(what + " is missing");
    return;
  }
  // The URDF gives the axis in the joint frame, which coincides with the child link's frame at the
  // zero position. It is normalised because MuJoCo keeps unit axes, so an axis of 0 0 2 is
  // expected as 0 0 1 in that frame.
  const Eigen::Vector3d axis =
      child_world.linear() * Eigen::Vector3d(joint.axis.x, joint.axis.y, joint.axis.z).normalized();
  if (!near(Eigen::Vector3d(d->xanchor + 3 * j), child_world.translation(), tolerance)) {
    out.push_back(what + " anchor " + vec_text(Eigen::Vector3d(d->xanchor + 3 * j)) + ", expected " +
                  vec_text(child_world.translation()));
  }
  if (!near(Eigen::Vector3d(d->xaxis + 3 * j), axis, tolerance)) {
    out.push_back(what + " axis " + vec_text(Eigen::Vector3d(d->xaxis + 3 * j)) + ", expected " + vec_text(axis));
  }
  // MuJoCo's URDF reader leaves a range of no width unlimited: it cannot be
  // a MuJoCo limit.
  const bool limited = (joint.type == urdf::Joint::REVOLUTE || joint.type == urdf::Joint::PRISMATIC) &&
                       joint.limits && joint.limits->lower < joint.limits->upper;
  if ((m->jnt_limited[j] != 0) != limited ||
      (limited && !near(Eigen::Vector2d(m->jnt_range[2 * j], m->jnt_range[2 * j + 1]),
                        Eigen::Vector2d(joint.limits->lower, joint.limits->upper), tolerance))) {
    out.push_back(what + " range differs from the URDF's");
  }
}

Problems check_model(const mjModel* m, const fs::path& urdf, double tolerance) {
  Problems out;
  // The deleter frees the data on each way out, including the early return and an exception.
  std::unique_ptr<mjData, void (*)(mjData*)> data(mj_makeData(m), mj_deleteData);
  mjData* d = data.get();
  check_steps(m, d, out);
  // The reset undoes the 500 steps but does not recompute world poses; mj_forward does that.
  // Without both calls the comparison below would not see the model at its initial position.
  mj_resetData(m, d);
  mj_forward(m, d);

  const std::string text = read_file(urdf);
  const auto world = urdf_link_world_poses(text);
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
  if (!model) return {"urdfdom could not parse " + urdf.string()};
  for (const auto& [name, link] : model->links_) {
    const int b = mj_name2id(m, mjOBJ_BODY, name.c_str());
    const auto placed_link = world.find(name);
    // Nothing more can be compared for a link without a body or a world pose, so its geoms are
    // skipped too.
    if (b < 0 || placed_link == world.end()) {
      out.push_back("link " + name + " is no body of the model");
      continue;
    }
    const Eigen::Isometry3d& link_world = placed_link->second;
    if (!near(body_pose(m, d, b).matrix(), link_world.matrix(), tolerance)) {
      out.push_back("body " + name + " at " + vec_text(Eigen::Vector3d(d->xpos + 3 * b)) + ", link frame at " +
                    vec_text(link_world.translation()));
    }
    std::vector<int> geoms;
    // Geoms are gathered in id order, which the pairing by position further down relies on. All
    // geoms of the body count, so one made from a visual would upset the number.
    for (int g = 0; g < m->ngeom; ++g) {
      if (m->geom_bodyid[g] == b) geoms.push_back(g);
    }
    // A collision mesh the model lacks must be one MuJoCo refuses (the
    // exporter leaves those out); the rest pair up with the geoms in order.
    std::set<std::string> geom_meshes;
    for (const int g : geoms) geom_meshes.insert(mesh_name_of(m, g));
    std::vector<const urdf::Collision*> collisions;
    for (const auto& collision : link->collision_array) {
      const auto* mesh = dynamic_cast<const urdf::Mesh*>(collision->geometry.get());
      // A mesh is recognised by its file name without folder or extension: meshes/arm.stl is
      // looked up as arm among the mesh names of this body's geoms.
      if (mesh != nullptr && !geom_meshes.contains(fs::path(mesh->filename).stem().string())) {
        if (!mujoco_refuses(urdf.parent_path() / mesh->filename)) {
          out.push_back("link " + name + " lost its collision mesh " + mesh->filename + ", which MuJoCo loads");
        }
        continue;
      }
      collisions.push_back(collision.get());
    }
    // The lists are paired by index, so with unequal lengths a pair could join unrelated shapes;
    // one problem line stands for the whole link.
    if (geoms.size() != collisions.size()) {
      out.push_back("body " + name + " has " + std::to_string(geoms.size()) + " geoms, the link " +
                    std::to_string(collisions.size()) + " collisions");
      continue;
    }
    for (std::size_t i = 0; i < geoms.size(); ++i) {
      const urdf::Collision& collision = *collisions[i];
      const Eigen::Isometry3d placed = link_world * isometry_of(collision.origin);
      // The number counts the collisions that were kept, so after a left-out mesh it is lower than
      // the position in the URDF.
      const std::string what = "link " + name + " collision " + std::to_string(i);
      if (const auto* mesh = dynamic_cast<const urdf::Mesh*>(collision.geometry.get())) {
        check_mesh(m, d, geoms[i], *mesh, placed, urdf.parent_path(), what, tolerance, out);
      } else {
        check_primitive(m, d, geoms[i], *collision.geometry, placed, what, tolerance, out);
      }
    }
  }
  for (const auto& [name, joint] : model->joints_) {
    const auto child = world.find(joint->child_link_name);
    // A child link without a world pose was already reported in the loop over links.
    if (child != world.end()) check_joint(m, d, *joint, child->second, tolerance, out);
  }
  return out;
}

}  // namespace

Problems mjcf_mismatches(const fs::path& mjcf, const fs::path& urdf, double tolerance) {
  quiet_mujoco();
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  // The loader's message ends up in the problem line, so a caller can tell a file that does not
  // load from one that differs.
  if (m == nullptr) return {"MuJoCo cannot load " + mjcf.filename().string() + ": " + error};
  Problems out = check_model(m, urdf, tolerance);
  mj_deleteModel(m);
  return out;
}

std::unique_ptr<validate::MujocoModel> compile_urdf_as_exported(const fs::path& urdf) {
  quiet_mujoco();
  validate::MjcfInput input = validate::mjcf_input(urdf, urdf.parent_path());
  std::unique_ptr<validate::MujocoModel> compiled;
  // Each round compiles the model or, when the error names a mesh, leaves that mesh out of the
  // input and tries again. An error that names no mesh, or one that cannot be left out, is
  // rethrown, so other faults in the URDF still surface.
  while (!compiled) {
    try {
      compiled = std::make_unique<validate::MujocoModel>(input.model);
    } catch (const validate::MujocoError& error) {
      const std::optional<std::string> mesh = validate::refused_mesh_name(error.what());
      if (!mesh || !validate::leave_out_mesh(input, *mesh)) throw;
    }
  }
  // With this time step the 500 steps of check_steps cover one second of simulated time.
  compiled->model()->opt.timestep = 0.002;
  return compiled;
}

Problems urdf_in_mujoco_mismatches(const fs::path& urdf, double tolerance) {
  // Any exception, from the compilation or from the comparison, becomes the only line returned.
  try {
    const std::unique_ptr<validate::MujocoModel> model = compile_urdf_as_exported(urdf);
    return check_model(model->model(), urdf, tolerance);
  } catch (const std::exception& error) {
    return {error.what()};
  }
}

// Lists bodies, joints, geoms and actuators in that order, each in id order, so two scenes can be
// compared as lists of text. Body 0 is MuJoCo's world body. A scene that does not load gives a
// single line starting with "error: ".
std::vector<std::string> mujoco_scene_summary(const fs::path& mjcf) {
  quiet_mujoco();
  char error[1000] = "";
  mjModel* m = mj_loadXML(mjcf.c_str(), nullptr, error, sizeof error);
  if (m == nullptr) return {std::string("error: ") + error};
  const auto name = [&](mjtObj type, int id) {
    const char* n = mj_id2name(m, type, id);
    return std::string(n ? n : "");
  };
  // Both tables are indexed by MuJoCo's own type numbers, so their order must follow its enums:
  // joint type 3 is a hinge, geom type 7 a mesh.
  static const char* kJoint[] = {"free", "ball", "slide", "hinge"};
  static const char* kGeom[] = {"plane", "hfield", "sphere", "capsule", "ellipsoid", "cylinder", "box", "mesh"};
  std::vector<std::string> out;
  for (int b = 0; b < m->nbody; ++b) out.push_back("body " + name(mjOBJ_BODY, b));
  for (int j = 0; j < m->njnt; ++j) out.push_back("joint " + name(mjOBJ_JOINT, j) + " " + kJoint[m->jnt_type[j]]);
  for (int g = 0; g < m->ngeom; ++g) {
    const int type = m->geom_type[g];
    // Geom types beyond the table are written as "other", which also keeps the index in range.
    out.push_back("geom " + name(mjOBJ_GEOM, g) + " " + (type >= 0 && type < 8 ? kGeom[type] : "other"));
  }
  for (int a = 0; a < m->nu; ++a) {
    // actuator_trnid holds two ids per actuator, hence 2 * a. The first is read as a joint id,
    // which fits actuators that drive a joint.
    out.push_back("actuator " + name(mjOBJ_ACTUATOR, a) + " " + name(mjOBJ_JOINT, m->actuator_trnid[2 * a]));
  }
  mj_deleteModel(m);
  return out;
}

void quiet_mujoco() {
  // A static local is initialised once, even with several threads, so repeated calls install the
  // hooks a single time.
  static const bool installed = [] {
    // The hook prints its message and aborts the process, so control does not return to MuJoCo
    // from it.
    validate::install_mujoco_hooks([](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      std::abort();
    });
    return true;
  }();
  (void)installed;
}

}  // namespace vantorel::test_support
