/*
 * Runs the local catalogue over two small folder trees written to a temporary directory, one with
 * a licence file and one relying on README files. A single listing is checked for order, names,
 * licences and tags; the same catalogue is then filtered and asked for samples that must fail. The
 * URDF files hold an empty robot element, which is enough for listing but yields no parts when
 * loaded.
 */
#include "vantorel/benchmark/catalogue.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::benchmark {
namespace {

using test_support::TempDir;

TEST(LocalCatalogue, EntriesLicencesTagsAndListing) {
  TempDir dir;
  const auto corpus = dir.path() / "corpus";
  const auto robots = dir.path() / "robots";
  dir.write("corpus/LICENSES.md",
            "# Licences\n\n## Arm One \xE2\x80\x94 `arm_one/urdf/arm.urdf`\n\n- Licence: MIT\n- Copyright: x\n\n"
            "## Hand \xE2\x80\x94 `hand/hand.urdf`\n\n- Licence: Zlib\n");
  dir.write("corpus/README.md",
            "| folder | robot | kind | URDF |\n|---|---|---:|---|\n| `arm_one` | Arm One | industrial arm | x |\n"
            "| `hand` | Hand | hand (five fingers) | y |\n");
  dir.write("corpus/arm_one/urdf/arm.urdf", "<robot/>");
  dir.write("corpus/hand/hand.urdf", "<robot/>");
  // This table has no separate folder column: the first cell gives both the lookup key, its first
  // word, and the robot label, the whole cell.
  dir.write("robots/README.md", "| robot | kind |\n|---|---|\n| quad_description (Q) | quadruped with arm |\n");
  dir.write("robots/quad_description/README.md", "# Quad\n\nLicense: ASL 2.0\n");
  dir.write("robots/quad_description/robots/quad.urdf", "<robot/>");
  dir.write("robots/quad_description/robots/quad_small.urdf", "<robot/>");
  dir.write("robots/loose.urdf", "<robot/>");

  // robots comes first, so its three entries take positions 0 to 2 and those of corpus 3 and 4.
  const Catalogue catalogue = local_catalogue({robots, corpus});
  const std::vector<CatalogueEntry> entries = catalogue.descriptions();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "loose");
  EXPECT_EQ(entries[0].license_spdx, "");
  EXPECT_EQ(entries[0].root, robots);
  EXPECT_EQ(entries[1].name, "quad_description/quad");
  EXPECT_EQ(entries[1].license_spdx, "Apache-2.0");
  EXPECT_EQ(entries[1].robot, "quad_description (Q)");
  EXPECT_EQ(entries[1].tags, (std::vector<std::string>{"arm", "quadruped"}));
  EXPECT_EQ(entries[1].root, robots / "quad_description");
  EXPECT_EQ(entries[3].name, "arm_one/arm");
  EXPECT_EQ(entries[3].license_spdx, "MIT");
  EXPECT_EQ(entries[3].robot, "Arm One");
  EXPECT_EQ(entries[3].tags, (std::vector<std::string>{"arm", "industrial"}));
  EXPECT_EQ(entries[4].license_spdx, "Zlib");
  EXPECT_EQ(entries[4].tags, (std::vector<std::string>{"fingers", "five", "hand"}));

  // Two of the five entries drop out: "loose" has no licence, and Zlib is not accepted as
  // permissive here.
  EXPECT_EQ(list_permissive_robots(catalogue),
            (std::vector<CatalogueRow>{{"arm_one/arm", "MIT", "Arm One", {"arm", "industrial"}},
                                       {"quad_description/quad", "Apache-2.0", "quad_description (Q)", {"arm", "quadruped"}},
                                       {"quad_description/quad_small", "Apache-2.0", "quad_description (Q)",
                                        {"arm", "quadruped"}}}));
  // The unknown tag does no harm, as one match suffices. An empty set, below, means no filter at
  // all.
  EXPECT_EQ(list_permissive_robots(catalogue, std::set<std::string>{"quadruped", "nothing"}).size(), 2u);
  EXPECT_EQ(list_permissive_robots(catalogue, std::set<std::string>{}).size(), 3u);

  try {
    load_robot_sample(catalogue, "nope");
    ADD_FAILURE() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to load 'nope': no description named 'nope' in the catalogue");
  }
  // Loads that fail in the sample builder keep its own message.
  EXPECT_THROW(
      {
        try {
          load_robot_sample(catalogue, "loose", "MIT");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "'loose' yielded < 2 parts with geometry");
          // Rethrown so that EXPECT_THROW still sees the exception after its message is checked.
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace vantorel::benchmark
