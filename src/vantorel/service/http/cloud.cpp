/*
 * Connects a hosted-cloud layer to the service's route table and answers feedback posts on top of
 * it. wire_cloud registers the layer's routes, prepares the database, gives the layer its signing
 * secret, and adds the feedback route last. For each post, the handler checks the body first, then
 * works out the sender, and only then writes to the database and the layer. The handler holds
 * shared ownership of both, so they live as long as the route. hosted_cloud_layer returns null, so
 * a usable layer has to come from the caller.
 */
#include "vantorel/service/http/cloud.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "vantorel/service/http/json_body.h"
#include "vantorel/service/job_log.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::service::http {
namespace {

// Counted in code points, not bytes, so a cut never splits a UTF-8 character.
constexpr std::size_t kMaxMessage = 4000;

// Python's truth value of a JSON value.
bool truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // Containers and strings count as true by length alone: "0" and [0] are true, "" and {} are
  // false.
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// Accepts an integer id as well as text, so a claim of 42 becomes "42"; a float, boolean or null
// gives none.
std::optional<std::string> text_or_none(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

// The sender's identity from a bearer token, when it verifies and its user exists.
CloudIdentity identity_of(CloudLayer& layer, CloudDatabase& db, const std::optional<std::string>& authorization,
                          std::optional<std::string>& email) {
  // Each early return below hands back this empty identity, so a missing or unverifiable token
  // makes the sender anonymous instead of refusing the request.
  CloudIdentity who;
  if (!authorization || authorization->empty()) return who;
  // The scheme matches in any letter case but needs its space: "Bearer" alone gives "bearer" here
  // and fails the comparison.
  if (util::ascii_lower(authorization->substr(0, 7)) != "bearer ") return who;
  const std::string token(util::py_strip(authorization->substr(authorization->find(' ') + 1)));
  const std::optional<Json> claims = layer.decode_token(token);
  // The object check must come before value(), which throws on JSON that is not an object.
  if (!claims || !truthy(*claims) || !claims->is_object()) return who;
  const std::optional<std::string> sub = text_or_none(claims->value("sub", Json()));
  if (!sub) return who;
  // A token that verifies is still not enough: the ids and the email are filled in only when the
  // database knows the user.
  if (const std::optional<CloudUser> user = db.get_user(*sub)) {
    who.user_id = user->id;
    who.org_id = user->org_id;
    email = user->email;
  }
  return who;
}

// Both refusals come before the first write, so a 422 leaves no feedback, event or correction
// behind.
Answer submit_feedback(CloudLayer& layer, CloudDatabase& db, RouteCall& call) {
  const Json body = read_json_object(call.body);
  const Json rating_in = body.value("rating", Json());
  const Json message_in = body.value("message", Json());
  // A message of another kind is the client's mistake, not the service's.
  if (truthy(message_in) && !message_in.is_string()) throw HttpError(422, "'message' must be text.");
  // Null, false, 0 and empty containers count as no note. Stripping here makes a note of blanks
  // empty, which the next check relies on.
  const std::string note = truthy(message_in) ? std::string(util::py_strip(message_in.get<std::string>())) : "";
  if (rating_in.is_null() && note.empty()) throw HttpError(422, "Add a rating or a short note.");
  const std::optional<int> rating = normalise_rating(rating_in);

  std::optional<std::string> email;
  CloudIdentity who = identity_of(layer, db, call.optional_text("authorization"), email);
  // An empty header is treated as absent. The device id is kept for anonymous senders too, since
  // it does not depend on the token.
  if (const auto device = call.optional_text("x_device_id"); device && !device->empty()) who.device_id = device;
  const Json job_in = body.value("job_id", Json());
  // A job id that is not text is dropped without an error, so 42 is stored as none.
  const std::optional<std::string> job_id =
      job_in.is_string() ? std::optional<std::string>(job_in.get<std::string>()) : std::nullopt;
  const std::string message = util::first_code_points(note, kMaxMessage);

  db.add_feedback(FeedbackRecord{who.user_id, who.org_id, who.device_id, job_id, email, rating, message});
  // A missing rating is written as an explicit null, so the event payload has both keys either
  // way.
  layer.record(db, "feedback", Json{{"rating", rating ? Json(*rating) : Json()}, {"message", message}}, job_id, who);
  int captured = 0;
  const Json bad_joints = body.value("bad_joints", Json());
  // A value that is not a list, or an empty list, skips the capture and leaves the count at 0.
  if (bad_joints.is_array() && !bad_joints.empty()) {
    captured = layer.record_corrections(db, layer.feedback_to_corrections(bad_joints), job_id,
                                        body.value("robot_name", Json()), who, std::nullopt);
  }
  return json_answer(Json{{"status", "received"}, {"captured_joints", captured}}, call.route.status);
}

Route feedback_route(const std::shared_ptr<CloudLayer>& layer, const std::shared_ptr<CloudDatabase>& db) {
  Route route;
  route.method = "POST";
  route.path = "/cloud/feedback";
  route.status = 201;
  route.name = "submit_feedback";
  route.description = "Record end-of-conversion feedback. Works signed-in or anonymous.";
  route.params = {
      Param{"authorization", ParamIn::Header, ParamType::Text, false, nullptr, "", "Authorization"},
      Param{"x_device_id", ParamIn::Header, ParamType::Text, false, nullptr, "", "X-Device-Id"},
  };
  route.body = BodyKind::JsonObject;
  route.handler = [layer, db](RouteCall& call) { return submit_feedback(*layer, *db, call); };
  return route;
}

std::string base64url(const unsigned char* bytes, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits, with zeros in place of bytes past the end.
    const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) | (i + 1 < n ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{bytes[i + 2]} : 0);
    // A last group of one byte gives 2 characters and one of two bytes gives 3; a full group gives
    // 4. No padding is added, and 48 bytes make 16 full groups, so 64 characters.
    const std::size_t chars = std::min<std::size_t>(4, (n - i) + 1);
    for (std::size_t k = 0; k < chars; ++k) out += kAlphabet[(chunk >> (18 - 6 * k)) & 0x3f];
  }
  return out;
}

}  // namespace

std::shared_ptr<CloudLayer> hosted_cloud_layer() { return nullptr; }

std::string new_token_secret() {
  unsigned char bytes[48];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the filled offset until the buffer is full.
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "no random bytes for the token secret");
    filled += static_cast<std::size_t>(n);
  }
  return base64url(bytes, sizeof bytes);
}

std::optional<int> normalise_rating(const Json& rating) {
  std::optional<double> value;
  if (rating.is_boolean()) {
    value = rating.get<bool>() ? 1.0 : 0.0;
  } else if (rating.is_number_integer()) {
    value = rating.is_number_unsigned() ? static_cast<double>(rating.get<std::uint64_t>())
                                        : static_cast<double>(rating.get<std::int64_t>());
  } else if (rating.is_number_float()) {
    const double number = rating.get<double>();
    // NaN and infinity leave the value unset and so become null.
    if (std::isfinite(number)) value = std::trunc(number);
  } else if (rating.is_string()) {
    if (const std::optional<std::int64_t> parsed = util::parse_py_int(rating.get<std::string>())) {
      value = static_cast<double>(*parsed);
    }
  }
  if (!value) return std::nullopt;
  // Clamping happens while the value is still a double, because converting one outside the range
  // of int is undefined. So 1e300 becomes 5 and -3 becomes 1.
  return static_cast<int>(std::clamp(*value, 1.0, 5.0));
}

CloudState wire_cloud(const std::shared_ptr<CloudLayer>& layer, RouteTable& table) {
  CloudState state;
  state.layer = layer;
  state.store = layer->make_store();
  // These routes enter the table before the database is opened; the accounts, admin and feedback
  // routes need its handle and follow later.
  for (Route& route : layer->cloud_routes(state.store)) table.add(std::move(route));
  state.db = layer->open_database();
  state.db->create_all();
  try {
    // The factory is passed uncalled, so a new secret is drawn only when none is stored. If the
    // lookup throws, configure_secret is skipped.
    layer->configure_secret(state.db->get_or_create_setting("jwt_secret", new_token_secret));
  } catch (...) {
    // The layer then says below whether its secret is a temporary one.
  }
  // Asked only after the configuration attempt, so the answer reflects whether that step
  // succeeded.
  if (layer->secret_is_ephemeral()) {
    log_to(CLOUD_LOGGER, LogLevel::Warning,
           "JWT secret is EPHEMERAL (no JWT_SECRET env + no persisted setting): session tokens will NOT survive a "
           "redeploy. Set JWT_SECRET in prod.");
  }
  const std::string url = state.db->url();
  state.db_ephemeral = url.starts_with("sqlite");
  if (state.db_ephemeral) {
    log_to(CLOUD_LOGGER, LogLevel::Warning,
           "CLOUD MODE on EPHEMERAL SQLite (" + url +
               "): accounts/jobs will NOT survive a restart/redeploy. Set DATABASE_URL to a managed Postgres in prod.");
  }
  for (Route& route : layer->accounts_routes(state.db)) table.add(std::move(route));
  for (Route& route : layer->admin_routes(state.db)) table.add(std::move(route));
  table.add(feedback_route(layer, state.db));
  return state;
}

}  // namespace vantorel::service::http
