#pragma once
// The one-shot converter `revuvuzariv INPUT OUTPUT.urdf`: converts one file in
// a staging folder beside the output and moves exactly the URDF (at the path
// the user gave, ".urdf" enforced) and the robot's folder "meshes/<robot>"
// into place; no ZIP, review document or dataset log reaches the output
// location (only the rename map "<robot>.names.json" when a part was
// renamed), other files of its "meshes" folder stay as they are, and a run
// whose conversion fails leaves the output location as it was. A
// description written with a fault its validation reports is put in place
// all the same, under a "[FAIL]" headline.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/cli/argparse.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::cli {

// Its parser: prog "revuvuzariv", input and output positionals,
// --no-collision, --class CLASS, --no-orient, -q/--quiet.
ParserSpec oneshot_parser();

// A robot name from the output file's stem: characters other than Unicode
// letters and numbers, "_" and "-" become "_"; empty gives "robot"; a first
// character that is not a letter or "_" gets "r_" in front.
std::string safe_name_for_output(std::string_view stem);

// The output argument with ".urdf" as its suffix (a different suffix replaced,
// none appended, any case of ".urdf" kept), as normalised path text; an
// argument that ends in "/" or names an existing folder is that folder with
// "<input's stem>.urdf" ("robot.urdf" for an input without one) inside it.
// Throws std::invalid_argument for an argument that is neither a folder nor
// ends in a file name ("").
std::filesystem::path urdf_output_path(std::string_view output, std::string_view input);

// Where the one-shot converter reports its usage: (event, input suffix, ok).
// Empty: nothing is reported. Only revuvuzariv's own entry binds it, to
// telemetry::record.
using TelemetryRecord = std::function<void(const std::string&, const std::string&, std::optional<bool>)>;

struct OneShotServices {
  const pipeline::Stages* stages = nullptr;  // nullptr: the default stages
  TelemetryRecord record_telemetry;
};

// Runs the converter on `argv` (without the program name): 0 once the output
// is in place (and the report unless --quiet), 2 for a usage error or an
// error of the family ("error [<code>]: <message>": an output that cannot be
// placed, a link where it goes, too), 1 for any other failure ("error:
// conversion failed: <text>") and, after the output is in place, 1 as
// result_status gives it for a description its validation finds at fault
// ("[FAIL] <input> -> <urdf> (invalid description)" and its "[ERROR] "
// lines) or whose round trip failed; quiet, those lines alone go to `err`.
int simple_main(std::span<const std::string> argv, const OneShotServices& services, std::ostream& out,
                std::ostream& err);

// The process entry point: the process's arguments, every error caught; the
// first without telemetry, the second with the services given.
int simple_main(int argc, char** argv);
int simple_main(int argc, char** argv, const OneShotServices& services);

}  // namespace vantorel::cli
