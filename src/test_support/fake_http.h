#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests of the clients that talk
// to services outside this system (the correction export, Onshape, the
// vision-language service, the service's own routes). Each route (method and
// path) is given a list of answers, served in turn, the last one repeating;
// every request that arrives is logged. Answers can be slow (a delay before
// the status line) or cut off (the connection closed part way through a body
// whose full length was announced). With a certificate and key the server
// speaks TLS only (see write_test_certificate).
//
// The server listens from construction until destruction, on a free port;
// requests are answered on the server's own threads, one request per
// connection, so teardown never waits for an idle keep-alive connection.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test_support {

struct FakeAnswer {
  FakeAnswer(int status_code = 200, std::string body_text = "") : status(status_code), body(std::move(body_text)) {}

  // Copies with one more setting.
  FakeAnswer typed(std::string type) const;
  FakeAnswer with_header(std::string name, std::string value) const;
  FakeAnswer delayed(std::chrono::milliseconds wait) const;
  FakeAnswer cut_after(std::size_t bytes) const;

  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before anything is sent (the server's stop cuts it short).
  std::chrono::milliseconds delay{0};
  // Send only this many body bytes after announcing the whole body's length,
  // then close the connection.
  std::optional<std::size_t> cut;
};

struct FakeRequest {
  std::string method;
  std::string version;  // "HTTP/1.1"
  std::string target;   // as sent: path and query, undecoded
  std::string path;     // decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  // The target's path and query exactly as sent (undecoded; no "?").
  std::string raw_path() const;
  std::string raw_query() const;
};

struct TlsFiles {
  std::filesystem::path cert;  // PEM; also the trust anchor a client needs
  std::filesystem::path key;   // PEM
};

// A certificate and its key as PEM text, made in memory.
struct TlsPem {
  std::string cert;  // also the trust anchor a client needs
  std::string key;
};

class FakeHttpServer {
 public:
  // Plain HTTP, or TLS with the given certificate and key.
  explicit FakeHttpServer(std::optional<TlsFiles> tls = std::nullopt);
  // TLS with a certificate held in memory, listening on `host` (a loopback
  // address such as 127.0.0.2 for a second "host").
  explicit FakeHttpServer(const TlsPem& tls, const std::string& host = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Adds answers for `method` and `path` (exact, without the query). A
  // request no route matches gets 404 with the body "no scripted answer".
  void on(const std::string& method, const std::string& path, FakeAnswer answer);
  // The same keyed by the raw path as sent (undecoded, without the query),
  // which is tried first: for clients whose escapes must arrive as written.
  void on_raw(const std::string& method, const std::string& raw_path, FakeAnswer answer);
  // Asked first about every request (after it is logged); an answer it gives
  // is served instead of the script, e.g. a 401 for a bad signature.
  void set_gate(std::function<std::optional<FakeAnswer>(const FakeRequest&)> gate);

  // "http://<host>:<port>" (or https).
  std::string url() const;
  int port() const;
  // Every request received so far, in order of arrival.
  std::vector<FakeRequest> requests() const;

 private:
  void start();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound, read, released): a
// connection to it is refused.
int closed_loopback_port();

// A self-signed certificate (P-256 key) valid now for a day, for the names
// "localhost" and 127.0.0.1, made in memory.
TlsPem make_test_certificate();

// The same written as cert.pem and key.pem into `dir`.
TlsFiles write_test_certificate(const std::filesystem::path& dir);

// A server that answers every connection with the same raw bytes, whatever
// the request, then closes it: for answers a real server library would not
// send (a status line without a reason phrase, a made-up phrase, garbage).
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::test_support
