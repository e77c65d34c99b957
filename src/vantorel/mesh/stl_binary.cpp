#include "vantorel/mesh/stl_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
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

}  // namespace

std::optional<TriMesh> read_binary_stl(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const File file(path);
  if (file.fd() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < STL_HEADER_BYTES) return std::nullopt;
  unsigned char count_bytes[4];
  if (!file.read_at(reinterpret_cast<char*>(count_bytes), 4, STL_HEADER_BYTES - 4)) return std::nullopt;
  std::uint32_t count = 0;
  std::memcpy(&count, count_bytes, 4);
  // In 64 bits: the count cannot wrap into agreeing with the size.
  if (count == 0 || size != STL_HEADER_BYTES + STL_FACET_BYTES * count) return std::nullopt;
  const std::uint64_t vertex_rows = 3 * std::uint64_t{count};
  const std::uint64_t needed = vertex_rows * 3 * sizeof(double) + std::uint64_t{count} * 3 * sizeof(Index);
  if (needed > max_bytes) return std::nullopt;

  TriMesh out;
  out.vertices.resize(static_cast<Index>(vertex_rows), 3);
  out.faces.resize(static_cast<Index>(count), 3);
  // Facets in blocks, so the file's bytes never sit in memory whole.
  constexpr std::uint64_t kBlockFacets = 1 << 14;
  std::vector<char> block(kBlockFacets * STL_FACET_BYTES);
  double* v = out.vertices.data();
  Index* f = out.faces.data();
  for (std::uint64_t first = 0; first < count; first += kBlockFacets) {
    const std::uint64_t facets = std::min<std::uint64_t>(kBlockFacets, count - first);
    if (!file.read_at(block.data(), facets * STL_FACET_BYTES, STL_HEADER_BYTES + first * STL_FACET_BYTES)) {
      return std::nullopt;
    }
    for (std::uint64_t i = 0; i < facets; ++i) {
      // The three corners follow the facet's normal.
      const char* corners = block.data() + i * STL_FACET_BYTES + 3 * sizeof(float);
      float xyz[9];
      std::memcpy(xyz, corners, sizeof(xyz));
      for (int k = 0; k < 9; ++k) *v++ = static_cast<double>(xyz[k]);
      const auto base = static_cast<Index>(3 * (first + i));
      *f++ = base;
      *f++ = base + 1;
      *f++ = base + 2;
    }
  }
  // A file that grew while it was read is not the one measured.
  struct stat after {};
  if (::fstat(file.fd(), &after) != 0 || after.st_size != info.st_size) return std::nullopt;
  return out;
}

}  // namespace vantorel::mesh
