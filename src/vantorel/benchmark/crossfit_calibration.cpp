#include "vantorel/benchmark/crossfit_calibration.h"

#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {

namespace {

// One answer of a robot as the calibration sees it: its source, family,
// confidence and whether it is right.
struct Answer {
  std::optional<std::string> source;
  std::string family;
  double confidence;
  bool right;
};

// Every answer of `robot` whose rightness can be judged: the matched joints
// (a pair hung the wrong way round is wrong: taken alone, the child's true
// parent would hang from it), then the answers between two bodies of one
// link (right only when fixed).
std::vector<Answer> answers_of(const RobotResult& robot) {
  std::vector<Answer> out;
  for (const JointMatch& m : robot.joints) {
    const std::optional<bool> right = joint_right(m);
    if (!right || !m.confidence) continue;
    out.push_back({m.source, *m.predicted_family, *m.confidence, *right && m.tree != kTreeReversed});
  }
  for (const InsideAnswer& a : robot.inside) out.push_back({a.source, a.family, a.confidence, a.family == "fixed"});
  return out;
}

}  // namespace

void add_calibration_samples(const std::vector<RobotResult>& robots, SamplesBySource& into,
                             std::map<std::string, bool>& seen) {
  for (const RobotResult& robot : robots) {
    const std::vector<Answer> answers = answers_of(robot);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const Answer& a = answers[i];
      // A source whose confidence reads its own evidence has its curve fitted
      // by the gate fit on that scale; a curve here would shadow it.
      if (!a.source || joints::reads_evidence(*a.source)) continue;
      const std::string key =
          robot.name + "@" + std::string(scene_mode_name(robot.mode)) + "#" + std::to_string(i) + "#" + *a.source;
      if (!seen.emplace(key, true).second) continue;
      into[joints::curve_key(*a.source, a.family)].push_back({a.confidence, a.right});
    }
  }
}

AcceptTally accept_tally(const std::vector<RobotResult>& robots, const joints::Calibration* calibration) {
  AcceptTally tally;
  for (const RobotResult& robot : robots) {
    for (const Answer& a : answers_of(robot)) {
      const double confidence = calibration && a.source ? calibration->adjust(*a.source, a.confidence, a.family)
                                                        : a.confidence;
      tally.answers += 1;
      if (confidence < review::AUTO_ACCEPT_THRESHOLD) continue;
      tally.accepted += 1;
      tally.right += a.right ? 1 : 0;
    }
  }
  return tally;
}

Json accept_json(const AcceptTally& tally) {
  return Json{{"value", tally.accepted > 0 ? Json(util::py_round(double(tally.right) / double(tally.accepted), 4))
                                           : Json(nullptr)},
              {"n", tally.accepted}};
}

Json accept_share_json(const AcceptTally& tally) {
  return Json{{"value", tally.answers > 0 ? Json(util::py_round(double(tally.accepted) / double(tally.answers), 4))
                                          : Json(nullptr)},
              {"n", tally.answers}};
}

}  // namespace vantorel::benchmark
