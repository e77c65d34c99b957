#include "vantorel/security/sandbox_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/security/sandbox.h"
#include "vantorel/util/child_process.h"

namespace vantorel::security {
namespace {

// A request is an entry name and its arguments: paths, options, a few lists.
constexpr std::size_t kMaxRequestBytes = std::size_t{256} << 20;

enum class Request { kNone, kRead, kBad };

// Waits for the go byte, then reads the request file from its start.
Request read_request(std::string& bytes) {
  char go = 0;
  for (;;) {
    const ssize_t n = ::read(ISOLATED_GO_FD, &go, 1);
    if (n < 0 && errno == EINTR) continue;
    // The socket's end without a byte: the caller went, or dropped this
    // worker it had started ahead.
    if (n != 1) return Request::kNone;
    break;
  }
  ::close(ISOLATED_GO_FD);
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::pread(ISOLATED_REQUEST_FD, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Request::kBad;
    if (n == 0) return Request::kRead;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxRequestBytes) return Request::kBad;
  }
}

void write_reply(const Json& reply) {
  const std::vector<std::uint8_t> body = Json::to_cbor(reply);
  const std::uint64_t size = body.size();
  std::vector<std::uint8_t> frame(sizeof size);
  std::memcpy(frame.data(), &size, sizeof size);
  frame.insert(frame.end(), body.begin(), body.end());
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(ISOLATED_REPLY_FD, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent has gone; nothing to tell
    done += static_cast<std::size_t>(n);
  }
}

Json error_reply(const std::exception& error) {
  Json info = {{"kind", error_kind_name(error)}, {"message", error.what()}, {"trace", error_trace(error)}};
  if (const auto* family = dynamic_cast<const errors::VantorelError*>(&error)) {
    info["message"] = family->message();
    info["code"] = family->code();
    info["http_status"] = family->http_status();
  }
  return Json::array({"err", std::move(info)});
}

Json call(const IsolatedEntries& entries, const Json& request) {
  const std::string name = request.value("entry", std::string());
  const auto entry = entries.find(name);
  if (entry == entries.end()) {
    return Json::array(
        {"err", {{"kind", "LookupError"}, {"message", "no isolated entry point named '" + name + "'"}, {"trace", ""}}});
  }
  try {
    const Json args = request.value("args", Json::array());
    const Json kwargs = request.value("kwargs", Json::object());
    return Json::array({"ok", entry->second(args, kwargs)});
  } catch (const std::exception& error) {
    return error_reply(error);
  }
}

// Ends what this worker started (its reader workers), then itself at once:
// static destructors could wait on threads of libraries mid-flight.
[[noreturn]] void end_and_exit() {
  util::end_children();
  ::_exit(0);
}

}  // namespace

int serve_isolated(int argc, char** argv, const IsolatedEntries& entries, const std::function<void()>& warm_up) {
  util::confine_worker(argc, argv);
  // Programs this one starts must not hold its descriptors open.
  for (int fd : {ISOLATED_REQUEST_FD, ISOLATED_REPLY_FD, ISOLATED_GO_FD}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Warm up only while no call is waiting: a worker started for a call
  // finds it there at once.
  pollfd waiting{ISOLATED_GO_FD, POLLIN, 0};
  if (warm_up && ::poll(&waiting, 1, 0) == 0) warm_up();
  // Ready: a caller picks a warm worker over one still warming up.
  const char ready = 1;
  ::send(ISOLATED_GO_FD, &ready, 1, MSG_NOSIGNAL);
  std::string bytes;
  const Request request_read = read_request(bytes);
  if (request_read == Request::kNone) end_and_exit();
  if (request_read == Request::kBad) return ISOLATED_EXIT_BAD_REQUEST;
  ::close(ISOLATED_REQUEST_FD);
  const Json request = Json::from_cbor(bytes, true, false);
  if (request.is_discarded() || !request.is_object()) return ISOLATED_EXIT_BAD_REQUEST;
  bytes = std::string();

  const Json reply = call(entries, request);
  try {
    check_transferable(reply);
    write_reply(reply);
  } catch (const std::invalid_argument&) {
    // Dropped: the caller reports a worker that ended without a reply.
  }
  end_and_exit();
}

}  // namespace vantorel::security
