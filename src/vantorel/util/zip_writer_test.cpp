#include "vantorel/util/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/npz.h"
#include "vantorel/util/parallel.h"

namespace vantorel::util {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Mesh-like bytes that deflate to something other than a constant run.
std::string wavy(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((i % 97 < 60) ? (i * 7 + seed) % 251 : (x >> 16) & 0xff);
  }
  return out;
}

struct Inputs {
  std::vector<std::pair<std::string, std::string>> files;  // member name, contents
  std::vector<fs::path> paths;
};

// More members than one batch holds, one larger than a read chunk, an empty
// one, a name outside ASCII, and large members far down the order (deflated
// with the first batch, written in their place).
Inputs write_inputs(const TempDir& dir) {
  Inputs in;
  in.files.emplace_back("robot.urdf", "<robot name=\"r\"/>");
  in.files.emplace_back("meshes/big.stl", wavy((std::size_t{5} << 20) / 2, 7));
  in.files.emplace_back("meshes/empty.stl", "");
  in.files.emplace_back("meshes/gr\u00fc\u00dfe.stl", wavy(1000, 3));
  for (int i = 0; i < 700; ++i) in.files.emplace_back("meshes/p" + std::to_string(i) + ".stl", wavy(300 + i, i));
  in.files.emplace_back("late/large.urdf", wavy((std::size_t{3} << 20) / 2, 11));
  for (int i = 0; i < 20; ++i) in.files.emplace_back("late/q" + std::to_string(i) + ".yaml", wavy(200 + i, i));
  in.files.emplace_back("late/larger.urdf", wavy(std::size_t{2} << 20, 5));
  for (std::size_t i = 0; i < in.files.size(); ++i) {
    in.paths.push_back(dir.write("in/" + std::to_string(i), in.files[i].second));
  }
  return in;
}

void write_archive(const fs::path& target, const Inputs& in) {
  ZipWriter zip(target);
  zip.add_file(in.paths[0], in.files[0].first);
  // A fixed time: the two archives are written at different moments.
  zip.add_dir("meshes/sub", 315532800);
  for (std::size_t i = 1; i < in.files.size(); ++i) zip.add_file(in.paths[i], in.files[i].first);
  zip.close();
}

TEST(ZipWriter, MembersInOrderAndTheSameBytesAtAnyThreadCount) {
  TempDir dir;
  const Inputs in = write_inputs(dir);
  {
    const ConcurrencyLimit one(1);
    write_archive(dir.path() / "one.zip", in);
  }
  write_archive(dir.path() / "all.zip", in);
  EXPECT_EQ(read_text_file(dir.path() / "one.zip"), read_text_file(dir.path() / "all.zip"));

  const npz::Files members = npz::read_zip(dir.path() / "all.zip");
  ASSERT_EQ(members.size(), in.files.size() + 1);
  EXPECT_EQ(members[0], in.files[0]);
  EXPECT_EQ(members[1].first, "meshes/sub/");
  for (std::size_t i = 1; i < in.files.size(); ++i) {
    SCOPED_TRACE(in.files[i].first);
    EXPECT_EQ(members[i + 1].first, in.files[i].first);
    EXPECT_EQ(members[i + 1].second, in.files[i].second);
  }
  // Deflated, not stored: the archive is smaller than its members.
  std::uintmax_t inputs = 0;
  for (const auto& [name, bytes] : in.files) inputs += bytes.size();
  EXPECT_LT(fs::file_size(dir.path() / "all.zip"), inputs);
}

// zlib's raw deflate (as ZIP stores it) of `bytes` in one call.
std::string raw_deflate(const std::string& bytes, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The stored (compressed) bytes of every member, walking the local headers.
std::vector<std::string> stored_members(const std::string& archive) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 30 <= archive.size() && u32(at) == 0x04034b50;) {
    const std::size_t data = at + 30 + u16(at + 26) + u16(at + 28);
    out.push_back(archive.substr(data, u32(at + 18)));
    at = data + u32(at + 18);
  }
  return out;
}

// Each member holds what zlib makes of its file alone in one call, whatever
// its size against the read chunk and the room its output starts with,
// whichever members share a deflater with it, and whether it waits for its
// batch or, large and far down the order, is deflated with an earlier one;
// stored (level 0) as deflated.
TEST(ZipWriter, EachMemberIsTheDeflateOfItsFileAlone) {
  TempDir dir;
  const std::size_t chunk = std::size_t{1} << 20;
  std::vector<std::size_t> sizes = {0, 1, 700, 40'000, 5, chunk - 1, chunk, chunk + 1, 3 * chunk + 17, 90};
  sizes.insert(sizes.end(), 600, 100);
  sizes.push_back(2 * chunk + 3);
  sizes.push_back(chunk + 5);
  std::vector<std::string> contents;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(wavy(sizes[i], static_cast<unsigned>(i)));
    files.push_back(dir.write("in/" + std::to_string(i), contents.back()));
  }
  for (const int level : {6, 0}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const fs::path archive = dir.path() / ("out" + std::to_string(level) + ".zip");
    ZipWriter zip(archive, level);
    for (std::size_t i = 0; i < sizes.size(); ++i) zip.add_file(files[i], "m" + std::to_string(i));
    zip.close();
    const std::vector<std::string> stored = stored_members(read_text_file(archive));
    ASSERT_EQ(stored.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE("member of " + std::to_string(sizes[i]) + " bytes");
      EXPECT_EQ(stored[i], raw_deflate(contents[i], level));
    }
  }
}

TEST(ZipWriter, AnUnreadableMemberFailsAndLeavesNoArchive) {
  TempDir dir;
  const fs::path good = dir.write("good.txt", "fine");
  ZipWriter zip(dir.path() / "out.zip");
  zip.add_file(good, "good.txt");
  zip.add_file(dir.path() / "gone.txt", "gone.txt");
  try {
    zip.close();
    FAIL() << "a missing member was written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + (dir.path() / "gone.txt").string() + ": No such file or directory");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out.zip"));
}

}  // namespace
}  // namespace vantorel::util
