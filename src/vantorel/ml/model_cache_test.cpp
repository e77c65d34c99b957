// The network cache serves a loaded network only while its checkpoint is the
// file it was loaded from: a promotion that renames a new file into place is
// seen by a running process.
#include "vantorel/ml/model_cache.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ml {
namespace {

TEST(ModelCache, ReloadsAReplacedCheckpoint) {
  test_support::TempDir dir;
  ModelCache<std::string> cache(2);
  int loads = 0;
  auto load = [&](const std::filesystem::path& file) {
    ++loads;
    return std::make_shared<const std::string>(util::read_text_file(file));
  };
  EXPECT_EQ(cached_model(cache, dir.path(), "net.pt", load), nullptr);
  util::write_file_atomic(dir.path() / "net.pt", "first");
  EXPECT_EQ(*cached_model(cache, dir.path(), "net.pt", load), "first");
  EXPECT_EQ(*cached_model(cache, dir.path(), "net.pt", load), "first");
  EXPECT_EQ(loads, 1);
  util::write_file_atomic(dir.path() / "net.pt", "again");  // same size, new file
  EXPECT_EQ(*cached_model(cache, dir.path(), "net.pt", load), "again");
  EXPECT_EQ(loads, 2);
  std::filesystem::remove(dir.path() / "net.pt");
  EXPECT_EQ(cached_model(cache, dir.path(), "net.pt", load), nullptr);
}

}  // namespace
}  // namespace vantorel::ml
