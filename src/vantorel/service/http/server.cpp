// The server as the library sees it: its core lives in a module opened on
// the first server made (server_core.h), since cpp-httplib brings the TLS
// stack with it and would otherwise load, and start, in every process of
// ours, converter and workers alike, though only the service serves.

#include "vantorel/service/http/server.h"

#include <stdexcept>

#include "vantorel/service/http/server_core.h"
#include "vantorel/util/package_data.h"

namespace vantorel::service::http {
namespace {

// Opened on the first server made, once.
detail::MakeServerCore server_module() {
  static const util::ModuleEntry opened =
      util::open_module_entry(util::library_dir() / detail::kServerModuleFile, detail::kServerModuleEntry);
  if (opened.entry == nullptr) {
    throw std::runtime_error(std::string("the HTTP server module ") + detail::kServerModuleFile +
                             " could not be opened: " + opened.why);
  }
  return reinterpret_cast<detail::MakeServerCore>(opened.entry);
}

}  // namespace

struct HttpServer::Impl {
  std::unique_ptr<detail::ServerCore> core;
};

HttpServer::HttpServer(std::shared_ptr<HttpHandler> handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(Impl{std::unique_ptr<detail::ServerCore>(server_module()(std::move(handler), limits))})) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::bind(const std::string& host, int port) { return impl_->core->bind(host, port); }

bool HttpServer::listen() { return impl_->core->listen(); }

void HttpServer::stop() { impl_->core->stop(); }

bool HttpServer::running() const { return impl_->core->running(); }

}  // namespace vantorel::service::http
