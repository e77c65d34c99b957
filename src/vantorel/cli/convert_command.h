#pragma once
// The convert subcommand: its record turned into conversion options, the
// conversion itself with its failures mapped onto exit statuses, and the
// report of a finished conversion.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/cli/progress.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/options.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/json.h"

namespace vantorel::cli {

// The options of a convert record, field by field: negated switches (--no-zip
// to write_zip, --keep-fasteners to ignore_fasteners, ...), "true"/"false"/
// "auto" to true/false/unset, --collision to collision_primitive or
// collision_detailed. drake, robot_class, static_base, no_schema, sim_repair,
// no_consolidate_subassemblies and subassembly_gate_max_confidence are read
// leniently (a record without them gets their defaults); every other field must
// be present (std::out_of_range otherwise).
pipeline::PipelineOptions convert_options(const Args& args);

// Options with export_sdf/usd/mjcf/drake from the record's switches (false
// where the record has none) and the fields of `extra` (external names, JSON
// values). Throws std::invalid_argument when `extra` names one of the four
// export fields or a field that does not exist.
pipeline::PipelineOptions format_options(const Args& args, const Json& extra = Json::object());

// The report of a finished conversion on `out`.
void print_convert_report(const Args& args, const models::ConversionResult& result, std::ostream& out);

// The handler with its stages, streams and progress: 0 after the report, 2
// with "error [<code>]: <message>" for the error family, 1 with "error:
// conversion failed: <text>" for any other error.
int run_convert(Args& args, const pipeline::Stages& stages, std::ostream& out, std::ostream& err,
                Progress& progress);

}  // namespace vantorel::cli
