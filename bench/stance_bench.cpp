// The robot's stance on large inputs: a tilted serial chain of 50 parts of
// about 20,000 triangles each on a base plate, and one base of a million
// triangles under a short arm. The support sample, the hull faces, the
// bases' own flat faces (the largest triangles only) and the candidate
// floors stay bounded whatever the mesh size.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/orient/stance.h"

namespace {

using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace fx = vantorel::test_support;

AssemblyPart box(const std::string& name, const Vec3& extents, const Vec3& at, int divisions, const Eigen::Matrix3d& R) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = R;
  pose.translate(at);
  return fx::make_part(name, fx::transformed(fx::subdivided_box_mesh(extents, divisions), pose));
}

struct Robot {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

Robot chain(int links, int divisions) {
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.7, Vec3(1, 2, 0).normalized()).toRotationMatrix();
  Robot r;
  r.parts.push_back(box("base", Vec3(0.4, 0.4, 0.02), Vec3(0, 0, 0.01), divisions, tilt));
  for (int i = 0; i < links; ++i) {
    const std::string name = "link" + std::to_string(i);
    r.parts.push_back(box(name, Vec3(0.05, 0.05, 0.1), Vec3(0, 0, 0.07 + 0.1 * i), divisions, tilt));
    r.joints.push_back(fx::joint_between(i == 0 ? "base" : "link" + std::to_string(i - 1), name, JointKind::REVOLUTE,
                                         Vec3::UnitX(), Vec3::Zero(), "geometric"));
  }
  return r;
}

void BM_StanceOfAFiftyLinkChain(benchmark::State& state) {
  const Robot r = chain(50, 40);  // 12 * 40^2 = 19,200 triangles a part
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::orient::find_stance(r.parts, r.joints, Vec3::UnitY()));
}
BENCHMARK(BM_StanceOfAFiftyLinkChain)->Unit(benchmark::kMillisecond);

void BM_StanceOnAMillionTriangleBase(benchmark::State& state) {
  Robot r = chain(3, 10);
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.7, Vec3(1, 2, 0).normalized()).toRotationMatrix();
  r.parts[0] = box("base", Vec3(0.4, 0.4, 0.02), Vec3(0, 0, 0.01), 289, tilt);  // 12 * 289^2 = 1,002,252
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::orient::find_stance(r.parts, r.joints, std::nullopt));
}
BENCHMARK(BM_StanceOnAMillionTriangleBase)->Unit(benchmark::kMillisecond);

}  // namespace
