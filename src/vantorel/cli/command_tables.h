#pragma once
// The argument tables of the subcommands, one function per subcommand, each
// returning its positionals and options in registration order. parser.cpp puts
// them together with the names, summaries and handlers.

#include <vector>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli::tables {

// Conversion commands.
std::vector<ArgSpec> convert();
std::vector<ArgSpec> apply();
std::vector<ArgSpec> convert_multipose();
std::vector<ArgSpec> vlm_check();
std::vector<ArgSpec> triage();

// Ingestion, import and doctor commands.
std::vector<ArgSpec> onshape();
std::vector<ArgSpec> ingest();
std::vector<ArgSpec> sw_build();
std::vector<ArgSpec> sw();
std::vector<ArgSpec> doctor();
std::vector<ArgSpec> import_();

// Quality, project and fleet commands.
std::vector<ArgSpec> retrain();
std::vector<ArgSpec> scorecard();
std::vector<ArgSpec> calibrate();
std::vector<ArgSpec> validate_set();
std::vector<ArgSpec> ci_gate();
// The release gate's three thresholds, shared by ci-gate and vantorel-ci-gate.
std::vector<ArgSpec> ci_gate_thresholds();
std::vector<ArgSpec> audit();
std::vector<ArgSpec> project_init();
std::vector<ArgSpec> sync();
std::vector<ArgSpec> unit_create();
std::vector<ArgSpec> unit_list();
std::vector<ArgSpec> unit_rebuild();
std::vector<ArgSpec> twin_check();
std::vector<ArgSpec> version_diff();
std::vector<ArgSpec> change_gate();
std::vector<ArgSpec> change_approve();
std::vector<ArgSpec> change_list();

// ROS 2, simulation-package and service commands.
std::vector<ArgSpec> perform();
std::vector<ArgSpec> serve();
std::vector<ArgSpec> ros2();
std::vector<ArgSpec> describe();
std::vector<ArgSpec> rl_export();
std::vector<ArgSpec> ros2_regress();
std::vector<ArgSpec> ros2_portability();
std::vector<ArgSpec> ros2_sim2real();
std::vector<ArgSpec> ros2_ci_gate();
std::vector<ArgSpec> ros2_preview();
std::vector<ArgSpec> ros2_telemetry();

// The four export switches --sdf, --usd, --mjcf, --drake with their shared
// help texts.
std::vector<ArgSpec> format_flags();

}  // namespace vantorel::cli::tables
