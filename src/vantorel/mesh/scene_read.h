#pragma once
// The worker's side of load_scene: Assimp import under the reader's caps,
// or our own reader for a plain binary glTF, answered as a reply frame
// (reader_worker.h). Built into the reader worker only (files named
// *_assimp.cpp), never into libvantorel.
//
// Reply head: {"error": null | <message>, "scene": <is a scene format>,
// "geometries": [[name, vertex rows, face rows, colour], ...],
// "nodes": [[name, geometry index, [16 doubles, row-major world transform],
//            [names of the nodes above it, the importer's root first]], ...]}
// (no node has the fourth column when the names above all nodes would pass
// kMaxAncestorBytes: see NodeAncestry)
// followed by each geometry's vertices (32-bit floats, the importer's own
// precision) then faces (32-bit indices). A colour is null or [r, g, b, a]
// in 0..1, from the mesh's material, texture and vertex colours
// (scene_colour.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/mesh/reader_worker.h"
#include "vantorel/util/json.h"
#include "vantorel/util/sibling_names.h"

namespace vantorel::mesh {

// `request`: {"path": <absolute path>, "max_zip_entry_mb", "max_polygon_corners",
// "max_node_depth", "max_placed", "max_json_depth"}. Every refusal is carried in the reply's "error" (a
// MeshError text naming the file, never its folder). Writes the reply into
// `sink` and returns its size.
// A plain binary glTF goes through read_plain_glb_reply, anything else
// through the importer.
std::size_t read_scene_reply(const Json& request, ReplySink& sink);

// The importer's read alone, whatever the file.
std::size_t read_assimp_scene_reply(const Json& request, ReplySink& sink);

// Our own read of a binary glTF whose meshes are plain (triangles, float
// positions, 8/16/32-bit indices, a node matrix or translation, rotation
// and scale; no extension, texture, vertex colour, skin, morph target or
// sparse accessor, one buffer in the file): each mesh's accessors are
// decoded (in parallel, unless the arrays are under 4 MiB) into the reply
// the importer's path writes for the same file. nullopt, the sink's contents not counting, when the file is
// not plain (the importer then reads it). Offsets, lengths and counts that
// reach past their buffer are refused in the reply's "error".
std::optional<std::size_t> read_plain_glb_reply(const Json& request, ReplySink& sink);

// The caps read_bounded_gltf holds a file to (ReaderLimits' max_placed and
// max_json_depth, sent in the request).
struct GltfCaps {
  std::uint64_t max_placed = 0;
  std::uint32_t max_json_depth = 0;
};

// A glTF file as read_bounded_gltf leaves it: its bytes, and its JSON (the
// binary file's first chunk, or the whole text) parsed, discarded when it
// does not parse (the readers then say why).
struct GltfDocument {
  std::string bytes;
  bool binary = false;
  std::size_t json_at = 0;
  std::size_t json_size = 0;
  Json json;
  std::string_view json_text() const { return std::string_view(bytes).substr(json_at, json_size); }
};

// A file that opens as a binary glTF (any suffix) or is named .gltf, read
// and checked before either reader allocates by its numbers: the header's
// length within the file and each chunk's within the header's, the JSON
// nested no deeper than max_json_depth, and what its meshes make within
// max_placed vertices and as many triangles, both as stored (each primitive
// counts every array it names, however many others name it too) and as its
// nodes place them (a node named by two parents is placed twice, and each
// placed primitive is a row of the reply). nullopt for any other file, or
// one that cannot be read; throws MeshError (refuse_read) naming the bound
// a file passes.
std::optional<GltfDocument> read_bounded_gltf(const std::filesystem::path& path, const GltfCaps& caps);

// The names above each node of a scene's node tree, each kept once however
// many nodes hang below it: a table that wrote them out for every node would
// grow with the square of the tree's depth (a file of a megabyte, its nodes
// nine hundred deep under long names, would send hundreds of megabytes).
class NodeAncestry {
 public:
  // Above a topmost node: no name.
  static constexpr std::size_t kTop = 0;
  // All the names the node table may carry, counted with a byte each for
  // their framing: far above any real export's tree, far below the cap of a
  // reply's head.
  static constexpr std::uint64_t kMaxAncestorBytes = std::uint64_t{64} << 20;

  // The ancestry of the nodes right under a node named `name` whose own
  // ancestry is `above`. A node without a mesh of its own (`assembly`)
  // named like an earlier such sibling is told apart from it ("leg", then
  // "leg #2", never a name a sibling already has): each is an assembly of its
  // own, and equal paths would make one of two touching instances of a
  // module, losing the joint between them.
  std::size_t below(std::size_t above, const std::string& name, bool assembly = false);
  // A node with a mesh of its own named `name`, right under the node whose
  // ancestry is `above`: no assembly beside it is given its name, since the
  // nodes under an assembly named like a body would read as hung from that
  // body. Called for every such child before any of them is walked.
  void body_under(std::size_t above, const std::string& name) { assemblies_[above].hold(name); }
  // Appends to each row of `table` the names above it, the root first
  // (`of_row`: each row's ancestry); to no row when they would total more
  // than kMaxAncestorBytes.
  void attach(Json& table, const std::vector<std::size_t>& of_row) const;

 private:
  struct Entry {
    std::size_t parent;
    std::string name;
    std::uint64_t bytes;  // the names from the root down to this one
  };
  std::vector<Entry> entries_ = {Entry{kTop, {}, 0}};
  // The names given to the assemblies right under each ancestry.
  std::map<std::size_t, util::SiblingNames> assemblies_;
};

// Throws the readers' MeshError "cannot read mesh file '<file_name>': <why>",
// clipped to kMaxReaderMessageBytes.
[[noreturn]] void refuse_read(const std::string& file_name, const std::string& why);

}  // namespace vantorel::mesh
