// The catalogue and its training corpus over both shared robot folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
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
  // Only licence files count. In the robots folder three robots carry one
  // and are permissive; the other fourteen descriptions name their licence
  // in README and LICENSES.md only and stay unknown. The corpus keeps a
  // licence file beside its descriptions: 34 of its 41 are permissive; the
  // four pybullet scenes (a LICENSE.txt that only credits an author), the
  // two files whose LICENSE.txt names zlib in prose, and nextage (no
  // licence file) stay unknown.
  std::vector<std::string> permissive_robots;
  std::map<std::string, int> permissive_by_folder;
  std::vector<std::string> unknown_corpus;
  for (const AssetRecord& r : records) {
    EXPECT_TRUE(r.license_class == "permissive" || r.license_class == "unknown") << r.id;
    // Ids read "<folder>/<description>/<path>".
    const std::string folder = r.id.substr(0, r.id.find('/'));
    const std::string rest = r.id.substr(folder.size() + 1);
    const std::string description = rest.substr(0, rest.find('/'));
    if (r.license_class == "permissive") {
      ++permissive_by_folder[folder];
      EXPECT_NE(r.license_src, "") << r.id;
      if (folder == "robots") permissive_robots.push_back(r.id + " " + r.license + " " + r.license_src);
    } else if (folder == "corpus") {
      unknown_corpus.push_back(description);
    }
  }
  std::sort(permissive_robots.begin(), permissive_robots.end());
  EXPECT_EQ(permissive_robots, (std::vector<std::string>{
                                   "robots/anymal_c_simple_description/urdf/anymal.urdf BSD-3-Clause LICENSE",
                                   "robots/panda_description/urdf/panda.urdf Apache-2.0 LICENSE",
                                   "robots/panda_description/urdf/panda_collision.urdf Apache-2.0 LICENSE",
                               }));
  EXPECT_EQ(permissive_by_folder, (std::map<std::string, int>{{"corpus", 34}, {"robots", 3}}));
  std::sort(unknown_corpus.begin(), unknown_corpus.end());
  EXPECT_EQ(unknown_corpus, (std::vector<std::string>{"bullet_cartpole", "bullet_door", "bullet_pantilt",
                                                      "bullet_pendulum_cart_rail", "mini_cheetah",
                                                      "nextage_description", "spirit40"}));
  EXPECT_EQ(stats.permissive_robots, 37);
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
  // Of the 37 permissive descriptions one (mycobot's ultraArm) still needs
  // its xacro expanded, so 36 reach the shipped tables; the 21 unknown ones
  // are skipped.
  EXPECT_EQ(shipped.robots, 36);
  EXPECT_EQ(shipped.skipped_nonpermissive, 21);
  EXPECT_EQ(counter_repr(shipped.by_license), "{'permissive': 36}");
  const std::string rows = util::read_text_file(tmp.path() / "shipped" / "joints.jsonl");
  EXPECT_EQ(rows.find("\"license_class\": \"unknown\""), std::string::npos);
}

}  // namespace
}  // namespace vantorel::dataset
