#pragma once
// A stand-in xacro engine for the index builder's tests: it expands
// "$(find <pkg>)" alone, through the caller's package map and then the
// installed packages, logging each lookup, and fails on any other xacro
// markup, as a real expansion of a missing package would.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/util/ament_index.h"
#include "vantorel/util/files.h"

namespace vantorel::retrieval::testing {

struct FindLog {
  std::vector<std::pair<std::string, std::string>> lookups;  // package, folder ("" when unresolved)
};

inline dataset::XacroEngine find_only_engine(std::shared_ptr<FindLog> log) {
  return {.available = [] { return true; },
          .process_file = [log](const std::filesystem::path& file, const std::string&,
                                const dataset::PackageMap& packages) -> std::string {
            std::string text = util::read_text_file(file);
            for (std::size_t at = text.find("$(find "); at != std::string::npos; at = text.find("$(find ", at)) {
              const std::size_t close = text.find(')', at);
              const std::string pkg = text.substr(at + 7, close - at - 7);
              std::string folder;
              if (const auto it = packages.find(pkg); it != packages.end()) {
                folder = it->second.string();
              } else if (const auto share = util::ament_package_share(pkg)) {
                folder = share->string();
              }
              log->lookups.emplace_back(pkg, folder);
              if (folder.empty()) throw dataset::XacroError("XacroException", "package not found: " + pkg);
              text.replace(at, close + 1 - at, folder);
            }
            // What is left of the markup is removed: the include-only tags.
            for (std::size_t at = text.find("<xacro:"); at != std::string::npos; at = text.find("<xacro:")) {
              text.erase(at, text.find('>', at) + 1 - at);
            }
            return text;
          }};
}

}  // namespace vantorel::retrieval::testing
