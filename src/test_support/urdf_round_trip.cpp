/*
 * Checks a written URDF with outside readers and reports problems as text, where an empty list or
 * string means none were found. The two mismatch checks share `per_link`, which pairs KDL's link
 * poses with urdfdom's elements, and `mesh_box`, which measures the placed meshes in the world
 * frame. The MuJoCo checks stand apart: one compiles the description with meshes handed over in
 * memory, the other loads it from disk and steps it.
 */
#include "test_support/urdf_round_trip.h"

#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "test_support/urdf_fk.h"
#include "test_support/urdf_geometry.h"

namespace vantorel::test_support {

namespace fs = std::filesystem;

namespace {

// The world box of the mesh files of a link's visual or collision elements
// (other geometry is passed over), each placed by the link's world pose and
// the element's origin; empty when there is none.
template <typename Element>
Eigen::AlignedBox3d mesh_box(const std::vector<std::shared_ptr<Element>>& elements, const Eigen::Isometry3d& link_world,
                             const fs::path& folder) {
  // A default box is empty, and it stays so unless a mesh point extends it; callers test for this
  // before they use its corners.
  Eigen::AlignedBox3d box;
  for (const auto& element : elements) {
    const auto mesh = std::dynamic_pointer_cast<const urdf::Mesh>(element ? element->geometry : nullptr);
    if (!mesh || mesh->filename.empty()) continue;
    const Eigen::Isometry3d placed = link_world * isometry_of(element->origin);
    const Eigen::Vector3d scale(mesh->scale.x, mesh->scale.y, mesh->scale.z);
    // Scale acts in the mesh's own coordinates, before the origin and link pose: x = 1000 with
    // scale 0.001 in a link at x = 2, unrotated, lands at 3. Each point is placed before boxing
    // because turning a finished box would give a looser one.
    for (const auto& p : stl_points(folder / mesh->filename)) box.extend(placed * p.cwiseProduct(scale));
  }
  return box;
}

// Reads the URDF with two readers that are not ours (KDL places the links,
// urdfdom gives each element's origin and mesh file) and calls
// `check(name, body, link, link_world, out)` for every link of `bodies`; a
// link either reader lacks is reported as missing instead.
template <typename Check>
std::vector<std::string> per_link(const fs::path& urdf, const std::map<std::string, ExpectedBody>& bodies,
                                  Check check) {
  const std::string text = read_file(urdf);
  const auto world = urdf_link_world_poses(text);
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(text);
  if (!model) throw std::runtime_error("urdfdom could not parse " + urdf.string());
  std::vector<std::string> out;
  // The loop runs over the expected bodies, so a link found in the URDF alone is not reported.
  for (const auto& [name, body] : bodies) {
    const urdf::LinkConstSharedPtr link = model->getLink(name);
    const auto placed_link = world.find(name);
    if (!link || placed_link == world.end()) {
      out.push_back("link " + name + " is missing");
      continue;
    }
    check(name, body, *link, placed_link->second, out);
  }
  return out;
}

}  // namespace

std::vector<std::string> round_trip_mismatches(const fs::path& urdf, const std::map<std::string, ExpectedBody>& bodies,
                                               double tolerance) {
  return per_link(urdf, bodies, [&](const std::string& name, const ExpectedBody& body, const urdf::Link& link,
                                    const Eigen::Isometry3d& link_world, std::vector<std::string>& out) {
    const Eigen::AlignedBox3d box = mesh_box(link.visual_array, link_world, urdf.parent_path());
    // Equal corners mark a body with no expected geometry, and such a link may lack a visual mesh.
    // If it has one, the mesh is still compared below.
    if (box.isEmpty() && body.box_min != body.box_max) {
      out.push_back("link " + name + " has no visual mesh");
    } else if (!box.isEmpty() && ((box.min() - body.box_min).cwiseAbs().maxCoeff() > tolerance ||
                                  (box.max() - body.box_max).cwiseAbs().maxCoeff() > tolerance)) {
      out.push_back("link " + name + " visual box " + vec_text(box.min()) + "-" + vec_text(box.max()) + ", expected " +
                    vec_text(body.box_min) + "-" + vec_text(body.box_max));
    }
    // Bodies without an expected centre of mass are done here.
    if (!body.com) return;
    if (!link.inertial) {
      out.push_back("link " + name + " has no inertial, expected its centre of mass at " + vec_text(*body.com));
      return;
    }
    // The inertial origin's translation is the centre of mass in the link's frame; its rotation
    // turns the inertia axes and plays no part.
    const Eigen::Vector3d com = link_world * isometry_of(link.inertial->origin).translation();
    if ((com - *body.com).cwiseAbs().maxCoeff() > tolerance) {
      out.push_back("link " + name + " centre of mass " + vec_text(com) + ", expected " + vec_text(*body.com));
    }
  });
}

std::vector<std::string> collision_mismatches(const fs::path& urdf,
                                              const std::map<std::string, ExpectedBody>& bodies, double tolerance) {
  return per_link(urdf, bodies, [&](const std::string& name, const ExpectedBody& body, const urdf::Link& link,
                                    const Eigen::Isometry3d& link_world, std::vector<std::string>& out) {
    const Eigen::AlignedBox3d box = mesh_box(link.collision_array, link_world, urdf.parent_path());
    // Unlike the visual check, this makes no exception for a body with equal corners: every
    // expected link needs a collision mesh.
    if (box.isEmpty()) {
      out.push_back("link " + name + " has no collision mesh");
    } else if ((box.min() - body.box_min).cwiseAbs().maxCoeff() > tolerance ||
               (box.max() - body.box_max).cwiseAbs().maxCoeff() > tolerance) {
      out.push_back("link " + name + " collision box " + vec_text(box.min()) + "-" + vec_text(box.max()) +
                    ", expected " + vec_text(body.box_min) + "-" + vec_text(body.box_max));
    }
  });
}

std::string urdfdom_error(const std::string& urdf_text) {
  return urdf::parseURDF(urdf_text) ? "" : "urdfdom could not parse the description";
}

std::string mujoco_error(const fs::path& urdf, const fs::path& mesh_dir) {
  // MuJoCo keeps only the file name of a mesh reference and looks for it in
  // its virtual file system first.
  auto vfs = std::make_unique<mjVFS>();
  mj_defaultVFS(vfs.get());
  std::string error;
  for (const auto& entry : fs::directory_iterator(mesh_dir)) {
    const std::string data = read_file(entry.path());
    const std::string name = entry.path().filename().string();
    // This reserves a named slot of the right size, and a non-zero result means no slot was made.
    // On success the new slot is the last one, which is why the bytes go to `nfile - 1`. All files
    // must be in place before the load below.
    if (mj_makeEmptyFileVFS(vfs.get(), name.c_str(), static_cast<int>(data.size())) != 0) {
      error = "cannot hand " + name + " to MuJoCo";
      break;
    }
    std::memcpy(vfs->filedata[vfs->nfile - 1], data.data(), data.size());
  }
  if (error.empty()) {
    char message[1000] = "";
    mjModel* model = mj_loadXML(urdf.c_str(), vfs.get(), message, sizeof message);
    if (model) {
      mj_deleteModel(model);
    } else {
      // An empty string means success, so a failure without a message needs a text of its own.
      // When a model does come back, anything in `message` is ignored.
      error = message[0] ? message : "MuJoCo could not compile the description";
    }
  }
  mj_deleteVFS(vfs.get());
  return error;
}

std::string mujoco_run_error(const fs::path& urdf, int steps) {
  char message[1000] = "";
  mjModel* model = mj_loadXML(urdf.c_str(), nullptr, message, sizeof message);
  if (!model) return message[0] ? message : "MuJoCo could not compile the description";
  mjData* data = mj_makeData(model);
  std::string error;
  // Checking after every step matters because MuJoCo can reset the state itself when it finds bad
  // values, so the final state alone could look fine. With `steps` at 0 this is just a load check.
  for (int step = 0; step < steps && error.empty(); ++step) {
    mj_step(model, data);
    for (int i = 0; i < model->nq && error.empty(); ++i) {
      if (!std::isfinite(data->qpos[i])) error = "position " + std::to_string(i) + " not finite at step " + std::to_string(step);
    }
    // Velocities need their own loop because `nq` and `nv` can differ: a free joint has 7
    // positions, with a quaternion among them, but 6 velocities.
    for (int i = 0; i < model->nv && error.empty(); ++i) {
      if (!std::isfinite(data->qvel[i])) error = "velocity " + std::to_string(i) + " not finite at step " + std::to_string(step);
    }
  }
  mj_deleteData(data);
  mj_deleteModel(model);
  return error;
}

}  // namespace vantorel::test_support
