#pragma once
// The front doors whose joints the input declares: an `assembly.json`
// contract, a built SolidWorks exporter package, an Onshape assembly. No
// joint is inferred: each door loads parts and declared joints through its
// `Stages` loader, repairs the meshes without rescaling them, gives movable
// joints without an intent the actuation default (not Onshape), grounds the
// assembly without turning it, and finishes and records it like `convert`:
// the shared finish, then the shared tail (dataset log, review document,
// upload corpus), everything written through a staging folder and moved into
// place at the end (staging.h).
//
// The robot name is safe_name(options.robot_name) when that is set and not
// empty, else safe_name of the input's stem (the package folder's name for a
// package folder) or, for Onshape, of the first part's name. The record id is
// options.record_id when set, else the robot name. `options` is never
// changed.
//
// Throws, before anything is written:
// - the loader's own errors unchanged (ingest::ContractError,
//   ingest::SwGraphIngestError, ingest::onshape::OnshapeIngestError and the
//   Onshape client's errors; errors::NotAvailableError "Onshape ingestion is
//   not available in this build" when a Stages table lacks that loader);
// - std::runtime_error "Contract produced no parts", "swexport package
//   produced no parts", "Onshape assembly produced no parts" for an empty
//   load;
// - errors::NotAvailableError for an option this build cannot serve, and
//   errors::OutputRefusedError for a robot name too long or an output folder
//   that cannot take the package.
// Errors of repair, grounding, the finish and the tail pass through
// unchanged and leave the output folder as it was. The loader's "[WARNING] "
// lines (what it had to leave out) follow the finish's warnings in the
// result.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vantorel/ingest/onshape/loading.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/earlier_output.h"
#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::pipeline {

// A declared input read from a file or folder, as its door reads it: the
// loader under the run's ceilings, and the refusal of a load without parts.
struct DeclaredFile {
  std::function<DeclaredAssembly(const Stages&)> load;
  std::string empty_message;
};

// An `assembly.json` contract; a built SolidWorks exporter package or its URDF.
DeclaredFile contract_file(const std::filesystem::path& source, const PipelineOptions& options);
DeclaredFile sw_package_file(const std::filesystem::path& pkg_dir, const PipelineOptions& options);

// The declared reading a recorded source takes, told from the path alone:
// a file ending ".json" (any case) is a contract, as no mesh or CAD reader
// takes JSON; a folder, or a file ending ".urdf", a SolidWorks package.
// None for any other input (a mesh or CAD file, or nothing there).
std::optional<DeclaredFile> declared_file(const std::filesystem::path& source, const PipelineOptions& options);

// A recorded source read again as its door read it, when declared_file
// takes it: loaded through `stages` under the run's ceilings, refused with
// the door's std::runtime_error when it gives no parts, and repaired
// (stages.repair_assembly) when options.normalize; neither oriented,
// grounded nor derived again, so its joints are the declared ones. None for
// any other source. Whoever reads a logged or reviewed source again (apply,
// the correction flywheel) reads a declared one through this.
std::optional<DeclaredAssembly> read_declared(const std::filesystem::path& source, const PipelineOptions& options,
                                              const Stages& stages);

// `source` is the assembly.json; its mesh paths are relative to it. Every
// door holds its output folder as `convert` does (HeldOutputFolder) from
// when its robot is named to the move; `policy` as convert's: with
// keep_user_files, an edited earlier output or a file no run wrote where an
// output goes is refused (OutputRefusedError) before the finish and again
// before the move.
models::ConversionResult convert_contract(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                                          const PipelineOptions& options = {},
                                          const Stages& stages = default_stages(), const OutputPolicy& policy = {});

// `pkg_dir` is the built package folder (graph.json, urdf/, meshes/) or its
// URDF; the package's mesh-less links come out as frame links (ports), which
// grounding moves with the parts.
models::ConversionResult convert_sw_graph(const std::filesystem::path& pkg_dir, const std::filesystem::path& out_dir,
                                          const PipelineOptions& options = {},
                                          const Stages& stages = default_stages());

// `source` is an Onshape document address, or empty when `selection` names
// the document. A non-empty source becomes selection.url unless a document
// id is given, which then decides alone. Joints keep an unset intent.
models::ConversionResult convert_onshape(const std::string& source, const std::filesystem::path& out_dir,
                                         const PipelineOptions& options = {}, OnshapeSelection selection = {},
                                         const Stages& stages = default_stages());

// The Onshape loader as the `Stages` slot load_onshape_assembly takes it,
// over a client factory: this build's slot is
// onshape_loader(ingest::onshape::default_client_factory()); a test hands in
// a client that trusts its own loopback server.
std::function<DeclaredAssembly(const OnshapeSelection&)> onshape_loader(ingest::onshape::ClientFactory make_client);

}  // namespace vantorel::pipeline
