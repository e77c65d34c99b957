#pragma once
// The round trip's readers, one per format, each taking one path and
// returning one FormatCheck (roundtrip.h) whose `ok` is left to the report.
// None throws: a problem with the file ends up in the record's message as
// "<prefix> parse failed: <error type>: <error text>", and a reader that
// cannot work at all marks the record unavailable.
//
//   URDF   our XML reader (xml::parse), always available: the top-level
//          <link> and <joint> elements of <robot>; links named "world" (any
//          case) are left out of the link count, fixed joints hanging from
//          them out of the joint count.
//   SDF    the same reader, structurally: every <link> and <joint> below the
//          root at any depth (nested models included). Namespaced elements
//          are named "{uri}tag" and do not match, so a document in a default
//          namespace fails the structural test. SDF's "ball" and "screw"
//          joints count as movable.
//   MJCF   compiled by MuJoCo in the physics worker, its mesh files handed
//          over from inside the MJCF's folder: `nbody` - 1 links, `njnt`
//          joints, all movable. "mujoco not installed" without the worker.
//   USD    the USDA reader of the subset our exporter writes
//          (validate/usd_read.h): bodies are prims with PhysicsRigidBodyAPI,
//          joints prims of a physics joint type. A binary crate ("PXR-USDC")
//          is not read: unavailable, "binary USD (usdc) is not read".
//   Drake  no Drake: the directives must name "add_model" and "file:", and
//          the first quoted file reference must exist. Counts nothing.

#include <filesystem>
#include <optional>

#include "vantorel/validate/roundtrip.h"

namespace vantorel::validate {

FormatCheck check_urdf(const std::filesystem::path& path);
FormatCheck check_sdf(const std::filesystem::path& path);
FormatCheck check_mjcf(const std::filesystem::path& path);
FormatCheck check_usd(const std::filesystem::path& path);
// `ref_dir`: the folder the model file is looked up in; absent or empty: the
// directives' own folder. An absolute reference stands for itself.
FormatCheck check_drake(const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& ref_dir = std::nullopt);

}  // namespace vantorel::validate
