#pragma once
// What one live launch-and-observe run of a generated workspace gathered,
// and the mission evidence a run hands to the mission checks. The live
// executor fills these records; the gate's bring-up, physical, control and
// mission checks only read them, so a check behaves the same on a record
// from a live run, a replayed recording or one built by hand.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// Everything a mission check may read. An unset value was not observed and
// never counts as a pass; collision_count has no unset state (no collision
// data reads as no collision) and an empty visited list means nothing was
// visited.
struct MissionEvidence {
  std::optional<std::pair<double, double>> final_pose;  // metres, frame of the task's waypoints
  std::vector<std::pair<double, double>> visited_waypoints;
  std::optional<bool> picked;
  std::optional<bool> placed;
  std::optional<double> explored_fraction;  // 0 to 1
  int collision_count = 0;
  std::optional<double> elapsed_s;  // travels in the evidence map only; no budget reads it
};

// The outcome of one mission check.
struct MissionObservation {
  bool ok = false;
  std::string detail;           // one line for people
  Json evidence = Json::object();  // the evidence map the check read
};

// One launch-and-observe run. The first three fields are always set by the
// run; the rest stay at their defaults when nothing filled them.
struct LiveBringupResult {
  bool launched = false;
  bool survived_settle = false;
  std::string launch_log;  // merged stdout/stderr lines joined with "\n", colour codes kept
  std::vector<std::string> node_names;
  std::vector<std::pair<std::string, std::string>> tf_edges;  // (parent, child)
  std::map<std::string, double> joint_states;
  std::map<std::string, std::string> controllers;  // name -> state text ("active")
  std::optional<std::string> observer_error;
  int ros_domain_id = 0;
  std::optional<MissionEvidence> mission_evidence;
  std::optional<Json> costmap;  // the observer's costmap summary
  std::map<std::string, std::string> recording_paths;  // "bag" -> directory, when one was left
};

}  // namespace vantorel::ros2::verify
