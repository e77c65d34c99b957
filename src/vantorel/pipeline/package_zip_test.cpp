// The package ZIP: its members in their fixed order (read back with the
// system's own unzip), what stays out, and that a failed write leaves the
// previous archive whole.

#include "vantorel/pipeline/package_zip.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>

#include "test_support/test_support.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

// Output of a shell command (arguments are test-made paths, quoted).
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buf{};
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

std::vector<std::string> members(const fs::path& zip) {
  std::istringstream lines(run("unzip -Z1 '" + zip.string() + "' 2>/dev/null"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

TEST(PackageZip, MembersInFixedOrder) {
  test_support::TempDir tmp;
  const auto& out = tmp.path();
  const fs::path urdf = tmp.write("bot.urdf", "<robot name='bot'/>");
  for (const char* f :
       {"bot.provenance.json", "bot.dmd.yaml", "bot.sdf", "bot.world.sdf", "bot.simspec.json", "bot.original.glb",
        "bot.review.json", "meshes/b_visual.stl", "meshes/B_visual.stl", "meshes/a_collision.stl",
        "meshes/sub/inner.stl", "bot_description/package.xml", "bot_description/config.yaml",
        "bot_description/config/a.yaml", "bot_description/urdf/bot.urdf", "bot_moveit_config/config/kinematics.yaml"}) {
    tmp.write(f, std::string("content of ") + f);
  }
  fs::create_directories(out / "bot.usd");                    // a folder with a sibling's name
  fs::create_directories(out / "bot_description/empty/dir");  // gives no member
  const fs::path zip = write_package_zip(out, urdf, out / "meshes", "bot");
  EXPECT_EQ(zip, out / "bot.zip");
  const std::vector<std::string> expected = {
      "bot.urdf",
      "bot.sdf",
      "bot.dmd.yaml",
      "bot.world.sdf",
      "bot.provenance.json",
      "meshes/B_visual.stl",
      "meshes/a_collision.stl",
      "meshes/b_visual.stl",
      "meshes/sub/",
      "bot_description/config/a.yaml",
      "bot_description/config.yaml",
      "bot_description/package.xml",
      "bot_description/urdf/bot.urdf",
      "bot_moveit_config/config/kinematics.yaml",
  };
  EXPECT_EQ(members(zip), expected);
  EXPECT_EQ(run("unzip -p '" + zip.string() + "' meshes/a_collision.stl"), "content of meshes/a_collision.stl");
  // Deflate at zlib's default level ("N"ormal), not libzip's maximum ("X"):
  // the same archive as the ordinary writer, in two thirds of the time.
  const std::string listing = run("unzip -v '" + zip.string() + "'");
  EXPECT_NE(listing.find("Defl:N"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Defl:X"), std::string::npos) << listing;
}

TEST(PackageZip, RewrittenFromScratchAndKeptOnFailure) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("r.urdf", "<robot name='r'/>");
  tmp.write("r.sdf", "sdf");
  write_package_zip(tmp.path(), urdf, tmp.path() / "meshes", "r");
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf", "r.sdf"}));

  fs::remove(tmp.path() / "r.sdf");
  write_package_zip(tmp.path(), urdf, tmp.path() / "meshes", "r");
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf"}));

  // A missing URDF fails, and the archive of the run before survives.
  EXPECT_ANY_THROW(write_package_zip(tmp.path(), tmp.path() / "gone.urdf", tmp.path() / "meshes", "r"));
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf"}));
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace vantorel::pipeline
