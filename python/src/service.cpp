// The `vantorel.service` package: the job store, its jobs and the HTTP
// application factory. Importing it builds no application: `create_app()`
// does, each call its own (its own store, limiter and routes). Serving and
// waiting run without the GIL.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/service/http/app.h"
#include "vantorel/service/job_store.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

using service::Job;
using service::JobStore;
using service::http::App;
using Path = std::filesystem::path;
using OptionalOptions = std::optional<pipeline::PipelineOptions>;
using OptionalJson = std::optional<Json>;

void bind_job(py::module_& m) {
  py::class_<Job, std::shared_ptr<Job>>(m, "Job", "One conversion job: its id, folder and state.")
      .def_property_readonly("id", &Job::id)
      .def_property_readonly("workdir", &Job::workdir)
      .def_property_readonly("status", [](const Job& job) { return job.snapshot().status; })
      .def_property_readonly("error", [](const Job& job) { return job.snapshot().error; })
      .def_property_readonly("robot_name", [](const Job& job) { return job.snapshot().robot_name; })
      .def("public_dict", &Job::public_dict, "The job's public record, as GET /jobs/{id} answers it.")
      .def("__repr__", [](const Job& job) { return "<Job " + job.id() + " " + job.snapshot().status + ">"; });
}

void bind_job_store(py::module_& m) {
  py::class_<JobStore>(m, "JobStore", "Conversion jobs run on a small pool of workers, each in its own folder.")
      .def(py::init([](const Path& root, int max_workers) { return std::make_unique<JobStore>(root, max_workers); }),
           py::arg("root"), py::arg("max_workers") = 2)
      .def_property_readonly("root", &JobStore::root)
      .def(
          "submit",
          [](JobStore& store, const std::string& filename, const py::bytes& data, const OptionalOptions& options,
             const OptionalJson& meta) {
            const std::string bytes = data;
            py::gil_scoped_release release;
            return store.submit(filename, bytes, options, meta);
          },
          py::arg("filename"), py::arg("data"), py::arg("options") = py::none(), py::arg("meta") = py::none(),
          "Stores the upload in a new job and queues its conversion; returns the queued job at once.")
      .def(
          "submit_multipose",
          [](JobStore& store, const std::string& filename_a, const py::bytes& data_a, const std::string& filename_b,
             const py::bytes& data_b, const OptionalOptions& options) {
            const std::string a = data_a;
            const std::string b = data_b;
            py::gil_scoped_release release;
            return store.submit_multipose(filename_a, a, filename_b, b, options);
          },
          py::arg("filename_a"), py::arg("data_a"), py::arg("filename_b"), py::arg("data_b"),
          py::arg("options") = py::none())
      .def("submit_onshape", &JobStore::submit_onshape, py::arg("url"), py::arg("options") = py::none(),
           py::call_guard<py::gil_scoped_release>())
      .def("get", &JobStore::get, py::arg("job_id"), "The job, or None.")
      .def("list_jobs", &JobStore::list_jobs, "The jobs in the order they were filed.")
      .def("input_path", &JobStore::input_path, py::arg("job_id"))
      .def("artifact_path", &JobStore::artifact_path, py::arg("job_id"), py::arg("kind"))
      .def("available_formats", &JobStore::available_formats, py::arg("job_id"))
      .def("shutdown", &JobStore::shutdown, "No new runs; runs under way end normally.")
      .def("cleanup", &JobStore::cleanup, "shutdown(), then the root removed.",
           py::call_guard<py::gil_scoped_release>());
}

void bind_app(py::module_& m) {
  py::class_<App>(m, "App", "The HTTP conversion service, ready to bind and serve.")
      .def_property_readonly("store", &App::store, py::return_value_policy::reference_internal)
      .def("openapi", &App::openapi, "The API description, as GET /openapi.json answers it.")
      .def("routes", [](const App& app) {
        py::list rows;
        for (const auto& route : app.routes().routes()) rows.append(py::make_tuple(route.method, route.path));
        return rows;
      }, "(method, path) of every route, in dispatch order.")
      .def("bind", &App::bind, py::arg("host") = "127.0.0.1", py::arg("port") = 0,
           "Binds the address (port 0: a free one) and returns the port.")
      .def("serve", &App::serve, py::call_guard<py::gil_scoped_release>(), "Serves until stop().")
      .def("stop", &App::stop, py::call_guard<py::gil_scoped_release>());
  m.def(
      "create_app",
      [](const std::optional<Path>& work_root, int max_workers, std::optional<bool> cloud) {
        service::http::AppConfig config;
        config.work_root = work_root;
        config.max_workers = max_workers;
        config.cloud = cloud;
        return service::http::create_app(config);
      },
      py::arg("work_root") = py::none(), py::arg("max_workers") = 2, py::arg("cloud") = py::none(),
      "The service application: settings from the environment, its own job store and routes.");
}

}  // namespace

void bind_service(py::module_& m) {
  // Options and errors cross as the pipeline's and the error family's classes.
  py::module_::import("vantorel.pipeline");
  bind_job(m);
  bind_job_store(m);
  bind_app(m);
  py::list all;
  for (const char* name : {"Job", "JobStore", "create_app"}) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace vantorel::python
