/*
 * Supplies the platform's user agent and hands out the process-wide lock for changing it. Both
 * halves keep their data in one shared State. The user agent is looked up in memory, then in the
 * user defaults, and last from a web view; the lock is a current token plus a queue of waiting
 * callbacks. configure has to run before the first lookup, which otherwise finds no sources.
 */
#include "host/user_agent_util.h"

#include "pelmora/notification_center.h"
#include "base/log.h"
#include "platform/user_defaults.h"

#include <deque>
#include <optional>

namespace pelmora {

namespace {

constexpr char kUserAgentKey[] = "Pelmora-User-Agent";
constexpr char kUserAgentVersionKey[] = "Pelmora-User-Agent-Version";

struct State {
  PLMUserAgentUtil::Sources sources;
  std::optional<std::string> platformUserAgent;
  bool observingLocale = false;
  // Zero means that the lock is free. Real tokens count up from 1, so an old token does not match
  // a later holder's.
  std::int64_t currentLockToken = 0;
  std::int64_t nextLockToken = 0;
  std::deque<PLMUserAgentUtil::LockCallback> pendingAcquirers;
};

State& state() {
  static State shared;
  return shared;
}

// Only the address matters: it identifies the observer when it is added and removed.
const int kLocaleObserver = 0;

}  // namespace

void PLMUserAgentUtil::configure(Sources sources) { state().sources = std::move(sources); }

std::string PLMUserAgentUtil::originalUserAgent() {
  State& s = state();
  if (s.platformUserAgent) return *s.platformUserAgent;
  if (!s.observingLocale) {
    s.observingLocale = true;
    NotificationCenter::defaultCenter().addObserver(&kLocaleObserver, kCurrentLocaleDidChangeNotification, nullptr,
                                                    [](const PLMNotification&) { onAppLocaleDidChange(); });
  }
  const std::string versionText = s.sources.versionText ? s.sources.versionText() : std::string();
  std::optional<std::string> stored;
  std::optional<std::string> storedVersion;
  if (s.sources.userDefaults) {
    stored = s.sources.userDefaults->stringForKey(kUserAgentKey);
    storedVersion = s.sources.userDefaults->stringForKey(kUserAgentVersionKey);
  }
  std::string userAgent;
  // A stored version that is missing also compares unequal, so the web view is asked again.
  if (!stored || storedVersion != versionText) {
    userAgent = s.sources.webViewUserAgent ? s.sources.webViewUserAgent() : std::string();
    if (s.sources.userDefaults) {
      s.sources.userDefaults->setObject(userAgent, kUserAgentKey);
      s.sources.userDefaults->setObject(versionText, kUserAgentVersionKey);
      s.sources.userDefaults->synchronize();
    }
  } else {
    userAgent = *stored;
  }
  s.platformUserAgent = userAgent;
  return userAgent;
}

// Clears only the copy in memory; the next lookup compares the stored version text with the
// current one.
void PLMUserAgentUtil::onAppLocaleDidChange() { state().platformUserAgent.reset(); }

// With the lock free the callback runs before this returns; otherwise it waits its turn.
void PLMUserAgentUtil::acquireLock(LockCallback callback) {
  State& s = state();
  if (s.currentLockToken == 0) {
    s.currentLockToken = ++s.nextLockToken;
    callback(s.currentLockToken);
    return;
  }
  s.pendingAcquirers.push_back(std::move(callback));
}

void PLMUserAgentUtil::releaseLock(std::int64_t* token) {
  State& s = state();
  if (!token || *token == 0) return;
  if (*token != s.currentLockToken) {
    // A stale token must not take the lock away from its holder.
    logf("Got token {}, expected {}", *token, s.currentLockToken);
    *token = 0;
    return;
  }
  *token = 0;
  if (!s.pendingAcquirers.empty()) {
    LockCallback next = std::move(s.pendingAcquirers.front());
    s.pendingAcquirers.pop_front();
    // The lock passes straight to the next waiter without becoming free: if token 1 is released
    // while another waits, that one gets 2. The waiter leaves the queue first, so its callback may
    // itself release or acquire.
    s.currentLockToken = ++s.nextLockToken;
    logf("Gave lock {}", s.currentLockToken);
    next(s.currentLockToken);
  } else {
    s.currentLockToken = 0;
  }
}

void PLMUserAgentUtil::setUserAgent(const std::string& userAgent, std::int64_t token) {
  State& s = state();
  if (token != s.currentLockToken) {
    logf("Got token {}, expected {}", token, s.currentLockToken);
    return;
  }
  if (s.sources.userDefaults) s.sources.userDefaults->registerDefaults({{"UserAgent", Json(userAgent)}});
}

// Waiting callbacks are dropped without being run.
void PLMUserAgentUtil::resetForTesting() {
  NotificationCenter::defaultCenter().removeObserver(&kLocaleObserver);
  state() = State{};
}

}  // namespace pelmora
