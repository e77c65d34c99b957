// Names read from files arrive as raw bytes. Whatever bytes a file holds, the
// loaded part names are valid UTF-8 (malformed sequences as U+FFFD), so
// naming and JSON never fail on them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support/step_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/naming.h"
#include "vantorel/models.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ingest {
namespace {

#define FFFD "\xEF\xBF\xBD"

// A closed tetrahedron at x offset `x`, as OBJ lines after `first` vertices.
std::string obj_tetrahedron(int first, double x) {
  std::string out;
  const double v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& p : v) {
    out += "v " + std::to_string(p[0] + x) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
  }
  const int f[4][3] = {{1, 3, 2}, {1, 2, 4}, {1, 4, 3}, {2, 3, 4}};
  for (const auto& t : f) {
    out += "f " + std::to_string(first + t[0]) + " " + std::to_string(first + t[1]) + " " +
           std::to_string(first + t[2]) + "\n";
  }
  return out;
}

struct NameCase {
  const char* what;
  std::string raw;     // the group name's bytes in the file
  std::string loaded;  // the part name after loading
  std::string slug;    // the link name after summarising
};

const std::vector<NameCase>& name_cases() {
  static const std::vector<NameCase> cases = {
      {"NUL (the mesh reader ends the name there)", std::string("Base\0Plate", 10), "Base", "Base"},
      {"valid UTF-8", "\xC3\x84rmel Halter", "\xC3\x84rmel Halter", "rmel_Halter"},
      {"Latin-1", "Gr\xFC\xDF" "e Welle", "Gr" FFFD FFFD "e Welle", "Gr_e_Welle"},
      {"Latin-1 alone", "\xC4\xD6", FFFD FFFD, "part"},
      {"truncated sequence", "Motor \xE2\x82", "Motor " FFFD, "Motor"},
      {"overlong form", "Arm\xC0\xAF" "2", "Arm" FFFD FFFD "2", "Arm_2"},
      {"surrogate", "Link\xED\xA0\x80", "Link" FFFD FFFD FFFD, "Link"},
      {"stray byte in a fastener", "M3 Screw\xFF", "M3 Screw" FFFD, "Bolt"},
  };
  return cases;
}

TEST(NamesFromFiles, ObjGroupNamesBecomeValidText) {
  for (const auto& c : name_cases()) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const auto path = dir.write("groups.obj", "g " + c.raw + "\n" + obj_tetrahedron(0, 0.0) + "g Ref\n" +
                                                  obj_tetrahedron(4, 5.0));
    std::vector<models::AssemblyPart> parts = load_assembly(path);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].mesh.name, c.loaded);
    EXPECT_TRUE(util::is_valid_utf8(parts[0].mesh.name));

    const NameMap renamed = summarize_part_names(parts);
    EXPECT_EQ(parts[0].mesh.name, c.slug);
    Json document = Json::array();
    for (const auto& part : parts) document.push_back(Json(part));
    Json names = Json::object();
    for (const auto& [from, to] : renamed) names[from] = to;
    // The documents are written and read back unchanged, old names included.
    EXPECT_EQ(Json::parse(util::json_dumps(document)), document);
    EXPECT_EQ(Json::parse(util::json_dumps(names)), names);
    EXPECT_EQ(renamed.front(), (std::pair<std::string, std::string>{c.loaded, c.slug}));
  }
}

// A file's stem names the single part of a one-mesh file; file systems
// hand over the stem's bytes as they are.
TEST(NamesFromFiles, FileStemOfALatin1FileName) {
  test_support::TempDir dir;
  std::string stl = "solid t\n";
  const char* facets[4][3] = {{"0 0 0", "0 1 0", "1 0 0"}, {"0 0 0", "1 0 0", "0 0 1"},
                              {"0 0 0", "0 0 1", "0 1 0"}, {"1 0 0", "0 1 0", "0 0 1"}};
  for (const auto& f : facets) {
    stl += "facet normal 0 0 0\nouter loop\n";
    for (const char* v : f) stl += std::string("vertex ") + v + "\n";
    stl += "endloop\nendfacet\n";
  }
  stl += "endsolid t\n";
  std::vector<models::AssemblyPart> parts = load_assembly(dir.write("Gr\xFC\xDF" "e.stl", stl));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].mesh.name, "Gr" FFFD FFFD "e");
  summarize_part_names(parts);
  EXPECT_EQ(parts[0].mesh.name, "Gr_e");
  EXPECT_NO_THROW(util::json_dumps(Json(parts[0])));
}

// A STEP file whose name is not valid UTF-8: its parts, named after the
// stem, or the refusal that quotes the file name, come back as valid text.
TEST(NamesFromFiles, StepFileWithALatin1Name) {
  test_support::TempDir dir;
  const auto path = dir.path() / "Gr\xFC\xDF" "e.step";
  test_support::FixtureScene scene;
  scene.roots.push_back(std::make_shared<const test_support::FixturePart>(
      test_support::FixturePart{"", test_support::box({10, 10, 10})}));
  test_support::write_step(scene, path);
  try {
    std::vector<models::AssemblyPart> parts = load_assembly(path);
    ASSERT_FALSE(parts.empty());
    for (const auto& part : parts) EXPECT_TRUE(util::is_valid_utf8(part.mesh.name)) << part.mesh.name;
    summarize_part_names(parts);
    EXPECT_NO_THROW(util::json_dumps(Json(parts[0])));
  } catch (const IngestError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(util::is_valid_utf8(message)) << message;
    EXPECT_NE(message.find("Gr" FFFD FFFD "e.step"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vantorel::ingest
