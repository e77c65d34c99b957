#pragma once
// The folders a command made for its output, so that one stopped by a
// signal before it wrote anything there leaves no empty folder behind
// (cli/interrupt removes those that still hold nothing), and a folder that
// was there before the run is never touched. A folder is noted before it is
// made: one made while the interrupt clears up is noted in time or not made
// at all. A file the run keeps there only while it runs is noted too, as
// it would hold such a folder.

#include <filesystem>
#include <vector>

namespace vantorel::util {

// Notes each folder from `folder` up that does not exist yet (none when it
// does) and returns them, outermost first; the caller makes them.
std::vector<std::filesystem::path> note_missing_folders(const std::filesystem::path& folder);

// As create_directories(`folder`), noting each folder it makes first;
// returns them as note_missing_folders does.
std::vector<std::filesystem::path> make_noted_folders(const std::filesystem::path& folder);

// Forgets `folders`: removed or kept by the run itself, or never made.
void forget_made_folders(const std::vector<std::filesystem::path>& folders);

// Notes `file`, a file the run keeps only while it runs (a lock it removes
// on release), which would otherwise keep a folder it made from being
// removed as empty; forgotten once the run has removed it.
void note_own_file(const std::filesystem::path& file);
void forget_own_file(const std::filesystem::path& file);

struct HeldMade {
  std::vector<std::filesystem::path> files;    // the noted own files
  std::vector<std::filesystem::path> folders;  // the noted folders, innermost first
};

// For a process on its way to ending of a signal: what was noted; every
// later note or forget waits for good.
HeldMade hold_made_folders();

}  // namespace vantorel::util
