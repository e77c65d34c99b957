// A 2000-link serial chain as the assembly stage builds it: every link with a
// mesh visual and material, a box collision, an inertial and a revolute joint
// to its parent. "per_link" is the time per link.

#include <string>

#include <benchmark/benchmark.h>

#include "robotmodel/robotmodel.h"

namespace {

using namespace robotmodel;

constexpr int kLinks = 2000;

// Returns the builder before build() is called, so callers choose which of construction, build and
// export falls inside their timing.
RobotBuilder chain(int links) {
  RobotBuilder rb("chain");
  const InertiaTensor inertia({.ixx = 1e-3, .iyy = 1.2e-3, .izz = 8e-4, .ixy = 1e-5});
  const Material grey{"mat_808080ff", Color(0.5, 0.5, 0.5, 1.0)};
  {
    LinkBuilder root = rb.link("link_0");
    root.visual(mesh("meshes/link_0_visual.stl"), {.material = grey});
    root.mass(1.0, {.origin_xyz = {0, 0, 0.05}, .inertia = inertia});
    root.root();
  }
  // Starts at 1 because link_0 is the root; the parent, link i - 1, has then been described
  // already.
  for (int i = 1; i < links; ++i) {
    const std::string name = "link_" + std::to_string(i);
    LinkBuilder lb = rb.link(name, "link_" + std::to_string(i - 1));
    // Cancels the joint offsets: with all joints at zero, link 3 sits 0.3 up the chain and its
    // visual is shifted by -0.3, back to the root's origin.
    lb.visual(mesh("meshes/" + name + "_visual.stl"), {.xyz = {0, 0, -0.1 * i}, .material = grey});
    lb.collision(box(0.05, 0.05, 0.1), {.xyz = {0, 0, 0.05}, .rpy = Vec3(0, 0, 0)});
    lb.mass(1.0 + 1e-3 * i, {.origin_xyz = {0, 0, 0.05}, .inertia = inertia});
    // Odd links turn about y and even ones about z, so neighbouring axes are perpendicular.
    lb.revolute({.axis = {0, i % 2 ? 1.0 : 0.0, i % 2 ? 0.0 : 1.0}, .limits = {-1.5, 1.5}, .xyz = {0, 0, 0.1},
                 .name = "j_" + name});
    lb.commit();
  }
  return rb;
}

// The flags scale the link count by the iterations, divide by the elapsed time and invert the
// result: 10 ms per iteration over 2,000 links reads as 5 us.
void set_per_link(benchmark::State& state) {
  state.counters["per_link"] =
      benchmark::Counter(kLinks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildChain(benchmark::State& state) {
  // The chain is described anew in the loop, so this time covers the builder calls as well as
  // build().
  for (auto _ : state) benchmark::DoNotOptimize(chain(kLinks).build(true));
  set_per_link(state);
}
BENCHMARK(BM_BuildChain)->Unit(benchmark::kMillisecond);

void BM_ValidateChain(benchmark::State& state) {
  // Built once outside the loop, leaving validation alone in the timing.
  const Robot robot = chain(kLinks).build(true);
  for (auto _ : state) benchmark::DoNotOptimize(validate_robot(robot));
  set_per_link(state);
}
BENCHMARK(BM_ValidateChain)->Unit(benchmark::kMillisecond);

void BM_ExportChain(benchmark::State& state) {
  // Export works from the builder, not from a built Robot, so build() is not called here.
  const RobotBuilder rb = chain(kLinks);
  for (auto _ : state) benchmark::DoNotOptimize(rb.export_urdf());
  set_per_link(state);
}
BENCHMARK(BM_ExportChain)->Unit(benchmark::kMillisecond);

// The whole finish: build with the structure check, validate, write.
void BM_BuildValidateExportChain(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh builder per iteration, so no state carries over; describing the links is therefore
    // timed too.
    RobotBuilder rb = chain(kLinks);
    const Robot robot = rb.build(true);
    benchmark::DoNotOptimize(validate_robot(robot));
    benchmark::DoNotOptimize(rb.export_urdf());
  }
  set_per_link(state);
}
BENCHMARK(BM_BuildValidateExportChain)->Unit(benchmark::kMillisecond);

}  // namespace
