#pragma once
// Between the server (server.cpp, in the library) and the module that holds
// cpp-httplib (server_httplib.cpp): the module's one entry makes the server's
// core, which the library drives through this interface. Both sides are built
// together, by the same compiler against the same headers.

#include <memory>
#include <string>

#include "vantorel/service/http/server.h"

namespace vantorel::service::http::detail {

class ServerCore {
 public:
  virtual ~ServerCore() = default;
  virtual int bind(const std::string& host, int port) = 0;
  virtual bool listen() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
};

// The module's file, beside the library, and its entry.
inline constexpr const char* kServerModuleFile = "libvantorel_http_server.so";
inline constexpr const char* kServerModuleEntry = "vantorel_http_make_server";
using MakeServerCore = ServerCore* (*)(std::shared_ptr<HttpHandler> handler, const ServerLimits& limits);

}  // namespace vantorel::service::http::detail
