#pragma once
// The catalogue build: dataset roots (and optionally a compiled flat-URDF
// dataset) into catalog.json, catalog_stats.json and CATALOG.md.

#include <filesystem>
#include <optional>
#include <vector>

#include "vantorel/dataset/asset_record.h"
#include "vantorel/dataset/catalog_stats.h"

namespace vantorel::dataset {

// The records of one run: discovery over `roots`, then the flat dataset's
// robots when `verified_flat_dataset` names a folder (its package licences
// looked up below the parent of the first root, or "datasets" without
// roots), duplicates marked.
std::vector<AssetRecord> catalog_records(const std::vector<std::filesystem::path>& roots,
                                         const std::optional<std::filesystem::path>& verified_flat_dataset);

// Builds the catalogue into `out` (created with its parents): the three files
// replaced, every other file left alone. Returns the statistics. Errors of
// the file system propagate.
CatalogStats build_catalog(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& out,
                           const std::optional<std::filesystem::path>& verified_flat_dataset = std::nullopt);

// The records as catalog.json holds them: one array, one blank per level,
// ASCII only, no final line feed.
std::string catalog_json_text(const std::vector<AssetRecord>& records);

// Reads catalog.json back.
std::vector<AssetRecord> read_catalog(const std::filesystem::path& path);

}  // namespace vantorel::dataset

// The module at large (its place in the map, its rules and what it leans on):
//
// The training-data logs `log_conversion`, `log_corrections`, `log_monolith_cut` (`logger`: one
// compact ASCII line per record through `util::append_line`); the dataset catalogue over local
// dataset roots (`vantorel::dataset`; nothing is downloaded): licence classes, licence texts, the
// licence-file walk-up and the download manifest (`licenses`), first-element sniffing, format,
// kind and mesh resolution (`sniff`), `AssetRecord` and `analyze_file` (`asset_record`),
// `discover` and the cross-verified flat dataset (`discover`), `dedup` and `aggregate`
// (`catalog_stats`), CATALOG.md (`acknowledgement`), `build_catalog` with catalog.json
// (`catalog`), the training corpus rows `build_training_corpus` with the robot classifier
// (`schema::classify_robot` by default) behind the `ClassifyRobot` seam (`training_corpus`), and
// the xacro batch expansion `expand_xacro` behind the `XacroEngine` seam, whose default is our own
// expander (`xacro::process_file`; an engine that is not available answers "xacro-not-installed")
// and whose expansions take a caller's package map (`PackageMap`), looked up first by `$(find
// pkg)` (`xacro_expand`), one file as flat URDF text through that seam, expanded only when its
// name or its text outside comments asks for it (`xacro_if_needed`: `expand_xacro_if_needed`,
// failures as error texts, `NotUtf8Error`); the commands `cli::catalog_main`,
// `build_catalog_main`, `expand_xacro_main` (`cli/dataset_commands`, executables
// `vantorel-catalog`, `vantorel-build-catalog`, `vantorel-expand-xacro`); may use `util`, `xml`,
// `xacro`, `corpus`, `joints` (the name tokenizer) and `schema` (the robot classifier)
//
// Its place in the module order: the training-data logs, the dataset catalogue and its training
// corpus, over the name tokenizer of `joints` and the robot classifier of `schema`.
