#pragma once
// Finding the model files of the dataset roots (each immediate sub-folder of
// a root is one repository) and of a compiled flat-URDF dataset, whose
// collector's own licence is never lent to the files it gathered: a flat
// robot is permissive only by a permissive header in its own text, or by a
// path component naming a package already verified permissive through its
// own repository elsewhere in the catalogue.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/dataset/asset_record.h"

namespace vantorel::dataset {

// Suffixes (lower-cased) of candidate model files.
inline constexpr std::array<std::string_view, 7> MODEL_EXT = {".urdf", ".xml",   ".xacro", ".sdf",
                                                              ".world", ".mjcf", ".mujoco"};

// The source name of every flat-dataset record.
inline constexpr std::string_view FLAT_SOURCE = "urdf_files_dataset";

// A regular file (or a link to one) with a MODEL_EXT suffix whose path does
// not pass through a ".git" folder.
bool is_model_file(const std::filesystem::path& path);

// Every model file of every repository of every existing root, in root
// order, repositories in path order, files in path order. A file whose
// analysis fails is passed over silently; a root that exists but cannot be
// listed throws std::filesystem::filesystem_error.
std::vector<AssetRecord> discover(const std::vector<std::filesystem::path>& roots);

struct PackageLicense {
  std::string name;
  std::string license_class;
  std::string vouched_by;  // "<source folder>/<repository folder>"
  bool operator==(const PackageLicense&) const = default;
};

// Package name (the trimmed <name> of a package.xml at
// <datasets_dir>/<source>/<repo>/...) to the licence of that repository's
// permissive robot records (outside the flat dataset). A later package.xml
// of one name wins; malformed ones are skipped, and so is a package that
// declares a nonpermissive <license> or has a nonpermissive licence file
// between it and its repository root.
std::map<std::string, PackageLicense> known_package_licenses(const std::filesystem::path& datasets_dir,
                                                             const std::vector<AssetRecord>& existing);

// The robots under <dataset_root>/urdf_files in path order, with licences
// replaced: a permissive header in the first 6000 characters ("embedded
// header"); else a header naming a nonpermissive licence, which stands
// ("embedded header", never overridden by a package); else the first path
// component naming a verified package ("cross-verified via <repo>"); else
// unknown.
std::vector<AssetRecord> discover_verified_flat_dataset(const std::filesystem::path& dataset_root,
                                                        const std::filesystem::path& datasets_dir,
                                                        const std::vector<AssetRecord>& existing);

}  // namespace vantorel::dataset
