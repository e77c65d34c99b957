#pragma once
// The file-backed retrieval index, urdf_index.json: one row per
// licence-clean robot description of the local corpus (the URDF and xacro
// files of the repositories cloned under datasets/), with what a retrieval
// query ranks on (drive type, joint counts, joint-type histogram, name
// tokens, robot class, measured dimensions) and the path of the real file,
// so the best match resolves straight back to it. Only catalogue records
// whose licence class is exactly "permissive" are ever indexed.
//
// Reads stay inside the checkout: a record whose path leaves the checkout
// root is skipped, and mesh references resolve only to files inside the
// row's search roots.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/retrieval/corpus_packages.h"
#include "vantorel/util/json.h"

namespace vantorel::retrieval {

// The checkout root (the folder holding datasets/ and out/) the builder and
// the retrieval query default to: VANTOREL_REPO_ROOT when set and not
// empty, else the working directory.
std::filesystem::path default_repo_root();
// <default root>/out/dataset_catalog/catalog.json.
std::filesystem::path default_catalog();
// retrieval/urdf_index.json in the package data folder, where the retrieval
// query reads the index by default (no index is shipped).
std::filesystem::path default_index_path();

// The neighbours the builder calls: the xacro engine (this build's own
// expander; a file it cannot expand is skipped) and the corpus package map
// it installs.
struct FileIndexServices {
  dataset::XacroEngine engine = dataset::default_xacro_engine();
  CorpusPackages* packages = &process_corpus_packages();
};

// Whether a catalogue record is a candidate: kind "robot", licence class
// "permissive", no duplicate_of (null or absent), fmt exactly "urdf" or
// "xacro". Throws nlohmann's type error for a record that is no object.
bool is_candidate(const Json& record);

// The mesh search roots of a description file: its folder, that folder's
// parent and <repo_root>/datasets/<repo> (datasets/ itself for an empty
// repo); then, so that "package://" references written against a package
// root above the repository resolve, the repository's folder (the file's
// path less `rel_path`), the dataset folder holding it and datasets/
// itself, each only when it lies inside datasets/ and is not listed yet.
// Throws std::invalid_argument for a repo name that leaves datasets/.
std::vector<std::filesystem::path> mesh_roots(const std::filesystem::path& file, const std::filesystem::path& repo_root,
                                              const std::string& repo, const std::string& rel_path = "");

// One candidate's row, or none when it is skipped: its file is missing or
// outside the checkout, not UTF-8, cannot be expanded, is not well-formed
// XML, has joints the reader refuses, has neither joints nor links, or has a
// joint naming a link it does not declare. Throws for a record without a
// text `path` and for failures of the signature, drive type and dimensions.
// `why_skipped`, when given, is set to why a skipped candidate was skipped,
// in the words of the summary line ("with a floating joint", "not
// well-formed XML", ...).
std::optional<Json> index_one(const Json& record, const std::filesystem::path& repo_root,
                              const FileIndexServices& services = {}, std::string* why_skipped = nullptr);

// The index of the catalogue at `catalog_path` (a JSON array of objects)
// with record paths resolved against `repo_root`; installs the corpus
// package map first and prints the summary line on `out`: "<n> permissive
// candidates, <m> indexed, <k> skipped", then, when any was skipped, how many
// for each reason index_one gives, in brackets, in the order first met. Throws for a
// catalogue that is no such array and for what index_one throws.
Json build_file_index(const std::filesystem::path& catalog_path, const std::filesystem::path& repo_root,
                      std::ostream& out, const FileIndexServices& services = {});

// The index file's text: one blank per level, ASCII only, no final line feed.
std::string index_text(const Json& index);

// The command line (--catalog, --repo-root, --out): 1 when the catalogue
// does not exist (nothing built or written), 2 for a malformed command line,
// else 0 once the index is written in place whole (a failed build leaves an
// existing index untouched); other failures are thrown.
int build_file_index_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                          const FileIndexServices& services = {});

}  // namespace vantorel::retrieval
