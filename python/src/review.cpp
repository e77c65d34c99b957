// The `vantorel.review` submodule: the review document and its rows, as
// design sync and scripts that edit a document read and write them.

#include "review_types.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <pybind11/stl_bind.h>

#include <string>

#include "bindings.h"
#include "json_caster.h"
#include "vantorel/pipeline/apply_review.h"

namespace py = pybind11;

namespace vantorel::python {
namespace {

using review::JointReview;
using review::ReviewDocument;

void bind_joint_review(py::module_& m) {
  py::class_<JointReview> cls(m, "JointReview", "One editable joint row of a review document.");
  // There is no constructor without arguments, so a row made in Python starts from a JSON object.
  cls.def(py::init([](const Json& d) { return review::row_from_dict(d); }), py::arg("d"),
          "A row from its JSON object (as JointReview.from_dict).");
// The macro uses one token as both the Python attribute and the C++ member, so the two names
// cannot drift apart. A member that needs another name in Python has to be bound by hand, as
// inferred is below.
#define VANTOREL_ROW_FIELD(name) cls.def_readwrite(#name, &JointReview::name)
  VANTOREL_ROW_FIELD(parent);
  VANTOREL_ROW_FIELD(child);
  VANTOREL_ROW_FIELD(kind);
  VANTOREL_ROW_FIELD(axis);
  VANTOREL_ROW_FIELD(origin_xyz);
  VANTOREL_ROW_FIELD(origin_rpy);
  VANTOREL_ROW_FIELD(limits);
  VANTOREL_ROW_FIELD(actuated);
  VANTOREL_ROW_FIELD(confidence);
  VANTOREL_ROW_FIELD(source);
  VANTOREL_ROW_FIELD(flags);
  VANTOREL_ROW_FIELD(notes);
  VANTOREL_ROW_FIELD(limits_source);
  VANTOREL_ROW_FIELD(parent_sig);
  VANTOREL_ROW_FIELD(child_sig);
  VANTOREL_ROW_FIELD(parent_parts);
  VANTOREL_ROW_FIELD(child_parts);
#undef VANTOREL_ROW_FIELD
  // The leading underscore marks this as internal by Python convention.
  cls.def_readwrite("_inferred", &JointReview::inferred);
  cls.def("to_dict", [](const JointReview& r) { return review::to_dict(r); });
  cls.def_static("from_dict", [](const Json& d) { return review::row_from_dict(d); }, py::arg("d"));
  // Both copy forms use the C++ copy constructor, so the result is a separate row; the memo that
  // copy.deepcopy passes is not used.
  cls.def("__copy__", [](const JointReview& r) { return r; });
  cls.def("__deepcopy__", [](const JointReview& r, const py::object&) { return r; }, py::arg("memo"));
  cls.def("__eq__", [](const JointReview& a, const JointReview& b) { return a == b; }, py::is_operator());
  // Rows are editable and compare by value, so a hash could change while a row sits in a set. With
  // None here, hash(row) raises TypeError.
  cls.attr("__hash__") = py::none();
  // A row from base to arm of kind revolute prints as JointReview(base->arm, kind='revolute').
  cls.def("__repr__", [](const JointReview& r) {
    return "JointReview(" + r.parent + "->" + r.child + ", kind='" + r.kind + "')";
  });
}

void bind_document(py::module_& m) {
  // Comes after the row class on purpose: pybind11 makes the vector binding local to this module
  // if its element type is not yet registered.
  py::bind_vector<std::vector<JointReview>>(m, "JointReviewList", "The rows of one review document, in order.");
  py::class_<ReviewDocument> cls(m, "ReviewDocument", "The human-editable review document of one conversion.");
  cls.def(py::init([](const Json& d) { return review::document_from_dict(d); }), py::arg("d"));
  cls.def_readwrite("robot_name", &ReviewDocument::robot_name);
  cls.def_readwrite("record_id", &ReviewDocument::record_id);
  cls.def_readwrite("source_input", &ReviewDocument::source_input);
  // Hands out the document's own vector, so doc.joints.append(row) changes the document itself.
  // Assigning a JointReviewList replaces the rows.
  cls.def_readwrite("joints", &ReviewDocument::joints);
  cls.def_readwrite("schema_version", &ReviewDocument::schema_version);
  cls.def_static("load", &review::load, py::arg("path"), "Reads the document at path.");
  cls.def("save", [](const ReviewDocument& d, const std::filesystem::path& path) { return review::save(d, path); },
          py::arg("path"), "Writes the document at path (parents made), replacing the file whole.");
  cls.def("to_dict", [](const ReviewDocument& d) { return review::to_dict(d); });
  cls.def_static("from_dict", [](const Json& d) { return review::document_from_dict(d); }, py::arg("d"));
  cls.def("__copy__", [](const ReviewDocument& d) { return d; });
  cls.def("__deepcopy__", [](const ReviewDocument& d, const py::object&) { return d; }, py::arg("memo"));
  cls.def("__eq__", [](const ReviewDocument& a, const ReviewDocument& b) { return a == b; }, py::is_operator());
  cls.attr("__hash__") = py::none();
  m.def("diff_corrections", &pipeline::diff_corrections, py::arg("doc"),
        "The human's corrections in the document: one map per row that differs from its inference snapshot.");
}

}  // namespace

void bind_review(py::module_& m) {
  // Derived from ValueError, so Python code that catches ValueError also catches a refused
  // document.
  py::register_exception<review::ReviewDocumentError>(m, "ReviewDocumentError", PyExc_ValueError);
  bind_joint_review(m);
  bind_document(m);
}

}  // namespace vantorel::python
