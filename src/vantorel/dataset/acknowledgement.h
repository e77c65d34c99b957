#pragma once
// CATALOG.md: the human-readable provenance and licence acknowledgement of a
// catalogue run: a summary, one table row per source repository with the
// licence that governs it, and the guidance on which rows may train shipped
// models.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/dataset/asset_record.h"
#include "vantorel/dataset/catalog_stats.h"

namespace vantorel::dataset {

// The document's text. Rows cover the unique records grouped by (source,
// repo) in code-point order; a row's licence is the one most of its records
// carry (first on a tie) and its class is that same record's class, so the
// two never disagree; "|" in a cell is written "\|" and a line break as a
// blank.
std::string acknowledgement_md(const std::vector<AssetRecord>& records, const CatalogStats& stats);

// Writes it to `out`/CATALOG.md (the folder must exist) and returns that path.
std::filesystem::path write_acknowledgement_md(const std::vector<AssetRecord>& records, const CatalogStats& stats,
                                               const std::filesystem::path& out);

}  // namespace vantorel::dataset
