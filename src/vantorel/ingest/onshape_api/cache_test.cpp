/*
 * Exercises the response cache on real folders under a temporary directory, reading file modes,
 * names and raw entry bytes back from disk rather than trusting the cache's own answers. The first
 * test needs no disk, since an entry name is a pure function of its key. The others store entries,
 * then loosen the folder or corrupt the file, and check that a doubtful entry reads as absent and
 * that the next store or fetch repairs it.
 */
#include "vantorel/ingest/onshape_api/cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ingest::onshape_api {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The struct starts
// zeroed, so a path that does not exist gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Sorted because directory_iterator promises no order, and the caller compares against a fixed
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OnshapeCache, EntryNamesHoldTheWholeKeyButNoSecret) {
  const Json args = {{"did", "D"}, {"wmv", "v"}};
  const std::string name = ResponseCache::entry_name("Client.get_assembly", args, "https://a", "key:AK");
  EXPECT_TRUE(name.starts_with("Client.get_assembly_"));
  EXPECT_TRUE(name.ends_with(".entry"));
  // 20 characters of endpoint and underscore, 64 hex digits of SHA-256 and 6 of ".entry" make 90.
  EXPECT_EQ(name.size(), std::string("Client.get_assembly_").size() + 64 + 6);
  EXPECT_EQ(name, ResponseCache::entry_name("Client.get_assembly", args, "https://a", "key:AK"));
  // Each variant changes one part of the key: the endpoint, an argument, the base URL, then the
  // identity. A part left out of the digest would make its variant equal `name`.
  for (const std::string& other : {ResponseCache::entry_name("Client.get_features", args, "https://a", "key:AK"),
                                   ResponseCache::entry_name("Client.get_assembly", {{"did", "D"}, {"wmv", "m"}},
                                                             "https://a", "key:AK"),
                                   ResponseCache::entry_name("Client.get_assembly", args, "https://b", "key:AK"),
                                   ResponseCache::entry_name("Client.get_assembly", args, "https://a", "key:AK2")}) {
    EXPECT_NE(other, name);
  }
  // K is not a hex digit, so the digest cannot contain "AK" by chance.
  EXPECT_EQ(name.find("AK"), std::string::npos);
}

TEST(OnshapeCache, EntriesArePrivateAndWrittenWhole) {
  test_support::TempDir tmp;
  // Neither "home" nor ".cache" exists yet, so the first store has to make the parents as well.
  const fs::path folder = tmp.path() / "home/.cache/vantorel-onshape";
  const ResponseCache cache(folder);
  EXPECT_EQ(cache.load("a.entry", EntryKind::JSON), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));  // nothing made before the first entry

  ASSERT_TRUE(cache.store("a.entry", EntryKind::JSON, "{\"x\": [1, 2]}"));
  // The explicit length 7 keeps the bytes after the NUL; built from the bare literal, the string
  // would end at "bin".
  ASSERT_TRUE(cache.store("b.entry", EntryKind::BYTES, std::string("bin\0ary", 7)));
  EXPECT_EQ(cache.load("a.entry", EntryKind::JSON), "{\"x\": [1, 2]}");
  EXPECT_EQ(cache.load("b.entry", EntryKind::BYTES), std::string("bin\0ary", 7));
  EXPECT_EQ(cache.load("b.entry", EntryKind::JSON), std::nullopt);  // another kind
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "a.entry"), 0600u);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.entry", "b.entry"}));  // no temporary left

  // An existing folder open to others is made private again.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The folder stands at 0744 here, readable by others but writable by its owner alone.
  ASSERT_TRUE(cache.store("c.entry", EntryKind::JSON, "[]"));
  EXPECT_EQ(mode_of(folder), 0700u);
  // Entries of a folder others may write into are not believed until the
  // folder is private again.
  fs::permissions(folder, fs::perms::all);
  // The entry itself is still whole; the 0777 folder alone turns it into a miss. The store below
  // tightens the folder and writes a new payload, so the later hit cannot be the old "[]".
  EXPECT_EQ(cache.load("c.entry", EntryKind::JSON), std::nullopt);
  ASSERT_TRUE(cache.store("c.entry", EntryKind::JSON, "[2]"));
  EXPECT_EQ(cache.load("c.entry", EntryKind::JSON), "[2]");
  // Entry names stay inside the folder.
  for (const char* name : {"../c.entry", "sub/c.entry", "/tmp/c.entry", ""}) {
    SCOPED_TRACE(name);
    // A bad name throws instead of giving false or nullopt, which keeps a caller's mistake apart
    // from a failed save or a miss. The absolute path matters because joining it to a folder with
    // `/` would discard the folder.
    EXPECT_THROW(cache.store(name, EntryKind::JSON, "[]"), std::invalid_argument);
    EXPECT_THROW(cache.load(name, EntryKind::JSON), std::invalid_argument);
  }

  // A folder that is a link elsewhere is not written through: the saving is
  // lost, the answer is still handed back.
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "linked");
  const ResponseCache linked(tmp.path() / "linked");
  EXPECT_FALSE(linked.store("d.entry", EntryKind::JSON, "[]"));
  EXPECT_EQ(linked.fetch_through("d.entry", EntryKind::JSON, [] { return std::string("[1]"); }), "[1]");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST(OnshapeCache, DamagedEntriesAreFetchedAgain) {
  test_support::TempDir tmp;
  const ResponseCache cache(tmp.path() / "cache");
  ASSERT_TRUE(cache.store("e.entry", EntryKind::JSON, "{\"good\": true}"));
  const std::string whole = util::read_text_file(cache.folder() / "e.entry");
  // The blank line ends the header, so `body` is the offset of the first payload byte.
  const std::size_t body = whole.find("\n\n") + 2;
  std::string flipped = whole;
  // The closing brace becomes X while the length stays right, so a length check alone would let
  // this entry through.
  flipped.back() = 'X';
  std::string bad_json = whole;
  // Skips the 7 characters of "sha256 " and removes the 64 digits, leaving the label with no
  // value.
  bad_json.replace(whole.find("sha256 ") + 7, 64, "");
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {
      {"empty", ""},
      {"cut in the header", whole.substr(0, 20)},
      {"cut in the body", whole.substr(0, body + 4)},
      {"a changed byte", flipped},
      {"another magic", "pickle" + whole.substr(whole.find('\n'))},
      {"no checksum", bad_json},
      {"a longer body", whole + "!"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the load below.
    std::ofstream(cache.folder() / "e.entry", std::ios::binary | std::ios::trunc) << d.bytes;
    EXPECT_EQ(cache.load("e.entry", EntryKind::JSON), std::nullopt);
    int fetched = 0;
    EXPECT_EQ(cache.fetch_through("e.entry", EntryKind::JSON,
                                  [&] {
                                    ++fetched;
                                    return std::string("{\"good\": true}");
                                  }),
              "{\"good\": true}");
    // Exactly one fetch shows that the damaged entry was treated as a miss and not retried.
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(cache.load("e.entry", EntryKind::JSON), "{\"good\": true}");  // rewritten whole
  }
  // A JSON entry whose checksum holds but whose text is not JSON is damaged too.
  ASSERT_TRUE(cache.store("j.entry", EntryKind::JSON, "{not json"));
  // The store above accepted this text without parsing it; JSON is validated on load.
  EXPECT_EQ(cache.load("j.entry", EntryKind::JSON), std::nullopt);

  // A failed fetch stores nothing.
  EXPECT_THROW(cache.fetch_through("f.entry", EntryKind::JSON, []() -> std::string { throw std::runtime_error("503"); }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(cache.folder() / "f.entry"));
}

}  // namespace
}  // namespace vantorel::ingest::onshape_api
