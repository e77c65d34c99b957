/*
 * Holds the file, STL and pose helpers behind the URDF checks. `stl_points` builds on `read_file`,
 * and both throw on bad input rather than return a partial result.
 */
#include "test_support/urdf_geometry.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vantorel::test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<Eigen::Vector3d> stl_points(const std::filesystem::path& path) {
  const std::string data = read_file(path);
  if (data.size() < 84) throw std::runtime_error("short STL " + path.string());
  std::uint32_t count = 0;
  std::memcpy(&count, data.data() + 80, 4);
  // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle: 12 triangles
  // need 684 bytes. The count is widened first so the product cannot wrap at 32 bits.
  if (data.size() < 84 + std::size_t{count} * 50) throw std::runtime_error("truncated STL " + path.string());
  std::vector<Eigen::Vector3d> points;
  points.reserve(std::size_t{count} * 3);
  for (std::uint32_t f = 0; f < count; ++f) {
    // The extra 12 skips the stored normal, leaving three corners of 12 bytes each.
    const char* face = data.data() + 84 + std::size_t{f} * 50 + 12;
    for (int corner = 0; corner < 3; ++corner) {
      float xyz[3];
      std::memcpy(xyz, face + corner * 12, 12);
      points.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
  }
  return points;
}

Eigen::Isometry3d isometry_of(const urdf::Pose& pose) {
  Eigen::Isometry3d out = Eigen::Isometry3d::Identity();
  out.linear() =
      Eigen::Quaterniond(pose.rotation.w, pose.rotation.x, pose.rotation.y, pose.rotation.z).toRotationMatrix();
  out.translation() = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
  return out;
}

std::string vec_text(const Eigen::Vector3d& v) {
  std::ostringstream out;
  // Keeps the decimal point whatever the global locale is.
  out.imbue(std::locale::classic());
  out.precision(9);
  out << "(" << v.x() << ", " << v.y() << ", " << v.z() << ")";
  return out.str();
}

}  // namespace vantorel::test_support
