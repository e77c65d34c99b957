#pragma once
// Review rows and documents for the design-sync tests: rows built as the
// review builder builds them (the snapshot equal to the row), and documents
// saved where a conversion saves them; conversions without a pipeline; a
// registered project.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/design_sync/sync.h"
#include "vantorel/models.h"
#include "vantorel/pipeline/shared_tail.h"
#include "vantorel/review/document.h"
#include "vantorel/review/rows.h"
#include "vantorel/util/files.h"

namespace vantorel::design_sync::testing {

using review::JointReview;
using review::ReviewDocument;

// A freshly inferred row: a revolute joint about `axis` at `origin`, its
// snapshot taken from the same values.
inline review::JointReview inferred_row(const std::string& parent, const std::string& child,
                                        const std::string& kind = "revolute",
                                        models::Vec3 axis = models::Vec3::UnitZ(),
                                        models::Vec3 origin = models::Vec3::Zero()) {
  models::JointPrediction joint;
  joint.parent = parent;
  joint.child = child;
  joint.kind = models::joint_kind_from_string(kind);
  if (kind != "fixed") joint.axis = axis;
  joint.origin_xyz = origin;
  joint.source = "geometric";
  return review::row_from_prediction(joint, {});
}

inline review::ReviewDocument document(const std::string& robot, const std::string& source,
                                       std::vector<review::JointReview> rows) {
  review::ReviewDocument doc;
  doc.robot_name = robot;
  doc.record_id = robot;
  doc.source_input = source;
  doc.joints = std::move(rows);
  return doc;
}

// What converting one CAD source yields: the robot's name and its rows.
struct Revision {
  std::string robot;
  std::vector<JointReview> rows;
};

// Conversions without a pipeline: a conversion saves its revision's review
// document and a URDF, a re-export writes a URDF listing the document's
// rows, so a test sees which values reached the exported robot.
struct FakeCad {
  std::map<std::string, Revision> revisions;
  std::string fail_at;  // "convert", "no review", "bad review", "reexport"
  std::vector<pipeline::PipelineOptions> convert_options, export_options;
  std::vector<std::string> converted;
  // What the re-export says it did not do.
  std::vector<pipeline::UnappliedRow> unapplied;
  std::vector<std::string> unsplit, unmerged;
  // The validation lines every conversion and re-export leaves.
  std::vector<std::string> warnings;

  design_sync::SyncServices services() {
    return {[this](const std::filesystem::path& source, const std::filesystem::path& out, const pipeline::PipelineOptions& options) {
              convert_options.push_back(options);
              converted.push_back(source.string());
              if (fail_at == "convert") throw std::runtime_error("the CAD file cannot be read");
              // A source is converted as recorded: absolute. The tests name
              // most revisions by their file name.
              const auto exact = revisions.find(source.string());
              const Revision& r = exact != revisions.end() ? exact->second : revisions.at(source.filename().string());
              std::filesystem::create_directories(out);
              if (fail_at == "bad review") util::write_text_file(pipeline::review_path_for(out, r.robot), "{");
              if (fail_at != "no review" && fail_at != "bad review") {
                review::save(document(r.robot, source.string(), r.rows), pipeline::review_path_for(out, r.robot));
              }
              util::write_text_file(out / (r.robot + ".urdf"), "<robot name=\"" + r.robot + "\"/>");
              models::ConversionResult converted_result = result(r.robot, out);
              converted_result.validation_warnings = warnings;
              return converted_result;
            },
            [this](const std::filesystem::path& review, const std::filesystem::path& out, const pipeline::PipelineOptions& options) {
              export_options.push_back(options);
              if (fail_at == "reexport") throw std::runtime_error("the re-export failed");
              const ReviewDocument doc = review::load(review);
              std::string urdf = "<robot name=\"" + doc.robot_name + "\">\r\n";
              for (const JointReview& row : doc.joints) urdf += row.parent + "->" + row.child + ":" + row.kind + "\r\n";
              util::write_text_file(out / (doc.robot_name + ".urdf"), urdf + "</robot>");
              pipeline::ApplyResult applied;
              applied.result = result(doc.robot_name, out);
              applied.result.validation_warnings = warnings;
              applied.unapplied = unapplied;
              applied.unsplit = unsplit;
              applied.unmerged = unmerged;
              return applied;
            }};
  }

  static models::ConversionResult result(const std::string& robot, const std::filesystem::path& out) {
    models::ConversionResult r;
    r.robot_name = robot;
    r.urdf_path = out / (robot + ".urdf");
    r.num_links = 0;
    r.num_joints = 0;
    return r;
  }
};

// A registered project "arm" at version 1 whose review document holds `rows`.
inline std::filesystem::path make_project(const test_support::TempDir& tmp, std::vector<JointReview> rows, const std::string& source = "arm_v1.glb") {
  const std::filesystem::path dir = tmp.path() / "proj";
  std::filesystem::create_directories(dir);
  review::save(document("arm", source, std::move(rows)), dir / "arm.review.json");
  util::write_text_file(dir / "arm.urdf", "<robot name=\"arm\"/>");
  SyncProject::init(dir, dir / "arm.review.json");
  return dir;
}

// The stored rows of the carry tests: a kind and a limit corrected, a
// corrected row whose joint goes away, and an untouched row.
inline std::vector<JointReview> corrected_rows() {
  JointReview shoulder = inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0, 0, 0.1});
  shoulder.kind = "prismatic";
  JointReview elbow = inferred_row("upper", "fore", "revolute", models::Vec3::UnitY(), {0, 0, 0.4});
  elbow.limits = std::vector<double>{-1.5, 1.5};
  JointReview wrist = inferred_row("fore", "hand", "revolute", models::Vec3::UnitX(), {0, 0, 0.7});
  wrist.kind = "fixed";
  wrist.axis = std::nullopt;
  const JointReview tool = inferred_row("hand", "tool", "fixed", models::Vec3::UnitZ(), {0, 0, 0.8});
  return {shoulder, elbow, wrist, tool};
}

// The revision: the elbow's child renamed (it pairs by geometry), the
// wrist gone, the tool moved 1 mm.
inline std::vector<JointReview> revised_rows() {
  return {inferred_row("base", "upper", "revolute", models::Vec3::UnitZ(), {0, 0, 0.1}),
          inferred_row("upper", "forearm", "revolute", models::Vec3::UnitY(), {0, 0, 0.4}),
          inferred_row("fore", "tool", "fixed", models::Vec3::UnitZ(), {0, 0, 0.801})};
}

}  // namespace vantorel::design_sync::testing
