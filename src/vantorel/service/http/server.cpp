// The server as the library sees it: its core lives in a module opened on
// the first server made (server_core.h), since cpp-httplib brings the TLS
// stack with it and would otherwise load, and start, in every process of
// ours, converter and workers alike, though only the service serves.

#include "vantorel/service/http/server.h"

#include <dlfcn.h>

#include <stdexcept>

#include "vantorel/service/http/server_core.h"
#include "vantorel/util/package_data.h"

namespace vantorel::service::http {
namespace {

// Opened once and never closed: servers made from it may outlive any one
// caller, and its threads with them.
detail::MakeServerCore server_module() {
  struct Opened {
    detail::MakeServerCore make = nullptr;
    std::string error;
  };
  static const Opened opened = [] {
    Opened result;
    const std::filesystem::path path = util::library_dir() / detail::kServerModuleFile;
    // Never a search of the loader's paths for a file of that name.
    if (!path.is_absolute()) {
      result.error = "the HTTP server module could not be found: the library's own folder is unknown";
      return result;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      result.error = "the HTTP server module '" + path.string() + "' could not be opened: " +
                     (why != nullptr ? why : "unknown error");
      return result;
    }
    result.make = reinterpret_cast<detail::MakeServerCore>(::dlsym(handle, detail::kServerModuleEntry));
    if (result.make == nullptr) {
      result.error = "the HTTP server module '" + path.string() + "' has no entry " + detail::kServerModuleEntry;
    }
    return result;
  }();
  if (opened.make == nullptr) throw std::runtime_error(opened.error);
  return opened.make;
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
