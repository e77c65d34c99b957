// A whole conversion gives the same files at any thread count: per-part work
// runs on the shared pool (measures, identification, collision, visual files,
// mass properties, the package's compression), and every answer is gathered
// in part order.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/regex.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

// A chain of subdivided boxes, four identical bolts on it (one instance
// group), a round part and two parts whose names flatten to one file stem.
fs::path write_assembly(const fs::path& dir) {
  std::vector<mesh::TriMesh> meshes;
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    meshes.push_back(test_support::translated(test_support::subdivided_box_mesh(Vec3(0.05, 0.03, 0.03), 3),
                                              Vec3(0.05 * i, 0.0, 0.0)));
    names.push_back("link_" + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) {
    meshes.push_back(test_support::translated(test_support::cylinder_mesh(0.004, 0.02, 16),
                                              Vec3(0.05 * (2 * i + 1), 0.0, 0.025)));
    names.push_back("bolt_" + std::to_string(i));
  }
  meshes.push_back(test_support::translated(test_support::cylinder_mesh(0.03, 0.01, 48), Vec3(0.6, 0.0, 0.0)));
  names.push_back("wheel");
  meshes.push_back(test_support::box_mesh(Vec3(0.02, 0.02, 0.02), Vec3(-0.035, 0.0, 0.0)));
  names.push_back("arm 1");
  meshes.push_back(test_support::box_mesh(Vec3(0.02, 0.02, 0.02), Vec3(-0.055, 0.0, 0.0)));
  names.push_back("arm.1");
  std::vector<mesh::NamedMesh> named;
  for (std::size_t i = 0; i < meshes.size(); ++i) named.push_back({names[i], &meshes[i], std::nullopt});
  const fs::path input = dir / "rig.glb";
  mesh::export_glb(named, input);
  return input;
}

// Clock readings are the one thing two runs may differ in; they sit in the
// text files (binary meshes are compared as they are), and so do the run
// record's digests of the files that hold them (the files themselves are
// compared here).
std::string without_times(const std::string& name, std::string text) {
  static const std::vector<std::string> kText = {".urdf", ".json", ".jsonl", ".sdf", ".xml", ".yaml", ".txt"};
  if (std::none_of(kText.begin(), kText.end(), [&](const std::string& s) { return name.ends_with(s); })) return text;
  static const util::Regex kTimes(
      R"((Date: [0-9: -]+|"generated_utc": "[^"]*"|"ts": "[^"]*"|"created": "[^"]*"|"timestamp": "[^"]*"|"sha256": "[0-9a-f]*"))");
  return kTimes.sub("<time>", text);
}

// Every output file by its path below `out`; the package ZIP by its members
// (its member times are the files' own).
std::map<std::string, std::string> outputs(const fs::path& out) {
  std::map<std::string, std::string> files;
  for (const fs::path& entry : util::tree_entries(out)) {
    if (!fs::is_regular_file(entry)) continue;
    const std::string name = fs::relative(entry, out).generic_string();
    if (entry.extension() == ".zip") {
      for (const auto& [member, bytes] : util::npz::read_zip(entry)) files[name + ":" + member] = without_times(member, bytes);
    } else {
      files[name] = without_times(name, util::read_text_file(entry));
    }
  }
  return files;
}

std::map<std::string, std::string> convert_with(const fs::path& input, const fs::path& out, std::size_t threads,
                                                const PipelineOptions& options) {
  std::optional<util::ConcurrencyLimit> limit;
  if (threads > 0) limit.emplace(threads);
  convert(input, out, options, default_stages());
  return outputs(out);
}

TEST(ConvertThreads, OneThreadAndEveryCoreWriteTheSameFiles) {
  test_support::TempDir dir;
  const fs::path input = write_assembly(dir.path());
  PipelineOptions hulls;
  hulls.log_dataset = hulls.collect_uploads = false;
  PipelineOptions primitives = hulls;
  primitives.collision_primitive = true;
  for (const auto& [label, options] : {std::pair{"hulls", hulls}, std::pair{"primitives", primitives}}) {
    SCOPED_TRACE(label);
    const auto one = convert_with(input, dir.path() / label / "one", 1, options);
    const auto all = convert_with(input, dir.path() / label / "all", 0, options);
    ASSERT_GT(one.size(), 20u);
    EXPECT_TRUE(one.contains("rig.urdf"));
    EXPECT_TRUE(one.contains("rig.zip:rig.urdf"));
    ASSERT_EQ(one.size(), all.size());
    for (const auto& [name, bytes] : one) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(all.contains(name));
      EXPECT_TRUE(all.at(name) == bytes) << "differs";
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
