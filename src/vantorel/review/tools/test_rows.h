/*
 * Short builders for review rows, gate decisions and whole documents, so that a test states just
 * the values it is about.
 */
#pragma once
// Review rows and documents built in code for the review tools' tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/review/document.h"

namespace vantorel::review::tools::test_rows {

// An omitted axis stays absent and is not replaced by a default vector. Rotation and source are
// fixed here; a test that needs others sets them on the returned row.
inline JointReview row(std::string parent, std::string child, std::string kind, double confidence = 0.9,
                       std::optional<std::vector<double>> axis = std::nullopt,
                       std::vector<double> origin = {0.0, 0.0, 0.0}) {
  JointReview r;
  r.parent = std::move(parent);
  r.child = std::move(child);
  r.kind = std::move(kind);
  r.confidence = confidence;
  r.axis = std::move(axis);
  r.origin_xyz = std::move(origin);
  r.origin_rpy = {0.0, 0.0, 0.0};
  r.source = "geometric";
  return r;
}

// Carries no "suggested_actions", so a wizard step built from it has just the standard accept and
// skip actions.
inline Json decision(const std::string& parent, const std::string& child, const std::string& status,
                     std::vector<std::string> reasons = {}, std::vector<std::string> needs = {}) {
  return Json{{"parent", parent}, {"child", child}, {"status", status}, {"reasons", reasons}, {"needs_input", needs}};
}

// Decisions are stored as given and not derived from the rows: a test must repeat the parent and
// child names itself, and the 0.85 threshold is not applied here.
inline ReviewDocument doc_of(std::vector<JointReview> rows, std::vector<Json> decisions = {}) {
  ReviewDocument doc;
  doc.robot_name = "r";
  doc.joints = std::move(rows);
  doc.gate_summary = Json{{"threshold", 0.85}, {"decisions", std::move(decisions)}};
  return doc;
}

}  // namespace vantorel::review::tools::test_rows
