#pragma once
// The Onshape response cache: answers for immutable document states
// (versions and microversions) kept on disk, one file per distinct call, so a
// state is fetched from the service once per user and machine. Entries never
// expire; clearing the cache means deleting its folder.
//
// Safe forms:
// - the entry key holds the endpoint, its named arguments, the API base URL
//   and the credential identity (an access key or the SHA-256 of a token),
//   never a secret; only the key's digest names the file;
// - an entry is our own format (kind, length, SHA-256 checksum, then the
//   payload), never an executable serialisation; one that is damaged in any
//   way counts as absent, so the answer is fetched again and rewritten;
// - the folder is made private (0700), entries are 0600, and an entry is
//   written to a temporary file in the folder and renamed into place, so a
//   reader never sees half an entry and two writers never mix.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::ingest::onshape_api {

// What an entry holds: a JSON answer's text, or raw bytes (an STL export).
enum class EntryKind { JSON, BYTES };

class ResponseCache {
 public:
  // The folder ".cache/vantorel-onshape" under the user's home (HOME, else
  // the password database's entry); nothing is created until an entry is.
  ResponseCache();
  explicit ResponseCache(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }

  // The entry's file name: "<endpoint>_<SHA-256 of the key>.entry", the key
  // being {"endpoint", "arguments", "base_url", "identity"} as JSON.
  static std::string entry_name(std::string_view endpoint, const Json& arguments, std::string_view base_url,
                                std::string_view identity);

  // The payload stored under `name` when it is a whole, undamaged entry of
  // `kind`; nullopt otherwise (missing, cut short, wrong checksum, wrong
  // kind, JSON that does not parse).
  std::optional<std::string> load(const std::string& name, EntryKind kind) const;

  // Writes the entry through a temporary file and a rename, making the folder
  // when needed. Returns false, leaving no temporary file behind, when it
  // cannot be written (a full disk, a folder that is not this user's own):
  // the answer in hand stays good, only the saving is lost.
  bool store(const std::string& name, EntryKind kind, std::string_view payload) const;

  // The stored payload, or `fetch()`'s after storing it. A failure of
  // `fetch` passes through and stores nothing.
  std::string fetch_through(const std::string& name, EntryKind kind, const std::function<std::string()>& fetch) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace vantorel::ingest::onshape_api
