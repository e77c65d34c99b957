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

}  // namespace
}  // namespace vantorel::util::npz
