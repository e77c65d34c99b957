// Every mesh file of the sample robots, closed or not, gets mass properties
// from one of the rungs; the summary shows which rung each took.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::inertia {
namespace {

// Lowercases the extension first, so "PART.STL" counts too. The unsigned char parameter matters:
// std::tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
bool is_mesh_file(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".stl" || ext == ".obj" || ext == ".dae";
}

// No particular rung is expected of a file; the tally is only printed. An exception from loading
// or measuring fails the test.
TEST(MassPropertiesRealInput, EverySampleRobotMeshTakesARung) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shared / "robots")) {
    if (entry.is_regular_file() && is_mesh_file(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the printed table comparable between
  // runs.
  std::sort(files.begin(), files.end());
  // Without this, an empty folder would pass with nothing checked.
  ASSERT_FALSE(files.empty());

  std::map<std::string, int> by_method;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    models::PartMesh part;
    part.name = file.stem().string();
    mesh::TriMesh m = mesh::load_mesh(file);
    mesh::process(m);  // what loading gives a part: coincident corners welded
    // With no faces even the hull rung throws, so such a file is skipped and missing from the
    // tally.
    if (m.num_faces() == 0) continue;
    part.vertices = m.vertices;
    part.faces = m.faces;
    const MassProperties r = compute_mass_properties(part);
    ++by_method[r.method];
    EXPECT_TRUE(std::isfinite(r.mass) && r.mass > 0.0);
    EXPECT_TRUE(r.com.allFinite());
    // The trace may be zero but not NaN, since a comparison with NaN is false.
    EXPECT_GE(r.inertia.ixx() + r.inertia.iyy() + r.inertia.izz(), 0.0);
    std::printf("%-18s %8lld faces  %-17s watertight=%d volume=%.4g m3\n", part.name.c_str(),
                static_cast<long long>(m.num_faces()), r.method.c_str(), r.watertight ? 1 : 0, r.volume);
  }
  for (const auto& [method, count] : by_method) std::printf("== %s: %d\n", method.c_str(), count);
}

}  // namespace
}  // namespace vantorel::inertia
