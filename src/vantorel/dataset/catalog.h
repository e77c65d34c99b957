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
