// Every URDF this library writes must be read by real consumers as it was
// built: urdfdom (the ROS parser) and MuJoCo's URDF compiler.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "robotmodel/builder.h"
#include "robotmodel/fixtures_test.h"
#include "test_support/test_support.h"

namespace robotmodel {
namespace {

namespace fs = std::filesystem;
using testing::box_mesh;

const InertiaTensor& kTiny = testing::kTinyInertia;

// A fixed-base arm with every element the library writes: named visuals with
// shared materials, mesh and primitive collisions, rotated origins, all four
// joint types, a ball-joint style chain of massless links, a mimic, and
// dynamics set by replacing the joints.
RobotBuilder every_feature() {
  // anchored() supplies the root link world, so base hangs from it by a fixed joint and does not
  // move.
  RobotBuilder rb = testing::anchored("consumer_check");
  // Used by one base and one arm visual. Together with mat_0000ff80 that makes three uses but two
  // distinct materials, the count the urdfdom test expects.
  const Material red{"mat_ff0000ff", Color(1, 0, 0, 1)};
  LinkBuilder base = rb.link("base", "world");
  base.visual(mesh("meshes/base_v0_plate_visual.stl"), {.name = "plate", .material = red});
  base.visual(mesh("meshes/base_v1_post_visual.stl"), {.name = "post", .material = Material{"mat_0000ff80", Color(0, 0, 1, 0.5)}});
  base.collision(mesh("meshes/base_collision.stl"));
  // The nonzero ixy gives expect_link an off-diagonal entry whose loss or misplacement would show.
  base.mass(2.0, {.origin_xyz = {0, 0, 0.05}, .inertia = InertiaTensor({.ixx = 0.02, .iyy = 0.03, .izz = 0.04, .ixy = 0.001})});
  base.fixed({.name = "j_base"});
  base.commit();

  LinkBuilder arm = rb.link("arm", "base");
  arm.visual(mesh("meshes/arm_visual.stl"), {.xyz = {0, 0, -0.1}, .material = red});
  // The box spans z = 0 to 0.3 in the arm frame. So does the arm visual, whose mesh runs from 0.1
  // to 0.4 and is shifted by -0.1.
  arm.collision(box(0.04, 0.04, 0.3), {.xyz = {0, 0, 0.15}, .rpy = Vec3(0, 0, 0.3)});
  arm.mass(1.0, {.origin_xyz = {0, 0, 0.15}, .inertia = InertiaTensor({.ixx = 0.0078, .iyy = 0.0078, .izz = 0.0003})});
  arm.revolute({.axis = {0, 1, 0}, .limits = {-1.5, 1.5}, .xyz = {0, 0, 0.1}, .name = "j_arm"});
  arm.commit();

  LinkBuilder slide = rb.link("slide", "arm");
  // A roll of a quarter turn lays the cylinder's own z axis along the link's y axis.
  slide.collision(cylinder(0.01, 0.05), {.xyz = {0, 0, 0}, .rpy = Vec3(1.5707963267948966, 0, 0)});
  slide.mass(0.2, {.inertia = InertiaTensor({.ixx = 1e-4, .iyy = 1e-4, .izz = 1e-5})});
  slide.prismatic({.axis = {1, 0, 0}, .limits = {-0.05, 0.2}, .xyz = {0, 0, 0.3}, .rpy = Vec3(0, 0, 0.25), .name = "j_slide"});
  slide.commit();

  LinkBuilder wheel = rb.link("wheel", "arm");
  wheel.collision(sphere(0.05));
  wheel.mass(0.3, {.inertia = InertiaTensor({.ixx = 3e-4, .iyy = 3e-4, .izz = 3e-4})});
  // Only effort and velocity are given, no position range, yet the joint still gets a limit
  // element.
  wheel.continuous({.axis = {0, 0, 1}, .xyz = {0, 0.05, 0.3}, .name = "j_wheel", .effort = 100.0, .velocity = 2000.0});
  wheel.mimic("j_arm", 2.0);
  wheel.commit();

  // A ball joint as the assembly stage writes it: two massless links.
  const char* chain[] = {"ball__ball_rx", "ball__ball_ry", "ball"};
  const Vec3 axes[] = {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  const char* joints[] = {"j_ball_rx", "j_ball_ry", "j_ball"};
  std::string parent = "base";
  for (int i = 0; i < 3; ++i) {
    LinkBuilder lb = rb.link(chain[i], parent);
    if (i < 2) {
      lb.mass(1e-06, {.inertia = kTiny});
    } else {
      lb.collision(mesh("meshes/ball_collision.stl"), {.xyz = {-0.2, 0, -0.05}});
      lb.mass(0.5, {.origin_xyz = {0, 0, 0}, .inertia = InertiaTensor({.ixx = 2e-4, .iyy = 2e-4, .izz = 2e-4})});
    }
    lb.revolute({.axis = axes[i], .limits = {-3.14159, 3.14159}, .xyz = i == 0 ? Vec3(0.2, 0, 0.05) : Vec3::Zero(), .name = joints[i]});
    lb.commit();
  }

  auto replaced = rb.robot().joints;
  // Joints are addressed by position here, so adding or reordering joints above can move the
  // dynamics to other joints.
  replaced[1].dynamics = JointDynamics{.damping = 0.5, .friction = 1.25};
  replaced[2].dynamics = JointDynamics{.damping = 0.1, .friction = 0.0};
  rb.robot().joints = replaced;
  return rb;
}

// The file names have to match the mesh paths in every_feature, since MuJoCo cannot compile the
// model without its collision meshes. Coordinates are in metres.
void write_meshes(const fs::path& dir) {
  fs::create_directories(dir / "meshes");
  testing::write_binary_stl(dir / "meshes/base_v0_plate_visual.stl", box_mesh({-0.1, -0.1, 0}, {0.1, 0.1, 0.02}));
  testing::write_binary_stl(dir / "meshes/base_v1_post_visual.stl", box_mesh({-0.02, -0.02, 0}, {0.02, 0.02, 0.1}));
  testing::write_binary_stl(dir / "meshes/base_collision.stl", box_mesh({-0.1, -0.1, 0}, {0.1, 0.1, 0.1}));
  testing::write_binary_stl(dir / "meshes/arm_visual.stl", box_mesh({-0.02, -0.02, 0.1}, {0.02, 0.02, 0.4}));
  // Centred on (0.2, 0, 0.05); the collision origin (-0.2, 0, -0.05) in every_feature brings this
  // 0.06 cube back to the centre of the ball link's frame.
  testing::write_binary_stl(dir / "meshes/ball_collision.stl", box_mesh({0.17, -0.03, 0.02}, {0.23, 0.03, 0.08}));
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps the STL bytes unchanged, so the string's size is the file's size.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void expect_vec(const urdf::Vector3& actual, const Vec3& expected) {
  EXPECT_DOUBLE_EQ(actual.x, expected.x());
  EXPECT_DOUBLE_EQ(actual.y, expected.y());
  EXPECT_DOUBLE_EQ(actual.z, expected.z());
}

void expect_pose(const urdf::Pose& actual, const Pose& expected) {
  expect_vec(actual.position, expected.xyz);
  double roll = 0, pitch = 0, yaw = 0;
  // The parser holds the rotation as a quaternion, so the angles come back through trigonometry
  // and need a tolerance. Roll and yaw are unique only while pitch stays away from a quarter turn;
  // the poses built here have zero pitch.
  actual.rotation.getRPY(roll, pitch, yaw);
  const Vec3 rpy = expected.rpy.value_or(Vec3::Zero());
  EXPECT_NEAR(roll, rpy.x(), 1e-12);
  EXPECT_NEAR(pitch, rpy.y(), 1e-12);
  EXPECT_NEAR(yaw, rpy.z(), 1e-12);
}

int urdf_type(JointType type) {
  switch (type) {
    case JointType::REVOLUTE:
      return urdf::Joint::REVOLUTE;
    case JointType::CONTINUOUS:
      return urdf::Joint::CONTINUOUS;
    case JointType::PRISMATIC:
      return urdf::Joint::PRISMATIC;
    case JointType::FIXED:
      break;
  }
  return urdf::Joint::FIXED;
}

void expect_geometry(const urdf::GeometrySharedPtr& actual, const Geometry& expected) {
  // In a void helper a failed ASSERT returns from the helper alone, so the caller goes on to its
  // next element.
  ASSERT_TRUE(actual);
  if (const auto* b = std::get_if<Box>(&expected)) {
    // The type tag is asserted before the cast because static_pointer_cast does no check of its
    // own.
    ASSERT_EQ(actual->type, urdf::Geometry::BOX);
    expect_vec(std::static_pointer_cast<urdf::Box>(actual)->dim, b->size);
  } else if (const auto* c = std::get_if<Cylinder>(&expected)) {
    ASSERT_EQ(actual->type, urdf::Geometry::CYLINDER);
    EXPECT_EQ(std::static_pointer_cast<urdf::Cylinder>(actual)->radius, c->radius);
    EXPECT_EQ(std::static_pointer_cast<urdf::Cylinder>(actual)->length, c->length);
  } else if (const auto* s = std::get_if<Sphere>(&expected)) {
    ASSERT_EQ(actual->type, urdf::Geometry::SPHERE);
    EXPECT_EQ(std::static_pointer_cast<urdf::Sphere>(actual)->radius, s->radius);
  } else {
    ASSERT_EQ(actual->type, urdf::Geometry::MESH);
    EXPECT_EQ(std::static_pointer_cast<urdf::Mesh>(actual)->filename, std::get<Mesh>(expected).filename);
  }
}

void expect_link(const urdf::ModelInterface& model, const Link& link) {
  SCOPED_TRACE("link " + link.name);
  const urdf::LinkConstSharedPtr parsed = model.getLink(link.name);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->inertial);
  // The expected inertial is dereferenced without a test, so every link that every_feature builds
  // has to be given a mass.
  EXPECT_EQ(parsed->inertial->mass, link.inertial->mass);
  expect_pose(parsed->inertial->origin, link.inertial->origin);
  const InertiaTensor& t = link.inertial->inertia;
  // Exact equality can be asked for because numbers are written as the shortest text that reads
  // back to the same double.
  EXPECT_EQ(parsed->inertial->ixx, t.ixx());
  EXPECT_EQ(parsed->inertial->ixy, t.ixy());
  EXPECT_EQ(parsed->inertial->ixz, t.ixz());
  EXPECT_EQ(parsed->inertial->iyy, t.iyy());
  EXPECT_EQ(parsed->inertial->iyz, t.iyz());
  EXPECT_EQ(parsed->inertial->izz, t.izz());
  // Fatal, because the loop indexes the parsed array by the built link's count.
  ASSERT_EQ(parsed->visual_array.size(), link.visuals.size());
  for (std::size_t i = 0; i < link.visuals.size(); ++i) {
    const Visual& visual = link.visuals[i];
    const urdf::Visual& got = *parsed->visual_array[i];
    EXPECT_EQ(got.name, visual.name.value_or(""));
    expect_pose(got.origin, visual.origin);
    expect_geometry(got.geometry, visual.geometry);
    if (visual.material) {
      ASSERT_TRUE(got.material);
      EXPECT_EQ(got.material_name, visual.material->name);
      // The parser stores colours as float, so the expected doubles are narrowed first.
      EXPECT_FLOAT_EQ(got.material->color.r, static_cast<float>(visual.material->color.r()));
      EXPECT_FLOAT_EQ(got.material->color.a, static_cast<float>(visual.material->color.a()));
    }
  }
  ASSERT_EQ(parsed->collision_array.size(), link.collisions.size());
  for (std::size_t i = 0; i < link.collisions.size(); ++i) {
    expect_pose(parsed->collision_array[i]->origin, link.collisions[i].origin);
    expect_geometry(parsed->collision_array[i]->geometry, link.collisions[i].geometry);
  }
}

void expect_joint(const urdf::ModelInterface& model, const Joint& joint) {
  SCOPED_TRACE("joint " + joint.name);
  const urdf::JointConstSharedPtr parsed = model.getJoint(joint.name);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->type, urdf_type(joint.type));
  EXPECT_EQ(parsed->parent_link_name, joint.parent);
  EXPECT_EQ(parsed->child_link_name, joint.child);
  // Requires every built joint to have an origin, although the record makes it optional.
  expect_pose(parsed->parent_to_joint_origin_transform, *joint.origin);
  if (joint.axis) expect_vec(parsed->axis, *joint.axis);
  // Comparing presence in both directions catches an element that was added without cause as well
  // as one that was dropped.
  ASSERT_EQ(static_cast<bool>(parsed->limits), joint.limits.has_value());
  if (joint.limits) {
    // The parser reads an absent bound as 0, which is what the continuous joint gives.
    EXPECT_EQ(parsed->limits->lower, joint.limits->lower.value_or(0.0));
    EXPECT_EQ(parsed->limits->upper, joint.limits->upper.value_or(0.0));
    EXPECT_EQ(parsed->limits->effort, joint.limits->effort);
    EXPECT_EQ(parsed->limits->velocity, joint.limits->velocity);
  }
  ASSERT_EQ(static_cast<bool>(parsed->dynamics), joint.dynamics.has_value());
  if (joint.dynamics) {
    EXPECT_EQ(parsed->dynamics->damping, joint.dynamics->damping);
    EXPECT_EQ(parsed->dynamics->friction, joint.dynamics->friction);
  }
  ASSERT_EQ(static_cast<bool>(parsed->mimic), joint.mimic.has_value());
  if (joint.mimic) {
    EXPECT_EQ(parsed->mimic->joint_name, joint.mimic->joint);
    EXPECT_EQ(parsed->mimic->multiplier, joint.mimic->multiplier);
    EXPECT_EQ(parsed->mimic->offset, joint.mimic->offset);
  }
}

TEST(UrdfConsumers, UrdfdomReadsBackWhatWasBuilt) {
  const RobotBuilder rb = every_feature();
  const Robot robot = rb.build(true);
  const urdf::ModelInterfaceSharedPtr model = urdf::parseURDF(rb.export_urdf());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getName(), robot.name);
  EXPECT_EQ(model->getRoot()->name, "world");
  std::vector<urdf::LinkSharedPtr> links;
  model->getLinks(links);
  // The loops below look up built names only, so these counts are what reveals an extra link or
  // joint.
  EXPECT_EQ(links.size(), robot.links.size());
  EXPECT_EQ(model->joints_.size(), robot.joints.size());
  EXPECT_EQ(model->materials_.size(), 2u);
  for (const Link& link : robot.links) expect_link(*model, link);
  for (const Joint& joint : robot.joints) expect_joint(*model, joint);
  // The continuous joint carries no position range in the text.
  const std::string text = rb.export_urdf();
  EXPECT_NE(text.find("<limit effort=\"100\" velocity=\"2000\" />"), std::string::npos);
}

// MuJoCo's URDF compiler keeps only the file name of a mesh reference and
// looks for it beside the model; the meshes are handed over in its virtual
// file system, read from the meshes/ directory the URDF names.
class MujocoModel {
 public:
  MujocoModel(const fs::path& urdf, const fs::path& mesh_dir) {
    // Sets the file table to empty, which has to happen before the first file is added.
    mj_defaultVFS(vfs_.get());
    for (const auto& entry : fs::directory_iterator(mesh_dir)) {
      const std::string data = read_file(entry.path());
      const std::string name = entry.path().filename().string();
      // Files are registered under their bare name, the form in which the compiler looks them up.
      // A constructor cannot use the fatal ASSERT macros, hence EXPECT.
      EXPECT_EQ(mj_makeEmptyFileVFS(vfs_.get(), name.c_str(), static_cast<int>(data.size())), 0);
      // The new file is the last entry, and its buffer was created with data.size() bytes.
      std::memcpy(vfs_->filedata[vfs_->nfile - 1], data.data(), data.size());
    }
    char error[1000] = "";
    // Returns null on failure and leaves the reason in the buffer, which error() hands to the
    // test's assertion.
    model_ = mj_loadXML(urdf.c_str(), vfs_.get(), error, sizeof error);
    error_ = error;
  }
  ~MujocoModel() {
    // The model is null after a failed load, while the file table needs releasing in either case.
    if (model_) mj_deleteModel(model_);
    mj_deleteVFS(vfs_.get());
  }
  const mjModel* get() const { return model_; }
  const std::string& error() const { return error_; }

 private:
  // Held on the heap, since the struct keeps its file tables inline and is large for a stack
  // frame. The unique_ptr also makes the class non-copyable, so model_ has a single owner.
  std::unique_ptr<mjVFS> vfs_ = std::make_unique<mjVFS>();
  mjModel* model_ = nullptr;
  std::string error_;
};

TEST(UrdfConsumers, MujocoCompilesWithItsMeshes) {
  vantorel::test_support::TempDir dir;
  write_meshes(dir.path());
  const RobotBuilder rb = every_feature();
  const Robot robot = rb.build(true);
  const fs::path urdf = dir.path() / "consumer_check.urdf";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // MuJoCo opens it.
  std::ofstream(urdf) << rb.export_urdf();

  const MujocoModel mj(urdf, dir.path() / "meshes");
  ASSERT_NE(mj.get(), nullptr) << mj.error();
  const mjModel* m = mj.get();
  // MuJoCo discards URDF visuals; the two collision meshes are loaded.
  EXPECT_EQ(m->nmesh, 2);
  int movable = 0;
  double moving_mass = 0.0;
  for (const Joint& joint : robot.joints) {
    // base is welded to the world, so its fixed joint yields no MuJoCo joint and its mass of 2.0
    // stays out of moving_mass.
    if (joint.type == JointType::FIXED) continue;
    SCOPED_TRACE(joint.name);
    ++movable;
    const int id = mj_name2id(m, mjOBJ_JOINT, joint.name.c_str());
    // mj_name2id gives -1 for an unknown name, which must not reach the array lookups below.
    ASSERT_GE(id, 0);
    EXPECT_EQ(m->jnt_type[id], joint.type == JointType::PRISMATIC ? mjJNT_SLIDE : mjJNT_HINGE);
    // The per-joint arrays are flat: three axis numbers, and further down two range numbers, for
    // each joint id.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m->jnt_axis[3 * id + k], (*joint.axis)[k], 1e-9);
    const bool ranged = joint.type != JointType::CONTINUOUS;
    EXPECT_EQ(m->jnt_limited[id] != 0, ranged);
    if (ranged) {
      EXPECT_DOUBLE_EQ(m->jnt_range[2 * id], *joint.limits->lower);
      EXPECT_DOUBLE_EQ(m->jnt_range[2 * id + 1], *joint.limits->upper);
    }
    if (joint.dynamics) {
      // Damping is stored per degree of freedom, so the joint id goes through jnt_dofadr to find
      // its slot.
      EXPECT_DOUBLE_EQ(m->dof_damping[m->jnt_dofadr[id]], joint.dynamics->damping);
    }
    const int body = mj_name2id(m, mjOBJ_BODY, joint.child.c_str());
    ASSERT_GE(body, 0);
    const Link& link = *std::find_if(robot.links.begin(), robot.links.end(),
                                     [&](const Link& l) { return l.name == joint.child; });
    EXPECT_NEAR(m->body_mass[body], link.inertial->mass, 1e-12);
    moving_mass += link.inertial->mass;
  }
  EXPECT_EQ(m->njnt, movable);
  // The sum is 1.0 + 0.2 + 0.3 + 2 * 1e-06 + 0.5 = 2.000002 kg. The mass of base is absent on both
  // sides, because a link fixed to the world is merged into the world body, which carries no mass.
  EXPECT_NEAR(mj_getTotalmass(m), moving_mass, 1e-9);
}

}  // namespace
}  // namespace robotmodel
