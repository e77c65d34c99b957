#pragma once
// Fixtures of the joint derivation stage's tests.

#include "vantorel/pipeline/derive.h"

namespace vantorel::pipeline {

// Options with every optional step of the stage switched off.
inline PipelineOptions derive_steps_off() {
  PipelineOptions o;
  o.drop_duplicates = o.summarize_names = o.ignore_fasteners = o.use_schema = o.detect_rotors = false;
  o.use_library = o.propagate_instances = o.ignore_structural = o.ignore_servo_cases = false;
  o.ignore_sensors = o.demote_multibolt = o.detect_wheels = o.consolidate_subassemblies = false;
  o.consolidate_rigid = o.collapse_coaxial = o.detect_gears = o.detect_spherical = false;
  o.detect_planar = o.detect_screw = o.use_priors = o.repair_topology = false;
  o.vlm_assist = false;
  o.default_actuated = o.calibrate_confidence = false;
  return o;
}

// The stage's own operations, with the two part filters passing every part.
inline DeriveOps ops_keeping_parts() {
  DeriveOps ops = default_derive_ops();
  ops.drop_coincident_duplicates = [](Parts parts) { return ingest::FilterResult{std::move(parts), {}}; };
  ops.drop_degenerate_solids = [](Parts parts) { return ingest::FilterResult{std::move(parts), {}}; };
  return ops;
}

}  // namespace vantorel::pipeline
