// The cross-origin rules as a real browser applies them: a page served from
// another port can neither read the job list nor submit a conversion, until
// its origin is listed in CORS_ORIGINS. Headless Chromium; skipped where it
// is not installed.

#include <signal.h>

#include <condition_variable>

#include <gtest/gtest.h>

#include "vantorel/service/http/app_fixture_test.h"
#include "vantorel/util/child_process.h"

namespace vantorel::service::http {
namespace {

using namespace testing;

std::optional<fs::path> chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(candidate)) return fs::path(candidate);
  }
  return std::nullopt;
}

// The page's own server: GET / is a page that tries the service at
// `api`, then POSTs what it saw to /report on its own origin.
class PageServer final : public HttpHandler {
 public:
  // The service the page tries, known once it is bound.
  void set_api(std::string api) {
    std::lock_guard lock(mutex_);
    api_ = std::move(api);
  }

  std::optional<Answer> before_body(const RequestHead&) override { return std::nullopt; }
  Answer answer(const RequestHead& head, BodyReader& body) override {
    if (head.method == "POST" && head.path == "/report") {
      std::string text;
      body.read([&](std::string_view bytes) {
        text.append(bytes);
        return true;
      });
      {
        std::lock_guard lock(mutex_);
        report_ = text;
      }
      reported_.notify_all();
      return json_answer(Json::object());
    }
    std::lock_guard lock(mutex_);
    Answer page;
    page.media_type = "text/html; charset=utf-8";
    page.body = R"(<!doctype html><html><body><script>
const api = ")" + api_ + R"(";
async function attempt(request) {
  try {
    const answer = await request();
    return answer.status + " " + (await answer.text());
  } catch (error) {
    return "blocked";
  }
}
(async () => {
  const seen = {};
  seen.read = await attempt(() => fetch(api + "/jobs"));
  const form = new FormData();
  form.append("file", new Blob(["solid page\nendsolid page\n"]), "page.stl");
  seen.submit = await attempt(() => fetch(api + "/convert", {method: "POST", body: form}));
  await fetch("/report", {method: "POST", body: JSON.stringify(seen)});
})();
</script></body></html>)";
    return page;
  }
  void failed(const RequestHead&, const std::string&) override {}

  // What the page reported, or none within `seconds`.
  std::optional<Json> wait_report(double seconds) {
    std::unique_lock lock(mutex_);
    reported_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return report_.has_value(); });
    if (!report_) return std::nullopt;
    return util::json_loads(*report_);
  }

 private:
  std::string api_;
  std::mutex mutex_;
  std::condition_variable reported_;
  std::optional<std::string> report_;
};

// Opens the page at `url` in headless Chromium until `page` reports.
std::optional<Json> visit(const fs::path& browser, const test_support::TempDir& dir, const std::string& url,
                          PageServer& page) {
  util::SpawnOptions options;
  options.program = browser;
  options.args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                  "--user-data-dir=" + (dir.path() / "profile").string(), url};
  options.own_process_group = true;
  options.stderr_file = dir.path() / "chromium.log";
  const pid_t pid = util::spawn_process(options);
  std::optional<Json> report = page.wait_report(60);
  ::kill(-pid, SIGKILL);
  util::reap(pid);
  return report;
}

TEST(BrowserOrigins, APageOnAnotherPortIsKeptOutUntilItsOriginIsListed) {
  const std::optional<fs::path> browser = chromium();
  if (!browser) GTEST_SKIP() << "headless Chromium is not installed";
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    test_support::TempDir dir;
    // The page's server first, so that its origin is known for the listing.
    auto page = std::make_shared<PageServer>();
    HttpServer page_server(page);
    const int page_port = page_server.bind("127.0.0.1", 0);
    const std::string page_origin = "http://127.0.0.1:" + std::to_string(page_port);
    const test_support::ScopedEnv origins("CORS_ORIGINS", listed ? std::optional<std::string>(page_origin) : std::nullopt);
    const test_support::ScopedEnv pattern("CORS_ORIGIN_REGEX", std::nullopt);
    LiveApp live(test_config(dir.path() / "jobs"));
    page->set_api("http://127.0.0.1:" + std::to_string(live.port()));
    std::thread serving([&] { page_server.listen(); });

    const std::optional<Json> seen = visit(*browser, dir, page_origin + "/", *page);
    page_server.stop();
    serving.join();
    ASSERT_TRUE(seen.has_value()) << util::read_text_file(dir.path() / "chromium.log");
    const std::size_t jobs = live.store().list_jobs().size();
    if (listed) {
      EXPECT_EQ((*seen)["read"], "200 {\"jobs\":[]}");
      EXPECT_TRUE((*seen)["submit"].get<std::string>().starts_with("202 ")) << seen->dump();
      EXPECT_EQ(jobs, 1u);
    } else {
      EXPECT_EQ((*seen)["read"], "blocked");
      EXPECT_EQ((*seen)["submit"], "blocked");
      EXPECT_EQ(jobs, 0u) << "a foreign page submitted a job";
    }
  }
}

}  // namespace
}  // namespace vantorel::service::http
