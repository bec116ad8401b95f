// Each app keeps its own web data: two apps run by the real program in one home, each storing
// its own value in localStorage, IndexedDB and a cookie, never see each other's, and see their
// own again at their next start.

#include "harness.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace pelmora::e2e {
namespace {

// Serves /set?v=VALUE (sets the cookie "c" for an hour) and /get (answers the Cookie header it
// received) to file pages, on 127.0.0.1.
class CookieServer {
 public:
  CookieServer() {
    // File pages send "Origin: null", or "file://" where file pages may read other files: the
    // answer names whichever origin asked, as a credentialed request needs.
    auto allowFilePages = [](const httplib::Request& request, httplib::Response& response) {
      const std::string origin = request.get_header_value("Origin");
      response.set_header("Access-Control-Allow-Origin", origin.empty() ? "null" : origin);
      response.set_header("Access-Control-Allow-Credentials", "true");
    };
    server_.Get("/set", [allowFilePages](const httplib::Request& request, httplib::Response& response) {
      allowFilePages(request, response);
      response.set_header("Set-Cookie", "c=" + request.get_param_value("v") + "; Max-Age=3600; Path=/");
      response.set_content("set", "text/plain");
    });
    server_.Get("/get", [allowFilePages](const httplib::Request& request, httplib::Response& response) {
      allowFilePages(request, response);
      response.set_content(request.get_header_value("Cookie"), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~CookieServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The page reports what it finds of an earlier run (localStorage "k", IndexedDB "k", the
// cookie the server gets), then stores `value` in all three and waits until the writes are on
// disk (WebKit commits localStorage writes in batches).
std::string storeAndReport(const std::string& value, int port) {
  const std::string server = "http://127.0.0.1:" + std::to_string(port);
  return R"(
    const value = ')" + value + R"(';
    const openDb = () => new Promise((resolve, reject) => {
      const request = indexedDB.open('e2e', 1);
      request.onupgradeneeded = () => request.result.createObjectStore('s');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const db = await openDb();
    const idbBefore = await new Promise((resolve) => {
      const get = db.transaction('s').objectStore('s').get('k');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => resolve('error');
    });
    const cookieBefore = await (await fetch(')" + server + R"(/get', {credentials: 'include'})).text();
    const before = {localStorage: localStorage.getItem('k'), indexedDB: idbBefore, cookie: cookieBefore};
    localStorage.setItem('k', value);
    await new Promise((resolve, reject) => {
      const transaction = db.transaction('s', 'readwrite');
      transaction.objectStore('s').put(value, 'k');
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
    });
    await fetch(')" + server + R"(/set?v=' + value, {credentials: 'include'});
    await new Promise((resolve) => setTimeout(resolve, 1500));
    finish(0, before);
  )";
}

TEST(WebDataE2E, TwoAppsInOneHomeKeepTheirOwnWebData) {
  ProgramHome home;
  CookieServer server;
  const auto appA = home.selfTestPackage("appA", storeAndReport("A", server.port()));
  const auto appB = home.selfTestPackage("appB", storeAndReport("B", server.port()));

  const nlohmann::json nothing = {{"localStorage", nullptr}, {"indexedDB", nullptr}, {"cookie", ""}};
  ProgramRun firstA = home.runSelfTest(appA);
  ASSERT_EQ(firstA.status, 0) << firstA.output << "\n" << firstA.log;
  EXPECT_EQ(nlohmann::json::parse(firstA.output, nullptr, false), nothing) << firstA.output;

  ProgramRun firstB = home.runSelfTest(appB);
  ASSERT_EQ(firstB.status, 0) << firstB.output << "\n" << firstB.log;
  EXPECT_EQ(nlohmann::json::parse(firstB.output, nullptr, false), nothing) << "app B sees nothing of app A";

  ProgramRun secondA = home.runSelfTest(appA);
  ASSERT_EQ(secondA.status, 0) << secondA.output << "\n" << secondA.log;
  EXPECT_EQ(nlohmann::json::parse(secondA.output, nullptr, false),
            (nlohmann::json{{"localStorage", "A"}, {"indexedDB", "A"}, {"cookie", "c=A"}}))
      << "app A finds its own values after a restart, the cookie included";

  for (const char* app : {"org.pelmora.appA", "org.pelmora.appB"}) {
    const auto library = home.dataHome() / "pelmora" / app / "Library";
    EXPECT_TRUE(std::filesystem::exists(library / "WebKit/LocalStorage/file__0.localstorage")) << app;
    EXPECT_TRUE(std::filesystem::exists(library / "Cookies/Cookies.sqlite")) << app;
    EXPECT_TRUE(std::filesystem::is_directory(library / "Caches/WebKit")) << app;
  }
  EXPECT_FALSE(std::filesystem::exists(home.dataHome() / "pelmora" / "localstorage")) << "nothing in the shared place";
  EXPECT_FALSE(std::filesystem::exists(home.dataHome() / "pelmora" / "storage"));
}

}  // namespace
}  // namespace pelmora::e2e
