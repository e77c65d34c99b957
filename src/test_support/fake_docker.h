#pragma once
// A stand-in for the docker command line, for tests of the containerised
// gate. It appends each command line to $FAKE_DOCKER_LOG (when set) and acts
// as its knobs say: `info` exits $FAKE_INFO_RC, `image inspect`
// $FAKE_INSPECT_RC, `build` prints $FAKE_BUILD_ERR on stderr and exits
// $FAKE_BUILD_RC; `run` with FAKE_RUN=verdict writes $FAKE_VERDICT (or a
// passing one-check verdict of robot "inside") into the folder mounted at
// /out and exits 3, with FAKE_RUN=link leaves verdict.json a symbolic link
// to $FAKE_LINK_TARGET, with FAKE_RUN=sleep sleeps a minute, otherwise prints
// $FAKE_RUN_ERR on stderr and exits $FAKE_RUN_RC. Every code defaults to 0.

#include <filesystem>

namespace vantorel::test_support {

// Writes the stand-in as `bin_dir`/docker (executable) and returns its path.
std::filesystem::path write_fake_docker(const std::filesystem::path& bin_dir);

}  // namespace vantorel::test_support
