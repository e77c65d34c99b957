/*
 * Turns typed vectors into NpyArray values and back, and moves those arrays through .npy bytes and
 * ZIP archives. On the way out npy_bytes checks an array against its shape and write_zip renames a
 * finished temporary file into place; on the way in read_zip bounds and reads the members, and
 * parse_npy checks each header against the bytes that follow. Numbers are copied in the machine's
 * own byte order, so the numeric paths need a little-endian host. No state is kept between calls.
 */
#include "vantorel/util/npz.h"

#include <zip.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util::npz {

namespace {

constexpr std::string_view kMagic = "\x93NUMPY";

// An empty shape, a scalar, counts as 1 element. A zero dimension makes the count 0, unless the
// product of the dimensions before it has already overflowed and thrown.
std::int64_t count(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (const std::int64_t d : shape) {
    // A header from a file may declare any shape; a wrapped product could
    // match a short data block and pass as a huge array.
    if (d < 0 || (d > 0 && n > std::numeric_limits<std::int64_t>::max() / d)) {
      throw std::invalid_argument("array shape " + std::to_string(d) + " overflows");
    }
    n *= d;
  }
  return n;
}

// Copies the values' bytes as they lie in memory, so T must be trivially copyable. The shape is
// not compared with the number of values here; npy_bytes does that through check.
template <typename T>
NpyArray pack(std::string descr, const std::vector<T>& values, std::vector<std::int64_t> shape) {
  NpyArray a{std::move(descr), std::move(shape), {}};
  a.data.resize(values.size() * sizeof(T));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(a.data.data(), values.data(), a.data.size());
  return a;
}

// Bytes per element, read off the dtype text: "<f4" gives 4, "<U12" gives 4 * 12 = 48, "|b1" gives
// 1. Whatever the pattern does not match throws, so it is also the list of dtypes accepted.
std::size_t descr_size(std::string_view descr) {
  static const std::regex plain(R"((<f[248]|<i[48]|\|i1|\|b1|<U[1-9][0-9]*))");
  // The length test comes first: the regex engine recurses per character.
  if (descr.size() > 16 || !std::regex_match(descr.begin(), descr.end(), plain)) {
    throw std::invalid_argument("unsupported array dtype '" + std::string(descr) + "'");
  }
  // The length limit leaves at most 14 digits here, so the number times 4 stays well within 64
  // bits.
  if (descr[1] == 'U') return 4 * std::stoull(std::string(descr.substr(2)));
  return descr[1] == 'f' || descr[1] == 'i' ? std::stoull(std::string(descr.substr(2))) : 1;
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  // Python reads (3) as a plain number; only (3,) is a tuple.
  if (shape.size() == 1) out += ",";
  return out + ")";
}

// Compares the data's length with the element count times the element size: shape (2, 3) of "<f4"
// needs 6 * 4 = 24 bytes.
void check(const NpyArray& a) {
  for (const std::int64_t d : a.shape) {
    if (d < 0) throw std::invalid_argument("negative array dimension");
  }
  if (static_cast<std::int64_t>(a.data.size()) != count(a.shape) * static_cast<std::int64_t>(descr_size(a.descr))) {
    throw std::invalid_argument("array data does not match its shape " + shape_text(a.shape));
  }
}

// Where the value after "'<key>':" and any spaces starts, or npos; found by
// hand, since a header comes from the file.
std::size_t header_value_at(const std::string& header, const std::string& key) {
  const std::size_t at = header.find("'" + key + "':");
  // The 3 stands for the two quotes and the colon, so for "descr" the value is looked for 8
  // characters after the match.
  return at == std::string::npos ? at : header.find_first_not_of(" ", at + key.size() + 3);
}

// The text between `open` and `close` of that value.
std::optional<std::string> header_value(const std::string& header, const std::string& key, char open, char close) {
  const std::size_t first = header_value_at(header, key);
  // A structured dtype is written as a list, so its '[' fails this test and the caller gets no
  // value.
  if (first == std::string::npos || header[first] != open) return std::nullopt;
  const std::size_t last = header.find(close, first + 1);
  if (last == std::string::npos) return std::nullopt;
  return header.substr(first + 1, last - first - 1);
}

// Callers that have already discarded the archive pass null, as its error text went with it.
[[noreturn]] void zip_fail(const std::string& what, zip_t* zip) {
  throw std::runtime_error(what + ": " + (zip != nullptr ? zip_strerror(zip) : "cannot open archive"));
}

}  // namespace

std::int64_t NpyArray::size() const { return count(shape); }
std::size_t NpyArray::item_size() const { return descr_size(descr); }

NpyArray float16_array(const std::vector<double>& values, std::vector<std::int64_t> shape) {
  std::vector<_Float16> halves(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) halves[i] = static_cast<_Float16>(values[i]);
  return pack("<f2", halves, std::move(shape));
}
NpyArray float32_array(const std::vector<float>& values, std::vector<std::int64_t> shape) {
  return pack("<f4", values, std::move(shape));
}
NpyArray int32_array(const std::vector<std::int32_t>& values, std::vector<std::int64_t> shape) {
  return pack("<i4", values, std::move(shape));
}
NpyArray int64_array(const std::vector<std::int64_t>& values, std::vector<std::int64_t> shape) {
  return pack("<i8", values, std::move(shape));
}
NpyArray int8_array(const std::vector<std::int8_t>& values, std::vector<std::int64_t> shape) {
  return pack("|i1", values, std::move(shape));
}
NpyArray bool_array(const std::vector<bool>& values, std::vector<std::int64_t> shape) {
  // vector<bool> offers no plain array of bytes to copy from, so each value first becomes a byte
  // of 0 or 1.
  std::vector<std::uint8_t> bytes(values.begin(), values.end());
  return pack("|b1", bytes, std::move(shape));
}

// Works in two passes: the slot width is known only once every text has been decoded, so the code
// points are kept until the buffer can be sized.
NpyArray text_array(const std::vector<std::string>& values, std::vector<std::int64_t> shape, std::size_t min_width) {
  std::vector<std::u32string> wide;
  // A width of 0 would give "<U0", which descr_size refuses, so even an array of empty texts gets
  // one character per slot.
  std::size_t width = std::max<std::size_t>(1, min_width);
  for (const std::string& v : values) {
    std::u32string w;
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < v.size()) {
      if (!next_code_point(v, pos, cp)) throw std::invalid_argument("text array entry is not valid UTF-8");
      w.push_back(cp);
    }
    width = std::max(width, w.size());
    wide.push_back(std::move(w));
  }
  // The zero fill pads shorter texts with the NULs at which as_texts stops. For "ab" and "xyz" the
  // width is 3 and the buffer 2 * 3 * 4 = 24 bytes.
  NpyArray a{"<U" + std::to_string(width), std::move(shape), std::string(values.size() * width * 4, '\0')};
  for (std::size_t i = 0; i < wide.size(); ++i) {
    for (std::size_t k = 0; k < wide[i].size(); ++k) {
      const std::uint32_t c = wide[i][k];
      // Text i starts at character i * width: the "z" of "xyz" above goes to byte (1 * 3 + 2) * 4
      // = 20. The loop below writes the lowest byte first, whatever the host's order.
      char* out = a.data.data() + (i * width + k) * 4;
      for (int b = 0; b < 4; ++b) out[b] = static_cast<char>((c >> (8 * b)) & 0xFF);
    }
  }
  return a;
}

// The element count comes from the shape alone, so data must hold that many elements, as it does
// in what parse_npy returns. With no elements the dtype is never looked at, and the result is
// empty.
std::vector<double> as_doubles(const NpyArray& a) {
  const std::int64_t n = a.size();
  std::vector<double> out(static_cast<std::size_t>(n));
  const char* p = a.data.data();
  for (std::int64_t i = 0; i < n; ++i) {
    if (a.descr == "<f2") {
      _Float16 h;
      // The element may sit at any alignment in the character buffer; memcpy reads it without the
      // undefined behaviour of a cast pointer.
      std::memcpy(&h, p + 2 * i, 2);
      out[i] = static_cast<double>(h);
    } else if (a.descr == "<f4") {
      float f;
      std::memcpy(&f, p + 4 * i, 4);
      out[i] = f;
    } else if (a.descr == "<f8") {
      std::memcpy(&out[i], p + 8 * i, 8);
    } else if (a.descr == "<i4") {
      std::int32_t v;
      std::memcpy(&v, p + 4 * i, 4);
      out[i] = v;
    } else if (a.descr == "<i8") {
      std::int64_t v;
      std::memcpy(&v, p + 8 * i, 8);
      // Integers beyond 2^53 in magnitude may be rounded, as a double has 53 bits of precision.
      out[i] = static_cast<double>(v);
    } else if (a.descr == "|i1") {
      out[i] = static_cast<std::int8_t>(p[i]);
    } else if (a.descr == "|b1") {
      out[i] = p[i] != 0 ? 1.0 : 0.0;
    } else {
      throw std::invalid_argument("array of dtype '" + a.descr + "' holds no numbers");
    }
  }
  return out;
}

std::vector<double> as_finite_doubles(const NpyArray& array, std::string_view what) {
  std::vector<double> values = as_doubles(array);
  const auto bad = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
  if (bad != values.end()) {
    // The element number is the flat C-order position: in shape (2, 3), element 4 is row 1, column
    // 1, counted from 0.
    throw std::invalid_argument(std::string(what) + " holds a non-finite value at element " +
                                std::to_string(bad - values.begin()));
  }
  return values;
}

std::vector<std::string> as_texts(const NpyArray& a) {
  if (a.descr.rfind("<U", 0) != 0) throw std::invalid_argument("array of dtype '" + a.descr + "' holds no text");
  const std::size_t width = a.item_size() / 4;
  std::vector<std::string> out;
  for (std::int64_t i = 0; i < a.size(); ++i) {
    std::string s;
    for (std::size_t k = 0; k < width; ++k) {
      const auto* b = reinterpret_cast<const unsigned char*>(a.data.data() + (i * width + k) * 4);
      // The top byte is widened before its shift: as a signed int, a value of 128 or more would be
      // shifted into the sign bit.
      const char32_t c = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<char32_t>(b[3]) << 24);
      // Reading ends at the first NUL, wherever it stands in the slot; a text that fills its slot
      // has none.
      if (c == 0) break;
      append_utf8(s, c);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string npy_bytes(const NpyArray& a) {
  // Comes before any output: it also limits the dtype to the known ones, so descr can stand
  // between quotes below without escaping.
  check(a);
  std::string header = "{'descr': '" + a.descr + "', 'fortran_order': False, 'shape': " + shape_text(a.shape) + ", }";
  // NumPy pads the header with spaces so the data starts on a 64-byte line.
  const std::size_t unpadded = kMagic.size() + 4 + header.size() + 1;
  // The 4 counts the version and length bytes, the 1 the line feed. For "<f4" and shape (2, 3) the
  // dictionary has 59 characters: 6 + 4 + 59 + 1 = 70, so 58 blanks bring the total to 128. The
  // outer remainder turns a padding of 64 into none.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  std::string out(kMagic);
  out += '\x01';
  out += '\x00';
  // The length, low byte first, covers the blanks and the line feed too: 59 + 58 + 1 = 118 in that
  // example.
  out += static_cast<char>(header.size() & 0xFF);
  out += static_cast<char>((header.size() >> 8) & 0xFF);
  out += header;
  out += a.data;
  return out;
}

// Each length is tested before the bytes it covers are read, and the data is copied only once its
// size equals what dtype and shape call for.
NpyArray parse_npy(std::string_view bytes) {
  if (bytes.size() < 10 || bytes.substr(0, kMagic.size()) != kMagic) throw std::runtime_error("not a .npy array");
  const auto major = static_cast<unsigned char>(bytes[6]);
  std::size_t header_len = 0;
  std::size_t start = 0;
  if (major == 1) {
    header_len = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    start = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) throw std::runtime_error("truncated .npy header");
    for (int b = 0; b < 4; ++b) header_len |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[8 + b])) << (8 * b);
    start = 12;
  } else {
    throw std::runtime_error(".npy format version " + std::to_string(major) + " is not supported");
  }
  // NumPy itself reads no longer header; a file may declare up to 4 GiB.
  constexpr std::size_t kMaxHeader = 10000;
  if (header_len > kMaxHeader) throw std::runtime_error(".npy header of " + std::to_string(header_len) + " bytes is too large");
  if (bytes.size() < start + header_len) throw std::runtime_error("truncated .npy header");
  const std::string header(bytes.substr(start, header_len));
  const auto descr = header_value(header, "descr", '\'', '\'');
  if (!descr) throw std::runtime_error(".npy header has no plain dtype: " + header);
  NpyArray a;
  a.descr = *descr;
  if (a.descr.find('O') != std::string::npos) throw std::runtime_error("object arrays are refused");
  if (!a.descr.empty() && a.descr[0] == '>') throw std::runtime_error("big-endian arrays are not supported");
  // One-byte types have no byte order, so these prefixes mean the same as '|' and are folded into
  // the spelling that descr_size and as_doubles compare with.
  if (a.descr == "<b1" || a.descr == "=b1") a.descr = "|b1";
  if (a.descr == "<i1" || a.descr == "=i1") a.descr = "|i1";
  const std::size_t flag = header_value_at(header, "fortran_order");
  if (flag == std::string::npos || header.compare(flag, 5, "False") != 0) {
    throw std::runtime_error("Fortran-order arrays are not supported");
  }
  const auto shape = header_value(header, "shape", '(', ')');
  // Letting through only digits, commas and blanks keeps minus signs out, so no dimension below is
  // negative. "()" passes and leaves the shape empty, which counts as one element.
  if (!shape || shape->find_first_not_of("0123456789, ") != std::string::npos) {
    throw std::runtime_error(".npy header has no shape: " + header);
  }
  const std::string dims = *shape;
  std::size_t pos = 0;
  while (pos < dims.size()) {
    const std::size_t digit = dims.find_first_of("0123456789", pos);
    if (digit == std::string::npos) break;
    const std::size_t end = dims.find_first_not_of("0123456789", digit);
    const std::string dim = dims.substr(digit, end == std::string::npos ? std::string::npos : end - digit);
    // A number of 18 digits is below 2^63, about 9.22e18, so stoll cannot overflow.
    if (dim.size() > 18) throw std::runtime_error(".npy shape dimension " + dim + " is too large");
    a.shape.push_back(std::stoll(dim));
    pos = end == std::string::npos ? dims.size() : end;
  }
  try {
    const auto elements = static_cast<std::size_t>(a.size());
    const std::size_t item = a.item_size();
    const std::size_t have = bytes.size() - start - header_len;
    // Dividing first keeps the product in the next test from wrapping. With 10 bytes of "<f4"
    // data, 10 / 4 = 2, so 3 elements are refused here; 2 elements pass, and are refused below
    // because 8 is not 10.
    if (item != 0 && elements > have / item) throw std::runtime_error(".npy data does not match its header");
    if (have != elements * item) throw std::runtime_error(".npy data does not match its header");
  } catch (const std::logic_error& e) {
    throw std::runtime_error(e.what());
  }
  a.data = std::string(bytes.substr(start + header_len));
  return a;
}

void write_zip(const std::filesystem::path& path, const Files& files, bool compressed) {
  const std::filesystem::path temp = util::temp_path_beside(path);
  int err = 0;
  zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (zip == nullptr) zip_fail("cannot create " + temp.string(), nullptr);
  for (const auto& [name, bytes] : files) {
    // The source points into `files` without copying, and libzip reads it only in zip_close, so
    // the bytes must stay alive and unchanged until then. The final 0 leaves their ownership with
    // the caller.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = source == nullptr ? -1 : zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // The archive takes over the source only when zip_file_add succeeds; until then it has to be
      // freed here.
      if (source != nullptr) zip_source_free(source);
      zip_discard(zip);
      zip_fail("cannot add " + name, nullptr);
    }
    // A fixed member time (the ZIP epoch, 1980-01-01) keeps two builds of the
    // same data byte-identical.
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) <
            0 ||
        zip_file_set_dostime(zip, static_cast<zip_uint64_t>(index), 0, (1 << 5) | 1, 0) < 0) {
      zip_discard(zip);
      zip_fail("cannot set compression of " + name, nullptr);
    }
  }
  // libzip compresses and writes on closing, so a full disk shows up here. A failed close leaves
  // the handle open: its message is copied first, then zip_discard frees it.
  if (zip_close(zip) < 0) {
    const std::string message = zip_strerror(zip);
    zip_discard(zip);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot write " + path.string() + ": " + message);
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot rename into " + path.string());
  }
}

Files read_zip(const std::filesystem::path& path, std::uint64_t max_member_bytes) {
  std::error_code size_error;
  const std::uintmax_t archive_size = std::filesystem::file_size(path, size_error);
  if (size_error) throw std::runtime_error("cannot open archive " + path.string());
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (zip == nullptr) throw std::runtime_error("cannot open archive " + path.string());
  // Closes the archive on every way out, exceptions included.
  const std::unique_ptr<zip_t, int (*)(zip_t*)> guard(zip, zip_close);
  // Sizes in the directory are the archive's word only: members must fit in
  // the file side by side, and none may claim more than deflate can expand
  // its stored bytes to, so a forged directory cannot make us allocate
  // beyond a fixed multiple of the file's size.
  constexpr std::uint64_t kMaxInflation = 1032;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  std::uint64_t stored_total = 0;
  std::set<std::string> names;
  Files out;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) < 0) zip_fail("cannot read " + path.string(), zip);
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    if ((st.valid & kNeeded) != kNeeded) throw std::runtime_error(path.string() + ": member " + std::to_string(i) + " has no sizes");
    const std::string name = st.name;
    if (!names.insert(name).second) throw std::runtime_error(path.string() + ": member '" + name + "' appears twice");
    stored_total += st.comp_size;
    // A member of 100 stored bytes may declare at most 103200, and one of 0 stored bytes is
    // counted as 1, so an empty member passes. Testing comp_size by itself also catches a value so
    // large that the running sum wrapped.
    if (st.comp_size > archive_size || stored_total > archive_size ||
        st.size > std::max<std::uint64_t>(st.comp_size, 1) * kMaxInflation) {
      throw std::runtime_error(path.string() + ": member '" + name + "' declares an impossible size");
    }
    if (st.size > max_member_bytes) {
      throw std::runtime_error(path.string() + ": member '" + name + "' inflates to " + std::to_string(st.size) +
                               " bytes, above the cap of " + std::to_string(max_member_bytes));
    }
    std::string bytes(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) zip_fail("cannot read " + name, zip);
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    // libzip checks the member's CRC-32 only when a read reaches its end,
    // which a read of exactly its size does not: one more read must find
    // the end, or a damaged member would be handed over as it stands.
    char past_end = 0;
    const zip_int64_t tail = got == static_cast<zip_int64_t>(bytes.size()) ? zip_fread(file, &past_end, 1) : -1;
    // Taken before zip_fclose, which frees the handle that holds the message.
    const std::string reason = tail < 0 && got >= 0 ? zip_file_strerror(file) : std::string();
    zip_fclose(file);
    if (got != static_cast<zip_int64_t>(bytes.size())) zip_fail("cannot read " + name, zip);
    // A tail of 0 is the proper end, 1 means that more data follows the declared size, and a
    // negative one that the read at the end failed, as on a wrong CRC-32.
    if (tail != 0) {
      throw std::runtime_error(path.string() + ": member '" + name + "' is damaged (" +
                               (tail > 0 ? std::string("longer than its declared size") : reason) + ")");
    }
    out.emplace_back(name, std::move(bytes));
  }
  return out;
}

std::optional<std::string> read_zip_member_head(const std::filesystem::path& path, std::string_view name,
                                                std::size_t max_bytes) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (zip == nullptr) return std::nullopt;
  const std::unique_ptr<zip_t, int (*)(zip_t*)> guard(zip, zip_close);
  const zip_int64_t index = zip_name_locate(zip, std::string(name).c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::nullopt;
  std::string head(max_bytes, '\0');
  std::size_t got = 0;
  // zip_fread may give fewer bytes than asked for, so reading goes on until the buffer is full.
  // The member's end or a read error stops it, and the bytes got so far are kept.
  while (got < head.size()) {
    const zip_int64_t n = zip_fread(file, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  zip_fclose(file);
  head.resize(got);
  return head;
}

void write_npz(const std::filesystem::path& path, const Members& members, bool compressed) {
  Files files;
  files.reserve(members.size());
  // Every array is turned into bytes before write_zip runs, so one that npy_bytes refuses throws
  // before any file is created.
  for (const auto& [name, array] : members) files.emplace_back(name + ".npy", npy_bytes(array));
  write_zip(path, files, compressed);
}

Members read_npz(const std::filesystem::path& path) {
  Members out;
  for (auto& [name, bytes] : read_zip(path)) {
    std::string key = name;
    // A name without the suffix is kept whole, but its bytes must still parse as an array, or the
    // whole read throws.
    if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".npy") == 0) key.resize(key.size() - 4);
    out.emplace_back(std::move(key), parse_npy(bytes));
  }
  return out;
}

}  // namespace vantorel::util::npz
