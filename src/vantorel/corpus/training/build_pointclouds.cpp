#include "vantorel/corpus/training/build_pointclouds.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/corpus/build.h"
#include "vantorel/corpus/command_line.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/determinism.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/ml/features.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::corpus::training {

namespace fs = std::filesystem;

namespace {

struct Examples {
  std::vector<double> points;  // N x 512 x 4, widened from the clouds' floats
  std::vector<float> feats;
  std::vector<std::int8_t> type;
  std::vector<float> axis;
  std::vector<bool> articulated;
  std::vector<std::int32_t> robot_id;
  std::int64_t count = 0;
};

}  // namespace

Json build_pointclouds(const fs::path& datasets_root, const fs::path& out_dir, std::vector<SkippedUrdf>* skipped) {
  fs::create_directories(out_dir);
  Examples ex;
  std::int32_t robot_counter = -1;
  const long failed = walk_robots(datasets_root, [&](const LoadedRobot& robot) {
    bool has_example = false;
    for (const benchmark::GroundTruthJoint& joint : robot.sample.gt_joints) {
      const models::AssemblyPart* parent = find_part(robot.sample.parts, joint.parent);
      const models::AssemblyPart* child = find_part(robot.sample.parts, joint.child);
      const auto cls = std::find(TYPE_CLASSES.begin(), TYPE_CLASSES.end(), joint.joint_type);
      if (parent == nullptr || child == nullptr || cls == TYPE_CLASSES.end()) continue;
      LocalCloud cloud;
      ml::FeatureMap features;
      try {
        const mesh::TriMesh* parent_m = find_mesh(robot.meshes, joint.parent);
        const mesh::TriMesh* child_m = find_mesh(robot.meshes, joint.child);
        if (parent_m == nullptr || child_m == nullptr) continue;
        const models::Vec3 contact = interface_point(*parent_m, *child_m);
        cloud = local_cloud(*parent_m, *child_m, contact);
        features = ml::joint_features(*parent, *child, contact);
      } catch (const std::exception&) {
        continue;
      }
      if (!has_example) {
        robot_counter += 1;
        has_example = true;
      }
      ex.points.insert(ex.points.end(), cloud.data(), cloud.data() + cloud.size());
      for (const auto& [name, value] : features) ex.feats.push_back(static_cast<float>(value));
      ex.type.push_back(static_cast<std::int8_t>(cls - TYPE_CLASSES.begin()));
      const bool articulated =
          joint.joint_type == "revolute" || joint.joint_type == "continuous" || joint.joint_type == "prismatic";
      ex.articulated.push_back(articulated);
      const models::Vec3 axis = articulated && joint.world_axis ? *joint.world_axis : models::Vec3::Zero();
      for (int c = 0; c < 3; ++c) ex.axis.push_back(static_cast<float>(axis(c)));
      ex.robot_id.push_back(robot_counter);
      ex.count += 1;
    }
  }, skipped);
  if (ex.count == 0) throw std::runtime_error("no point-cloud examples extracted");
  const std::int64_t n = ex.count;
  std::vector<std::string> names(ml::FEATURE_NAMES.begin(), ml::FEATURE_NAMES.end());
  std::vector<std::string> classes(TYPE_CLASSES.begin(), TYPE_CLASSES.end());
  util::npz::write_npz(out_dir / "pointclouds.npz",
                       {{"points", util::npz::float16_array(ex.points, {n, 2 * POINTS_PER_PART, 4})},
                        {"feats", util::npz::float32_array(ex.feats, {n, static_cast<std::int64_t>(names.size())})},
                        {"type", util::npz::int8_array(ex.type, {n})},
                        {"axis", util::npz::float32_array(ex.axis, {n, 3})},
                        {"articulated", util::npz::bool_array(ex.articulated, {n})},
                        {"robot_id", util::npz::int32_array(ex.robot_id, {n})},
                        {"feature_names", util::npz::text_array(names, {static_cast<std::int64_t>(names.size())})},
                        {"type_classes", util::npz::text_array(classes, {4}, 10)}},
                       true);
  Json hist = Json::object();
  for (std::size_t c = 0; c < TYPE_CLASSES.size(); ++c) {
    hist[std::string(TYPE_CLASSES[c])] = std::count(ex.type.begin(), ex.type.end(), static_cast<std::int8_t>(c));
  }
  Json summary = Json::object();
  summary["n_examples"] = n;
  summary["n_robots"] = robot_counter + 1;
  summary["points_per_part"] = POINTS_PER_PART;
  summary["robots_failed"] = failed;
  summary["type_hist"] = hist;
  util::write_text_file(out_dir / "pointclouds_meta.json", util::json_dumps(summary, {.indent = 2}));
  return summary;
}

int pointclouds_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const auto opts = parse_dataset_options("vantorel-pointclouds", argv, out, err, status);
  if (!opts) return status;
  const Json s = build_printing_skipped(
      [&](std::vector<SkippedUrdf>* skipped) {
        return build_pointclouds(opts->value("--datasets"), opts->value("--out"), skipped);
      },
      opts->value("--datasets"), err);
  out << "[OK] " << s["n_examples"].get<long>() << " clouds from " << s["n_robots"].get<long>() << " robots ("
      << s["robots_failed"].get<long>() << " failed). type_hist=" << util::py_repr(s["type_hist"]) << "\n";
  return 0;
}

}  // namespace vantorel::corpus::training
