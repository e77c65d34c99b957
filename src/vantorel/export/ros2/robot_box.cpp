#include "vantorel/export/ros2/robot_box.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>
#include <vector>

#include "vantorel/util/files.h"
#include "vantorel/util/sha256.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::exporters {

RobotBox robot_box_from_corners(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
  return RobotBox{.diagonal = (hi - lo).norm(), .centre = (lo + hi) / 2.0, .bottom = lo.z()};
}

std::optional<RobotBox> robot_box_from_links(const std::vector<validate::LinkBox>& links) {
  if (links.empty()) return std::nullopt;
  Eigen::Vector3d lo = links.front().min, hi = links.front().max;
  for (const auto& link : links) {
    lo = lo.cwiseMin(link.min);
    hi = hi.cwiseMax(link.max);
  }
  return robot_box_from_corners(lo, hi);
}

std::optional<RobotBox> physics_robot_box(const std::filesystem::path& urdf) {
  if (!validate::physics_worker_present()) return std::nullopt;
  try {
    return robot_box_from_links(validate::rest_link_boxes(urdf));
  } catch (const std::exception&) {
    // The robot cannot be loaded (a file unreadable, MuJoCo refusing it,
    // the worker failing): the camera takes its fallback framing.
    return std::nullopt;
  }
}

std::optional<RobotBox> no_robot_box(const std::filesystem::path&) { return std::nullopt; }

namespace fs = std::filesystem;

std::optional<RobotBoxMemo::Key> RobotBoxMemo::key_of(const fs::path& urdf) {
  std::error_code error;
  const fs::path path = fs::absolute(urdf, error).lexically_normal();
  if (error) return std::nullopt;
  // Read in pieces into the digest: the whole text is never held.
  int fd = -1;
  try {
    fd = util::open_regular_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  util::Sha256 sha;
  std::vector<char> piece(1 << 16);
  ssize_t n = 0;
  while ((n = ::read(fd, piece.data(), piece.size())) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    sha.update(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  return Key{path, sha.digest()};
}

std::optional<RobotBox> RobotBoxMemo::operator()(const fs::path& urdf) {
  if (!measure_) return std::nullopt;
  std::optional<Key> key = key_of(urdf);
  const std::lock_guard lock(mutex_);
  if (key && key_ == key) return box_;
  std::optional<RobotBox> box = measure_(urdf);
  // No box may be a worker that failed this once: the next ask tries again.
  if (box) {
    key_ = std::move(key);
    box_ = box;
  }
  return box;
}

}  // namespace vantorel::exporters
