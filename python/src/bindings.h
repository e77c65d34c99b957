#pragma once

#include <pybind11/pybind11.h>

namespace vantorel::python {

void bind_errors(pybind11::module_& m);
void bind_models(pybind11::module_& m);
void bind_pipeline(pybind11::module_& m);
void bind_export(pybind11::module_& m);
void bind_service(pybind11::module_& m);
// The review document and its rows; design-sync projects.
void bind_review(pybind11::module_& m);
void bind_dudaredere(pybind11::module_& m);
// Description versions and the change gate; the fleet and its units.
void bind_fleet(pybind11::module_& m);
void bind_fleet_units(pybind11::module_& m);
void bind_fleet_twin(pybind11::module_& m);
void bind_ros2(pybind11::module_& m);
// vantorel.ros2.orchestrator: ros2_workflow, StageEvent, WorkflowResult, STAGES.
void bind_ros2_workflow(pybind11::module_& ros2);
// vantorel.ros2.verify: the gate, its backends, observers and taxonomy.
void bind_ros2_verify(pybind11::module_& ros2);
// The describe flow: candidates, packages, gripper removal, sensors, agent.
void bind_retrieval(pybind11::module_& m);
// The humanoid performance package's two submodules of vantorel.export.
void bind_humanoid_gazebo(pybind11::module_& m);
void bind_humanoid_motion(pybind11::module_& m);
// The segmentation front doors, on the pipeline module.
void bind_segmentation_doors(pybind11::module_& m);

// Turns an exception of the error family into the Python class of the same
// code (registered by bind_errors).
void register_error_translator();

}  // namespace vantorel::python

// The module at large (its place in the map, its rules and what it leans on):
//
// The pybind11 extension module `vantorel` and its pytest tests; the package root (`module.cpp`,
// multi-phase initialisation) builds only `vantorel.models` and builds `vantorel.errors`,
// `vantorel.pipeline`, `vantorel.export` (its eight exporter modules and the package's sixteen
// names, each the very object of its module) `vantorel.service` (`Job`, `JobStore`, `create_app`;
// no application is built on import), `vantorel.review` (`ReviewDocument`, `JointReview`, a
// document's rows its own list, `diff_corrections`) `vantorel.dudaredere` (the nine names; a match
// hands out the very row objects it was given) and `vantorel.fleet` (the fleet's names but the
// twin check's: units and calibrations in `fleet_units.cpp`, versions and the change gate in
// `fleet.cpp`) and `vantorel.ros2` (the ten contract names, all of them with
// `vantorel.ros2.schema`; the gate's fifteen names in `vantorel.ros2.verify`, `ros2_verify.cpp`) and `vantorel.retrieval` (its submodules `query`, `materialize`, `edit`,
// `sensors`, `agent`; `retrieval.cpp`) on first import or attribute access; `vantorel.models` holds every
// record with all its fields, built positionally or by keyword, with `to_json`/`from_json` and
// `to_dict`/`from_dict` (JSON values cross as Python values through `json_caster.h`);
// `vantorel.pipeline` binds the segmentation doors too (`pipeline_segmentation.cpp`: labels read
// as the editor sends them, NaN and out-of-range refused)
