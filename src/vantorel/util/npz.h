#pragma once
// NumPy's .npy arrays and .npz archives, written and read without NumPy.
// Training archives are read by NumPy elsewhere, so headers, dtypes and byte
// layouts follow format version 1.0 exactly. Only little-endian C-order
// arrays of plain dtypes are handled; object arrays (pickles) are refused on
// both sides, since reading one would run code from the file.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::util::npz {

struct NpyArray {
  // NumPy's dtype text: "<f2", "<f4", "<f8", "<i4", "<i8", "|i1", "|b1", "<U<n>".
  std::string descr;
  std::vector<std::int64_t> shape;
  // The elements' bytes, C order, little-endian.
  std::string data;

  std::int64_t size() const;
  std::size_t item_size() const;
};

// Half precision, each value rounded to the nearest half (ties to even),
// as NumPy's astype(float16) does from 64-bit floats.
NpyArray float16_array(const std::vector<double>& values, std::vector<std::int64_t> shape);
NpyArray float32_array(const std::vector<float>& values, std::vector<std::int64_t> shape);
NpyArray int32_array(const std::vector<std::int32_t>& values, std::vector<std::int64_t> shape);
NpyArray int64_array(const std::vector<std::int64_t>& values, std::vector<std::int64_t> shape);
NpyArray int8_array(const std::vector<std::int8_t>& values, std::vector<std::int64_t> shape);
NpyArray bool_array(const std::vector<bool>& values, std::vector<std::int64_t> shape);
// UTF-8 texts as fixed-width UCS-4 ("<U<n>", n the longest text in code
// points, at least 1, or `min_width` when that is wider). Throws
// std::invalid_argument for text that is not valid UTF-8.
NpyArray text_array(const std::vector<std::string>& values, std::vector<std::int64_t> shape,
                    std::size_t min_width = 1);

// Elements as 64-bit floats (f2, f4, f8, i1, i4, i8, b1); std::invalid_argument
// for other dtypes.
std::vector<double> as_doubles(const NpyArray& array);
// as_doubles, for values a model trains on: std::invalid_argument "<what>
// holds a non-finite value at element <i>" for a NaN or an infinity, so no
// trainer learns from one and reports success.
std::vector<double> as_finite_doubles(const NpyArray& array, std::string_view what);
// Elements of a "<U" array as UTF-8, trailing NULs dropped.
std::vector<std::string> as_texts(const NpyArray& array);

// The whole .npy file of one array. Throws std::invalid_argument for a dtype
// outside the list above or a shape that does not match the data.
std::string npy_bytes(const NpyArray& array);
// Parses a .npy file. Throws std::runtime_error for a malformed file, an
// object array, a Fortran-order or big-endian array.
NpyArray parse_npy(std::string_view bytes);

using Members = std::vector<std::pair<std::string, NpyArray>>;
// Archive members as (name, bytes), in archive order.
using Files = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the given members, written under a temporary name beside
// `path` and renamed into place, with fixed member times so equal contents
// give equal bytes. Throws std::runtime_error on failure.
void write_zip(const std::filesystem::path& path, const Files& files, bool compressed = true);
// Every member of a ZIP archive, in archive order. Throws std::runtime_error
// for a name that repeats or a declared size the archive cannot hold (every
// member fits in the file; none inflates beyond deflate's limit), or a member
// larger than `max_member_bytes`, so a hostile archive is refused before
// anything large is allocated; and for a damaged member (its CRC-32 fails,
// or it does not inflate to its declared size).
Files read_zip(const std::filesystem::path& path,
               std::uint64_t max_member_bytes = std::numeric_limits<std::uint64_t>::max());

// The first `max_bytes` bytes of the member `name` of a ZIP archive (names
// compared in any letter case), inflated no further than that; nullopt when
// the archive or the member cannot be read. For a look at a member's head
// (a 3MF model's unit) without inflating the rest of it.
std::optional<std::string> read_zip_member_head(const std::filesystem::path& path, std::string_view name,
                                                std::size_t max_bytes);

// Writes the archive (member "<name>.npy" per array, in order), deflated when
// `compressed` (np.savez_compressed) or stored (np.savez). It is written under
// a temporary name beside `path` and renamed into place, so a reader never
// sees half an archive. Throws std::runtime_error on failure.
void write_npz(const std::filesystem::path& path, const Members& members, bool compressed = true);
// Every member of an archive, in archive order, names without ".npy".
Members read_npz(const std::filesystem::path& path);

}  // namespace vantorel::util::npz
