#include "vantorel/dataset/catalog.h"

#include "vantorel/dataset/acknowledgement.h"
#include "vantorel/dataset/discover.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"

namespace vantorel::dataset {

namespace fs = std::filesystem;

std::vector<AssetRecord> catalog_records(const std::vector<fs::path>& roots,
                                         const std::optional<fs::path>& verified_flat_dataset) {
  std::vector<AssetRecord> records = discover(roots);
  std::error_code ec;
  if (verified_flat_dataset && fs::is_directory(*verified_flat_dataset, ec)) {
    const fs::path datasets_dir = roots.empty() ? fs::path("datasets") : fs::path(util::pure_parent_text(roots.front()));
    auto flat = discover_verified_flat_dataset(*verified_flat_dataset, datasets_dir, records);
    records.insert(records.end(), std::make_move_iterator(flat.begin()), std::make_move_iterator(flat.end()));
  }
  dedup(records);
  return records;
}

std::string catalog_json_text(const std::vector<AssetRecord>& records) {
  Json array = Json::array();
  for (const AssetRecord& r : records) array.push_back(to_json(r));
  return util::json_dumps(array, {.indent = 1});
}

CatalogStats build_catalog(const std::vector<fs::path>& roots, const fs::path& out,
                           const std::optional<fs::path>& verified_flat_dataset) {
  fs::create_directories(out);
  const std::vector<AssetRecord> records = catalog_records(roots, verified_flat_dataset);
  const CatalogStats stats = aggregate(records);
  util::write_text_file(out / "catalog.json", catalog_json_text(records));
  util::write_text_file(out / "catalog_stats.json", util::json_dumps(to_json(stats), {.indent = 2}));
  write_acknowledgement_md(records, stats, out);
  return stats;
}

std::vector<AssetRecord> read_catalog(const fs::path& path) {
  const Json doc = util::parse_json(util::read_text_file(path));
  std::vector<AssetRecord> records;
  for (const Json& j : doc) records.push_back(j.get<AssetRecord>());
  return records;
}

}  // namespace vantorel::dataset
