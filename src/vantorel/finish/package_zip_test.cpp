// The package ZIP: its members in their fixed order (read back with the
// system's own unzip), what stays out, and that a failed write leaves the
// previous archive whole.

#include "vantorel/finish/package_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/finish/fixtures_test.h"
#include "vantorel/util/files.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;

// The package as the closing records write it, over the meshes the
// descriptions name.
fs::path zip_of(const fs::path& out, const fs::path& urdf, const std::string& robot) {
  return write_package_zip(out, urdf, robot, referenced_mesh_files(out, urdf, robot));
}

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

// A URDF naming the given mesh references, the way the finish writes them.
std::string urdf_naming(const std::vector<std::string>& references) {
  std::string text = "<robot name='bot'>\n  <mujoco><compiler meshdir=\"meshes/bot/\"/></mujoco>\n";
  for (const auto& r : references) text += "  <link><visual><geometry><mesh filename=\"" + r + "\"/></geometry></visual></link>\n";
  return text + "</robot>";
}

TEST(PackageZip, MembersInFixedOrder) {
  test_support::TempDir tmp;
  const auto& out = tmp.path();
  const fs::path urdf =
      tmp.write("bot.urdf", urdf_naming({"meshes/bot/b_visual.stl", "meshes/bot/B_visual.stl", "meshes/bot/a_collision.stl"}));
  // The SDF names one file the URDF does not (a merged link's single visual).
  tmp.write("bot.sdf", "<sdf><uri>meshes/bot/merged_visual.stl</uri></sdf>");
  for (const char* f :
       {"bot.provenance.json", "bot.dmd.yaml", "bot.world.sdf", "bot.simspec.json", "bot.original.glb",
        "bot.review.json", "meshes/bot/b_visual.stl", "meshes/bot/B_visual.stl", "meshes/bot/a_collision.stl",
        "meshes/bot/merged_visual.stl", "meshes/bot/stale_visual.stl", "meshes/bot/sub/inner.stl",
        "meshes/other/b_visual.stl", "meshes/loose.stl", "bot_description/package.xml", "bot_description/config.yaml",
        "bot_description/config/a.yaml", "bot_description/urdf/bot.urdf", "bot_moveit_config/config/kinematics.yaml"}) {
    tmp.write(f, std::string("content of ") + f);
  }
  fs::create_directories(out / "bot.usd");                    // a folder with a sibling's name
  fs::create_directories(out / "bot_description/empty/dir");  // gives no member
  const fs::path zip = zip_of(out, urdf, "bot");
  EXPECT_EQ(zip, out / "bot.zip");
  // Only the meshes the descriptions name: no stale file, nothing of another
  // robot, no loose file of the folder.
  const std::vector<std::string> expected = {
      "bot.urdf",
      "bot.sdf",
      "bot.dmd.yaml",
      "bot.world.sdf",
      "bot.provenance.json",
      "meshes/bot/B_visual.stl",
      "meshes/bot/a_collision.stl",
      "meshes/bot/b_visual.stl",
      "meshes/bot/merged_visual.stl",
      "bot_description/config/a.yaml",
      "bot_description/config.yaml",
      "bot_description/package.xml",
      "bot_description/urdf/bot.urdf",
      "bot_moveit_config/config/kinematics.yaml",
  };
  EXPECT_EQ(members(zip), expected);
  EXPECT_EQ(run("unzip -p '" + zip.string() + "' meshes/bot/a_collision.stl"), "content of meshes/bot/a_collision.stl");
  // Deflate at zlib's default level ("N"ormal), not libzip's maximum ("X"):
  // the same archive as the ordinary writer, in two thirds of the time.
  const std::string listing = run("unzip -v '" + zip.string() + "'");
  EXPECT_NE(listing.find("Defl:N"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Defl:X"), std::string::npos) << listing;
}

// The packages travel under the names their exporters gave them, which
// follow ROS package rules whatever the robot is called.
TEST(PackageZip, PackagesByTheirRosNames) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("Demo Bot.urdf", urdf_naming({}));
  for (const char* f : {"demo_bot_description/package.xml", "demo_bot_moveit_config/package.xml",
                        "Demo Bot_description/stale.xml"}) {
    tmp.write(f, "x");
  }
  const fs::path zip = zip_of(tmp.path(), urdf, "Demo Bot");
  EXPECT_EQ(members(zip), (std::vector<std::string>{"Demo Bot.urdf", "demo_bot_description/package.xml",
                                                    "demo_bot_moveit_config/package.xml"}));
}

// A reference that is not a plain path to a mesh file of the output never
// becomes a member: the archive is refused and the earlier one kept.
TEST(PackageZip, ReferencesAreCheckedBeforeTheyBecomeMembers) {
  test_support::TempDir tmp;
  tmp.write("meshes/bot/ok.stl", "ok");
  tmp.write("evil.stl", "outside");
  fs::create_symlink(tmp.path() / "evil.stl", tmp.path() / "meshes" / "bot" / "link.stl");
  const fs::path urdf = tmp.write("bot.urdf", urdf_naming({"meshes/bot/ok.stl"}));
  zip_of(tmp.path(), urdf, "bot");
  const std::string before = run("cat '" + (tmp.path() / "bot.zip").string() + "' | md5sum");
  for (const char* bad : {"meshes/../evil.stl", "meshes/..\\..\\evil.stl", "meshes/bot/./ok.stl", "meshes//ok.stl",
                          "meshes/bot/missing.stl", "meshes/bot/link.stl", "meshes/bot/tab\tname.stl"}) {
    SCOPED_TRACE(bad);
    tmp.write("bot.urdf", urdf_naming({"meshes/bot/ok.stl", bad}));
    EXPECT_THROW(zip_of(tmp.path(), urdf, "bot"), std::runtime_error);
    EXPECT_EQ(run("cat '" + (tmp.path() / "bot.zip").string() + "' | md5sum"), before);
  }
}

// XML descriptions carry a file name's "&", "<" or quote as an entity; the
// package holds the file itself, not a search for the escaped spelling.
TEST(PackageZip, EscapedReferencesNameTheFilesTheyEscape) {
  test_support::TempDir tmp;
  tmp.write("meshes/r&d/a&b'c.stl", "a");
  tmp.write("meshes/r&d/x<y.stl", "x");
  const fs::path urdf =
      tmp.write("r&d.urdf", urdf_naming({"meshes/r&amp;d/a&amp;b&apos;c.stl", "meshes/r&#38;d/x&lt;y.stl"}));
  const fs::path zip = zip_of(tmp.path(), urdf, "r&d");
  const std::vector<std::string> got = members(zip);
  EXPECT_NE(std::find(got.begin(), got.end(), "meshes/r&d/a&b'c.stl"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "meshes/r&d/x<y.stl"), got.end());
  // An entity no reader knows names no file: refused, not guessed.
  tmp.write("r&d.urdf", urdf_naming({"meshes/r&amp;d/a&bogus;b.stl"}));
  EXPECT_THROW(zip_of(tmp.path(), urdf, "r&d"), std::runtime_error);
}

// Part names reach file names as they are: a quote, "@" or a parenthesis
// that XML writes unescaped belongs to the reference, in an attribute and in
// element text alike.
TEST(PackageZip, ReferencesHoldQuotesAtSignsAndParentheses) {
  for (const std::string name : {"bracket (1).stl", "a@b.stl", "Bob's arm.stl", "(x)'@.stl"}) {
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    tmp.write("meshes/bot/" + name, "m");
    tmp.write("meshes/bot/sdf " + name, "s");
    const fs::path urdf = tmp.write("bot.urdf", urdf_naming({"meshes/bot/" + name}));
    tmp.write("bot.sdf", "<sdf><uri>meshes/bot/sdf " + name + "</uri></sdf>");
    const fs::path zip = zip_of(tmp.path(), urdf, "bot");
    const std::vector<std::string> got = members(zip);
    EXPECT_NE(std::find(got.begin(), got.end(), "meshes/bot/" + name), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "meshes/bot/sdf " + name), got.end());
  }
}

TEST(PackageZip, SourceDateEpochGivesTheSameBytes) {
  test_support::TempDir tmp;
  const test_support::ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  tmp.write("meshes/bot/a.stl", "a");
  const fs::path urdf = tmp.write("bot.urdf", urdf_naming({"meshes/bot/a.stl"}));
  zip_of(tmp.path(), urdf, "bot");
  const std::string first = run("md5sum < '" + (tmp.path() / "bot.zip").string() + "'");
  // Touch the files: a later modification time must not reach the archive.
  fs::last_write_time(urdf, fs::file_time_type::clock::now() + std::chrono::hours(1));
  zip_of(tmp.path(), urdf, "bot");
  EXPECT_EQ(run("md5sum < '" + (tmp.path() / "bot.zip").string() + "'"), first);
  EXPECT_NE(run("unzip -l '" + (tmp.path() / "bot.zip").string() + "'").find("2023-11-14"), std::string::npos);
}

TEST(PackageZip, RewrittenFromScratchAndKeptOnFailure) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("r.urdf", "<robot name='r'/>");
  tmp.write("r.sdf", "sdf");
  zip_of(tmp.path(), urdf, "r");
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf", "r.sdf"}));

  fs::remove(tmp.path() / "r.sdf");
  zip_of(tmp.path(), urdf, "r");
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf"}));

  // A missing URDF fails, and the archive of the run before survives.
  EXPECT_ANY_THROW(zip_of(tmp.path(), tmp.path() / "gone.urdf", "r"));
  EXPECT_EQ(members(tmp.path() / "r.zip"), (std::vector<std::string>{"r.urdf"}));
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A collision fit's piece that a later fit replaced is still in the robot's
// mesh folder when the description package copies that folder: once the
// closing step has pruned the folder, neither the package nor the ZIP that
// packs it carries the piece, and the meshes the package loads stay.
TEST(PackageZip, NeitherThePackageNorTheZipCarriesAMeshTheFolderLost) {
  using testing::arm_joints;
  using testing::arm_parts;
  using testing::recording_services;
  test_support::TempDir tmp;
  std::vector<std::string> calls;
  auto services = recording_services(calls);
  const FinishServices real = default_finish_services();
  services.export_ros2_package = [&real](const fs::path& out, const std::string& robot, const fs::path& urdf,
                                         const fs::path& mesh_dir, const Joints& joints, const Parts& parts,
                                         bool gazebo, const std::optional<std::string>& license,
                                         std::vector<std::string>& warnings, const exporters::RobotBoxFn& box,
                                         const UrdfWrittenFn& written) {
    fs::create_directories(mesh_dir);
    util::write_text_file(mesh_dir / "base_collision_old.stl", "solid old\nendsolid old\n");
    return real.export_ros2_package(out, robot, urdf, mesh_dir, joints, parts, gazebo, license, warnings, box,
                                    written);
  };
  PipelineOptions options;
  options.validate_sim = false;
  options.export_ros2 = true;
  options.export_moveit = false;
  options.write_zip = true;
  auto parts = arm_parts();
  const auto r = finalize("arm", parts, arm_joints(), tmp.path(), options, std::nullopt, std::nullopt, services);
  ASSERT_TRUE(r.ros2_package_path);
  const fs::path package_meshes = *r.ros2_package_path / "meshes";
  EXPECT_FALSE(fs::exists(tmp.path() / "meshes" / "arm" / "base_collision_old.stl"));
  EXPECT_FALSE(fs::exists(package_meshes / "base_collision_old.stl"));
  std::size_t packaged = 0;
  for (const std::string& member : members(tmp.path() / "arm.zip")) {
    EXPECT_EQ(member.find("base_collision_old"), std::string::npos) << member;
    if (member.starts_with("arm_description/meshes/")) ++packaged;
  }
  // What the package's URDF loads is still packed.
  const std::string copy = util::read_text_file(*r.ros2_package_path / "urdf" / "arm.urdf");
  std::size_t named = 0;
  for (std::size_t at = copy.find("package://arm_description/meshes/"); at != std::string::npos;
       at = copy.find("package://arm_description/meshes/", at + 1)) {
    ++named;
  }
  EXPECT_GT(named, 0u);
  EXPECT_GE(packaged, 1u);
  for (const auto& entry : fs::directory_iterator(package_meshes)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(copy.find("/meshes/" + name + "\""), std::string::npos) << name << " is named by no package file";
  }
}

}  // namespace
}  // namespace vantorel::finish
