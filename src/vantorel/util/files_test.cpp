#include "vantorel/util/files.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantorel::util
