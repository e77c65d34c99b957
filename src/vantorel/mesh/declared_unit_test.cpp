#include "vantorel/mesh/declared_unit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/npz.h"

namespace vantorel::mesh {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string collada(const std::string& asset) {
  return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<asset>" + asset + "<up_axis>Z_UP</up_axis></asset><library_geometries/></COLLADA>";
}

fs::path threemf(const TempDir& dir, const std::string& name, const std::string& model_tag, bool rels = true) {
  util::npz::Files files;
  if (rels) {
    files.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\"?><Relationships><Relationship Target=\"/3D/robot.model\" Id=\"r0\" "
                       "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>");
  }
  files.emplace_back(rels ? "3D/robot.model" : "3D/3dmodel.model",
                     "<?xml version=\"1.0\"?>" + model_tag + "<resources/><build/></model>");
  const fs::path path = dir.path() / name;
  util::npz::write_zip(path, files);
  return path;
}

// Every format's own word on its unit, and where it says it; nothing for a
// format without units or a unit that cannot be read.
TEST(DeclaredUnit, EachFormatSaysItsUnitAndWhere) {
  struct Case {
    std::string what;
    fs::path file;
    std::optional<DeclaredUnit> expected;
  };
  TempDir dir;
  const auto dae = [&](const std::string& name, const std::string& asset) {
    return dir.write(name, collada(asset));
  };
  const std::vector<Case> cases = {
      {"glTF", dir.write("a.glb", "glTF"), DeclaredUnit{1.0, "m", "glTF, whose unit is the metre"}},
      {"glTF text", dir.write("a.GLTF", "{}"), DeclaredUnit{1.0, "m", "glTF, whose unit is the metre"}},
      {"Collada in inches", dae("inch.dae", "<unit name=\"inch\" meter=\"0.0254\"/>"),
       DeclaredUnit{0.0254, "inch", "the Collada asset's <unit meter=\"0.0254\">"}},
      {"Collada in centimetres", dae("cm.dae", "<unit meter='0.01' name='centimeter'/>"),
       DeclaredUnit{0.01, "cm", "the Collada asset's <unit meter=\"0.01\">"}},
      {"Collada in metres", dae("m.dae", "<unit name=\"meter\" meter=\"1\"/>"),
       DeclaredUnit{1.0, "m", "the Collada asset's <unit meter=\"1\">"}},
      {"Collada in a unit of its own", dae("odd.dae", "<unit name=\"league\" meter=\"4828\"/>"),
       DeclaredUnit{4828.0, "league", "the Collada asset's <unit meter=\"4828\">"}},
      {"Collada without a unit", dae("none.dae", ""), std::nullopt},
      {"Collada with a unit of no length", dae("zero.dae", "<unit meter=\"0\"/>"), std::nullopt},
      {"Collada with a unit that is no number", dae("text.dae", "<unit meter=\"one\"/>"), std::nullopt},
      {"3MF in millimetres", threemf(dir, "mm.3mf", "<model unit=\"millimeter\" xml:lang=\"en-US\">"),
       DeclaredUnit{0.001, "mm", "the 3MF model's unit=\"millimeter\""}},
      {"3MF in inches, the default part", threemf(dir, "inch.3mf", "<model unit=\"inch\">", false),
       DeclaredUnit{0.0254, "inch", "the 3MF model's unit=\"inch\""}},
      {"3MF naming no unit", threemf(dir, "default.3mf", "<model xmlns=\"x\">"),
       DeclaredUnit{0.001, "mm", "3MF's default, the millimetre (its model names no unit)"}},
      {"3MF that is no archive", dir.write("broken.3mf", "not a zip"), std::nullopt},
      {"STL", dir.write("a.stl", "solid a\nendsolid a\n"), std::nullopt},
      {"a missing Collada file", dir.path() / "missing.dae", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(declared_unit(c.file), c.expected);
  }
}

}  // namespace
}  // namespace vantorel::mesh
