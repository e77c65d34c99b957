#pragma once
// Kinematic pairs from the structured model that the CAD kernel's STEP reader
// builds, where the kernel offers a kinematics tool. The OpenCASCADE 7.6
// build in use has none: kinematics_available() is false and the text scan
// (mates.h) is the path that runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ingest/step/mates.h"

namespace vantorel::ingest::step {

// Whether the kernel offers the structured kinematics tool.
bool kinematics_available();

// The pairs of the STEP file's structured kinematic model; empty when the
// tool is absent (the file is then not opened), on any read or kernel
// failure, and for a file without kinematics. Mates carry kind and pair type
// only (no placement), so joint inference never applies them. Never throws.
std::vector<NativeMate> scan_step_kinematics(const std::filesystem::path& path);

namespace detail {

// The mates for the run-time type names of a tool's joint mechanisms, in
// order; nullopt stands for a joint whose mechanism could not be read and is
// skipped, as is a name holding no key of PAIR_KIND.
std::vector<NativeMate> mates_from_mechanism_types(const std::vector<std::optional<std::string>>& type_names);

}  // namespace detail
}  // namespace vantorel::ingest::step
