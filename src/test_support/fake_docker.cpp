/*
 * Puts a shell script named docker into a folder a test chooses, so that a PATH search starting
 * there runs it in place of the real one.
 */
#include "test_support/fake_docker.h"

#include "vantorel/util/files.h"

namespace vantorel::test_support {

namespace {
// The `run` branch finds its output folder by scanning for a `-v` argument ending in `:/out`: `-v
// /tmp/x:/out` leaves out=/tmp/x. Without such a mount out stays empty.
constexpr const char* kFakeDocker = R"(#!/bin/sh
[ -n "$FAKE_DOCKER_LOG" ] && echo "$*" >> "$FAKE_DOCKER_LOG"
case "$1" in
  info) exit ${FAKE_INFO_RC:-0};;
  image) exit ${FAKE_INSPECT_RC:-0};;
  build) printf '%s' "$FAKE_BUILD_ERR" >&2; exit ${FAKE_BUILD_RC:-0};;
  rm) exit 0;;
  run)
    out=""; prev=""
    for a in "$@"; do
      if [ "$prev" = "-v" ]; then case "$a" in *:/out) out="${a%:/out}";; esac; fi
      prev="$a"
    done
    case "$FAKE_RUN" in
      verdict)
        if [ -n "$FAKE_VERDICT" ]; then printf '%s' "$FAKE_VERDICT" > "$out/verdict.json"
        else printf '%s' '{"robot_name": "inside", "checks": [{"stage": "static", "passed": true}]}' > "$out/verdict.json"; fi
        exit 3;;
      link) ln -s "$FAKE_LINK_TARGET" "$out/verdict.json"; exit 0;;
      sleep) exec /bin/sleep 60;;
      *) printf '%s' "$FAKE_RUN_ERR" >&2; exit ${FAKE_RUN_RC:-0};;
    esac;;
esac
exit 0
)";
}  // namespace

std::filesystem::path write_fake_docker(const std::filesystem::path& bin_dir) {
  std::filesystem::create_directories(bin_dir);
  const auto path = bin_dir / "docker";
  util::write_text_file(path, kFakeDocker);
  // Sets the owner's execute bit, without which the script could not be started by name.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace vantorel::test_support
