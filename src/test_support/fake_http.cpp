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
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vantorel::test_support {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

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

FakeAnswer FakeAnswer::cut_after(std::size_t bytes) const {
  FakeAnswer copy = *this;
  copy.cut = bytes;
  return copy;
}

std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

struct FakeHttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  bool tls = false;
  int port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::deque<FakeAnswer>> routes;
  std::vector<FakeRequest> log;

  // The answer for a request: the route's next one, its last one repeating.
  FakeAnswer next_answer(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mutex);
    FakeRequest entry{req.method, req.version, req.target, req.path, {}, req.body};
    for (const auto& [key, value] : req.headers) entry.headers.emplace_back(key, value);
    log.push_back(std::move(entry));
    const auto route = routes.find({req.method, req.path});
    if (route == routes.end() || route->second.empty()) return FakeAnswer{404, "no scripted answer"};
    FakeAnswer answer = route->second.front();
    if (route->second.size() > 1) route->second.pop_front();
    return answer;
  }

  // Waits out a delay; false when the server is stopping meanwhile.
  bool wait(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex);
    return !stopping_cv.wait_for(lock, delay, [&] { return stopping; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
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
    auto body = std::make_shared<std::string>(answer.body);
    res.set_content_provider(body->size(), answer.content_type,
                             [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               sink.write(body->data() + offset, std::min(length, cut - offset));
                               return true;
                             });
  }
};

FakeHttpServer::FakeHttpServer(std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
    impl_->tls = true;
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("the fake HTTP server cannot start (certificate or key?)");
  server.set_keep_alive_max_count(1);
  Impl* impl = impl_.get();
  // Every path of every method reaches the script (HEAD is answered as GET).
  const httplib::Server::Handler handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler).Delete(".*", handler);
  server.Options(".*", handler);
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the fake HTTP server cannot bind a port on 127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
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

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeHttpServer::on(const std::string& method, const std::string& path, FakeAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->routes[{method, path}].push_back(std::move(answer));
}

std::string FakeHttpServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeHttpServer::port() const { return impl_->port; }

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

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

TlsFiles write_test_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const TlsFiles files{dir / "cert.pem", dir / "key.pem"};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a test key or certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");
  const auto write = [](const std::filesystem::path& path, auto writer) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), BIO_free);
    if (!out || writer(out.get()) == 0) throw std::runtime_error("cannot write " + path.string());
  };
  write(files.cert, [&](BIO* out) { return PEM_write_bio_X509(out, cert.get()); });
  write(files.key,
        [&](BIO* out) { return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return files;
}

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
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      while (sent < reply.size()) {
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
    if (impl_->listener >= 0) ::close(impl_->listener);
    throw std::runtime_error("the raw HTTP server cannot listen on 127.0.0.1");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

RawHttpServer::~RawHttpServer() {
  ::shutdown(impl_->listener, SHUT_RDWR);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listener);
}

std::string RawHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace vantorel::test_support
