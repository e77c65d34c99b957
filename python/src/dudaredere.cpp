// The `vantorel.dudaredere` submodule: design-sync projects and their sync
// cycle, with the component's nine public names. A match refers to the rows
// it was given: `pair.old` is the very row object of the list passed in
// (a document's `joints` is its own list), so `new_for_old` and
// `carry_forward` work by identity as they do in the library.

#include "review_types.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/design_sync/diff.h"
#include "vantorel/design_sync/identity.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/design_sync/sync.h"
#include "vantorel/util/paths.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

namespace dd = vantorel::design_sync;
using review::JointReview;
using ReviewRows = std::vector<JointReview>;
using Predictions = std::vector<models::JointPrediction>;

// One pair as Python sees it: the caller's own row objects.
struct PyJointMatch {
  py::object old_joint;
  py::object new_joint;
  std::string method;
  double pos_delta = 0.0;
  double axis_delta_deg = 0.0;
};

// A match with what it refers to: the caller's sequences (kept alive) and,
// where the caller passed plain lists, the copies the library matched.
struct PyMatchResult {
  // Which alternative is held records the kind of input that was matched, and review_match refuses
  // the prediction kind. The row result points into old_rows and new_rows or into a document's own
  // list, so a copied struct would still refer to the first one's rows; match_joints therefore
  // builds it on the heap and hands it over by unique_ptr.
  std::variant<dd::MatchResult, dd::PredictionMatchResult> result;
  // Left empty when the caller passed a document's own list, since rows_of then returns a view of
  // that list. Once matched, these vectors must not change: growing one could move the rows the
  // result points to.
  ReviewRows old_rows, new_rows;                  // copies of plain lists of rows
  Predictions old_predictions, new_predictions;  // copies of predictions
  py::object old_seq, new_seq;
  // new_for_old searches `pairs`, while diff_matches and carry_forward work from `result`, so
  // editing these lists in Python does not alter a diff or a carry.
  py::list pairs, removed, added;
};

// Decides from the first item alone, and an empty sequence counts as holding none. Iteration has
// to be repeatable, so match_joints calls this on its stored sequences and not on the caller's
// argument.
bool holds_predictions(const py::object& seq) {
  for (const py::handle item : seq) return py::isinstance<models::JointPrediction>(item);
  return false;
}

// The rows of a document's own list by reference, or a copy of any other sequence.
std::span<const JointReview> rows_of(const py::object& seq, ReviewRows& copy) {
  // ReviewRows is a bound C++ vector, so the cast yields a reference and the span covers the live
  // rows without copying. Such a span is good only while the vector keeps its storage and size,
  // which review_match compares later.
  if (py::isinstance<ReviewRows>(seq)) return seq.cast<ReviewRows&>();
  // The span returned below covers `copy`, so the caller must keep that vector alive and
  // unchanged; match_joints passes the ones inside its result.
  for (const py::handle item : seq) copy.push_back(item.cast<JointReview>());
  return copy;
}

// Translates the library's indices into the caller's Python objects. A pair with old_index 2 and
// new_index 0 becomes old_seq[2] and new_seq[0]; this holds because the matched rows were read
// from the same sequences in the same order. A template serves both result types, which share the
// names pairs, removed and added.
template <typename Result>
void fill_lists(PyMatchResult& m, const Result& r) {
  const auto old_item = [&](std::size_t i) { return m.old_seq.attr("__getitem__")(i); };
  const auto new_item = [&](std::size_t i) { return m.new_seq.attr("__getitem__")(i); };
  for (const dd::JointMatch& p : r.pairs) {
    m.pairs.append(py::cast(PyJointMatch{old_item(p.old_index), new_item(p.new_index), p.method, p.pos_delta,
                                         p.axis_delta_deg}));
  }
  for (const std::size_t i : r.removed) m.removed.append(old_item(i));
  for (const std::size_t i : r.added) m.added.append(new_item(i));
}

// Chooses between the prediction and the review-row matcher, runs it, then fills the Python lists.
// One sequence with predictions is enough for the prediction path: with old = [] and new = two
// predictions, the first check is false, the second true, and the matcher gets 0 and 2
// predictions. Two empty sequences take the review-row path, so diff_matches still accepts their
// match.
std::unique_ptr<PyMatchResult> match_joints(const py::object& old, const py::object& fresh, double pos_tol,
                                            double axis_tol_deg, double parts_tol) {
  auto m = std::make_unique<PyMatchResult>();
  // Indexed access on what we were given, so a generator is read once.
  m->old_seq = py::isinstance<ReviewRows>(old) ? old : py::list(old);
  m->new_seq = py::isinstance<ReviewRows>(fresh) ? fresh : py::list(fresh);
  // The three doubles fill the struct by position, so swapping two of them would compile without
  // complaint.
  const dd::MatchTolerances tolerances{pos_tol, axis_tol_deg, parts_tol};
  if (holds_predictions(m->old_seq) || holds_predictions(m->new_seq)) {
    for (const py::handle j : m->old_seq) m->old_predictions.push_back(j.cast<models::JointPrediction>());
    for (const py::handle j : m->new_seq) m->new_predictions.push_back(j.cast<models::JointPrediction>());
    m->result = dd::match_joints(m->old_predictions, m->new_predictions, tolerances);
    fill_lists(*m, std::get<dd::PredictionMatchResult>(m->result));
  } else {
    // Both calls come before the matcher, so the copies are complete when it sees them, and
    // nothing is appended to them afterwards.
    const auto old_rows = rows_of(m->old_seq, m->old_rows);
    const auto new_rows = rows_of(m->new_seq, m->new_rows);
    m->result = dd::match_joints(old_rows, new_rows, tolerances);
    fill_lists(*m, std::get<dd::MatchResult>(m->result));
  }
  return m;
}

// The match over review rows, refused when a document's list it refers to
// has since grown or shrunk (its rows may have moved in memory).
const dd::MatchResult& review_match(const PyMatchResult& m) {
  const auto* r = std::get_if<dd::MatchResult>(&m.result);
  if (r == nullptr) throw py::type_error("this match pairs joint predictions; review rows are needed here");
  // Compares where the live list stands now with where the matched span stood. After matching 3
  // joints, an append makes live.size() 4 against 3, and the match is refused; changing a field of
  // a row alters neither address nor size, so it passes. A plain list returns true at once,
  // because its rows were copied into the match.
  const auto unchanged = [](const py::object& seq, std::span<const JointReview> rows) {
    if (!py::isinstance<ReviewRows>(seq)) return true;
    const auto& live = seq.cast<const ReviewRows&>();
    return live.data() == rows.data() && live.size() == rows.size();
  };
  if (!unchanged(m.old_seq, r->old_joints) || !unchanged(m.new_seq, r->new_joints)) {
    throw py::value_error("the rows were added to or removed from since they were matched; match them again");
  }
  return *r;
}

// JointMatch has to be registered before match_joints first runs, because fill_lists converts each
// pair with py::cast.
void bind_matching(py::module_& m) {
  py::class_<PyJointMatch>(m, "JointMatch", "One matched (old, new) joint pair + how it was matched.")
      .def_readonly("old", &PyJointMatch::old_joint)
      .def_readonly("new", &PyJointMatch::new_joint)
      .def_readonly("method", &PyJointMatch::method)
      .def_readonly("pos_delta", &PyJointMatch::pos_delta)
      .def_readonly("axis_delta_deg", &PyJointMatch::axis_delta_deg)
      .def("__repr__", [](const PyJointMatch& p) { return "JointMatch(method='" + p.method + "')"; });
  py::class_<PyMatchResult>(m, "MatchResult", "The pairs of one matching run, with the removed and added joints.")
      .def_readonly("pairs", &PyMatchResult::pairs)
      .def_readonly("removed", &PyMatchResult::removed)
      .def_readonly("added", &PyMatchResult::added)
      .def(
          "new_for_old",
          [](const PyMatchResult& r, const py::object& old) -> py::object {
            // A linear search by object identity: an equal row held in another object finds
            // nothing, and neither does an old joint that ended up in `removed`. Both give None.
            for (const py::handle item : r.pairs) {
              const auto& pair = item.cast<const PyJointMatch&>();
              if (pair.old_joint.is(old)) return pair.new_joint;
            }
            return py::none();
          },
          py::arg("old"), "The new joint paired with this very old joint object, or None.");
  m.def("match_joints", &match_joints, py::arg("old"), py::arg("new"), py::kw_only(), py::arg("pos_tol") = 0.02,
        py::arg("axis_tol_deg") = 10.0, py::arg("parts_tol") = 0.5,
        "Pairs the joints of a new conversion with those of an old one: by name, by link signatures, by CAD "
        "constituents, then by geometry.");
}

void bind_diff(py::module_& m) {
  py::class_<dd::JointChange>(m, "JointChange", "The changes of one paired joint.")
      .def_readonly("parent", &dd::JointChange::parent)
      .def_readonly("child", &dd::JointChange::child)
      .def_readonly("fields", &dd::JointChange::fields)
      .def("to_dict", &dd::JointChange::to_dict);
  py::class_<dd::DiffReport>(m, "DiffReport", "What a revision changed in the robot's joints.")
      .def_readonly("added", &dd::DiffReport::added)
      .def_readonly("removed", &dd::DiffReport::removed)
      .def_readonly("modified", &dd::DiffReport::modified)
      .def_property_readonly("changed", &dd::DiffReport::changed)
      .def("summary", &dd::DiffReport::summary)
      .def("to_dict", &dd::DiffReport::to_dict);
  // These thresholds are separate from the matching tolerances and much tighter by default: 0.0001
  // against 0.02 for position, 1.0 against 10.0 degrees for the axis.
  m.def(
      "diff_matches",
      [](const PyMatchResult& match, double pos_eps, double axis_eps_deg) {
        // review_match runs first, so a prediction match raises TypeError, and a list whose size
        // has changed raises ValueError, before any row is compared.
        return dd::diff_matches(review_match(match), {pos_eps, axis_eps_deg});
      },
      py::arg("match"), py::kw_only(), py::arg("pos_eps") = 0.0001, py::arg("axis_eps_deg") = 1.0,
      "The revision diff of a pairing of stored (old) and fresh (new) review rows.");
}

void bind_project(py::module_& m) {
  py::class_<dd::SyncEntry>(m, "SyncEntry", "One recorded sync of a project's history.")
      .def(py::init([](std::int64_t version, std::string timestamp, std::string source_input,
                       std::string diff_summary, std::int64_t carried, std::int64_t dropped) {
             return dd::SyncEntry{version, std::move(timestamp), std::move(source_input), std::move(diff_summary),
                                  carried, dropped};
           }),
           py::arg("version"), py::arg("timestamp"), py::arg("source_input"), py::arg("diff_summary"),
           py::arg("carried") = 0, py::arg("dropped") = 0)
      .def_readwrite("version", &dd::SyncEntry::version)
      .def_readwrite("timestamp", &dd::SyncEntry::timestamp)
      .def_readwrite("source_input", &dd::SyncEntry::source_input)
      .def_readwrite("diff_summary", &dd::SyncEntry::diff_summary)
      .def_readwrite("carried", &dd::SyncEntry::carried)
      .def_readwrite("dropped", &dd::SyncEntry::dropped)
      .def("to_dict", &dd::SyncEntry::to_dict)
      .def_static("from_dict", &dd::SyncEntry::from_dict, py::arg("d"))
      .def("__eq__", [](const dd::SyncEntry& a, const dd::SyncEntry& b) { return a == b; }, py::is_operator())
      .def("__repr__", [](const dd::SyncEntry& e) { return "SyncEntry(" + util::json_dumps(e.to_dict()) + ")"; });
  py::class_<dd::SyncProject>(m, "SyncProject", "A design-sync project directory.")
      .def(py::init([](const std::filesystem::path& directory, std::string name, std::string source_input,
                       std::int64_t version, std::vector<dd::SyncEntry> history) {
             // The directory passes through pure_path_text before it is stored, so the object may
             // hold a different spelling from the one given.
             return dd::SyncProject{std::filesystem::path(util::pure_path_text(directory)), std::move(name),
                                    std::move(source_input), version, std::move(history)};
           }),
           py::arg("directory"), py::arg("name"), py::arg("source_input"), py::arg("version") = 1,
           py::arg("history") = std::vector<dd::SyncEntry>{})
      .def_readwrite("directory", &dd::SyncProject::directory)
      .def_readwrite("name", &dd::SyncProject::name)
      .def_readwrite("source_input", &dd::SyncProject::source_input)
      .def_readwrite("version", &dd::SyncProject::version)
      .def_readwrite("history", &dd::SyncProject::history)
      .def_property_readonly("review_path", &dd::SyncProject::review_path)
      .def_property_readonly("meta_path", &dd::SyncProject::meta_path)
      .def_property_readonly("versions_dir", &dd::SyncProject::versions_dir)
      .def("version_dir", &dd::SyncProject::version_dir, py::arg("version"))
      .def("versions", &dd::SyncProject::versions)
      .def("review_doc", &dd::SyncProject::review_doc)
      .def("save_meta", &dd::SyncProject::save_meta)
      .def_static("load", &dd::SyncProject::load, py::arg("directory"))
      .def_static(
          "init",
          [](const std::filesystem::path& directory, const std::filesystem::path& review_path) {
            return dd::SyncProject::init(directory, review_path);
          },
          py::arg("directory"), py::arg("review_path"))
      .def("snapshot", &dd::SyncProject::snapshot, py::arg("version") = py::none(), py::arg("urdf_path") = py::none())
      .def("record_sync", &dd::SyncProject::record_sync, py::arg("source_input"), py::arg("diff_summary"),
           py::arg("carried"), py::arg("dropped"))
      .def("__eq__", [](const dd::SyncProject& a, const dd::SyncProject& b) { return a == b; }, py::is_operator());
}

void bind_sync(py::module_& m) {
  // Kept in a variable so that UnappliedRow can be registered with this class as its scope before
  // the fields, `unapplied` among them, are added.
  py::class_<dd::SyncResult> result(m, "SyncResult", "The outcome of one sync cycle.");
  // Scoped in SyncResult, which alone hands one out: the module's names stay nine.
  py::class_<pipeline::UnappliedRow>(result, "UnappliedRow", "A row of the carried review the re-export could not place.")
      .def(py::init([](std::string parent, std::string child, std::string link, std::string merged_into) {
             return pipeline::UnappliedRow{std::move(parent), std::move(child), std::move(link), std::move(merged_into)};
           }),
           py::arg("parent"), py::arg("child"), py::arg("link"), py::arg("merged_into") = "")
      .def_readonly("parent", &pipeline::UnappliedRow::parent)
      .def_readonly("child", &pipeline::UnappliedRow::child)
      .def_readonly("link", &pipeline::UnappliedRow::link)
      .def_readonly("merged_into", &pipeline::UnappliedRow::merged_into)
      .def("reason", &pipeline::UnappliedRow::reason)
      .def("__eq__", [](const pipeline::UnappliedRow& a, const pipeline::UnappliedRow& b) { return a == b; },
           py::is_operator())
      .def("__repr__", [](const pipeline::UnappliedRow& r) {
        return "UnappliedRow(" + r.parent + "->" + r.child + ", link='" + r.link + "')";
      });
  // Rows compare by value, so a hash taken from the address would break sets and dicts: two equal
  // rows could count as different keys. With None, hash(row) raises TypeError.
  result.attr("UnappliedRow").attr("__hash__") = py::none();
  result.def_readonly("project", &dd::SyncResult::project)
      .def_readonly("diff", &dd::SyncResult::diff)
      .def_readonly("carried", &dd::SyncResult::carried)
      .def_readonly("dropped", &dd::SyncResult::dropped)
      .def_readonly("result", &dd::SyncResult::result)
      .def_readonly("unapplied", &dd::SyncResult::unapplied, "The carried review's rows the re-export could not place.")
      .def_readonly("unsplit", &dd::SyncResult::unsplit, "The bodies marked to split that stay merged.")
      .def_readonly("unmerged", &dd::SyncResult::unmerged, "The bodies not merged as the review lists them.")
      .def("summary", &dd::SyncResult::summary);
  // The guard drops the GIL only around the lambda: pybind11 converts the arguments before it and
  // the SyncResult after it. Code reached from dd::sync must therefore not touch Python objects
  // without taking the GIL again.
  m.def(
      "sync",
      [](const std::filesystem::path& project_dir, const std::optional<std::string>& cad_file,
         const std::optional<pipeline::PipelineOptions>& options) {
        return dd::sync(project_dir, cad_file, options);
      },
      py::arg("project_dir"), py::arg("cad_file") = py::none(), py::kw_only(), py::arg("options") = py::none(),
      py::call_guard<py::gil_scoped_release>(),
      "Re-imports the project's CAD, carries its review decisions forward, re-exports, records and snapshots the "
      "new version.");
  // `fresh` is taken by non-const reference, so the corrections land in the caller's document,
  // while `stored` stays const. The match should come from the documents' own `joints` lists: one
  // made from a plain list such as list(fresh.joints) refers to copies kept in the match, not to
  // the rows of `fresh`.
  m.def(
      "carry_forward",
      [](const review::ReviewDocument& stored, review::ReviewDocument& fresh, const PyMatchResult& match) {
        dd::CarryResult r = dd::carry_forward(stored, fresh, review_match(match));
        return py::make_tuple(r.carried, py::cast(r.dropped));
      },
      py::arg("stored"), py::arg("fresh"), py::arg("match"),
      "Overlays the stored document's corrections onto the matched rows of the fresh one; (carried, dropped).");
}

}  // namespace

void bind_dudaredere(py::module_& m) {
  // The records these names hand out and take.
  py::module_::import("vantorel.models");
  py::module_::import("vantorel.pipeline");
  py::module_::import("vantorel.review");
  // Exceptions of other types leave the lambda again, and pybind11 then offers them to the
  // translators registered earlier. A catch-all here would cut those off.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const dd::ProjectNotFoundError& e) {
      PyErr_SetString(PyExc_FileNotFoundError, e.what());
    } catch (const dd::MissingKeyError& e) {
      PyErr_SetString(PyExc_KeyError, e.what());
    }
  });
  // bind_sync comes last because it refers to types of the other three: SyncProject, MatchResult
  // and DiffReport. pybind11 writes a signature when a function is bound, and a type not yet
  // registered would appear there under its C++ name.
  bind_project(m);
  bind_matching(m);
  bind_diff(m);
  bind_sync(m);
  py::list all;
  // JointMatch and JointChange are attributes of the module too, but are left out here, so a star
  // import does not bring them in.
  for (const char* name : {"SyncProject", "SyncEntry", "sync", "SyncResult", "carry_forward", "match_joints",
                           "MatchResult", "diff_matches", "DiffReport"}) {
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace vantorel::python
