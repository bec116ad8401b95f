#pragma once
// Notifications by name: the host and the platform post them, plugins observe them.
//
// An observation names the notification, optionally the one sender it listens to, and the
// observer it belongs to. Observers are held weakly: the centre never keeps an observer
// alive, and an observer removes its observations (removeObserver) before it goes away.
// Posting calls every matching observation synchronously on the posting thread, in the order
// they were added; observations added or removed during a post take effect at once (a removed
// one is not called again, an added one waits for the next post). Posts are made on the main
// thread; the centre itself is safe to use from any thread.

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora {

struct PLMNotification {
  std::string name;
  const void* sender = nullptr;  // identity of the poster, compared by address
  std::any object;
};

// Names of the application notifications that the platform layer posts.
inline constexpr char kApplicationWillTerminateNotification[] = "PLMApplicationWillTerminateNotification";
inline constexpr char kApplicationDidReceiveMemoryWarningNotification[] =
    "PLMApplicationDidReceiveMemoryWarningNotification";
inline constexpr char kApplicationWillResignActiveNotification[] = "PLMApplicationWillResignActiveNotification";
inline constexpr char kApplicationDidBecomeActiveNotification[] = "PLMApplicationDidBecomeActiveNotification";
inline constexpr char kApplicationWillEnterForegroundNotification[] =
    "PLMApplicationWillEnterForegroundNotification";
inline constexpr char kApplicationDidEnterBackgroundNotification[] = "PLMApplicationDidEnterBackgroundNotification";
inline constexpr char kCurrentLocaleDidChangeNotification[] = "PLMCurrentLocaleDidChangeNotification";

// Names posted by the host.
inline constexpr char kPLMPluginHandleOpenURLNotification[] = "PLMPluginHandleOpenURLNotification";
inline constexpr char kPLMPluginResetNotification[] = "PLMPluginResetNotification";
inline constexpr char kPLMPageDidLoadNotification[] = "PLMPageDidLoadNotification";

class NotificationCenter {
 public:
  using Handler = std::function<void(const PLMNotification&)>;

  // The process-wide centre, as the platform's default centre.
  static NotificationCenter& defaultCenter();

  // Calls `handler` for every post of `name` (by `sender` only, when a sender is given).
  void addObserver(const void* observer, std::string name, const void* sender, Handler handler);
  // Removes every observation of `observer`.
  void removeObserver(const void* observer);
  // Removes the observations of `observer` for `name`.
  void removeObserver(const void* observer, const std::string& name);

  void post(const PLMNotification& notification);
  void post(std::string name, const void* sender = nullptr, std::any object = {});

  std::size_t observationCount() const;

 private:
  struct Observation {
    const void* observer;
    std::string name;
    const void* sender;
    Handler handler;
    bool removed = false;
  };

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Observation>> observations_;
};

}  // namespace pelmora
