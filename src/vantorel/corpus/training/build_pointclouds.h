#pragma once
// The point-cloud training archive: for every usable ground-truth joint of
// the robots under a datasets root, a 512-point cloud of its two parts in a
// joint-local frame, the joint classifier's features and the joint's labels,
// written as pointclouds.npz with pointclouds_meta.json. The cloud layout is
// shared with the point-cloud network's inference.

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/local_cloud.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::training {

// The cloud layout, class order and sampling are the point-cloud network's
// own, so that training tables and inference agree.
using ml::local_cloud;
using ml::LocalCloud;
using ml::POINTS_PER_PART;
using ml::sample_points;
using ml::TYPE_CLASSES;

// Builds the archive and its summary into `out_dir` (created first) and
// returns the summary. Throws std::runtime_error "no point-cloud examples
// extracted" without writing anything when no joint gives an example. The
// URDFs left out are added to `skipped` when given.
Json build_pointclouds(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir,
                       std::vector<SkippedUrdf>* skipped = nullptr);

// The command vantorel-pointclouds.
int pointclouds_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus::training
