/*
 * Checks that a Checkpoint keeps its keys, value types and order through a file or a byte vector,
 * and that anything it cannot read back is refused with CheckpointError. The tests fill a
 * Checkpoint through its setters, write it with save or to_bytes and read it with load or
 * from_bytes; the origin text given to from_bytes reappears at the front of error messages. The
 * damage tests change the stored file or supply bytes built elsewhere, then look at the message as
 * well as the exception type.
 */
#include "torch_plugin/checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "torch_plugin/test_files.h"

namespace vantorel::torch_plugin {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

TEST(Checkpoint, RoundTripsEveryKindInOrder) {
  TempDir dir;
  Checkpoint c;
  c.set_tensors("state", {{"b", torch::arange(3, torch::kFloat32)}, {"a", torch::ones({2, 2})}});
  c.set_floats("mu", {1.5F, -2.0F});
  c.set_int("n", 10);
  c.set_double("lr", 0.25);
  c.set_bool("flag", true);
  c.set_string("name", "pointnet");
  c.set_strings("classes", {"fixed", "revolute"});
  // Setting a key again replaces its value but keeps its place: the key list below still has "n"
  // third, now holding 11.
  c.set_int("n", 11);
  const fs::path file = dir.path / "c.pt";
  c.save(file);
  const Checkpoint r = Checkpoint::load(file);
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"state", "mu", "n", "lr", "flag", "name", "classes"}));
  EXPECT_EQ(r.get_int("n"), 11);
  EXPECT_EQ(r.get_double("lr"), 0.25);
  // An integer may be read as a double, so the 11 stored under "n" comes back as 11.0.
  EXPECT_EQ(r.get_double("n"), 11.0);
  EXPECT_TRUE(r.get_bool("flag"));
  EXPECT_EQ(r.get_string("name"), "pointnet");
  EXPECT_EQ(r.get_strings("classes"), (std::vector<std::string>{"fixed", "revolute"}));
  EXPECT_EQ(r.get_floats("mu"), (std::vector<float>{1.5F, -2.0F}));
  const NamedTensors state = r.get_tensors("state");
  ASSERT_EQ(state.size(), 2U);
  // Tensors keep the order they were given in, "b" before "a", and are not sorted by name.
  EXPECT_EQ(state[0].first, "b");
  EXPECT_TRUE(torch::equal(state[1].second, torch::ones({2, 2})));
  EXPECT_EQ(r.find_int("width"), std::nullopt);
  // Loading and serialising again reproduces the original bytes, so neither the overwritten "n"
  // nor the trip through the file leaves a trace.
  EXPECT_EQ(Checkpoint::load(file).to_bytes(), c.to_bytes());
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Checkpoint, TypedGettersNameTheKey) {
  Checkpoint c;
  c.set_string("width", "wide");
  const Checkpoint r = Checkpoint::from_bytes(c.to_bytes(), "checkpoint 'x.pt'");
  try {
    (void)r.get_int("width");
    FAIL();
  } catch (const CheckpointError& e) {
    EXPECT_STREQ(e.what(), "checkpoint 'x.pt': key 'width' is not an integer");
  }
  // For an absent key the get form throws, while the find form in the test above gives nullopt.
  EXPECT_THROW((void)r.get_int("n_feats"), CheckpointError);
  // The find form forgives only absence: a key that is present with another type is still an
  // error.
  EXPECT_THROW((void)r.find_bool("width"), CheckpointError);
}

TEST(Checkpoint, RefusesDamagedFilesAndUnwritablePaths) {
  TempDir dir;
  const fs::path file = dir.path / "bad.pt";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before load opens it.
  std::ofstream(file) << "not an archive";
  EXPECT_THROW(Checkpoint::load(file), CheckpointError);
  EXPECT_THROW(Checkpoint::load(dir.path / "absent.pt"), CheckpointError);
  Checkpoint c;
  c.set_int("n", 1);
  // Saving does not create missing parent directories.
  EXPECT_THROW(c.save(dir.path / "no_such_dir" / "c.pt"), CheckpointError);
  // A failed write leaves the earlier file as it was.
  fs::create_directory(dir.path / "taken.pt");
  EXPECT_THROW(c.save(dir.path / "taken.pt"), CheckpointError);
  EXPECT_TRUE(fs::is_directory(dir.path / "taken.pt"));
}

// A byte of a stored weight flipped on disk: the archive's checksum no
// longer matches, and the checkpoint is refused instead of loading the
// changed weights.
TEST(Checkpoint, RefusesAnArchiveWhoseChecksumFails) {
  TempDir dir;
  Checkpoint c;
  c.set_tensor("w", torch::full({64}, 0.5F));
  const fs::path file = dir.path / "net.pt";
  c.save(file);
  std::string bytes;
  {
    // The inner scope closes the reader before the same file is truncated and rewritten below.
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The weights are the only run of 0.5f (00 00 00 3f) in the file.
  const std::string half("\x00\x00\x00\x3f", 4);
  // Three equal floats in a row, 12 bytes, are looked for, so that a single chance match of four
  // bytes is not taken for the weights.
  const std::size_t at = bytes.find(half + half + half);
  ASSERT_NE(at, std::string::npos);
  // Offset 3 is the high byte of a little-endian float: 0x3f000000 turns into 0x40000000. The file
  // keeps its length, so the archive's layout stays intact and just the checksum can tell.
  bytes[at + 3] = '\x40';  // 0.5 becomes 2.0
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  try {
    Checkpoint::load(file);
    ADD_FAILURE() << "a damaged checkpoint loaded";
  } catch (const CheckpointError& e) {
    // The closing part of the path is all that is quoted; the temporary directory does not appear
    // between the quotes.
    EXPECT_NE(std::string(e.what()).find("checkpoint 'net.pt'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("checksum"), std::string::npos) << e.what();
  }
}

TEST(Checkpoint, RefusesStoredObjects) {
  // A hand-made archive whose pickle asks for a global, os.system('true'),
  // instead of plain data.
  const char archive[] =
      "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\xc2\x13\x92\x5d\xe9\x40\xe9\xda\x22\x00\x00\x00\x22\x00"
      "\x00\x00\x0a\x00\x00\x00\x61\x2f\x64\x61\x74\x61\x2e\x70\x6b\x6c\x80\x02\x7d\x28\x58\x01\x00\x00"
      "\x00\x78\x63\x6f\x73\x0a\x73\x79\x73\x74\x65\x6d\x0a\x58\x04\x00\x00\x00\x74\x72\x75\x65\x85\x52"
      "\x75\x2e\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\xc2\x13\x92\x5d\xd1\x9e\x67\x55\x02\x00\x00\x00"
      "\x02\x00\x00\x00\x09\x00\x00\x00\x61\x2f\x76\x65\x72\x73\x69\x6f\x6e\x33\x0a\x50\x4b\x01\x02\x14"
      "\x03\x14\x00\x00\x00\x00\x00\xc2\x13\x92\x5d\xe9\x40\xe9\xda\x22\x00\x00\x00\x22\x00\x00\x00\x0a"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x61\x2f\x64\x61\x74\x61\x2e"
      "\x70\x6b\x6c\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\xc2\x13\x92\x5d\xd1\x9e\x67\x55\x02"
      "\x00\x00\x00\x02\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x4a\x00\x00"
      "\x00\x61\x2f\x76\x65\x72\x73\x69\x6f\x6e\x50\x4b\x05\x06\x00\x00\x00\x00\x02\x00\x02\x00\x6f\x00"
      "\x00\x00\x73\x00\x00\x00\x00\x00";
  // The array contains zero bytes, so its length comes from sizeof, less one for the terminator
  // that the string literal adds.
  try {
    (void)Checkpoint::from_bytes(std::vector<char>(archive, archive + sizeof(archive) - 1), "checkpoint 'evil.pt'");
    FAIL() << "a pickle naming a global was read";
  } catch (const CheckpointError& e) {
    const std::string what = e.what();
    // Calling rfind with position 0 matches at the start or not at all, which makes this a prefix
    // test.
    EXPECT_EQ(what.rfind("checkpoint 'evil.pt': not a readable checkpoint (", 0), 0U) << what;
    EXPECT_NE(what.find("os.system"), std::string::npos) << what;
    // The message has to stay on one line, even when the reader's own error text spans several.
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
  // Values the reader can build but that are not plain data.
  for (const c10::IValue& value : {c10::IValue(std::make_tuple(1, 2)), c10::IValue()}) {
    // The map's value type is Any, so it can hold a tuple or None; pickle_save writes it without
    // passing through the Checkpoint setters.
    c10::impl::GenericDict dict(c10::StringType::get(), c10::AnyType::get());
    dict.insert("x", value);
    EXPECT_THROW(Checkpoint::from_bytes(torch::pickle_save(dict), "checkpoint 'odd.pt'"), CheckpointError);
  }
}

TEST(Checkpoint, SameContentGivesSameBytes) {
  Checkpoint a;
  a.set_tensors("state_dict", {{"w", torch::arange(6, torch::kFloat32).reshape({2, 3})}});
  a.set_bool("has_axis_reg", false);
  EXPECT_EQ(a.to_bytes(), a.to_bytes());
}

}  // namespace
}  // namespace vantorel::torch_plugin
