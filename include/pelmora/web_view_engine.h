#pragma once
// The web view engine: what the host needs of a web view. The host never talks to the web
// view directly; the engine is itself a plugin (PLMUIWebViewEngine by default).
//
// An engine class is constructed by name with a frame (its `initWithFrame:`), from the table
// of engine classes below, which each engine fills from a static initialiser:
//
//   class MyEngine : public PLMPlugin, public PLMWebViewEngineProtocol {
//    public:
//     MyEngine(const PLMRect& frame, const Platform& platform);
//     ...
//   };
//   PLM_REGISTER_WEB_VIEW_ENGINE_CLASS(MyEngine);   // in the .cc file
//
// The host picks the class named by the "PelmoraWebViewEngine" preference (see
// src/bridge/web_view_engine_factory.h). Every operation runs on the main thread.

#include "pelmora/json.h"
#include "pelmora/url.h"
#include "pelmora/url_request.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace pelmora {

class WebView;
struct Platform;

struct PLMRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Navigation types, the platform's codes, passed through unchanged to the navigation hook of
// plugins (PLMPlugin::shouldOverrideLoadWithRequest) and the web view's delegate.
enum PLMWebViewNavigationType : int {
  PLMWebViewNavigationTypeLinkClicked = 0,
  PLMWebViewNavigationTypeFormSubmitted = 1,
  PLMWebViewNavigationTypeBackForward = 2,
  PLMWebViewNavigationTypeReload = 3,
  PLMWebViewNavigationTypeFormResubmitted = 4,
  PLMWebViewNavigationTypeOther = 5,
};

// The key of updateWithInfo: under which a map of preferences is applied with updateSettings.
inline constexpr char kPLMWebViewEngineWebViewPreferences[] = "kPLMWebViewEngineWebViewPreferences";

class PLMWebViewEngineProtocol {
 public:
  // Called with the evaluation's string result (none when the script's value is not a
  // string) and an error text (none on success). Runs on the main thread.
  using EvaluateCompletion = std::function<void(const std::optional<std::string>& result,
                                                const std::optional<std::string>& error)>;

  virtual ~PLMWebViewEngineProtocol() = default;

  // Loads `request` in the main frame. The navigation still goes through the navigation
  // policy like any other.
  virtual void loadRequest(const PLMURLRequest& request) = 0;
  // Loads `html` as the main frame's document; relative references resolve against
  // `baseURL` (none: the document is "about:blank").
  virtual void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) = 0;
  // REQUIRES: main thread. The completion, when given, runs on the main thread, either before
  // this call returns or on a later turn of the run loop; completions run in call order.
  virtual void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) = 0;
  // The URL of the web view's current request.
  virtual std::optional<Url> URL() const = 0;
  // The URL of the document the main frame shows now (not one still loading): where the
  // answer of a script evaluated now comes from.
  virtual std::optional<Url> documentURL() const { return URL(); }
  // Whether this engine can load `request` (the host asks with a request for its start page,
  // none when there is no start page).
  virtual bool canLoadRequest(const std::optional<PLMURLRequest>& request) const { return request.has_value(); }
  // Applies a map of settings under "kPLMWebViewEngineWebViewPreferences".
  virtual void updateWithInfo(const Json& info) {}

  // The platform web view, or null.
  virtual WebView* engineWebView() const = 0;
};

// The engine classes constructible by name with a frame.
class PLMWebViewEngineClassTable {
 public:
  using Constructor =
      std::function<std::shared_ptr<PLMWebViewEngineProtocol>(const PLMRect& frame, const Platform& platform)>;

  static PLMWebViewEngineClassTable& shared();

  // Returns true, so it can initialise a static. A later registration of a name replaces the
  // earlier one.
  bool registerClass(std::string className, Constructor constructor);
  bool hasClass(const std::string& className) const;
  // A new engine of the class (its initWithFrame:), or null when no such class exists or its
  // constructor yields nothing.
  std::shared_ptr<PLMWebViewEngineProtocol> construct(const std::string& className, const PLMRect& frame,
                                                      const Platform& platform) const;

 private:
  std::unordered_map<std::string, Constructor> constructors_;
};

}  // namespace pelmora

#define PLM_REGISTER_WEB_VIEW_ENGINE_CLASS(ClassName)                                                     \
  [[maybe_unused]] static const bool plm_registered_engine_##ClassName =                                  \
      ::pelmora::PLMWebViewEngineClassTable::shared().registerClass(                                      \
          #ClassName,                                                                                     \
          [](const ::pelmora::PLMRect& frame, const ::pelmora::Platform& platform)                        \
              -> std::shared_ptr<::pelmora::PLMWebViewEngineProtocol> {                                   \
            return std::make_shared<ClassName>(frame, platform);                                          \
          })
