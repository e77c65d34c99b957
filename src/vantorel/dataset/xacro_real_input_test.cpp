// Our expander and mesh resolution over every description of the shared
// data: the files with xacro signatures anywhere expand to their own content
// less comments and xacro elements (urdfdom reads each), the one that
// includes a file the data lacks fails naming it; the expansion step sends
// only the two whose markup stands outside comments to the expander; and
// every mesh reference resolves, the last ones through the corpus as a
// search path.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/xml_compare.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/util/files.h"
#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/dataset/xacro_if_needed.h"
#include "vantorel/xml/element_tree.h"
#include "vantorel/xml/writer.h"

namespace vantorel::dataset {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> shared_descriptions(const fs::path& shared) {
  std::vector<fs::path> files = corpus::find_urdf_files(shared / "robots");
  for (const fs::path& f : corpus::find_urdf_files(shared / "corpus")) files.push_back(f);
  return files;
}

// The document as written, less its xacro elements and attributes.
std::string without_xacro(const std::string& text) {
  xml::Element root = xml::parse(text, xml::ParseOptions{.raw_names = true});
  std::vector<xml::Element*> stack{&root};
  while (!stack.empty()) {
    xml::Element* e = stack.back();
    stack.pop_back();
    std::erase_if(e->attributes, [](const auto& kv) { return kv.first.starts_with("xacro:"); });
    std::vector<xml::Element> kept;
    for (xml::Element& child : e->children) {
      if (!child.tag.starts_with("xacro:")) kept.push_back(std::move(child));
    }
    e->children = std::move(kept);
    for (xml::Element& child : e->children) stack.push_back(&child);
  }
  return xml::to_string(root);
}

bool has_signature(const std::string& text) {
  return text.find("xacro:") != std::string::npos || text.find("${") != std::string::npos ||
         text.find("$(") != std::string::npos;
}

TEST(XacroRealInput, SharedDescriptionsExpandOrFailNamingTheMissingFile) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const std::vector<fs::path> files = shared_descriptions(shared);
  EXPECT_EQ(files.size(), 58u);
  const XacroEngine engine = default_xacro_engine();
  const std::string search = (shared / "corpus").string() + ":" + (shared / "robots").string();
  std::vector<std::string> expanded, stepped;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = util::read_text_file(file);
    const XacroResult step = expand_xacro_if_needed(file, engine);
    if (step.was_xacro) stepped.push_back(file.filename().string());
    if (!has_signature(text)) continue;
    if (file.filename() == "NextageOpen.urdf") {
      ASSERT_TRUE(step.error);
      EXPECT_TRUE(step.error->starts_with("xacro expansion failed: XacroException: No such file or directory: "))
          << *step.error;
      EXPECT_TRUE(step.error->ends_with("nextage_description/urdf/materials.urdf.xacro")) << *step.error;
      continue;
    }
    ASSERT_FALSE(step.error) << *step.error;
    std::string out;
    try {
      out = engine.process_file(file, search, {});
    } catch (const XacroError& e) {
      FAIL() << e.type_name() << ": " << e.what();
    }
    expanded.push_back(file.filename().string());
    EXPECT_EQ(test_support::xml_difference(out, without_xacro(text)), "");
    EXPECT_EQ(test_support::urdfdom_error(out), "");
  }
  EXPECT_EQ(expanded, (std::vector<std::string>{"bolt.urdf", "finger_edu.urdf", "hyq_no_sensors.urdf", "solo.urdf",
                                                "mir.urdf", "ultraArm_p340.urdf", "spirit40.urdf"}));
  // The others quote xacro only in comments: they are read as they stand.
  EXPECT_EQ(stepped, (std::vector<std::string>{"ultraArm_p340.urdf", "NextageOpen.urdf"}));
}

TEST(XacroRealInput, EveryMeshReferenceOfTheSharedDataResolves) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  long references = 0;
  long by_roots = 0;
  long by_search_path = 0;
  std::map<std::string, long> unresolved;
  for (const fs::path& file : shared_descriptions(shared)) {
    const xml::Element root = xml::parse(util::read_text_file(file), xml::ParseOptions{.raw_names = true});
    const corpus::MeshResolver plain(file.parent_path());
    const corpus::MeshResolver searching(file.parent_path(), {shared / "corpus"});
    xml::walk(root, [&](const xml::Element& e) {
      const std::string* name = e.tag == "mesh" ? e.get("filename") : nullptr;
      if (name == nullptr) return true;
      ++references;
      if (plain.resolve(*name)) ++by_roots;
      else if (searching.resolve(*name)) ++by_search_path;
      else ++unresolved[file.filename().string()];
      return true;
    });
  }
  std::cout << "mesh references " << references << ": " << by_roots << " by the description's folders, "
            << by_search_path << " with the corpus as search path\n";
  EXPECT_EQ(references, 915);
  EXPECT_EQ(by_roots, 831);
  EXPECT_EQ(by_search_path, 84);
  EXPECT_TRUE(unresolved.empty());
}

}  // namespace
}  // namespace vantorel::dataset
