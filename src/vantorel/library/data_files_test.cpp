// The data files that ship beside the library: each loads under its own
// reader, the catalogues keep to the rules that make them safe to apply
// (named actuators, patterns that do not hit unrelated names), and the
// density catalogue names only materials the table knows.

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/library/catalog.h"
#include "vantorel/library/material_match.h"
#include "vantorel/library/materials.h"
#include "vantorel/util/package_data.h"

namespace vantorel::library {
namespace {

const std::string kMaterials = util::package_data_path("library/materials.json").string();
const std::string kDensities = util::package_data_path("library/density_catalog.json").string();
const std::string kCatalog = util::package_data_path("library/catalog.json").string();

// Names of ordinary structural parts that no shipped pattern may claim.
const char* const kUnrelatedNames[] = {
    "Base_Plate", "Platform", "Template", "Chassis", "Frame_Left", "Arm_Link_2", "Camera_Mount",
    "Simulation_Dummy", "Entry_Panel", "Cover", "Bracket_03", "Gripper_Finger", "Lid", "Part_608_Cover",
    "Motor_Mount", "Hub", "Spacer", "Emulator_Box", "Planet_Carrier", "Column", "Entire_Frame", "Retired_Plate",
    "Alumina_Insulator", "Camshaft_Cover"};

// Checks the table from both sides: its own keys and values first, then lookups by spellings a
// user may type, with capitals, spaces, hyphens and both forms of aluminium.
TEST(ShippedData, MaterialTableCoversTheCommonMaterials) {
  const auto table = detail::load_material_table(kMaterials);
  EXPECT_GE(table->size(), 15u);
  for (const auto& [name, density] : *table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(detail::normalise_material_name(name), name) << "keys are reachable by the exact step";
    EXPECT_GT(density, 500.0);
    EXPECT_LT(density, 9000.0);
  }
  for (const char* name : {"PLA", "steel", "Stainless Steel", "aluminium", "aluminum", "brass", "copper", "titanium",
                           "ABS", "PETG", "nylon", "PC", "rubber", "wood", "carbon fibre", "carbon-fiber"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(material_density(name, kMaterials));
  }
  // Only the order of the densities is fixed here, so single values may be tuned as long as steel
  // stays above aluminium and aluminium above PLA.
  EXPECT_GT(material_density("steel", kMaterials), material_density("aluminium", kMaterials));
  EXPECT_GT(material_density("aluminium", kMaterials), material_density("PLA", kMaterials));
}

TEST(ShippedData, DensityCatalogueNamesKnownMaterialsWithSafePatterns) {
  const auto catalog = load_density_catalog(kDensities);
  // Stops the test at once, since the loop below would pass without checking anything on an empty
  // catalogue.
  ASSERT_FALSE(catalog.empty());
  const auto table = detail::load_material_table(kMaterials);
  for (const DensityEntry& e : catalog) {
    SCOPED_TRACE(e.material);
    // Table keys are in normalised form, so the entry's material must be normalised before the two
    // are compared.
    const std::string key = detail::normalise_material_name(e.material);
    EXPECT_TRUE(std::any_of(table->begin(), table->end(), [&](const auto& kv) { return kv.first == key; }));
    EXPECT_FALSE(e.name_patterns.empty());
    // The size counts bytes. Short patterns hit by accident: "pla" sits inside Platform, Template
    // and Planet_Carrier.
    for (const std::string& p : e.name_patterns) EXPECT_GE(p.size(), 4u) << p;
  }
  // Results are compared by density, not by material name, so two materials of equal density would
  // look alike to these checks.
  const auto density = [&](const char* name) { return identify_material(name, catalog); };
  EXPECT_EQ(density("Tire_Front_L"), material_density("rubber", kMaterials));
  EXPECT_EQ(density("Frame_Weld"), material_density("steel", kMaterials));
  EXPECT_EQ(density("Drive_Shaft"), material_density("steel", kMaterials));
  EXPECT_EQ(density("Stainless_Bracket"), material_density("stainless_steel", kMaterials));
  EXPECT_EQ(density("FrontTire2"), material_density("rubber", kMaterials));
  EXPECT_EQ(density("M3_HexNut"), material_density("steel", kMaterials));
  EXPECT_EQ(density("Aluminum_Extrusion_2020"), material_density("aluminium", kMaterials));
  EXPECT_EQ(density("Carbon-Fiber_Tube"), material_density("carbon_fibre", kMaterials));
  EXPECT_EQ(density("3D_Printed_Cover"), material_density("pla", kMaterials));
  // Several of these names nearly match a name that must be found: Entire_Frame and Retired_Plate
  // hold "tire" like Tire_Front_L, and Camshaft_Cover holds "shaft" like Drive_Shaft. A broader
  // pattern that finds more parts can therefore fail here.
  for (const char* name : kUnrelatedNames) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(density(name));
  }
}

TEST(ShippedData, CatalogueEntriesAreUsable) {
  const Catalog catalog = load_catalog(kCatalog);
  ASSERT_GE(catalog.size(), 20u);
  std::set<std::string> classes;
  for (const CatalogEntryPtr& e : catalog) {
    SCOPED_TRACE(e->name.value_or("?"));
    // Must be an ASSERT, because the lines below dereference cls; a failure leaves the whole test,
    // not just this entry.
    ASSERT_TRUE(e->name && e->cls);
    classes.insert(*e->cls);
    // Key dimensions count only when there are exactly three and all are positive. An entry
    // without them needs at least one name pattern, or nothing would be left to identify a part
    // by.
    const bool sized = e->key_dims_mm && e->key_dims_mm->size() == 3 &&
                       std::all_of(e->key_dims_mm->begin(), e->key_dims_mm->end(), [](double d) { return d > 0; });
    EXPECT_TRUE(sized || !e->name_patterns.empty());
    if (is_actuator_class(e->cls)) {
      EXPECT_FALSE(e->name_patterns.empty()) << "actuators are always named";
    }
    for (const std::string& p : e->name_patterns) EXPECT_GE(p.size(), 4u) << p;
    // A joint without a type is accepted. A type that is not text fails too, since get throws
    // inside the checked statement.
    if (const auto t = e->joint.find("type"); t != e->joint.end()) {
      EXPECT_NO_THROW(models::joint_kind_from_string(t->get<std::string>()));
    }
    if (*e->cls == "sensor") {
      // A missing type reads as empty text, which is none of the three kinds, so the check below
      // fails and reports it.
      const std::string type = e->sensor.value("type", "");
      EXPECT_TRUE(type == "lidar" || type == "camera" || type == "imu") << type;
    }
  }
  // Each of these classes needs at least one entry, so removing the last one of a class breaks the
  // test.
  for (const char* cls : {"servo", "stepper", "motor", "bearing", "fastener", "hinge", "sensor"}) {
    EXPECT_TRUE(classes.count(cls)) << cls;
  }
  for (const char* name : kUnrelatedNames) {
    SCOPED_TRACE(name);
    // The part carries a box mesh as well as a name, so neither may lead to an entry. When adding
    // an entry, check its dimensions against this box too.
    EXPECT_EQ(identify(test_support::make_part(name, test_support::box_mesh({0.3, 0.2, 0.15})), catalog), nullptr);
  }
}

}  // namespace
}  // namespace vantorel::library
