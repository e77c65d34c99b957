#pragma once
// The confidence calibration of the cross-fitted folds: every scored joint's
// source, raw confidence and rightness become samples; a calibration fitted
// on the other folds values each fold's answers, so the share of auto-accepted
// answers that prove right is measured out of sample; the calibration of all
// folds is the one to ship.

#include <map>
#include <string>
#include <vector>

#include "vantorel/benchmark/crossfit.h"
#include "vantorel/joints/calibration_fit.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

using SamplesBySource = std::map<std::string, std::vector<joints::ConfidenceSample>>;

// The samples of `robots`, keyed by source and answer family
// (joints::curve_key): each matched joint with a source, a confidence and a
// rightness that can be judged (joint_right; a pair hung the wrong way round
// is wrong), and per body each answer between two bodies of one link (right
// only when fixed), once per robot and mode, answer and source: the same
// answer scored under two configurations counts once (`seen` holds the keys
// already taken, "<robot>@<mode>#<answer>#<source>").
void add_calibration_samples(const std::vector<RobotResult>& robots, SamplesBySource& into,
                             std::map<std::string, bool>& seen);

// The auto-accepted answers of `robots`: those whose confidence (calibrated
// by `calibration` when given) reaches the review gate's cutoff, how many of
// them proved right, and how many answers were judged; answers whose
// rightness cannot be judged are left out.
struct AcceptTally {
  long accepted = 0;
  long right = 0;
  long answers = 0;
  void add(const AcceptTally& other) {
    accepted += other.accepted;
    right += other.right;
    answers += other.answers;
  }
};
AcceptTally accept_tally(const std::vector<RobotResult>& robots, const joints::Calibration* calibration);

// {"value": right / accepted (null without any), "n": accepted}.
Json accept_json(const AcceptTally& tally);
// The auto share: {"value": accepted / answers (null without any), "n": answers}.
Json accept_share_json(const AcceptTally& tally);

}  // namespace vantorel::benchmark
