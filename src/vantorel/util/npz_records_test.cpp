#include "vantorel/util/npz_records.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::util::npz {
namespace {

std::vector<ArrayRecord> two_records() {
  ArrayRecord a;
  a.fields["robot"] = "arm";
  a.fields["robot_id"] = 0;
  a.arrays = {{"points", float16_array({0.5, -1.0, 2.0, 3.0}, {2, 2})}, {"flags", bool_array({true, false}, {2})}};
  ArrayRecord b;  // no "flags": an optional key left out
  b.fields["robot"] = "leg";
  b.fields["robot_id"] = 1;
  b.arrays = {{"points", float16_array({1.0, 2.0}, {1, 2})}};
  return {a, b};
}

TEST(NpzRecords, RoundTripKeepsFieldsArraysAndAbsentKeys) {
  const test_support::TempDir dir;
  const auto path = dir.path() / "graphs.npz";
  const auto records = two_records();
  write_records(path, records);

  std::vector<std::string> names;
  for (const auto& [name, bytes] : read_zip(path)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"g0/points.npy", "g0/flags.npy", "g1/points.npy", "index.json"}));

  const auto back = read_records(path);
  ASSERT_EQ(back.size(), 2U);
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].fields, records[i].fields);
    ASSERT_EQ(back[i].arrays.size(), records[i].arrays.size());
    for (std::size_t k = 0; k < back[i].arrays.size(); ++k) {
      EXPECT_EQ(back[i].arrays[k].first, records[i].arrays[k].first);
      EXPECT_EQ(back[i].arrays[k].second.descr, records[i].arrays[k].second.descr);
      EXPECT_EQ(back[i].arrays[k].second.shape, records[i].arrays[k].second.shape);
      EXPECT_EQ(back[i].arrays[k].second.data, records[i].arrays[k].second.data);
    }
  }
  EXPECT_EQ(back[1].find("flags"), nullptr);
  EXPECT_EQ(as_doubles(*back[0].find("points")), (std::vector<double>{0.5, -1.0, 2.0, 3.0}));

  // The same records give the same bytes.
  const auto again = dir.path() / "again.npz";
  write_records(again, records);
  EXPECT_EQ(read_text_file(path), read_text_file(again));
}

TEST(NpzRecords, RefusesBadRecordsAndArchives) {
  const test_support::TempDir dir;
  const auto path = dir.path() / "graphs.npz";
  auto records = two_records();
  records[0].fields["score"] = 0.5;
  EXPECT_THROW(write_records(path, records), std::invalid_argument);
  records = two_records();
  records[0].fields["robot"] = "arm\xff";
  EXPECT_THROW(write_records(path, records), std::invalid_argument);
  for (const std::string key : {"", "a/b", "points"}) {
    records = two_records();
    records[0].arrays.emplace_back(key, bool_array({true}, {1}));
    EXPECT_THROW(write_records(path, records), std::invalid_argument) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // A plain array archive has no index; an index naming a missing member or a
  // member the index does not name is refused.
  write_npz(path, {{"x", bool_array({true}, {1})}});
  EXPECT_THROW(read_records(path), std::runtime_error);
  write_zip(path, {{"index.json", R"({"records":[{"fields":{},"arrays":["x"]}]})"}});
  EXPECT_THROW(read_records(path), std::runtime_error);
  write_zip(path, {{"g0/x.npy", npy_bytes(bool_array({true}, {1}))}, {"index.json", R"({"records":[]})"}});
  EXPECT_THROW(read_records(path), std::runtime_error);
}

// Every occurrence of `from` in the file becomes `to` (same length), so member
// names can be forged in both the local headers and the central directory.
void patch_file(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  std::string bytes = read_text_file(path);
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
  write_text_file(path, bytes);
}

TEST(NpzRecords, RefusesHostileArchives) {
  const test_support::TempDir dir;
  const auto path = dir.path() / "in" / "graphs.npz";
  std::filesystem::create_directories(path.parent_path());
  const std::string one = npy_bytes(bool_array({true}, {1}));
  const std::string two = npy_bytes(bool_array({false, true}, {2}));
  const std::string index_x = R"({"records":[{"fields":{},"arrays":["x"]}]})";

  // Two members of one name: which one is meant is ambiguous.
  write_zip(path, {{"g0/x.npy", one}, {"g0/y.npy", two}, {"index.json", index_x}}, false);
  patch_file(path, "g0/y.npy", "g0/x.npy");
  EXPECT_THROW(read_zip(path), std::runtime_error);
  EXPECT_THROW(read_records(path), std::runtime_error);

  // Names that climb out or are absolute are only ever names: refused as
  // unlisted, and nothing is written anywhere.
  for (const std::string forged : {"../evil.npy", "/tmp/e.npy"}) {
    write_zip(path, {{"g0/x.npy", one}, {std::string(forged.size(), 'z'), two}, {"index.json", index_x}}, false);
    patch_file(path, std::string(forged.size(), 'z'), forged);
    EXPECT_THROW(read_records(path), std::runtime_error) << forged;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil.npy"));

  // A directory that declares ~4 GiB for a few stored bytes is refused before
  // anything of that size is allocated.
  write_zip(path, {{"g0/x.npy", one}, {"index.json", index_x}}, false);
  std::string bytes = read_text_file(path);
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  for (int b = 0; b < 4; ++b) bytes[central + 24 + b] = static_cast<char>(b == 0 ? 0x00 : 0xFF);
  write_text_file(path, bytes);
  EXPECT_THROW(read_zip(path), std::runtime_error);

  // An index naming one member twice (and so leaving another unnamed), or a
  // key that is not a plain name.
  for (const std::string index : {R"({"records":[{"fields":{},"arrays":["x","x"]}]})",
                                  R"({"records":[{"fields":{},"arrays":["../x"]}]})"}) {
    write_zip(path, {{"g0/x.npy", one}, {"g0/y.npy", two}, {"index.json", index}});
    EXPECT_THROW(read_records(path), std::runtime_error) << index;
  }
}

}  // namespace
}  // namespace vantorel::util::npz
