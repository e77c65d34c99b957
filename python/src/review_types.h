#pragma once
// The review document's rows cross as an opaque list bound to the
// document's own vector, so that `doc.joints[0]` is the document's row
// itself: design sync pairs rows by identity. Every file that binds or
// casts these types includes this first.

#include <pybind11/pybind11.h>

#include <vector>

#include "vantorel/review/document.h"

PYBIND11_MAKE_OPAQUE(std::vector<vantorel::review::JointReview>)
