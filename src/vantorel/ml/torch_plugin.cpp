/*
 * Opens the tensor-library plugin at most once per process and hands out its function table, or
 * null when a step on the way fails. The version query and the deleters go through such a table,
 * and a failed plugin call arrives as a status and a message that check_plugin_call turns into an
 * exception.
 */
#include "vantorel/ml/torch_plugin.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "vantorel/util/package_data.h"

namespace vantorel::ml {

std::filesystem::path torch_plugin_path() { return util::library_dir() / VT_TORCH_PLUGIN_FILE; }

const vt_torch_api* torch_plugin() {
  // The result is kept for the life of the process, a null one too: a plugin installed after the
  // first call is not seen until a restart.
  static const vt_torch_api* const api = []() -> const vt_torch_api* {
    const std::filesystem::path path = torch_plugin_path();
    // A relative path would depend on the working directory.
    if (!path.is_absolute()) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    // Never closed: the tensor library keeps threads and globals alive.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    const auto entry = reinterpret_cast<vt_torch_entry_fn>(::dlsym(handle, VT_TORCH_ENTRY));
    if (entry == nullptr) return nullptr;
    const vt_torch_api* table = entry();
    return table != nullptr && table->abi_version == VT_TORCH_ABI_VERSION ? table : nullptr;
  }();
  return api;
}

std::optional<std::string> torch_version() {
  const vt_torch_api* api = torch_plugin();
  if (api == nullptr || api->library_version == nullptr) return std::nullopt;
  const char* text = api->library_version();
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

void check_plugin_call(int status, const vt_error& err) {
  if (status != 0) throw std::runtime_error(err.message);
}

void PointNetDeleter::operator()(vt_pointnet* net) const {
  if (net != nullptr && api != nullptr) api->pointnet_free(net);
}

void GnnDeleter::operator()(vt_gnn* net) const {
  if (net != nullptr && api != nullptr) api->gnn_free(net);
}

}  // namespace vantorel::ml
