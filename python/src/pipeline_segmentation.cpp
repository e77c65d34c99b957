// The segmentation front doors of `vantorel.pipeline`: the confirmed plan,
// painted cuts, automatic cuts, and the cut-plane translation the editor
// uses. Conversions run without the GIL; arguments are read before it is
// released.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/ingest/segment/boundary_paint.h"
#include "vantorel/pipeline/cut_planes.h"
#include "vantorel/pipeline/segmentation_doors.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

using pipeline::PipelineOptions;
namespace fs = std::filesystem;

// Labels as the editor sends them: integers as they are, other numbers
// truncated toward zero; NaN, infinities, text and out-of-range values are
// refused with ValueError.
std::vector<std::int64_t> read_labels(const py::handle& values) {
  // Built in step with position, the index of the current item, so every refusal can tell the
  // caller which label is at fault.
  std::vector<std::int64_t> labels;
  std::size_t position = 0;
  for (const py::handle item : py::iter(values)) {
    // Text is turned away first so that the message carries the label's position. pybind11 turns
    // std::invalid_argument into ValueError.
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item)) {
      throw std::invalid_argument("label " + std::to_string(position) + " is not a number");
    }
    // Anything with __index__, such as int, bool or a numpy integer, stays an integer throughout.
    // A trip through double would round large labels: 9007199254740993 would come back as
    // 9007199254740992.
    if (py::hasattr(item, "__index__")) {
      // PyNumber_Index returns a new reference, hence the steal. Null means that a Python
      // exception is already set, and it is passed on unchanged.
      const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
      if (!index) throw py::error_already_set();
      try {
        // The cast throws for an integer that does not fit, such as 2**63, and the handler below
        // turns that into the same kind of error as the other refusals.
        labels.push_back(index.cast<std::int64_t>());
      } catch (const py::cast_error&) {
        throw std::invalid_argument("label " + std::to_string(position) + " lies outside the 64-bit range");
      }
    } else {
      // Floats and objects that convert to one land here. The position goes along for the refusal
      // message.
      const double value = py::reinterpret_borrow<py::object>(item).cast<double>();
      labels.push_back(ingest::segment::label_from_number(value, position));
    }
    ++position;
  }
  return labels;
}

// The box a plane is measured against, from any mesh object with `bounds`
// (two rows of three numbers, as the mesh library gives them).
mesh::Bounds bounds_of(const py::object& mesh) {
  // Reads Python objects throughout, so the GIL must be held. With bounds [[0, 0, 0], [2, 3, 4]]
  // the box gets min (0, 0, 0) and max (2, 3, 4).
  const py::object bounds = mesh.attr("bounds");
  mesh::Bounds box;
  for (int k = 0; k < 3; ++k) {
    // py::float_ converts as Python's float() does, so numpy scalars and plain integers are
    // accepted as well as floats.
    box.min[k] = py::float_(bounds[py::int_(0)][py::int_(k)]).cast<double>();
    box.max[k] = py::float_(bounds[py::int_(1)][py::int_(k)]).cast<double>();
  }
  return box;
}

}  // namespace

void bind_segmentation_doors(py::module_& m) {
  m.def(
      "convert_confirmed_segmentation",
      [](const fs::path& input_path, const Json& plan, const fs::path& out_dir,
         const std::optional<PipelineOptions>& options) {
        // The arguments are C++ values by now, so the conversion needs no Python. The GIL is back
        // before pybind11 converts the returned result.
        py::gil_scoped_release release;
        return pipeline::convert_confirmed_segmentation(input_path, plan, out_dir, options.value_or(PipelineOptions{}));
      },
      py::arg("input_path"), py::arg("plan"), py::arg("out_dir"), py::arg("options") = py::none(),
      "Converts the upload as the confirmed segmentation plan (a dict) splits it; returns its ConversionResult.");
  m.def(
      "convert_boundary_painted",
      [](const fs::path& input_path, const fs::path& out_dir, const std::optional<PipelineOptions>& options,
         const py::object& labels, const std::optional<std::vector<Json>>& planes) {
        // Stays empty when labels is None, while an empty sequence gives a present but empty
        // vector. Labels and planes are both handed down as they came; the choice between them is
        // not made here.
        std::optional<std::vector<std::int64_t>> read;
        if (!labels.is_none()) read = read_labels(labels);
        // Must come after read_labels, which iterates Python objects and can raise Python errors.
        py::gil_scoped_release release;
        return pipeline::convert_boundary_painted(input_path, out_dir, options.value_or(PipelineOptions{}), read,
                                                  planes);
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(), py::kw_only(),
      py::arg("labels") = py::none(), py::arg("planes") = py::none(),
      "Converts one fused shell cut by per-triangle labels or by cut planes (exactly one of them).");
  m.def(
      "convert_monolith_auto",
      [](const fs::path& input_path, const fs::path& out_dir, const std::optional<PipelineOptions>& options,
         int max_cuts) {
        py::gil_scoped_release release;
        return pipeline::convert_monolith_auto(input_path, out_dir, options.value_or(PipelineOptions{}), max_cuts);
      },
      py::arg("input_path"), py::arg("out_dir"), py::arg("options") = py::none(), py::kw_only(),
      py::arg("max_cuts") = 6, "Converts one fused shell cut at its proposed cut planes, or as it is.");
  m.def(
      "_resolve_planes",
      [](const std::vector<Json>& planes, const py::object& mesh) {
        // Only the mesh's bounds are read, and the GIL stays held because bounds_of works on a
        // Python object.
        return pipeline::resolve_planes(planes, bounds_of(mesh));
      },
      py::arg("planes"), py::arg("mesh"));
  m.def(
      "_enrich_planes",
      [](const std::vector<Json>& planes, const py::object& mesh) {
        return pipeline::enrich_planes(planes, bounds_of(mesh));
      },
      py::arg("planes"), py::arg("mesh"));
}

}  // namespace vantorel::python
