#pragma once
// Collapsing byte-identical files onto their richest copy, and the catalogue
// statistics over the unique records.

#include <string>
#include <vector>

#include "vantorel/corpus/stats.h"
#include "vantorel/dataset/asset_record.h"
#include "vantorel/util/json.h"

namespace vantorel::dataset {

// Marks duplicates in place (the list keeps its order and length): of the
// records sharing a content hash, the first in richest-first order
// (permissive, then robot, then more resolved meshes, then more joints; ties
// in list order) is canonical with duplicate_of cleared, every other one
// points at its id. Running it again gives the same marks.
void dedup(std::vector<AssetRecord>& records);

// Counting maps are ordered by count, largest first, equal counts in
// first-seen order.
struct CatalogStats {
  long total_model_files = 0;
  long unique_after_dedup = 0;
  long duplicates_collapsed = 0;
  corpus::Counter by_kind;
  corpus::Counter by_format;
  corpus::Counter by_license_class;
  corpus::Counter by_source;
  long robots = 0;
  long objects = 0;
  long total_joints_unique_robots = 0;
  corpus::Counter joint_type_mix;  // over every unique record, whatever its kind
  long xacro_needs_expansion = 0;
  long permissive_robots = 0;
  bool operator==(const CatalogStats&) const = default;
};

CatalogStats aggregate(const std::vector<AssetRecord>& records);

// The thirteen members in order.
Json to_json(const CatalogStats& stats);

// `counter` with its entries ordered by count, largest first (stable).
corpus::Counter by_count(corpus::Counter counter);

// A counting map as Python prints a dict: {'urdf': 12, 'sdf': 3}.
std::string counter_repr(const corpus::Counter& counter);

}  // namespace vantorel::dataset
