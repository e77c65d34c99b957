/*
 * Runs in-process HTTP servers whose answers a test scripts beforehand, and makes the certificates
 * for serving them over TLS. A request to the scripted server is logged, offered to the gate, then
 * matched to a queue of answers, and the chosen answer is sent whole, late or cut short. Scripting
 * calls and request handlers run on different threads and meet in one mutex-guarded state. The raw
 * server skips HTTP handling and sends fixed bytes to each client in turn. Both servers listen
 * once constructed, and their destructors stop and join their threads.
 */
#include "test_support/fake_http.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <optional>
#include <type_traits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantorel::test_support {
namespace {

// Compares header names without regard to case. The size test must come first, as std::equal reads
// as many characters of b as a has. The casts keep negative chars out of std::tolower, where they
// are undefined.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Like the other modifiers below, this changes a copy, so calls can be chained and one base answer
// can serve several routes.
FakeAnswer FakeAnswer::typed(std::string type) const {
  FakeAnswer copy = *this;
  copy.content_type = std::move(type);
  return copy;
}

FakeAnswer FakeAnswer::with_header(std::string name, std::string value) const {
  FakeAnswer copy = *this;
  copy.headers.emplace_back(std::move(name), std::move(value));
  return copy;
}

FakeAnswer FakeAnswer::delayed(std::chrono::milliseconds wait) const {
  FakeAnswer copy = *this;
  copy.delay = wait;
  return copy;
}

// Counts body bytes only; status and headers are not part of the count.
FakeAnswer FakeAnswer::cut_after(std::size_t bytes) const {
  FakeAnswer copy = *this;
  copy.cut = bytes;
  return copy;
}

// The first match wins when a header is repeated. An absent header and an empty one both give "".
std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

// Percent-escapes stay as sent. Without a '?', find gives npos and substr returns the whole
// target.
std::string FakeRequest::raw_path() const { return target.substr(0, target.find('?')); }

// Splits at the first '?': "/a?x=1?y" gives "x=1?y", while "/a" and "/a?" both give "".
std::string FakeRequest::raw_query() const {
  const std::size_t mark = target.find('?');
  return mark == std::string::npos ? "" : target.substr(mark + 1);
}

// The mutex guards the routes, the gate, the log and the stopping flag. The server, tls, host and
// port are set during construction and only read afterwards, so they need no lock.
struct FakeHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  std::string host = "127.0.0.1";
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  // Keyed by method and decoded path; each queue holds the answers still to be given, in order.
  std::map<std::pair<std::string, std::string>, std::deque<FakeAnswer>> routes;
  std::map<std::pair<std::string, std::string>, std::deque<FakeAnswer>> raw_routes;
  std::function<std::optional<FakeAnswer>(const FakeRequest&)> gate;
  std::vector<FakeRequest> log;

  // The answer for a request: the gate's, else the route's next one (raw
  // path first), its last one repeating.
  FakeAnswer next_answer(const httplib::Request& req) {
    // Held while the gate runs, so a gate must not call on(), on_raw(), set_gate() or requests()
    // of the same server: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    FakeRequest entry{req.method, req.version, req.target, req.path, {}, req.body};
    for (const auto& [key, value] : req.headers) entry.headers.emplace_back(key, value);
    // Logged before the gate is asked, so refused requests also show up in requests().
    log.push_back(entry);
    if (gate) {
      // A refusal returns before the queues are touched, so it uses up no scripted answer.
      if (std::optional<FakeAnswer> refused = gate(entry)) return *refused;
    }
    std::deque<FakeAnswer>* script = nullptr;
    if (const auto raw = raw_routes.find({req.method, entry.raw_path()}); raw != raw_routes.end()) {
      script = &raw->second;
    } else if (const auto route = routes.find({req.method, req.path}); route != routes.end()) {
      script = &route->second;
    }
    if (script == nullptr || script->empty()) return FakeAnswer{404, "no scripted answer"};
    FakeAnswer answer = script->front();
    // Keeps the last answer in place: with A and B scripted, three requests get A, B, B.
    if (script->size() > 1) script->pop_front();
    return answer;
  }

  // Waits out a delay; false when the server is stopping meanwhile.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex);
    // The lock is released during the wait, so other requests proceed. wait_for returns the
    // predicate's value: true at once if stopping is already set, false when the delay runs out.
    return !stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Works on a copy, so the delay and the sending need no hold on the queues.
    const FakeAnswer answer = next_answer(req);
    if (answer.delay.count() > 0 && !wait(answer.delay)) {
      res.status = 503;
      return;
    }
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key, value);
    if (!answer.cut) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // The whole length is announced; the provider stops short, which makes
    // the server drop the connection.
    const std::size_t cut = std::min(*answer.cut, answer.body.size());
    // The provider runs after this method has returned, when answer is gone, so the body is kept
    // alive by shared ownership.
    auto body = std::make_shared<std::string>(answer.body);
    res.set_content_provider(body->size(), answer.content_type,
                             [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // With a body of 10 bytes and a cut of 4, the first call writes 4
                               // bytes and the next, at offset 4, fails. A cut at or beyond the
                               // body's size lets the whole body through.
                               if (offset >= cut) return false;
                               sink.write(body->data() + offset, std::min(length, cut - offset));
                               return true;
                             });
  }
};

namespace {

// Makes the free function part of the type: the integral_constant converts to the function pointer
// when called as deleter, so no deleter has to be passed or stored.
template <class T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

}  // namespace

FakeHttpServer::FakeHttpServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    impl_->tls = true;
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  start();
}

FakeHttpServer::FakeHttpServer(const TlsPem& tls, const std::string& host) : impl_(std::make_unique<Impl>()) {
  // The BIO reads the string's memory without copying it, so the text must outlive it; here both
  // strings belong to the caller's tls argument.
  const auto bio = [](const std::string& text) {
    return OpenSslPtr<BIO, BIO_free_all>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  };
  const auto cert_bio = bio(tls.cert);
  const auto key_bio = bio(tls.key);
  const OpenSslPtr<X509, X509_free> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  const OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) throw std::runtime_error("the fake HTTP server cannot read its certificate or key");
  // The server's context takes its own references.
  impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  impl_->tls = true;
  impl_->host = host;
  start();
}

// Shared last step of both constructors; impl_->server and impl_->host must be set before it. The
// port is bound before the thread starts, so a failed bind throws with no thread to join.
void FakeHttpServer::start() {
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("the fake HTTP server cannot start (certificate or key?)");
  // One request per connection, so no idle kept-alive connection occupies a worker while the
  // server stops.
  server.set_keep_alive_max_count(1);
  Impl* impl = impl_.get();
  // Every path of every method reaches the script (HEAD is answered as GET).
  const httplib::Server::Handler handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler).Delete(".*", handler);
  server.Options(".*", handler);
  impl_->port = server.bind_to_any_port(impl_->host);
  if (impl_->port <= 0) throw std::runtime_error("the fake HTTP server cannot bind a port on " + impl_->host);
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // Returns only once the server is running, so url() is usable straight after construction and
  // the destructor's stop() meets a running server.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server.stop();
      impl_->thread.join();
      throw std::runtime_error("the fake HTTP server did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The flag is set under the mutex so that a handler about to wait cannot miss it. Waking the
// delayed handlers lets them answer 503 at once; otherwise the join could last as long as their
// delays.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Repeated calls for the same method and path build up a sequence. The method must match exactly:
// a HEAD request is looked up under "HEAD", not "GET".
void FakeHttpServer::on(const std::string& method, const std::string& path, FakeAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[{method, path}].push_back(std::move(answer));
}

// Tells apart paths that decode alike, such as "/a%2Fb" and "/a/b". Give the path without its
// query, which is stripped before the lookup.
void FakeHttpServer::on_raw(const std::string& method, const std::string& raw_path, FakeAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->raw_routes[{method, raw_path}].push_back(std::move(answer));
}

// Replaces any earlier gate; an empty function removes it.
void FakeHttpServer::set_gate(std::function<std::optional<FakeAnswer>(const FakeRequest&)> gate) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->gate = std::move(gate);
}

std::string FakeHttpServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://" + impl_->host + ":" + std::to_string(impl_->port);
}

int FakeHttpServer::port() const { return impl_->port; }

// Returns a copy, so the caller can inspect it while further requests are being logged.
std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

// Binding with port 0 makes the kernel pick a free port, which getsockname reads back. The socket
// never listens and is closed before the return, so nothing holds the port afterwards.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot find a free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// Makes a self-signed certificate that is also its own CA, so a client given it as trust root can
// verify a server at localhost or 127.0.0.1.
TlsPem make_test_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a test key or certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts a minute in the past, which tolerates a slightly slow clock, and ends a day
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Copies the name, so the entry must be added first. Issuer equal to subject is what makes the
  // certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject, in line with its own signature.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
    // Adds a copy, so the extension made here still has to be freed.
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Must come after every field and extension, because the signature covers them all.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");
  // Runs a PEM writer on a memory BIO. The data pointer belongs to the BIO, so the text is copied
  // into a string before the BIO is freed.
  const auto pem = [](auto writer) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || writer(out.get()) == 0) throw std::runtime_error("cannot write a test certificate as PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  return {pem([&](BIO* out) { return PEM_write_bio_X509(out, cert.get()); }),
          pem([&](BIO* out) { return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); })};
}

TlsFiles write_test_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const TlsFiles files{dir / "cert.pem", dir / "key.pem"};
  const TlsPem pem = make_test_certificate();
  for (const auto& [path, text] : {std::pair{files.cert, pem.cert}, std::pair{files.key, pem.key}}) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing here brings a write error to light; the stream's destructor would swallow it.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
  return files;
}

// Serves one client at a time on a single thread. The reply and the listener are set before that
// thread starts, so no lock is needed.
struct RawHttpServer::Impl {
  std::string reply;
  int listener = -1;
  int port = 0;
  std::thread thread;

  void serve() {
    for (;;) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) return;  // the listener was shut down
      // Read the request head (a bounded wait), then answer and close.
      timeval wait{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::string head;
      char buffer[4096];
      // Searches all that has arrived, since the blank line may be split between two reads. A
      // closed connection, an error or the timeout ends the loop, and the reply is sent all the
      // same.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      while (sent < reply.size()) {
        // A send may take only part of the rest, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }
};

RawHttpServer::RawHttpServer(std::string reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(impl_->listener, 8) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (impl_->listener >= 0) ::close(impl_->listener);
    throw std::runtime_error("the raw HTTP server cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

// Shutting the listener down makes the blocked accept fail, which ends serve(). The descriptor is
// closed only after the join, so its number cannot be reused while the thread may still call
// accept on it.
RawHttpServer::~RawHttpServer() {
  ::shutdown(impl_->listener, SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listener);
}

std::string RawHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace vantorel::test_support
