#pragma once
// Binary STL read straight into a mesh's arrays, in this process, for the one
// format whose layout is fixed by its size: an 80-byte header, a 32-bit facet
// count, then 50 bytes per facet (normal, three corners as 32-bit floats,
// two attribute bytes). It reads what Assimp's STL importer reads (three
// vertices per facet in file order, normals and attributes ignored), and only
// files it can vouch for completely; everything else is left to the reader
// worker (scene_io.h), whose answer or refusal then stands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Bytes of the fixed part and of one facet.
inline constexpr std::uint64_t STL_HEADER_BYTES = 84;
inline constexpr std::uint64_t STL_FACET_BYTES = 50;

// The mesh of the binary STL at `path`: facet i's corners are vertices 3i,
// 3i + 1, 3i + 2 and face i is (3i, 3i + 1, 3i + 2); coordinates are the
// file's floats widened, non-finite ones included. std::nullopt, decided
// before anything is allocated, when the file cannot be opened or is not a
// regular file, its size is not exactly STL_HEADER_BYTES + STL_FACET_BYTES
// times its facet count (an ASCII file, a truncated one, a count that lies,
// in 64-bit arithmetic so no count wraps into agreement), it has no facets,
// or its arrays would take more than `max_bytes`; also when it cannot be read
// whole or changes size while it is read. Never throws for what the file
// holds (std::bad_alloc aside).
std::optional<TriMesh> read_binary_stl(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same file welded as it is read, never holding its triangle soup: the
// mesh `process` makes of read_binary_stl's (facets with a non-finite corner
// dropped, vertices merged on the kMergeTolerance grid, the first of each
// group kept, in file order), and the largest magnitude of any finite
// coordinate in the file. std::nullopt where read_binary_stl gives it, and
// when no facet has three finite corners or the soup would have more rows
// than the weld numbers.
struct WeldedStl {
  TriMesh mesh;
  double reach = 0.0;
};
std::optional<WeldedStl> read_binary_stl_welded(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same for a binary STL held in memory (a file downloaded whole): the
// same checks of size, count and memory cap, the same weld; std::nullopt
// where the file's reading gives it.
std::optional<WeldedStl> read_binary_stl_welded_bytes(std::string_view bytes, std::uint64_t max_bytes);

}  // namespace vantorel::mesh
