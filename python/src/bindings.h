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
// The humanoid performance package's two submodules of vantorel.export.
void bind_humanoid_gazebo(pybind11::module_& m);
void bind_humanoid_motion(pybind11::module_& m);
// The segmentation front doors, on the pipeline module.
void bind_segmentation_doors(pybind11::module_& m);

// Turns an exception of the error family into the Python class of the same
// code (registered by bind_errors).
void register_error_translator();

}  // namespace vantorel::python
