#pragma once
// The handlers of the 38 subcommands of orvanel-urdf. Each takes the parsed
// record of its subcommand and returns the process exit status, 0 for
// success; each prints its own report and its own error lines.

#include "vantorel/cli/args.h"

namespace vantorel::cli {

int cmd_perform(Args& args);
int cmd_convert(Args& args);
int cmd_apply(Args& args);
int cmd_retrain(Args& args);
int cmd_convert_multipose(Args& args);
int cmd_onshape(Args& args);
int cmd_ingest(Args& args);
int cmd_sw_build(Args& args);
int cmd_sw(Args& args);
int cmd_scorecard(Args& args);
int cmd_calibrate(Args& args);
int cmd_validate_set(Args& args);
int cmd_ci_gate(Args& args);
int cmd_audit(Args& args);
int cmd_vlm_check(Args& args);
int cmd_triage(Args& args);
int cmd_serve(Args& args);
int cmd_ros2(Args& args);
int cmd_describe(Args& args);
int cmd_doctor(Args& args);
int cmd_import(Args& args);
int cmd_project_init(Args& args);
int cmd_sync(Args& args);
int cmd_unit_create(Args& args);
int cmd_unit_list(Args& args);
int cmd_unit_rebuild(Args& args);
int cmd_twin_check(Args& args);
int cmd_version_diff(Args& args);
int cmd_change_gate(Args& args);
int cmd_change_approve(Args& args);
int cmd_change_list(Args& args);
int cmd_rl_export(Args& args);
int cmd_ros2_regress(Args& args);
int cmd_ros2_portability(Args& args);
int cmd_ros2_sim2real(Args& args);
int cmd_ros2_ci_gate(Args& args);
int cmd_ros2_preview(Args& args);
int cmd_ros2_telemetry(Args& args);

}  // namespace vantorel::cli

// The module at large (its place in the map, its rules and what it leans on):
//
// Thin executables over the library, one per `.cpp`, installed with it: `orvanel-urdf` and
// `revuvuzariv` (over `cli`) and the tools (`vantorel-benchmark`, `vantorel-build-catalog`,
// `vantorel-build-file-index`, `vantorel-calibrate`, `vantorel-catalog`, `vantorel-ci-gate`,
// `vantorel-corpus`, `vantorel-corpus-examples`, `vantorel-convert-eval`,
// `vantorel-validate-eval`, `vantorel-crossfit`, `vantorel-episode`, `vantorel-expand-xacro`,
// `vantorel-graphs`, `vantorel-ground-archetypes`, `vantorel-mine-schema`, `vantorel-pointclouds`,
// `vantorel-pretrain`, `vantorel-priors`, `vantorel-regression`, `vantorel-review-tools`,
// `vantorel-scorecard`, `vantorel-segments`, `vantorel-step-bench`, `vantorel-synth`,
// `vantorel-train`, `vantorel-train-gnn`, `vantorel-train-pointnet`, `vantorel-train-priors`,
// `vantorel-train-segment`, `vantorel-uploads`, `vantorel-validation-set`)
