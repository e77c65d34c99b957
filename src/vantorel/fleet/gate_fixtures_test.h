/*
 * Supplies change-gate tests with a project on disk, edited URDF texts and scripted check results.
 * The project is built from the same URDF text that the edits start from, so a candidate differs
 * from the registered version by just the replaced fragment. The check results come from callbacks
 * that share one FakeChecks object: they read its chosen outcomes when called and count their
 * calls there. A test can therefore change an outcome between gate runs, but must keep that object
 * alive and in place while the services are in use.
 */
#pragma once
// A small registered project for the change-gate tests: "arm", two links and
// one revolute joint, its live URDF snapshotted as version 1; candidates made
// from its URDF by one edit; the audit and the physics screen as fakes.

#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "vantorel/design_sync/project.h"
#include "vantorel/fleet/change_gate.h"
#include "vantorel/review/document.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/sim_report.h"

namespace vantorel::fleet::testing {

// The edit helpers search for exact fragments of this text, so spacing and number spelling matter.
// The two masses differ so that the mass edit can match only the upper link.
inline const std::string kArmUrdf = R"(<robot name="arm">
  <link name="base"><inertial><mass value="2.0"/><inertia ixx="0.1" ixy="0" ixz="0" iyy="0.1" iyz="0" izz="0.1"/></inertial></link>
  <link name="upper"><inertial><mass value="1.0"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
  <joint name="shoulder" type="revolute">
    <parent link="base"/><child link="upper"/>
    <origin xyz="0 0 0.1"/><axis xyz="0 0 1"/>
    <limit lower="-1.5" upper="1.5" effort="10" velocity="1"/>
  </joint>
</robot>
)";

// The arm's URDF with one text replaced (it must occur).
inline std::string edited(const std::string& from, const std::string& to, std::string urdf = kArmUrdf) {
  // Only the first match is replaced. A missing fragment throws, since otherwise a test would go
  // on with an unchanged URDF and seem to have tried an edit.
  const auto at = urdf.find(from);
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the fixture");
  return urdf.replace(at, from.size(), to);
}
inline std::string mass_edit() { return edited(R"(<mass value="1.0"/>)", R"(<mass value="1.2"/>)"); }
// Narrows the shoulder's range from [-1.5, 1.5] to [-1.5, 1.2]; the lower limit is written
// differently and does not match.
inline std::string limit_edit() { return edited(R"(upper="1.5")", R"(upper="1.2")"); }

// The project in <tmp>/proj, registered at version 1 with the arm's URDF.
inline std::filesystem::path make_arm_project(const test_support::TempDir& tmp) {
  const std::filesystem::path dir = tmp.path() / "proj";
  std::filesystem::create_directories(dir);
  review::ReviewDocument doc;
  doc.robot_name = "arm";
  doc.record_id = "arm";
  doc.source_input = "arm.step";
  // The review and the URDF are both written before init, which registers the project from what is
  // in the folder.
  review::save(doc, dir / "arm.review.json");
  util::write_text_file(dir / "arm.urdf", kArmUrdf);
  design_sync::SyncProject::init(dir, dir / "arm.review.json");
  return dir;
}

// The audit and the screen as a test wants them to answer.
struct FakeChecks {
  enum class Lint { Clean, Error, Warning, NotRun } lint = Lint::Clean;
  enum class Sim { Pass, NoMotion, Missing, OldMissing, Crashed } sim = Sim::Pass;
  int lint_calls = 0, sim_calls = 0;

  // Both lambdas hold this, not a copy, so the counters and outcomes are those of the object the
  // test owns.
  GateServices services() {
    return {[this](const GateCandidate&) {
              ++lint_calls;
              LintReport r;
              // Clean and NotRun both give no findings; this flag alone tells them apart.
              r.ran = lint != Lint::NotRun;
              const Json info{{"severity", "info"}, {"category", "sim"}, {"code", "missing_dynamics"}, {"target", "shoulder"}, {"message", "m"}};
              const Json warning{{"severity", "warning"}, {"category", "physical"}, {"code", "zero_effort"}, {"target", "shoulder"}, {"message", "effort 0"}};
              const Json error{{"severity", "error"}, {"category", "structural"}, {"code", "dangling_joint"}, {"target", "shoulder"}, {"message", "child missing"}};
              // Outcomes build up: Warning gives info and warning, Error gives those two and then
              // the error, three in all.
              if (lint == Lint::Warning || lint == Lint::Error) r.findings = {info, warning};
              if (lint == Lint::Error) r.findings.push_back(error);
              return r;
            },
            [this](const GateCandidate&) {
              ++sim_calls;
              validate::SimReport r;
              switch (sim) {
                case Sim::Pass:
                // Both cases are a screen that ran; they differ only in the joint's pass flag and
                // its fault text. The remaining cases leave available and results at their
                // defaults.
                case Sim::NoMotion:
                  r.available = true;
                  r.engine = "mujoco";
                  r.results = {{"shoulder", "upper", "revolute", sim == Sim::Pass,
                                sim == Sim::Pass ? "" : std::string(validate::FAULT_NO_MOTION)}};
                  break;
                case Sim::Missing: r.engine = "mujoco-missing"; break;
                case Sim::OldMissing: r.engine = "pybullet-missing"; break;
                case Sim::Crashed:
                  r.engine = "mujoco";
                  r.error = "physics worker crashed: signal 11";
                  break;
              }
              return r;
            }};
  }
};

}  // namespace vantorel::fleet::testing
