#pragma once
// The hosted-cloud layer: accounts, sign-in tokens, administration, a
// database and the correction flywheel's durable store of a hosted
// deployment. It is not part of this system: the service asks this seam for
// a provider only in cloud mode, and this build has none, so cloud mode
// fails application set-up with "the hosted-cloud layer is not available in
// this build". The interface is every operation the service calls.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/service/http/route_table.h"
#include "vantorel/util/json.h"

namespace vantorel::service::http {

inline constexpr const char* CLOUD_NOT_AVAILABLE = "the hosted-cloud layer is not available in this build";

// A signed-in user as the database holds one.
struct CloudUser {
  std::string id;
  std::optional<std::string> org_id;
  std::optional<std::string> email;
};

// One end-of-conversion feedback, as stored.
struct FeedbackRecord {
  std::optional<std::string> user_id, org_id, device_id, job_id, email;
  std::optional<int> rating;
  std::string message;
};

// Who sent something: the keywords every write of the layer carries.
struct CloudIdentity {
  std::optional<std::string> user_id, org_id, device_id;
};

// The layer's in-memory store; opaque to the service.
class CloudStore {
 public:
  virtual ~CloudStore() = default;
};

// The layer's database handle. Each call opens and closes its own session;
// what a call adds is stored when it returns.
class CloudDatabase {
 public:
  virtual ~CloudDatabase() = default;
  virtual void create_all() = 0;
  // The connection text (never shown: the health route gives its kind only).
  virtual std::string url() const = 0;
  virtual std::optional<CloudUser> get_user(const std::string& id) = 0;
  virtual void add_feedback(const FeedbackRecord& record) = 0;
  // The stored value of setting `name`, made by `factory` and stored when
  // the setting does not exist yet.
  virtual std::string get_or_create_setting(const std::string& name, const std::function<std::string()>& factory) = 0;
};

class CloudLayer {
 public:
  virtual ~CloudLayer() = default;
  virtual std::shared_ptr<CloudStore> make_store() = 0;
  // Routes of the layer's routers, added to the service with no path prefix.
  virtual std::vector<Route> cloud_routes(const std::shared_ptr<CloudStore>& store) = 0;
  virtual std::shared_ptr<CloudDatabase> open_database() = 0;
  virtual std::vector<Route> accounts_routes(const std::shared_ptr<CloudDatabase>& db) = 0;
  virtual std::vector<Route> admin_routes(const std::shared_ptr<CloudDatabase>& db) = 0;
  // Sessions: the token-signing secret and token checks.
  virtual void configure_secret(const std::string& secret) = 0;
  virtual bool secret_is_ephemeral() = 0;
  // The token's claims ("sub": the user's id) when it verifies, else none.
  virtual std::optional<Json> decode_token(const std::string& token) = 0;
  // The correction flywheel's store.
  virtual void record(CloudDatabase& db, const std::string& kind, const Json& payload,
                      const std::optional<std::string>& job_id, const CloudIdentity& who) = 0;
  virtual Json feedback_to_corrections(const Json& bad_joints) = 0;
  virtual int record_corrections(CloudDatabase& db, const Json& corrections, const std::optional<std::string>& job_id,
                                 const Json& robot_name, const CloudIdentity& who,
                                 const std::optional<std::string>& source_input) = 0;
};

// This build's provider: none.
std::shared_ptr<CloudLayer> hosted_cloud_layer();

// What cloud mode sets up on an application.
struct CloudState {
  std::shared_ptr<CloudLayer> layer;
  std::shared_ptr<CloudStore> store;
  std::shared_ptr<CloudDatabase> db;
  bool db_ephemeral = false;
};

// The cloud-mode wiring: the layer's store and its routes, the database
// (create_all once), the token-signing secret (any failure of that step is
// ignored), the data-loss warnings on the "vantorel.cloud" log, the
// accounts and admin routes, then POST "/cloud/feedback". Failures of the
// store, database or routes propagate.
CloudState wire_cloud(const std::shared_ptr<CloudLayer>& layer, RouteTable& table);

// A new token-signing secret: 48 random bytes from the system, URL-safe
// Base64 without padding (64 characters).
std::string new_token_secret();

// The feedback route's rating rule: null stays null; a boolean, a whole
// number, a number truncated toward zero or a text holding a decimal integer
// becomes that integer clamped to 1..5; anything else becomes null.
std::optional<int> normalise_rating(const Json& rating);

}  // namespace vantorel::service::http
