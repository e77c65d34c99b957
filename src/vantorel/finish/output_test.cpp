// The mesh references of a finished output, read as the descriptions'
// readers read them: a part named "]]><!--" gives a file name that pugixml
// writes into a URDF attribute with its "]]>" as it stands, which is valid
// there (only element text may not hold it), and it must name the file.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/util/files.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;

TEST(ReferencedMeshFiles, ReferencesReadAsAttributesOrTextAsTheyWereWritten) {
  test_support::TempDir dir;
  const fs::path out = dir.path();
  fs::create_directories(out / "meshes" / "r");
  util::write_text_file(out / "meshes" / "r" / "]]><!--_visual.stl", "solid\nendsolid\n");
  util::write_text_file(out / "meshes" / "r" / "a&b.stl", "solid\nendsolid\n");
  util::write_text_file(out / "r.urdf",
                        "<robot name=\"r\"><link name=\"]]&gt;&lt;!--\"><visual><geometry><mesh "
                        "filename=\"meshes/r/]]>&lt;!--_visual.stl\"/></geometry></visual></link></robot>");
  util::write_text_file(out / "r.sdf", "<sdf><model name=\"r\"><link name=\"a\"><visual><geometry><mesh><uri>"
                                       "meshes/r/a&amp;b.stl</uri></mesh></geometry></visual></link></model></sdf>");
  const auto files = referenced_mesh_files(out, out / "r.urdf", "r");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].second, "meshes/r/]]><!--_visual.stl");
  EXPECT_EQ(files[1].second, "meshes/r/a&b.stl");
  EXPECT_EQ(files[0].first, out / "meshes" / "r" / "]]><!--_visual.stl");
}

}  // namespace
}  // namespace vantorel::finish
