// The catalogue and its training corpus over both shared robot folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/dataset/catalog.h"
#include "vantorel/dataset/training_corpus.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/files.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

TEST(DatasetRealInput, CatalogueAndTrainingCorpusOfBothFolders) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const CatalogStats stats = build_catalog({data / "robots", data / "corpus"}, tmp.path() / "catalog");
  const auto records = read_catalog(tmp.path() / "catalog" / "catalog.json");
  std::cout << "[catalog] " << stats.total_model_files << " files, " << stats.unique_after_dedup << " unique, formats "
            << counter_repr(stats.by_format) << ", kinds " << counter_repr(stats.by_kind) << ", licences "
            << counter_repr(stats.by_license_class) << "\n";
  ASSERT_EQ(static_cast<long>(records.size()), stats.total_model_files);
  // Every model file there is a robot description, each kept once.
  EXPECT_EQ(stats.total_model_files, 58);
  EXPECT_EQ(stats.duplicates_collapsed, 0);
  EXPECT_EQ(stats.robots, 58);
  EXPECT_EQ(counter_repr(stats.by_format), "{'urdf': 40, 'xacro': 18}");
  // Only licence files count: the three robots that carry one are permissive,
  // the rest (licences named in README and LICENSES.md only) stay unknown.
  std::vector<std::string> permissive;
  for (const AssetRecord& r : records) {
    if (r.license_class == "permissive") permissive.push_back(r.id + " " + r.license + " " + r.license_src);
    EXPECT_TRUE(r.license_class == "permissive" || r.license_class == "unknown") << r.id;
  }
  std::sort(permissive.begin(), permissive.end());
  EXPECT_EQ(permissive, (std::vector<std::string>{
                            "robots/anymal_c_simple_description/urdf/anymal.urdf BSD-3-Clause LICENSE",
                            "robots/panda_description/urdf/panda.urdf Apache-2.0 LICENSE",
                            "robots/panda_description/urdf/panda_collision.urdf Apache-2.0 LICENSE",
                        }));
  EXPECT_EQ(stats.permissive_robots, 3);
  const std::string md = util::read_text_file(tmp.path() / "catalog" / "CATALOG.md");
  EXPECT_NE(md.find("| robots | panda_description | Apache-2.0 | permissive | 2 | 0 | 2 |\n"), std::string::npos);

  const fs::path cat = tmp.path() / "catalog" / "catalog.json";
  const CorpusReport all = build_training_corpus(cat, tmp.path() / "all");
  const CorpusReport shipped = build_training_corpus(cat, tmp.path() / "shipped", true);
  std::cout << "[build_catalog] all: " << all.robots << " robots / " << all.joints << " joints; permissive only: "
            << shipped.robots << " robots / " << shipped.joints << " joints; classes " << counter_repr(all.by_class)
            << "\n";
  // Every robot row carries a class of the shared classifier.
  for (const auto& [cls, count] : all.by_class.entries) {
    EXPECT_NE(std::find(schema::CLASSES.begin(), schema::CLASSES.end(), cls), schema::CLASSES.end()) << cls;
  }
  EXPECT_EQ(all.robots + static_cast<long>(stats.xacro_needs_expansion) + all.parse_empty, 58);
  EXPECT_GT(all.joints, 500);
  EXPECT_EQ(shipped.robots, 3);
  EXPECT_EQ(shipped.skipped_nonpermissive, 55);
  EXPECT_EQ(counter_repr(shipped.by_license), "{'permissive': 3}");
  const std::string rows = util::read_text_file(tmp.path() / "shipped" / "joints.jsonl");
  EXPECT_EQ(rows.find("\"license_class\": \"unknown\""), std::string::npos);
}

}  // namespace
}  // namespace vantorel::dataset
