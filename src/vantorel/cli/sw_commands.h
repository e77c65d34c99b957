#pragma once
// The SolidWorks commands. `sw-build` converts an extracted exporter package
// (building its URDF first when it has none, or with --rebuild); `sw`
// extracts a `.sldasm` assembly with the exporter first, then does what
// `sw-build` does with the build forced.
//
// The exporter (SolidWorks on Windows; its own program, not part of this
// system) is known here as "swexport". It is run from one fixed place only:
// the folder "swexport/swexport" two folders above the folder that holds the
// loaded vantorel library, program "swexport" inside it, started with
// util::run_process (posix_spawn, an argument vector, no shell, no PATH), as
//   swexport build <package dir>
//   swexport extract <assembly> [--out <dir>] [--visible]
// where extract prints the extracted package's path as its last line of
// standard output. A non-zero exit is its failure; the last line it wrote to
// standard error is the message. Paths that would read as options are passed
// as "./<path>".

#include <filesystem>
#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// The exporter's one place: <library_dir>/../../swexport/swexport.
std::filesystem::path sw_exporter_root(const std::filesystem::path& library_dir);

// `sw-build <package>`: a regular file named "graph.json" stands for its
// folder. A package that does not exist prints "error [input_not_found]:
// SolidWorks export folder not found: <package>", one that is no folder or
// holds neither graph.json nor a "urdf" folder "error: '<package>' is not a
// SolidWorks export: <why>"; both give 2 and run nothing. Builds when the folder has no "urdf" folder or with --rebuild
// (a root that does not exist throws std::runtime_error "swexport (the
// SolidWorks exporter) not found at '<root>' -- SolidWorks ingestion needs it
// on-tree.", left to the dispatcher; a root without the program prints
// "error: could not import swexport: <why>"; a failed build "error: swexport
// build() failed: <why>"; both give 1). Then convert_sw_graph with nine
// option fields (the six of declared_options, export_moveit from --moveit
// "true"/"false" else unset, export_ros2, export_gazebo_control; the last
// three read leniently); its error prints "error: swexport ingestion failed:
// <message>" and gives 1. Success: "[OK] Converted SolidWorks package
// '<folder>' -> <urdf>" and the declared report, 0.
// With `progress`, the conversion's steps are shown there as convert's are.
int run_sw_build(Args& args, const pipeline::Stages& stages, const std::filesystem::path& library_dir,
                 std::ostream& out, std::ostream& err, Progress* progress = nullptr);

// `sw <assembly>`: extraction (--sw-out, --visible), then run_sw_build on the
// printed package with rebuild set. Its failures: the missing root as above,
// "error: could not import swexport: <why>", "error: SolidWorks extraction
// failed: <why>"; 1.
int run_sw(Args& args, const pipeline::Stages& stages, const std::filesystem::path& library_dir, std::ostream& out,
           std::ostream& err);

}  // namespace vantorel::cli
