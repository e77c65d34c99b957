#include "vantorel/util/npz.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::util::npz {
namespace {

TEST(Npz, HalfPrecisionRoundsToNearestEven) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    double out;
  };
  // Halfway cases go to the even neighbour; 65520 is the first value past the
  // largest half and becomes infinity.
  const Case cases[] = {{1.0 + std::ldexp(1.0, -11), 1.0},
                        {1.0 + 3 * std::ldexp(1.0, -11), 1.0 + std::ldexp(1.0, -9)},
                        {65519.0, 65504.0},
                        {65520.0, inf},
                        {-0.1, -0.0999755859375},
                        {std::ldexp(1.0, -25), 0.0},
                        {std::ldexp(3.0, -26), std::ldexp(1.0, -24)}};
  std::vector<double> in;
  for (const Case& c : cases) in.push_back(c.in);
  const std::vector<double> out = as_doubles(float16_array(in, {static_cast<std::int64_t>(in.size())}));
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << cases[i].in;
  EXPECT_TRUE(std::isnan(as_doubles(float16_array({std::nan("")}, {1}))[0]));
}

Members sample_members() {
  return {{"points", float16_array({0.5, -1.25, 2.0, 3.0, 4.0, 5.0}, {2, 3})},
          {"feats", float32_array({1.5F, 2.5F}, {1, 2})},
          {"labels", int8_array({-1, 0, 3}, {3})},
          {"mask", bool_array({true, false, true, true}, {2, 2})},
          {"count", int64_array({7}, {})},
          {"names", text_array({"revolute", "x", "gel\xc3\xa4nk"}, {3})}};
}

TEST(Npz, StoredAndDeflatedArchivesReadBackExactly) {
  const test_support::TempDir dir;
  for (const bool compressed : {true, false}) {
    const std::filesystem::path path = dir.path() / (compressed ? "c.npz" : "s.npz");
    write_npz(path, sample_members(), compressed);
    const Members back = read_npz(path);
    const Members want = sample_members();
    ASSERT_EQ(back.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(back[i].first, want[i].first);
      EXPECT_EQ(back[i].second.descr, want[i].second.descr);
      EXPECT_EQ(back[i].second.shape, want[i].second.shape);
      EXPECT_EQ(back[i].second.data, want[i].second.data);
    }
    EXPECT_EQ(back[5].second.descr, "<U8");
    EXPECT_EQ(as_texts(back[5].second), (std::vector<std::string>{"revolute", "x", "gel\xc3\xa4nk"}));
    EXPECT_EQ(as_doubles(back[0].second), (std::vector<double>{0.5, -1.25, 2.0, 3.0, 4.0, 5.0}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), compressed ? 1 : 2);
  }
  // Every header ends on a 64-byte boundary with a line feed.
  for (const auto& [name, array] : sample_members()) {
    const std::string bytes = npy_bytes(array);
    const std::size_t data_start = bytes.size() - array.data.size();
    EXPECT_EQ(data_start % 64, 0U) << name;
    EXPECT_EQ(bytes[data_start - 1], '\n') << name;
  }
}

TEST(Npz, RefusesObjectArraysAndBrokenInput) {
  NpyArray object{"|O", {1}, std::string(8, '\0')};
  EXPECT_THROW(npy_bytes(object), std::invalid_argument);
  std::string bytes = npy_bytes(int64_array({1}, {1}));
  bytes.replace(bytes.find("<i8"), 3, "|O8");
  EXPECT_THROW(parse_npy(bytes), std::runtime_error);
  std::string fortran = npy_bytes(int64_array({1}, {1}));
  fortran.replace(fortran.find("False"), 5, "True ");
  EXPECT_THROW(parse_npy(fortran), std::runtime_error);
  const std::string good = npy_bytes(int64_array({1, 2}, {2}));
  EXPECT_THROW(parse_npy(good.substr(0, good.size() - 1)), std::runtime_error);
  EXPECT_THROW(npy_bytes(int64_array({1, 2}, {3})), std::invalid_argument);
  EXPECT_THROW(text_array({"\xff"}, {1}), std::invalid_argument);
}

// A byte of a member changed on disk, in a stored and in a deflated
// archive: the member's CRC-32 no longer matches and the archive is refused
// instead of handing over changed data.
TEST(Npz, RefusesAMemberWhoseChecksumFails) {
  const test_support::TempDir dir;
  const Members members = {{"w", float32_array(std::vector<float>(256, 0.5F), {256})}};
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "deflated" : "stored");
    const std::filesystem::path path = dir.path() / "w.npz";
    write_npz(path, members, compressed);
    std::string bytes = util::read_text_file(path);
    // Stored, the data is the file's only long run of 0.5f; deflated, the
    // last byte of the compressed stream changes what it inflates to.
    const std::string half("\x00\x00\x00\x3f", 4);
    const std::size_t at = compressed ? bytes.find("PK\x01\x02") - 1 : bytes.find(half + half + half) + 3;
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    util::write_text_file(path, bytes);
    try {
      read_npz(path);
      ADD_FAILURE() << "a damaged archive was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("w.npy"), std::string::npos) << e.what();
      // Inflating changed bytes may also end in a stream error or a longer
      // member; stored bytes differ in their checksum alone.
      if (!compressed) {
        EXPECT_NE(std::string(e.what()).find("CRC error"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(Npz, RefusesOversizedHeaders) {
  // NumPy reads no header beyond 10000 bytes; a longer one is refused before
  // any pattern runs over it.
  for (const std::size_t pad : {9900UL, 200000UL}) {
    std::string header = "{'descr': '" + std::string(pad, 'x') + "', 'fortran_order': False, 'shape': (0,), }\n";
    std::string bytes = "\x93NUMPY";
    bytes += '\x02';
    bytes += '\x00';
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((header.size() >> (8 * b)) & 0xFF);
    EXPECT_THROW(parse_npy(bytes + header), std::runtime_error) << pad;
  }
}

TEST(Npz, RefusesHeadersWhoseShapeOrWidthOverflows) {
  // Each header below declares far more than its data; a product or width
  // that wraps must not make it look like a match.
  const std::string empty = npy_bytes(int8_array({}, {0}));
  for (const auto& [descr, shape] : std::vector<std::pair<std::string, std::string>>{
           {"|i1", "(4611686018427387904, 4, 0,)"},   // 2^62 * 4 wraps to 0 before the 0
           {"|i1", "(4611686018427387904, 4,)"},      // 2^64 wraps to 0 bytes
           {"<i8", "(2305843009213693952,)"},        // 2^61 elements of 8 bytes wrap to 0
           {"|i1", "(99999999999999999999999,)"},    // beyond 64 bits
           {"<U4611686018427387904", "(1,)"}}) {      // 4 * 2^62 wraps to 0
    std::string bytes = empty;
    bytes.replace(bytes.find("|i1"), 3, descr);
    bytes.replace(bytes.find("(0,)"), 4, shape);
    // Keep the header length field true to the new header.
    const std::size_t header_len = bytes.size() - 10;
    bytes[8] = static_cast<char>(header_len & 0xFF);
    bytes[9] = static_cast<char>(header_len >> 8);
    EXPECT_THROW(parse_npy(bytes), std::runtime_error) << descr << " " << shape;
  }
}

TEST(Npz, NumpyReadsTheArchive) {
  if (!std::filesystem::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Debian's python3-numpy is not installed";
  }
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "a.npz";
  write_npz(path, sample_members(), true);
  const std::filesystem::path script = dir.write("check.py",
                                                 "import sys, numpy as np\n"
                                                 "z = np.load(sys.argv[1], allow_pickle=False)\n"
                                                 "out = []\n"
                                                 "for k in z.files:\n"
                                                 "    a = z[k]\n"
                                                 "    out.append('%s %s %s %s' % (k, a.dtype.str, a.shape, a.tolist()))\n"
                                                 "open(sys.argv[2], 'w', encoding='utf-8').write('\\n'.join(out))\n");
  const std::filesystem::path report = dir.path() / "report.txt";
  const std::string command = "/usr/bin/python3 " + script.string() + " " + path.string() + " " + report.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_text_file(report),
            "points <f2 (2, 3) [[0.5, -1.25, 2.0], [3.0, 4.0, 5.0]]\n"
            "feats <f4 (1, 2) [[1.5, 2.5]]\n"
            "labels |i1 (3,) [-1, 0, 3]\n"
            "mask |b1 (2, 2) [[True, False], [True, True]]\n"
            "count <i8 () 7\n"
            "names <U8 (3,) ['revolute', 'x', 'gel\xc3\xa4nk']");
}

}  // namespace
}  // namespace vantorel::util::npz
