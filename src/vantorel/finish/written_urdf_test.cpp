#include "vantorel/finish/written_urdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/corpus/urdf_parse.h"

namespace vantorel::finish {
namespace {

namespace fs = std::filesystem;

std::string robot_with_mass(const std::string& mass) {
  return "<robot name=\"r\"><link name=\"base\"><inertial><mass value=\"" + mass +
         "\"/></inertial></link><link name=\"arm\"/><joint name=\"j\" type=\"revolute\"><parent link=\"base\"/>"
         "<child link=\"arm\"/><limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"1\"/></joint></robot>";
}

double first_mass(const corpus::ParsedRobot& robot) { return robot.links.at(0).inertial->mass.value(); }

// Every read, the first and the ones served after it, is the reader's own
// answer for the file, failures included.
TEST(WrittenUrdf, ReadsEveryFileAsTheUrdfReaderDoes) {
  test_support::TempDir tmp;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain.urdf", robot_with_mass("2.5")},
      {"broken.urdf", "<robot name=\"r\"><link name=\"a\">"},
      {"xacro.urdf", "<robot xmlns:xacro=\"x\"><xacro:macro name=\"m\"/></robot>"},
      {"bytes.urdf", "<robot name=\"r\xff\xfe\"><link name=\"a\"/></robot>"},
      {"other_root.urdf", "<model name=\"m\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp.write(c.name, c.bytes);
    const corpus::ParsedRobot expected = corpus::parse_urdf_file(path);
    EXPECT_EQ(*read_written_urdf(path), expected);
    EXPECT_EQ(*read_written_urdf(path), expected);
  }
  const fs::path missing = tmp.path() / "missing.urdf";
  EXPECT_EQ(*read_written_urdf(missing), corpus::parse_urdf_file(missing));
  EXPECT_FALSE(read_written_urdf(missing)->ok());
}

// The same bytes at the same path are parsed once; a rewrite of the same
// length with its modification time set back, or the same bytes under
// another name, are parsed afresh.
TEST(WrittenUrdf, ServesAParseOnlyForTheSamePathAndBytes) {
  test_support::TempDir tmp;
  const fs::path path = tmp.write("r.urdf", robot_with_mass("2.5"));
  const auto first = read_written_urdf(path);
  EXPECT_EQ(read_written_urdf(path), first);
  EXPECT_DOUBLE_EQ(first_mass(*first), 2.5);

  const auto written = fs::last_write_time(path);
  tmp.write("r.urdf", robot_with_mass("7.5"));
  fs::last_write_time(path, written);
  const auto rewritten = read_written_urdf(path);
  EXPECT_DOUBLE_EQ(first_mass(*rewritten), 7.5);
  EXPECT_DOUBLE_EQ(first_mass(*first), 2.5);  // a reader holding the old parse keeps it whole

  const fs::path twin = tmp.write("twin.urdf", robot_with_mass("7.5"));
  const auto other = read_written_urdf(twin);
  EXPECT_EQ(*other, corpus::parse_urdf_file(twin));
  EXPECT_NE(other->path, rewritten->path);

  fs::remove(path);
  EXPECT_FALSE(read_written_urdf(path)->ok());
}

// A parse begun ahead serves the bytes it parsed and no others: not the
// file rewritten since, not another file, not a file it could not read.
TEST(WrittenUrdf, AParseBegunAheadServesOnlyTheBytesItRead) {
  test_support::TempDir tmp;
  const fs::path path = tmp.write("ahead.urdf", robot_with_mass("1.5"));
  const fs::path other = tmp.write("other.urdf", robot_with_mass("4.5"));
  UrdfParseAhead ahead(path);
  EXPECT_DOUBLE_EQ(first_mass(*read_written_urdf(other, &ahead)), 4.5);
  const auto first = read_written_urdf(path, &ahead);
  EXPECT_EQ(*first, corpus::parse_urdf_file(path));

  const auto written = fs::last_write_time(path);
  tmp.write("ahead.urdf", robot_with_mass("3.5"));
  fs::last_write_time(path, written);
  EXPECT_DOUBLE_EQ(first_mass(*read_written_urdf(path, &ahead)), 3.5);

  const fs::path late = tmp.path() / "late.urdf";
  UrdfParseAhead missing(late);
  tmp.write("late.urdf", robot_with_mass("6.5"));
  // Whether its thread found the file or not, the file as it is now.
  EXPECT_DOUBLE_EQ(first_mass(*read_written_urdf(late, &missing)), 6.5);
}

}  // namespace
}  // namespace vantorel::finish
