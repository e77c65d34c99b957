#pragma once
// The package data folder: the data files the stages read by path
// (catalogues, material tables, priors). Their source of truth is `data/` in
// the source tree; the build copies it to `vantorel_data/` beside the built
// library and the Python module, and installation puts it beside the
// installed ones.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::util {

// The directory of the loaded vantorel library (found by dladdr), where the
// programs and plugins it starts or opens sit; empty when it cannot be told.
std::filesystem::path library_dir();
// The library's file as the loader names it (symbolic links kept); none
// when it cannot be told.
const std::optional<std::filesystem::path>& library_file();

// One entry of a module of ours opened at run time, or why it could not be
// had (the loader's own reason among them).
struct ModuleEntry {
  void* entry = nullptr;
  std::string why;
};

// Opens the module at `path`, which must be absolute (never a search of the
// loader's paths), and looks up `symbol` in it. The module is never closed:
// what it starts may outlive any caller.
ModuleEntry open_module_entry(const std::filesystem::path& path, const char* symbol);

// Name of the data folder beside the library.
inline constexpr std::string_view kPackageDataFolder = "vantorel_data";

// The data folder: the environment variable VANTOREL_DATA_DIR when it is set
// and not empty (read at every call, for tests and packagers), else
// `vantorel_data` in the directory of the loaded vantorel library itself.
// The folder need not exist; each reader says what a missing file means to it.
// An override that names no folder is said once on standard error
// (say_data_dir_warning_once), whichever program or module asked.
std::filesystem::path package_data_dir();

// When VANTOREL_DATA_DIR is set, not empty and names no folder (a typo, most
// likely: every table then reads as missing and every run goes without its
// priors and catalogues), the one line a command prints to say so; none
// otherwise, the folder beside the library included.
std::optional<std::string> data_dir_warning();

// Writes data_dir_warning's line to `out` the first time in the process
// that there is one, never again after: package_data_dir says it on
// standard error for every program and the Python module, a command that
// reads no table may say it up front.
void say_data_dir_warning_once(std::ostream& out);

// `relative` (a package-relative path such as "library/catalog.json") inside
// the data folder.
std::filesystem::path package_data_path(std::string_view relative);

// The whole file as bytes. Throws std::runtime_error naming the path when it
// cannot be opened or read (missing, a directory, no permission).
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace vantorel::util

// The module at large (its place in the map, its rules and what it leans on):
//
// The package data folder, source of truth of every data file read by path
// (`library/catalog.json`, `library/density_catalog.json`, `library/materials.json`, where their
// figures come from in `library/SOURCES.md`; `schema/archetypes.json`, `schema/role_priors.json`,
// `schema/class_keywords.json`, sources in `schema/SOURCES.md`; the canonical skeletons
// `schema/skeletons/*.json`, sources in each file's "notes"; the shipped learned models in
// `models/`, each with its metrics and a `*.provenance.json` naming command, seed and sources,
// written by `make models`; the joint prior tables `joints/joint_priors.json` and
// `joints/motion_priors.json`, mined by `make priors` from the permissively licensed robots of the
// local corpus only, commands, robots and digests in `joints/priors.provenance.json`; the live
// run's observer program `ros2/live_observer.py`, our own, run by the host's python3; installed
// read-only); the build copies it to `vantorel_data/` beside the built library and the Python
// module, `install()` beside the installed ones; code finds it only through
// `util::package_data_path` (`util/package_data.h`: the loaded library's own directory by
// `dladdr`, or the environment variable `VANTOREL_DATA_DIR` when set and not empty)
