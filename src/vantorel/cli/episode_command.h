#pragma once
// The command line of the episode packet (`vantorel-episode FILE --out DIR`):
// the shared argument parser in front of `quality::capture_episode`.

#include <iosfwd>
#include <span>
#include <string>

#include "vantorel/quality/episode.h"

namespace vantorel::cli {

// Parses `argv` (the arguments after the program name), loads the ground
// truth (before anything is converted), captures the packet and prints the
// console report; 0 whatever the verdict. Help answers on `out` with 0, a
// usage error on `err` with 2; an unreadable ground truth or a failed
// conversion is one "error: <type>: <text>" line on `err` with 1.
int episode_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err,
                 const quality::EpisodeServices& services = {});

}  // namespace vantorel::cli
