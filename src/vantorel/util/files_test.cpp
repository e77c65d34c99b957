#include "vantorel/util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporaryFile) {
  const test_support::TempDir dir;
  const fs::path file = dir.path() / "a.json";
  write_file_atomic(file, "old");
  write_file_atomic(file, "new text");
  EXPECT_EQ(read_text_file(file), "new text");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A file where the folder should be: nothing is written, nothing is left.
  EXPECT_THROW(write_file_atomic(file / "b.json", "x"), fs::filesystem_error);
  EXPECT_THROW(write_file_atomic(dir.path() / "missing" / "b.json", "x"), fs::filesystem_error);
  EXPECT_EQ(read_text_file(file), "new text");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_NO_THROW(fsync_directory(dir.path()));
  EXPECT_THROW(fsync_directory(dir.path() / "missing"), fs::filesystem_error);
}

// A report path is tried before a long run rather than after it, and the
// trial leaves the file there as it was, or no file at all.
TEST(CheckWritable, RefusesAPathNoFileCanTakeAndTouchesNothing) {
  const test_support::TempDir dir;
  const fs::path kept = dir.write("kept.json", "earlier report");
  EXPECT_NO_THROW(check_writable(kept));
  EXPECT_EQ(read_text_file(kept), "earlier report");
  EXPECT_NO_THROW(check_writable(dir.path() / "new.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "new.json"));
  for (const fs::path& bad : {kept / "x.json", dir.path() / "missing" / "x.json", dir.path()}) {
    SCOPED_TRACE(bad.string());
    EXPECT_THROW(check_writable(bad), fs::filesystem_error);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What stands where a reader expects a file is checked before any read: a
// FIFO without a writer blocked the open for ever, a device never ends, and
// a folder is no input. A link is followed to what it names.
TEST(OpenRegularFile, RefusesWhatIsNoRegularFileWithoutBlocking) {
  test_support::TempDir dir;
  const fs::path good = dir.write("good.json", "{\"a\": 1}");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "pipe", dir.path() / "link-to-pipe");
  fs::create_symlink(good, dir.path() / "link-to-good");
  const struct {
    fs::path path;
    const char* why;  // nullptr: it reads
  } cases[] = {
      {good, nullptr},
      {dir.path() / "link-to-good", nullptr},
      {dir.path() / "pipe", "not a regular file"},
      {dir.path() / "link-to-pipe", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.path() / "folder", "cannot open for reading"},
      {dir.path() / "missing", "cannot open for reading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (!c.why) {
      EXPECT_EQ(read_text_file(c.path), "{\"a\": 1}");
      EXPECT_EQ(read_file_range(c.path, 2, 3), "a\":");
      EXPECT_EQ(read_json_file(c.path), Json({{"a", 1}}));
      continue;
    }
    for (const auto& read : {+[](const fs::path& p) { read_text_file(p); },
                             +[](const fs::path& p) { read_file_range(p, 0, 16); },
                             +[](const fs::path& p) { ::close(open_regular_file(p)); }}) {
      try {
        read(c.path);
        ADD_FAILURE() << "read";
      } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(read_json_file(c.path), std::nullopt);
  }
}

}  // namespace
}  // namespace vantorel::util
