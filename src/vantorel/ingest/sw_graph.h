#pragma once
// The SolidWorks package loader: a built exporter package (or its URDF) read
// into the parts, the declared joints and the port frames of one assembly,
// in the world frame of the URDF's root link with every joint at zero,
// lengths in metres. Nothing is inferred: every joint comes from the
// exporter's mate graph, at confidence 1.0, its source "sw:mate-<URDF type>";
// only real limit mates give limits.
//
// Nothing is lost silently: a link whose mesh cannot be read (unreadable,
// outside the package, over the file ceiling) fails the load, naming link and
// file, unless the options ask to go on without it; a link left out (such a
// link then, no mesh geometry at all, not connected to the root) and the
// joints dropped with it come back as "[WARNING] " lines. A
// mesh-bearing link below mesh-less links hangs from its nearest
// mesh-bearing ancestor: the one movable joint on the way keeps its kind,
// world axis, limits and place; with none the link is welded; with several
// it is welded and a warning says so, and a joint that mimicked one of those
// keeps its own motion without the mimic, which a warning says too.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/ingest/single_mesh.h"
#include "vantorel/ingest/sw_package_files.h"
#include "vantorel/models.h"

namespace vantorel::ingest {

struct SwPackage {
  std::vector<models::AssemblyPart> parts;      // one per mesh-bearing link, link order
  std::vector<models::JointPrediction> joints;  // joint order
  std::vector<models::PortFrame> ports;         // mesh-less links hanging from a part, link order
  std::vector<std::string> warnings;            // "[WARNING] ..." lines for what was left out
};

// Reads the package at `pkg_dir_or_urdf` (resolve_urdf_path).
//
// Parts: one per link with at least one readable mesh visual, its visuals'
// meshes (load_link_mesh; URDF scale, then visual origin) joined in order and
// placed by the link's zero-pose frame; primitive visuals are not geometry.
// Joints between two parts: kind from sw_joint_kind (FIXED for the other
// types), origin the child frame's world position, axis the URDF axis turned
// into the world (none for FIXED or a zero axis), limits unless absent or
// the exporter's placeholder, mimic named by the leader joint's child. Each
// kept joint sets its child's parent_index. Ports: a mesh-less link whose
// joint hangs it from a part, at its world position and roll-pitch-yaw.
//
// Throws SwGraphIngestError for no URDF (resolve_urdf_path), "failed to
// parse swexport URDF '<path>': <why>" for a URDF the reader refuses or whose
// joints form a cycle (the reader's error nested), and "'<path>' yielded no
// parts with geometry". The ceilings of `options` hold as for every
// conversion: the URDF and each mesh at most max_file_mb, at most max_parts
// mesh-bearing links (counted before any mesh is read), both
// errors::InputTooLargeError for the URDF and the count.
SwPackage load_sw_package(const std::filesystem::path& pkg_dir_or_urdf, const DeclaredReadOptions& options = {});

}  // namespace vantorel::ingest
