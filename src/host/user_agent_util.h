#pragma once
// The platform's own user agent, and the process-wide user-agent lock.
//
// The web view takes its user agent from one process-wide setting (the "UserAgent" default
// of the registration domain), so a host that sets its user agent must leave it in place
// until its first page has loaded. The lock serialises this among hosts: a waiting host's
// callback runs when the holder releases. Main thread only; the state is process-wide and
// unguarded by design.

#include <cstdint>
#include <functional>
#include <string>

namespace pelmora {

class UserDefaults;

class PLMUserAgentUtil {
 public:
  using LockCallback = std::function<void(std::int64_t token)>;

  struct Sources {
    UserDefaults* userDefaults = nullptr;
    // The text that identifies device model, system version and locale ("%@ %@ %@").
    std::function<std::string()> versionText;
    // Asks a fresh web view for navigator.userAgent.
    std::function<std::string()> webViewUserAgent;
  };
  // Where originalUserAgent() looks. Set once by the program entry (or a test).
  static void configure(Sources sources);

  static std::string originalUserAgent();
  static void onAppLocaleDidChange();

  static void acquireLock(LockCallback callback);
  static void releaseLock(std::int64_t* token);
  static void setUserAgent(const std::string& userAgent, std::int64_t token);

  // Forgets all process-wide state (tests).
  static void resetForTesting();
};

}  // namespace pelmora
