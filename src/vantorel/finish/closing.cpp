// The closing checks and records of the finish: round trip, simulation spec,
// robot class and joint roles, warm start, template check, provenance
// manifest and the package ZIP.

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <system_error>

#include "vantorel/assemble/build_robot.h"
#include "vantorel/finish/run.h"
#include "vantorel/finish/package_zip.h"
#include "vantorel/finish/written_urdf.h"
#include "vantorel/provenance/manifest.h"
#include "vantorel/review/tools/templates.h"
#include "vantorel/util/utf8.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/validate/roundtrip.h"

namespace vantorel::finish::detail {

namespace {

using models::JointKind;

// Runs one guarded record step: any failure ends the step only.
template <typename Fn>
void guarded(Fn&& step) {
  try {
    step();
  } catch (const std::exception&) {
    // Best-effort record: the run goes on without it.
  }
}

std::string joined(const std::vector<std::string>& notes, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? std::string(sep) : "") + notes[i];
  return out;
}

Json dof_signature(const std::vector<models::JointPrediction>& joints) {
  long long revolute = 0, prismatic = 0, continuous = 0;
  for (const auto& j : joints) {
    revolute += j.kind == JointKind::REVOLUTE;
    prismatic += j.kind == JointKind::PRISMATIC;
    continuous += j.kind == JointKind::CONTINUOUS;
  }
  Json dof = Json::object();
  dof["movable"] = revolute + prismatic + continuous;
  dof["revolute"] = revolute;
  dof["prismatic"] = prismatic;
  dof["continuous"] = continuous;
  return dof;
}

Json role_report(const FinishRun& run) {
  const auto& s = run.services;
  const auto& joints = run.result->joints;
  Json report = require(s.tag_roles, "the joint roles")(joints);
  const std::string user_class = run.options.robot_class.value_or("");
  if (!util::py_strip(user_class).empty()) {
    report["robot_class"] = user_class;
    report["robot_class_source"] = "user";
    return report;
  }
  const auto& tokenize = require(s.tokenize, "the name tokenizer");
  std::vector<std::string> tokens;
  for (const auto& p : run.parts) {
    for (auto& t : tokenize(p.mesh.name)) tokens.push_back(std::move(t));
  }
  for (const auto& j : joints) {
    for (auto& t : tokenize(j.child)) tokens.push_back(std::move(t));
  }
  const auto [cls, confidence] = require(s.classify_robot, "the robot classifier")(tokens, dof_signature(joints));
  report["robot_class"] = cls;
  report["robot_class_confidence"] = confidence;
  report["robot_class_source"] = "auto";
  return report;
}

// Sets every part's mass to the one its link carries in the written URDF
// while `build` runs, then puts the parts' own back: the preview's spec then
// weighs each link as the URDF does (the same mass properties, from the same
// collision choice), not by its bounding box.
template <typename Build>
Json with_urdf_masses(FinishRun& run, Build&& build) {
  std::map<std::string, double> mass;
  for (const corpus::Link& link : read_written_urdf(run.urdf_path, run.urdf_ahead.get())->links) {
    if (link.inertial && link.inertial->mass && *link.inertial->mass > 0.0) mass[link.name] = *link.inertial->mass;
  }
  const assemble::LinkNames link_name(run.parts);
  std::vector<std::optional<double>> own;
  own.reserve(run.parts.size());
  for (auto& part : run.parts) {
    own.push_back(part.mesh.mass);
    if (const auto it = mass.find(link_name(part.mesh.name)); it != mass.end()) part.mesh.mass = it->second;
  }
  const auto restore = [&] {
    for (std::size_t i = 0; i < run.parts.size(); ++i) run.parts[i].mesh.mass = own[i];
  };
  try {
    Json spec = build();
    restore();
    return spec;
  } catch (...) {
    restore();
    throw;
  }
}

// The round trip of the files as they stand. The behaviour check of guessed
// joints read the URDF and the MJCF before the other exports were written:
// its MuJoCo checks stand, and the formats written since are read now.
RoundTripReport round_trip(const FinishRun& run) {
  const auto& s = run.services;
  const auto& result = *run.result;
  if (run.unscreened && s.verify_formats) return s.verify_formats(result, run.out_dir);
  const bool written_since = result.sdf_path || result.usd_path || result.drake_path;
  if (run.verified && !written_since) return *run.verified;
  if (run.verified && s.verify_formats) {
    RoundTripReport report = s.verify_formats(result, run.out_dir);
    validate::add_motion_checks(report, run.verified->motion);
    return report;
  }
  return require(s.verify_result, "the export round-trip check")(result, run.out_dir);
}

// The robot's mesh folder keeps what its descriptions load, nothing else;
// the descriptions are read once for the pruning and the package, which
// starts once `members_written` has returned (the files it packs that are
// still being written).
void package_files(const FinishRun& run, const std::function<void()>& members_written) {
  std::error_code ec;
  const bool mesh_folder = std::filesystem::is_directory(std::filesystem::symlink_status(run.mesh_dir, ec));
  std::vector<std::pair<Path, std::string>> meshes;
  if (mesh_folder || run.options.write_zip) meshes = referenced_mesh_files(run.out_dir, run.urdf_path, run.robot_name);
  if (mesh_folder) prune_unreferenced_meshes(run.mesh_dir, meshes);
  if (mesh_folder && run.result->ros2_package_path) {
    prune_package_meshes(*run.result->ros2_package_path, run.urdf_path.filename(), run.mesh_dir);
  }
  members_written();
  if (run.options.write_zip) write_package_zip(run.out_dir, run.urdf_path, run.robot_name, meshes);
}

}  // namespace

void closing_stage(FinishRun& run) {
  const auto& o = run.options;
  const auto& s = run.services;
  auto& result = *run.result;

  if (o.verify_roundtrip || result.sdf_path || result.usd_path || result.world_path || result.mjcf_path) {
    guarded([&] {
      const RoundTripReport report = round_trip(run);
      result.roundtrip = report.to_dict();
      if (!report.ok()) {
        result.validation_warnings.push_back("[WARNING] export round-trip inconsistency: " +
                                             joined(report.notes, "; "));
      }
    });
  }
  // The records of the model (its simulation spec, roles, warm start and
  // template check) read the parts and joints, never the files the package
  // step below reads or removes: they are made while it writes. Their
  // warnings wait in their own lists, so the result lists them in the
  // order the steps run one by one.
  std::vector<std::string> simspec_warnings;
  std::vector<std::string> template_warnings;
  std::future<void> model_records = std::async(std::launch::async, [&] {
    if (o.write_simspec) {
      guarded([&] {
        const auto& build = require(s.build_simspec, "the simulation spec");
        result.simspec = with_urdf_masses(run, [&] { return build(run.parts, run.joints); });
        const Path path = output_file(run.out_dir, run.robot_name, ".simspec.json");
        try {
          util::write_text_file(path, util::json_dumps(*result.simspec));
        } catch (const std::exception& e) {
          simspec_warnings.push_back(std::string("[WARNING] simulation spec not written: ") + e.what());
        }
      });
    }
    guarded([&] { result.role_report = role_report(run); });
    guarded([&] { result.warm_start = require(s.warm_start, "the warm start")(run.parts, result.joints); });
    if (o.template_ && !o.template_->empty()) {
      guarded([&] {
        if (auto report = require(s.check_template, "the template check")(*o.template_, result.joints)) {
          result.template_report = std::move(*report);
        } else {
          // A mistyped preset checks nothing: said, not left to read as passed.
          std::string presets;
          for (const auto& t : review::tools::robot_templates()) presets += (presets.empty() ? "" : ", ") + t.id;
          template_warnings.push_back("[WARNING] template '" + util::clip_quoted(*o.template_) +
                                      "' is none of the presets (" + presets + "): its DOF check did not run");
        }
      });
    }
  });
  // The provenance manifest is a member of the package, and is written
  // while the package's mesh references are read and the folder pruned.
  std::vector<std::string> provenance_warnings;
  const auto write_provenance = [&] {
    if (!o.write_provenance) return;
    guarded([&] {
      auto manifest = provenance::build_manifest(run.robot_name, result.joints);
      manifest.orientation = result.orientation;
      manifest.renamed = result.renamed;
      const Path path = output_file(run.out_dir, run.robot_name, ".provenance.json");
      try {
        provenance::write_manifest(manifest, path);
      } catch (const std::exception& e) {
        provenance_warnings.push_back(std::string("[WARNING] provenance manifest not written: ") + e.what());
      }
    });
  };
  std::future<void> provenance_written;
  try {
    provenance_written = std::async(std::launch::async, write_provenance);
  } catch (const std::system_error&) {
    write_provenance();  // no thread to spare: written first
  }
  const auto provenance_done = [&] {
    if (provenance_written.valid()) provenance_written.get();
  };
  // Should the package fail, the two futures wait for their threads as
  // they go, before the state those read.
  package_files(run, provenance_done);
  model_records.get();
  for (auto* warnings : {&simspec_warnings, &template_warnings, &provenance_warnings}) {
    result.validation_warnings.insert(result.validation_warnings.end(), warnings->begin(), warnings->end());
  }
}

}  // namespace vantorel::finish::detail
