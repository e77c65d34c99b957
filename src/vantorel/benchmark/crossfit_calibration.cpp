#include "vantorel/benchmark/crossfit_calibration.h"

#include "vantorel/review/gate.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {

void add_calibration_samples(const std::vector<RobotResult>& robots, SamplesBySource& into,
                             std::map<std::string, bool>& seen) {
  for (const RobotResult& robot : robots) {
    for (std::size_t i = 0; i < robot.joints.size(); ++i) {
      const JointMatch& m = robot.joints[i];
      const std::optional<bool> right = joint_right(m);
      if (!right || !m.source || !m.confidence) continue;
      const std::string key = robot.name + "#" + std::to_string(i) + "#" + *m.source;
      if (!seen.emplace(key, true).second) continue;
      into[joints::curve_key(*m.source, *m.predicted_family)].push_back({*m.confidence, *right});
    }
  }
}

AcceptTally accept_tally(const std::vector<RobotResult>& robots, const joints::Calibration* calibration) {
  AcceptTally tally;
  for (const RobotResult& robot : robots) {
    for (const JointMatch& m : robot.joints) {
      const std::optional<bool> right = joint_right(m);
      if (!right || !m.confidence) continue;
      const double confidence = calibration && m.source
                                    ? calibration->adjust(*m.source, *m.confidence, *m.predicted_family)
                                    : *m.confidence;
      if (confidence < review::AUTO_ACCEPT_THRESHOLD) continue;
      tally.accepted += 1;
      tally.right += *right ? 1 : 0;
    }
  }
  return tally;
}

Json accept_json(const AcceptTally& tally) {
  return Json{{"value", tally.accepted > 0 ? Json(util::py_round(double(tally.right) / double(tally.accepted), 4))
                                           : Json(nullptr)},
              {"n", tally.accepted}};
}

}  // namespace vantorel::benchmark
