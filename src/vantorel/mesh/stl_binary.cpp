#include "vantorel/mesh/stl_binary.h"

#include "vantorel/mesh/weld_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace vantorel::mesh {
namespace {

static_assert(std::endian::native == std::endian::little, "STL stores little-endian numbers");

class File {
 public:
  explicit File(const std::filesystem::path& path)
      // Non-blocking, so that a pipe named like a mesh cannot stall the open.
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }

  // Reads exactly `size` bytes from `offset`; false on a short read.
  bool read_at(char* to, std::size_t size, std::uint64_t offset) const {
    while (size > 0) {
      const ssize_t got = ::pread(fd_, to, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      to += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Bytes held in memory, read like the file.
struct MemoryBytes {
  std::string_view bytes;
  bool read_at(char* to, std::size_t size, std::uint64_t offset) const {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(to, bytes.data() + offset, size);
    return true;
  }
};

// Checks a source of `size` bytes as read_binary_stl documents, then calls
// begin(facet count) once and facet(corners) with each facet's nine corner
// coordinates, in file order. False when the bytes are not taken.
template <class Source, class Begin, class Facet>
bool read_facets(const Source& source, std::uint64_t size, std::uint64_t max_bytes, Begin&& begin, Facet&& facet) {
  if (size < STL_HEADER_BYTES) return false;
  unsigned char count_bytes[4];
  if (!source.read_at(reinterpret_cast<char*>(count_bytes), 4, STL_HEADER_BYTES - 4)) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, count_bytes, 4);
  // In 64 bits: the count cannot wrap into agreeing with the size.
  if (count == 0 || size != STL_HEADER_BYTES + STL_FACET_BYTES * count) return false;
  const std::uint64_t needed = 9 * sizeof(double) * std::uint64_t{count} + 3 * sizeof(Index) * std::uint64_t{count};
  if (needed > max_bytes) return false;
  begin(count);
  // Facets in blocks, so the file's bytes never sit in memory whole.
  constexpr std::uint64_t kBlockFacets = 1 << 12;
  std::vector<char> block(kBlockFacets * STL_FACET_BYTES);
  for (std::uint64_t first = 0; first < count; first += kBlockFacets) {
    const std::uint64_t facets = std::min<std::uint64_t>(kBlockFacets, count - first);
    if (!source.read_at(block.data(), facets * STL_FACET_BYTES, STL_HEADER_BYTES + first * STL_FACET_BYTES)) {
      return false;
    }
    for (std::uint64_t i = 0; i < facets; ++i) {
      // The three corners follow the facet's normal.
      float xyz[9];
      std::memcpy(xyz, block.data() + i * STL_FACET_BYTES + 3 * sizeof(float), sizeof(xyz));
      double corners[9];
      for (int k = 0; k < 9; ++k) corners[k] = static_cast<double>(xyz[k]);
      facet(corners);
    }
  }
  return true;
}

// Opens and checks the file as read_binary_stl documents, then reads its
// facets as read_facets does.
template <class Begin, class Facet>
bool read_file_facets(const std::filesystem::path& path, std::uint64_t max_bytes, Begin&& begin, Facet&& facet) {
  const File file(path);
  if (file.fd() < 0) return false;
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
  if (!read_facets(file, static_cast<std::uint64_t>(info.st_size), max_bytes, begin, facet)) return false;
  // A file that changed size while it was read is not the one measured.
  struct stat after {};
  return ::fstat(file.fd(), &after) == 0 && after.st_size == info.st_size;
}

// The weld of read_binary_stl_welded over `read(begin, facet)`, which feeds
// the facets as read_facets does.
template <class Read>
std::optional<WeldedStl> weld_facets(Read&& read) {
  const double scale = detail::weld_scale(kMergeTolerance);
  WeldedStl out;
  Index kept = 0;   // distinct vertices so far, rows [0, kept) of out.mesh.vertices
  Index faces = 0;  // facets kept so far
  const auto key_of = [&](std::uint32_t row) {
    return detail::rounded_key(out.mesh.vertices.data() + 3 * static_cast<std::size_t>(row), scale);
  };
  std::optional<detail::FirstIndexTable<decltype(key_of)>> table;
  bool too_many = false;
  Index soup_rows = 0;  // the soup's vertex count: the weld never needs more rows
  const bool read_ok = read(
      [&](std::uint32_t count) {
        // Row numbers of the soup must fit the weld's 32-bit items.
        too_many = 3 * std::uint64_t{count} >= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        // A closed surface has about half as many vertices as facets, a
        // file of many bodies a few more: rows reserved and never written
        // cost no resident memory, a doubling past the guess would.
        soup_rows = 3 * static_cast<Index>(count);
        const Index expected =
            std::min(soup_rows, static_cast<Index>(count) / 2 + static_cast<Index>(count) / 32 + 16);
        out.mesh.vertices.resize(expected, 3);
        out.mesh.faces.resize(static_cast<Index>(count), 3);
        // The table is the largest thing beside the mesh while the file is
        // read: dense, and sized for a little under half as many vertices
        // as facets, it takes half the slots a table at half load would for
        // a mesh with a few vertices less (debris sharing corners); a mesh
        // with more grows it.
        table.emplace(static_cast<std::size_t>(std::min(soup_rows, static_cast<Index>(count) * 9 / 20 + 16)), key_of,
                      true);
      },
      [&](const double* corners) {
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
          const double a = std::abs(corners[k]);
          if (std::isfinite(a)) {
            out.reach = std::max(out.reach, a);
          } else {
            finite = false;
          }
        }
        // A facet on a non-finite corner goes, and its other corners with it.
        if (!finite || too_many) return;
        for (int c = 0; c < 3; ++c) {
          // Growing by half stops at the soup's size, so the arrays never
          // outgrow what the memory cap was checked against; the old rows
          // and the new are held at once while they are copied.
          if (kept == out.mesh.vertices.rows()) {
            out.mesh.vertices.conservativeResize(std::min(kept + kept / 2 + 16, soup_rows), 3);
          }
          const double* corner = corners + 3 * c;
          std::copy_n(corner, 3, out.mesh.vertices.data() + 3 * kept);
          const std::uint32_t rep =
              table->find_or_insert(static_cast<std::uint32_t>(kept), detail::rounded_key(corner, scale));
          if (rep == kept) ++kept;
          out.mesh.faces(faces, c) = rep;
        }
        ++faces;
      });
  // Without a facet left the weld keeps vertices no facet uses; that rare
  // case is left to the reading that holds the soup.
  if (!read_ok || too_many || faces == 0) return std::nullopt;
  out.mesh.vertices.conservativeResize(kept, 3);
  out.mesh.faces.conservativeResize(faces, 3);
  return out;
}

}  // namespace

std::optional<TriMesh> read_binary_stl(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TriMesh out;
  double* v = nullptr;
  Index* f = nullptr;
  Index next = 0;
  const bool read = read_file_facets(
      path, max_bytes,
      [&](std::uint32_t count) {
        out.vertices.resize(3 * static_cast<Index>(count), 3);
        out.faces.resize(static_cast<Index>(count), 3);
        v = out.vertices.data();
        f = out.faces.data();
      },
      [&](const double* corners) {
        std::copy_n(corners, 9, v);
        v += 9;
        for (int k = 0; k < 3; ++k) *f++ = next++;
      });
  if (!read) return std::nullopt;
  return out;
}

std::optional<WeldedStl> read_binary_stl_welded(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return weld_facets([&](auto&& begin, auto&& facet) { return read_file_facets(path, max_bytes, begin, facet); });
}

std::optional<WeldedStl> read_binary_stl_welded_bytes(std::string_view bytes, std::uint64_t max_bytes) {
  return weld_facets(
      [&](auto&& begin, auto&& facet) { return read_facets(MemoryBytes{bytes}, bytes.size(), max_bytes, begin, facet); });
}

}  // namespace vantorel::mesh
