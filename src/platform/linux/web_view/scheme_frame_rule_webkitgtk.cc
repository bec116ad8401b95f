#include "platform/linux/web_view/scheme_frame_rule_webkitgtk.h"

#include "base/log.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

// One compilation per scheme, shared by every web view of the process.
struct CompiledRule {
  bool finished = false;
  WebKitUserContentFilter* filter = nullptr;  // kept for the life of the process; null: it failed
  std::vector<std::pair<WebKitUserContentManager*, std::function<void(bool)>>> waiting;
};

std::map<std::string, CompiledRule>& compiledRules() {
  static auto* rules = new std::map<std::string, CompiledRule>();
  return *rules;
}

void finish(WebKitUserContentManager* content, WebKitUserContentFilter* filter, const std::function<void(bool)>& done) {
  if (filter) webkit_user_content_manager_add_filter(content, filter);
  done(filter != nullptr);
  g_object_unref(content);
}

// Removes the store's files: WebKit maps the compiled list when it hands it over, and the
// mapping outlives the name.
void removeStore(const std::string& folder) {
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) g_unlink((folder + "/" + name).c_str());
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

struct Compilation {
  std::string scheme;
  std::string folder;
  WebKitUserContentFilterStore* store;
};

void compiled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compilation> compilation(static_cast<Compilation*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (!filter) {
    logf("ERROR: WebKit could not compile the rule that keeps {}: URLs from frames of other pages ({}); the app's "
         "files are not served.",
         compilation->scheme, error ? error->message : "no reason given");
    g_clear_error(&error);
  }
  g_object_unref(compilation->store);
  removeStore(compilation->folder);
  CompiledRule& rule = compiledRules()[compilation->scheme];
  rule.finished = true;
  rule.filter = filter;
  auto waiting = std::move(rule.waiting);
  for (auto& [content, done] : waiting) finish(content, filter, done);
}

}  // namespace

namespace {

std::string& trustedFrameOrigin() {
  static std::string origin;
  return origin;
}

// `text` as a content rule's regular expression that matches it literally, written as the
// inside of a JSON string (so each backslash of the expression is doubled).
std::string literalPatternJSON(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (c != '\0' && std::strchr(".*+?^$()[]{}|\\", c)) pattern += "\\\\";
    if (c == '"' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

void letFramesOfOriginLoadAppFiles(std::string origin) { trustedFrameOrigin() = std::move(origin); }

std::string schemeFrameRuleJSON(const std::string& scheme, const std::string& alsoOrigin) {
  // "unless-frame-url" is matched against the URL of the document that makes the load.
  std::string unless = R"("^file:","^)" + scheme + R"(:")";
  // The origin ends at its path's slash, so that "http://127.0.0.1:5173" never matches a page of
  // port 51730.
  if (!alsoOrigin.empty()) unless += R"(,"^)" + literalPatternJSON(alsoOrigin) + R"(/")";
  return R"([{"trigger":{"url-filter":"^)" + scheme + R"(:","unless-frame-url":[)" + unless +
         R"(]},"action":{"type":"block"}}])";
}

void installSchemeFrameRule(WebKitUserContentManager* content, const std::string& scheme,
                            std::function<void(bool installed)> done) {
  g_object_ref(content);
  CompiledRule& rule = compiledRules()[scheme];
  if (rule.finished) return finish(content, rule.filter, done);
  rule.waiting.emplace_back(content, std::move(done));
  if (rule.waiting.size() > 1) return;  // a compilation is under way

  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("pelmora-rules-XXXXXX", &error);
  if (!folder) {
    logf("ERROR: No folder to compile the rule that keeps {}: URLs from frames of other pages in ({}); the app's "
         "files are not served.",
         scheme, error ? error->message : "");
    g_clear_error(&error);
    rule.finished = true;
    auto waiting = std::move(rule.waiting);
    for (auto& [waitingContent, waitingDone] : waiting) finish(waitingContent, nullptr, waitingDone);
    return;
  }
  auto* compilation = new Compilation{scheme, folder, webkit_user_content_filter_store_new(folder)};
  g_free(folder);
  const std::string json = schemeFrameRuleJSON(scheme, trustedFrameOrigin());
  GBytes* source = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(compilation->store, ("pelmora-" + scheme).c_str(), source, nullptr, compiled,
                                        compilation);
  g_bytes_unref(source);
}

}  // namespace pelmora
