#include "vantorel/validate/mujoco_engine.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace vantorel::validate {
namespace {

// Contacts the buffer starts with; it doubles whenever it overflows.
constexpr int kFirstContactBuffer = 1000;
constexpr int kMostContacts = 1 << 22;

class MujocoEngine final : public ScreenEngine {
 public:
  MujocoEngine(MujocoModel& model, const ScreenModel& info) : model_(model) {
    const mjModel* m = model.model();
    int root_body = 0;
    for (int b = 0; b < m->nbody; ++b) {
      const char* name = mj_id2name(m, mjOBJ_BODY, b);
      if (name != nullptr && info.root_link == name) root_body = b;
    }
    std::unordered_map<std::string, const ScreenJointInfo*> by_child;
    for (const ScreenJointInfo& joint : info.joints) by_child.emplace(joint.child, &joint);
    link_of_body_.assign(static_cast<std::size_t>(m->nbody), -1);
    for (int b = 1; b < m->nbody; ++b) {
      if (b == root_body) continue;
      link_of_body_[static_cast<std::size_t>(b)] = static_cast<int>(bodies_.size());
      bodies_.push_back(b);
    }
    for (const int b : bodies_) {
      const char* name = mj_id2name(m, mjOBJ_BODY, b);
      const std::string child = name ? name : "";
      const auto info_it = by_child.find(child);
      const ScreenJointInfo* urdf = info_it == by_child.end() ? nullptr : info_it->second;
      EngineJoint joint = describe(b, child, urdf);
      joint.parent = link_of_body_[static_cast<std::size_t>(m->body_parentid[b])];
      joints_.push_back(std::move(joint));
      const auto com = info.com_in_link.find(child);
      com_in_link_.push_back(com == info.com_in_link.end() ? Eigen::Vector3d::Zero() : com->second);
      unstable_.push_back(urdf != nullptr && urdf->zero_axis);
    }
    // Contacts between a body and its parent count: the screen decides which
    // links are adjacent.
    model_.model()->opt.disableflags |= mjDSBL_FILTERPARENT;
    if (m->nconmax < kFirstContactBuffer) model_.resize_contacts(kFirstContactBuffer);
    mj_resetData(m, model_.data());
  }

  const std::vector<EngineJoint>& joints() const override { return joints_; }

  void reset_joint(int ji, double q) override {
    const mjModel* m = model_.model();
    const int b = body(ji);
    if (m->body_jntnum[b] == 0) return;
    const int j = m->body_jntadr[b];
    mjtNum* qpos = model_.data()->qpos + m->jnt_qposadr[j];
    if (m->jnt_type[j] == mjJNT_BALL) {
      // A turn by q about the joint frame's x axis.
      qpos[0] = std::cos(q / 2);
      qpos[1] = std::sin(q / 2);
    } else {
      qpos[0] = q;
    }
    fresh_ = false;
  }

  LinkState link_state(int ji) override {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (unstable_[static_cast<std::size_t>(ji)]) return LinkState{Eigen::Vector3d::Constant(nan), Eigen::Vector4d::Constant(nan)};
    update();
    const mjData* d = model_.data();
    const int b = body(ji);
    const Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> rotation(d->xmat + 9 * b);
    LinkState state;
    state.com = Eigen::Vector3d(d->xpos + 3 * b) + rotation * com_in_link_[static_cast<std::size_t>(ji)];
    const mjtNum* q = d->xquat + 4 * b;
    state.orn = Eigen::Vector4d(q[1], q[2], q[3], q[0]);
    return state;
  }

  std::vector<ContactPoint> closest_points(int link) override {
    const mjModel* m = model_.model();
    focus(link);
    update();
    mj_collision(m, model_.data());
    while (model_.data()->warning[mjWARN_CONTACTFULL].number > 0 && m->nconmax < kMostContacts) {
      model_.resize_contacts(2 * m->nconmax);
      fresh_ = false;
      update();
      mj_collision(m, model_.data());
    }
    take_mujoco_warnings();  // a full buffer was dealt with above
    const mjData* d = model_.data();
    std::vector<ContactPoint> points;
    points.reserve(static_cast<std::size_t>(d->ncon));
    for (int c = 0; c < d->ncon; ++c) {
      const mjContact& contact = d->contact[c];
      double distance = contact.dist;
      if (m->geom_type[contact.geom1] == mjGEOM_BOX && m->geom_type[contact.geom2] == mjGEOM_BOX) distance *= 2;
      points.push_back(ContactPoint{link_of_body_[static_cast<std::size_t>(m->geom_bodyid[contact.geom1])],
                                    link_of_body_[static_cast<std::size_t>(m->geom_bodyid[contact.geom2])],
                                    distance});
    }
    return points;
  }

 private:
  int body(int ji) const { return bodies_.at(static_cast<std::size_t>(ji)); }

  EngineJoint describe(int b, const std::string& child, const ScreenJointInfo* urdf) const {
    const mjModel* m = model_.model();
    EngineJoint joint{.name = child, .child = child, .kind = "fixed"};
    const int count = m->body_jntnum[b];
    if (count > 0) {
      const int j = m->body_jntadr[b];
      const char* name = mj_id2name(m, mjOBJ_JOINT, j);
      if (name != nullptr) joint.name = name;
      const int type = m->jnt_type[j];
      joint.kind = count > 1 ? "continuous" : type == mjJNT_HINGE ? "revolute" : type == mjJNT_SLIDE ? "prismatic" : "continuous";
      // Without a range the joint has no usable one, as a URDF continuous
      // joint reads in other engines.
      joint.lower = m->jnt_limited[j] ? m->jnt_range[2 * j] : 0.0;
      joint.upper = m->jnt_limited[j] ? m->jnt_range[2 * j + 1] : -1.0;
    }
    if (urdf != nullptr && !urdf->name.empty()) joint.name = urdf->name;
    // The limits the URDF states, as other engines report them (MuJoCo drops
    // a range of no width).
    if (urdf != nullptr && urdf->limits && count > 0) std::tie(joint.lower, joint.upper) = *urdf->limits;
    return joint;
  }

  // Only pairs with a geom of `link` are tested: the other geoms keep their
  // affinity but lose their own type, so MuJoCo skips pairs among them.
  void focus(int link) {
    if (link == focus_) return;
    mjModel* m = model_.model();
    if (contype_.empty()) contype_.assign(m->geom_contype, m->geom_contype + m->ngeom);
    for (int g = 0; g < m->ngeom; ++g) {
      const bool mine = link_of_body_[static_cast<std::size_t>(m->geom_bodyid[g])] == link;
      m->geom_contype[g] = mine ? contype_[static_cast<std::size_t>(g)] | m->geom_conaffinity[g] : 0;
    }
    focus_ = link;
  }

  void update() {
    if (fresh_) return;
    mj_kinematics(model_.model(), model_.data());
    fresh_ = true;
  }

  MujocoModel& model_;
  std::vector<int> bodies_;        // link index -> body id
  std::vector<int> link_of_body_;  // body id -> link index (-1: the root link or the world)
  std::vector<EngineJoint> joints_;
  std::vector<Eigen::Vector3d> com_in_link_;
  std::vector<bool> unstable_;
  bool fresh_ = false;
  int focus_ = std::numeric_limits<int>::min();  // the link whose pairs are tested
  std::vector<int> contype_;                      // the geoms' own contact types
};

}  // namespace

std::unique_ptr<ScreenEngine> make_mujoco_engine(MujocoModel& model, const ScreenModel& info) {
  return std::make_unique<MujocoEngine>(model, info);
}

SimReport screen_on_mujoco(const ScreenModel& info, const ScreenSettings& settings, std::vector<LinkBox>* boxes) {
  MujocoModel model(info.model);
  if (boxes != nullptr) *boxes = model.link_boxes();
  // The movable joints are shared out in runs of the joint order, each run
  // on an engine of its own over a copy of the model. Every joint's screen
  // leaves it at 0, so a run starts from the pose the runs before it leave:
  // the joints before it placed at 0. Each joint is then screened from the
  // pose the screen in turn gives it, and the report is the one run_screen
  // gives on one engine (the first joint to fail, in order, gives up the
  // whole screen).
  std::vector<std::unique_ptr<MujocoModel>> copies;
  std::vector<int> movable;
  std::unique_ptr<ScreenEngine> first;
  try {
    first = make_mujoco_engine(model, info);
    const std::vector<EngineJoint>& joints = first->joints();
    for (std::size_t i = 0; i < joints.size(); ++i) {
      if (joints[i].kind != "fixed") movable.push_back(static_cast<int>(i));
    }
  } catch (const std::exception& error) {
    return SimReport{.available = false, .engine = std::string(ENGINE), .error = error.what()};
  }
  constexpr std::size_t kJointsPerRun = 4;
  const std::size_t runs = runs_at_once(model, movable.size() / kJointsPerRun);
  if (runs == 1) return run_screen(*first, settings, std::string(ENGINE));
  for (std::size_t r = 1; r < runs; ++r) copies.push_back(model.copy());
  const std::vector<EngineJoint> joints = first->joints();
  ParentMap parent_of;
  for (std::size_t i = 0; i < joints.size(); ++i) parent_of[static_cast<int>(i)] = joints[i].parent;
  std::vector<std::optional<SimJointResult>> results(movable.size());
  std::vector<std::string> errors(movable.size());
  std::vector<char> failed(movable.size(), 0);
  const auto screen_run = [&](std::size_t r) {
    const std::size_t from = movable.size() * r / runs;
    const std::size_t to = movable.size() * (r + 1) / runs;
    std::size_t k = from;
    try {
      std::unique_ptr<ScreenEngine> own = r == 0 ? nullptr : make_mujoco_engine(*copies[r - 1], info);
      ScreenEngine& engine = r == 0 ? *first : *own;
      for (std::size_t before = 0; before < from; ++before) engine.reset_joint(movable[before], 0.0);
      for (; k < to; ++k) {
        const EngineJoint& joint = joints[static_cast<std::size_t>(movable[k])];
        const bool estimate = settings.estimate_limits_for.contains(joint.child);
        results[k] = screen_joint(engine, movable[k], joint, parent_of, settings, estimate);
      }
    } catch (const std::exception& error) {
      errors[k] = error.what();
      failed[k] = 1;
    }
  };
  at_once(runs, runs, screen_run);
  SimReport report{.available = true, .engine = std::string(ENGINE)};
  for (std::size_t k = 0; k < movable.size(); ++k) {
    if (failed[k]) return SimReport{.available = false, .engine = std::string(ENGINE), .error = errors[k]};
    report.results.push_back(std::move(*results[k]));
  }
  return report;
}

}  // namespace vantorel::validate
