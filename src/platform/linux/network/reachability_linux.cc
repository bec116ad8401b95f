/*
 * Tells whether an address, or any network at all, can be reached and over which kind of link, and
 * reports changes. GLib signals from the network monitor, and from NetworkManager and ModemManager
 * where a system bus is found, end in State::changed(), which posts one deliverChange() to the
 * main run loop. That compares the radio technology and then posts each scheduled target's
 * callback to its own run loop, where the flags are worked out anew. Targets share State with
 * LinuxReachability and may outlive it. Posted work and asynchronous bus calls hold weak pointers,
 * so they do nothing once State is gone.
 */
#include "platform/linux/network/reachability_linux.h"

#include "platform/linux/glib_guard.h"

#include "pelmora/notification_center.h"
#include "base/log.h"
#include "platform/run_loop.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace pelmora {

namespace {

constexpr char kNetworkManagerName[] = "org.freedesktop.NetworkManager";
constexpr char kNetworkManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kModemManagerName[] = "org.freedesktop.ModemManager1";
constexpr char kModemManagerPath[] = "/org/freedesktop/ModemManager1";
constexpr char kModemInterface[] = "org.freedesktop.ModemManager1.Modem";
constexpr gint32 kModemStateConnected = 11;

// ModemManager's MMModemAccessTechnology bits.
enum : std::uint32_t {
  kAccessGsm = 1u << 1,
  kAccessGsmCompact = 1u << 2,
  kAccessGprs = 1u << 3,
  kAccessEdge = 1u << 4,
  kAccessUmts = 1u << 5,
  kAccessHsdpa = 1u << 6,
  kAccessHsupa = 1u << 7,
  kAccessHspa = 1u << 8,
  kAccessHspaPlus = 1u << 9,
  kAccess1xRtt = 1u << 10,
  kAccessEvdo0 = 1u << 11,
  kAccessEvdoA = 1u << 12,
  kAccessEvdoB = 1u << 13,
  kAccessLte = 1u << 14,
  kAccess5gNr = 1u << 15,
  kAccessLteCatM = 1u << 16,
  kAccessLteNbIot = 1u << 17,
};

// A family other than AF_INET is read as a full sockaddr_in6, so the caller must check the family
// first and pass storage of that size. The copies avoid reading through a pointer of another type
// or alignment.
bool isWildcard(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return in.sin_addr.s_addr == htonl(INADDR_ANY);
  }
  sockaddr_in6 in6;
  std::memcpy(&in6, address, sizeof in6);
  return std::memcmp(&in6.sin6_addr, &in6addr_any, sizeof in6.sin6_addr) == 0;
}

// Reads the proxy's cache and makes no call on the bus. A property that is missing or not a string
// gives an empty text. The text is copied before the variant that owns it is released.
std::string cachedString(GDBusProxy* proxy, const char* property) {
  std::string text;
  if (GVariant* value = g_dbus_proxy_get_cached_property(proxy, property)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  return text;
}

// Takes both 32-bit types, as ModemManager's AccessTechnologies is unsigned and its State is
// signed. Another type gives no value.
std::optional<std::int64_t> cachedInteger(GDBusProxy* proxy, const char* property) {
  std::optional<std::int64_t> number;
  if (GVariant* value = g_dbus_proxy_get_cached_property(proxy, property)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) number = g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) number = g_variant_get_int32(value);
    g_variant_unref(value);
  }
  return number;
}

// The text of a small kernel file; empty when unreadable.
std::string readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  // Files under /proc report a size of 0, so reading goes on until the stream fails. The last,
  // short read fails too, but gcount() still counts its bytes. The loop stops at 1 MiB whatever is
  // left.
  while (in && text.size() < (1u << 20)) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// The parts are views into the line. A run of blanks counts as one separator, so two tabs between
// two words give two parts and no empty one.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) parts.push_back(line.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::optional<std::uint64_t> hexNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be a number that fits: "0003" gives 3, while an empty text, "0x3" or more
  // than 16 significant digits give none.
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The interface of the usable default route with the lowest metric in a route table of the
// kernel, given the columns of the interface, destination, prefix (a mask, or a length),
// flags and metric; empty when there is none.
std::string defaultRouteInterface(const std::string& table, std::size_t interfaceColumn, std::size_t destinationColumn,
                                  std::size_t prefixColumn, std::size_t flagsColumn, std::size_t metricColumn) {
  constexpr std::uint64_t kRouteUp = 0x1;
  constexpr std::uint64_t kRouteReject = 0x200;
  std::string best;
  std::uint64_t bestMetric = 0;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::vector<std::string_view> columns = fields(std::string_view(table).substr(start, end - start));
    start = end + 1;
    // The highest column of the IPv4 table is 7, so its lines need at least 8 parts; shorter ones
    // are passed over.
    const std::size_t needed = std::max({interfaceColumn, destinationColumn, prefixColumn, flagsColumn, metricColumn});
    if (columns.size() <= needed) continue;
    // The destination is examined as text because an IPv6 one has 32 digits, too many for
    // hexNumber(). The test also passes over the heading line of the IPv4 table.
    const bool anyDestination = columns[destinationColumn].find_first_not_of('0') == std::string_view::npos;
    const auto prefix = hexNumber(columns[prefixColumn]);
    const auto flags = hexNumber(columns[flagsColumn]);
    const auto metric = hexNumber(columns[metricColumn]);
    if (!anyDestination || prefix != std::optional<std::uint64_t>(0) || !flags || !metric) continue;
    if (!(*flags & kRouteUp) || (*flags & kRouteReject) || columns[interfaceColumn] == "lo") continue;
    // Of two equal metrics the first wins. Reading metrics as hexadecimal keeps the order of
    // decimal ones too: 100 and 600 become 256 and 1536.
    if (best.empty() || *metric < bestMetric) {
      best = std::string(columns[interfaceColumn]);
      bestMetric = *metric;
    }
  }
  return best;
}

// Takes over the string, because the GLib getters hand out a copy that the caller must free.
bool hasNameOwner(gchar* owner) {
  const bool present = owner != nullptr;
  g_free(owner);
  return present;
}

}  // namespace

std::string defaultRouteLinkType(const std::string& systemRoot) {
  namespace fs = std::filesystem;
  const fs::path root(systemRoot);
  // IPv4: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; IPv6: destination, its
  // length, source, its length, next hop, metric, use, references, flags, interface.
  std::string interface = defaultRouteInterface(readSmallFile(root / "proc/net/route"), 0, 1, 7, 3, 6);
  // The IPv6 table counts only when IPv4 has no usable default route.
  if (interface.empty()) interface = defaultRouteInterface(readSmallFile(root / "proc/net/ipv6_route"), 9, 0, 1, 8, 5);
  // A name that would leave sys/class/net is no interface.
  if (interface.empty() || interface == "." || interface == ".." || interface.find('/') != std::string::npos) return {};
  const fs::path link = root / "sys/class/net" / interface;
  std::error_code error;
  std::string devType;
  const std::string uevent = readSmallFile(link / "uevent");
  if (const std::size_t at = uevent.find("DEVTYPE="); at != std::string::npos && (at == 0 || uevent[at - 1] == '\n')) {
    // In "DEVTYPE=wlan" followed by a newline, the name starts at 8 and the line ends at 12, so 4
    // characters are taken. Without a newline substr() stops at the end of the text.
    devType = uevent.substr(at + 8, uevent.find('\n', at) - (at + 8));
  }
  // Wireless is looked for before the type number, since Wi-Fi interfaces report 1 there just as
  // wired ones do. The names returned are NetworkManager's, so reachabilityFlagsFor() can treat
  // both sources alike.
  if (fs::exists(link / "wireless", error) || fs::exists(link / "phy80211", error) || devType == "wlan") {
    return "802-11-wireless";
  }
  if (devType == "wwan") return "gsm";
  std::string type = readSmallFile(link / "type");
  while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
  if (type == "1") return "802-3-ethernet";  // ARPHRD_ETHER
  return {};
}

// Depends on its arguments alone. Without a route nothing else counts and the result is 0. A route
// behind a portal on "gsm" gives Reachable, ConnectionRequired, InterventionRequired and IsWWAN
// together. The type "802-11-wireless" adds nothing to Reachable, and neither does an unknown or
// empty one.
ReachabilityFlags reachabilityFlagsFor(bool routeExists, NetworkConnectivity connectivity,
                                       std::string_view primaryConnectionType) {
  if (!routeExists) return 0;
  ReachabilityFlags flags = kReachabilityFlagsReachable;
  if (connectivity == NetworkConnectivity::Portal) {
    flags |= kReachabilityFlagsConnectionRequired | kReachabilityFlagsInterventionRequired;
  }
  if (primaryConnectionType == "gsm" || primaryConnectionType == "cdma") flags |= kReachabilityFlagsIsWWAN;
  // NetworkManager's connection types of wired links.
  for (std::string_view wired : {"802-3-ethernet", "bond", "bridge", "team", "vlan"}) {
    if (primaryConnectionType == wired) flags |= kReachabilityFlagsIsWired;
  }
  return flags;
}

std::optional<std::string> radioAccessTechnologyForModemManager(std::uint32_t bits) {
  constexpr std::uint32_t kLteAny = kAccessLte | kAccessLteCatM | kAccessLteNbIot;
  // 5G together with LTE is the non-standalone form: 0x8000 | 0x4000 gives NRNSA, while 0x8000
  // alone gives NR.
  if (bits & kAccess5gNr) return (bits & kLteAny) ? CTRadioAccessTechnologyNRNSA : CTRadioAccessTechnologyNR;
  if (bits & kLteAny) return CTRadioAccessTechnologyLTE;
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 10> kOrder{{
      {kAccessHspaPlus | kAccessHspa | kAccessHsdpa, CTRadioAccessTechnologyHSDPA},
      {kAccessHsupa, CTRadioAccessTechnologyHSUPA},
      {kAccessUmts, CTRadioAccessTechnologyWCDMA},
      {kAccessEvdoB, CTRadioAccessTechnologyCDMAEVDORevB},
      {kAccessEvdoA, CTRadioAccessTechnologyCDMAEVDORevA},
      {kAccessEvdo0, CTRadioAccessTechnologyCDMAEVDORev0},
      {kAccess1xRtt, CTRadioAccessTechnologyCDMA1x},
      {kAccessEdge, CTRadioAccessTechnologyEdge},
      {kAccessGprs, CTRadioAccessTechnologyGPRS},
      // Plain GSM is a second-generation link without packet data; it is named as the
      // generation's packet technology.
      {kAccessGsm | kAccessGsmCompact, CTRadioAccessTechnologyGPRS},
  }};
  // A modem may set several bits and the first matching row wins, so the order of the rows
  // matters. UMTS with HSPA, 0x120, gives HSDPA from the first row, though the WCDMA row would
  // match as well. Without a known bit there is no value.
  for (const auto& [mask, name] : kOrder) {
    if (bits & mask) return std::string(name);
  }
  return std::nullopt;
}

// What a target shares with the posted deliveries of its callbacks.
struct TargetState {
  ReachabilityTarget* owner = nullptr;  // cleared when the target goes
  GSocketConnectable* address = nullptr;  // null for the wildcard address
  ReachabilityCallback callback = nullptr;
  ReachabilityContext context;
  // Not owned: the run loop must last until the target is unscheduled or gone.
  RunLoop* runLoop = nullptr;
  // True from the posting of a delivery until it runs. Changes in between need no second one, as
  // the flags are read only when it runs.
  bool deliveryPending = false;

  ~TargetState() {
    if (address) g_object_unref(address);
  }
};

struct LinuxReachability::State : std::enable_shared_from_this<State> {
  RunLoop* mainRunLoop = nullptr;
  const void* sender = nullptr;
  std::string systemRoot = "/";
  GNetworkMonitor* monitor = nullptr;
  GCancellable* cancellable = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusProxy* networkManager = nullptr;
  GDBusObjectManager* modemManager = nullptr;
  // Weak, so the list keeps no target's state alive; deliverChange() drops the expired entries. No
  // lock guards it, so targets must be made on the thread of the main run loop.
  std::vector<std::weak_ptr<TargetState>> targets;
  std::optional<std::string> lastRadio;
  std::atomic<bool> changePending{false};

  ~State() {
    // Cancelling makes the asynchronous calls still open end with an error. Their callbacks run
    // later and find a weak pointer that no longer locks.
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    dropServices();
    if (bus) {
      // The handler holds a plain pointer to this State, so it must go before the close; otherwise
      // the "closed" signal could reach a State already destroyed.
      g_signal_handlers_disconnect_by_data(bus, this);
      g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (monitor) {
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_object_unref(monitor);
    }
  }

  // Also runs when the bus closes. With both pointers null the link type comes from the kernel's
  // files and no radio technology is known. The handlers are disconnected first, since something
  // else may still hold a reference to the objects.
  void dropServices() {
    if (networkManager) {
      g_signal_handlers_disconnect_by_data(networkManager, this);
      g_object_unref(networkManager);
      networkManager = nullptr;
    }
    if (modemManager) {
      g_signal_handlers_disconnect_by_data(modemManager, this);
      g_object_unref(modemManager);
      modemManager = nullptr;
    }
  }

  std::string primaryConnectionType() const {
    // The proxy exists even while no NetworkManager runs, so the owner of its name is asked for
    // first.
    if (!networkManager || !hasNameOwner(g_dbus_proxy_get_name_owner(networkManager))) return {};
    return cachedString(networkManager, "PrimaryConnectionType");
  }

  bool modemManagerPresent() const {
    return modemManager &&
           hasNameOwner(g_dbus_object_manager_client_get_name_owner(G_DBUS_OBJECT_MANAGER_CLIENT(modemManager)));
  }

  std::optional<std::string> currentRadio() const {
    if (!modemManagerPresent()) return std::nullopt;
    std::optional<std::uint32_t> chosen;
    bool chosenConnected = false;
    GList* objects = g_dbus_object_manager_get_objects(modemManager);
    for (GList* item = objects; item != nullptr; item = item->next) {
      GDBusInterface* modem = g_dbus_object_get_interface(G_DBUS_OBJECT(item->data), kModemInterface);
      if (!modem) continue;
      GDBusProxy* proxy = G_DBUS_PROXY(modem);
      const auto bits = cachedInteger(proxy, "AccessTechnologies");
      const auto modemState = cachedInteger(proxy, "State");
      const bool connected = modemState && *modemState == kModemStateConnected;
      // The first modem with a readable technology is taken, and a connected one replaces one that
      // is not. With an idle LTE modem first and a connected UMTS one second, UMTS is chosen;
      // after that nothing replaces it.
      if (bits && (!chosen || (connected && !chosenConnected))) {
        chosen = static_cast<std::uint32_t>(*bits);
        chosenConnected = connected;
      }
      g_object_unref(modem);
    }
    g_list_free_full(objects, g_object_unref);
    return chosen ? radioAccessTechnologyForModemManager(*chosen) : std::nullopt;
  }

  std::optional<ReachabilityFlags> flagsFor(const TargetState& target) const {
    if (!monitor) return std::nullopt;
    // The cast needs NetworkConnectivity to number its values as GLib's GNetworkConnectivity does.
    const auto connectivity = static_cast<NetworkConnectivity>(g_network_monitor_get_connectivity(monitor));
    bool route;
    if (target.address == nullptr) {
      // Local connectivity means that there is no route to the internet, so for the wildcard
      // address it counts as no route.
      route = g_network_monitor_get_network_available(monitor) && connectivity != NetworkConnectivity::Local;
    } else {
      // A literal address: the monitor answers from its routing table, without any lookup.
      route = g_network_monitor_can_reach(monitor, target.address, nullptr, nullptr) != FALSE;
    }
    std::string linkType = primaryConnectionType();
    // Without an answer from NetworkManager the kernel's files decide. Either way the type is that
    // of the machine's main link, not of the route to this target.
    if (linkType.empty()) linkType = defaultRouteLinkType(systemRoot);
    return reachabilityFlagsFor(route, connectivity, linkType);
  }

  // From any GLib signal: the state behind the flags may have changed. Handled on the main
  // run loop, several signals in a row as one.
  void changed() {
    if (changePending.exchange(true)) return;
    std::weak_ptr<State> weak = weak_from_this();
    mainRunLoop->post([weak] {
      if (auto self = weak.lock()) self->deliverChange();
    });
  }

  void deliverChange() {
    // Cleared before the state is read, so a change that arrives during the work is posted again
    // and not lost.
    changePending = false;
    std::optional<std::string> radio = currentRadio();
    // lastRadio starts empty, so a technology first seen once the bus is set up counts as a
    // change.
    if (radio != lastRadio) {
      lastRadio = radio;
      NotificationCenter::defaultCenter().post(kRadioAccessTechnologyDidChangeNotification, sender);
    }
    std::erase_if(targets, [](const std::weak_ptr<TargetState>& target) { return target.expired(); });
    for (const auto& weakTarget : targets) {
      auto target = weakTarget.lock();
      if (!target || !target->runLoop || !target->callback || target->deliveryPending) continue;
      target->deliveryPending = true;
      std::weak_ptr<State> weakState = weak_from_this();
      // Runs later, on the target's own loop. Either side may be gone by then, hence the weak
      // pointers, and the target may have been unscheduled, hence the second check of its fields.
      target->runLoop->post([weakState, weakTarget] {
        auto self = weakState.lock();
        auto target = weakTarget.lock();
        if (!self || !target) return;
        // Cleared before the callback, so a change during it gets a delivery of its own.
        target->deliveryPending = false;
        if (!target->owner || !target->runLoop || !target->callback) return;
        // Copies: the callback may end the target.
        const ReachabilityCallback callback = target->callback;
        const std::any info = target->context.info;
        callback(*target->owner, self->flagsFor(*target).value_or(0), info);
      });
    }
  }

  void startServices();
};

namespace {

using WeakState = std::weak_ptr<LinuxReachability::State>;

// The plain pointer holds because ~State() disconnects its handlers, here and in the signal
// functions below, before the State goes.
void onMonitorChanged(GNetworkMonitor*, gboolean, gpointer data) {
  guarded("Network monitor change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onNotify(GObject*, GParamSpec*, gpointer data) {
  guarded("Network property change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onProxyPropertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer data) {
  guarded("NetworkManager change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onModemObject(GDBusObjectManager*, GDBusObject*, gpointer data) {
  guarded("Modem change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onModemInterface(GDBusObjectManager*, GDBusObject*, GDBusInterface*, gpointer data) {
  guarded("Modem change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onModemProperties(GDBusObjectManagerClient*, GDBusObjectProxy*, GDBusProxy*, GVariant*, GStrv, gpointer data) {
  guarded("Modem change", [&] { static_cast<LinuxReachability::State*>(data)->changed(); });
}

void onBusClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  guarded("System bus closing", [&] {
    auto* state = static_cast<LinuxReachability::State*>(data);
    // The services go first, so that the change is worked out without them.
    state->dropServices();
    state->changed();
  });
}

void onNetworkManagerReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  GError* error = nullptr;
  // The result is fetched even when the State may be gone, since it can hold a proxy that must be
  // released. A cancelled call also ends here, with an error and no proxy.
  GDBusProxy* proxy = g_dbus_proxy_new_finish(result, &error);
  if (!proxy) {
    g_clear_error(&error);
    return;
  }
  auto state = weak->lock();
  if (!state || state->networkManager) {
    g_object_unref(proxy);
    return;
  }
  guarded("NetworkManager set-up", [&] {
    // From here the State owns the proxy. changed() follows because the link type may have come
    // from the kernel's files until now.
    state->networkManager = proxy;
    g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(onProxyPropertiesChanged), state.get());
    g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(onNotify), state.get());
    state->changed();
  });
}

void onModemManagerReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  GError* error = nullptr;
  GDBusObjectManager* manager = g_dbus_object_manager_client_new_finish(result, &error);
  if (!manager) {
    g_clear_error(&error);
    return;
  }
  auto state = weak->lock();
  if (!state || state->modemManager) {
    g_object_unref(manager);
    return;
  }
  guarded("ModemManager set-up", [&] {
    state->modemManager = manager;
    // The handlers note only that something changed; currentRadio() then goes through the modems
    // anew. The property signal covers a modem that changes its technology or state while it
    // stays.
    g_signal_connect(manager, "object-added", G_CALLBACK(onModemObject), state.get());
    g_signal_connect(manager, "object-removed", G_CALLBACK(onModemObject), state.get());
    g_signal_connect(manager, "interface-added", G_CALLBACK(onModemInterface), state.get());
    g_signal_connect(manager, "interface-removed", G_CALLBACK(onModemInterface), state.get());
    g_signal_connect(manager, "interface-proxy-properties-changed", G_CALLBACK(onModemProperties), state.get());
    g_signal_connect(manager, "notify::name-owner", G_CALLBACK(onNotify), state.get());
    state->changed();
  });
}

void onBusReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WeakState> weak(static_cast<WeakState*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) {
    // No system bus (a container, a build machine): the network monitor answers alone.
    g_clear_error(&error);
    return;
  }
  auto state = weak->lock();
  if (!state) {
    // No State is left to own this private connection, so it is closed here.
    g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
    g_object_unref(bus);
    return;
  }
  guarded("System bus set-up", [&] {
    // From here the State owns the connection. The two services are asked for together and may
    // answer in either order, so each call gets a WeakState of its own. Neither service is started
    // if it is not running.
    state->bus = bus;
    g_signal_connect(bus, "closed", G_CALLBACK(onBusClosed), state.get());
    g_dbus_proxy_new(bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kNetworkManagerName, kNetworkManagerPath,
                     kNetworkManagerName, state->cancellable, onNetworkManagerReady, new WeakState(state));
    g_dbus_object_manager_client_new(bus, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START, kModemManagerName,
                                     kModemManagerPath, nullptr, nullptr, nullptr, state->cancellable,
                                     onModemManagerReady, new WeakState(state));
  });
}

}  // namespace

// The State must already be held by a shared_ptr, or weak_from_this() gives an empty pointer. That
// is why LinuxReachability calls this after make_shared.
void LinuxReachability::State::startServices() {
  cancellable = g_cancellable_new();
  // A connection of its own rather than the process-wide one: closing it cannot end the
  // application (the shared one exits on close), and it never hands back a connection that
  // another part of the process saw close. The address of the system bus is read from the
  // environment or is the well-known socket; nothing is contacted until the asynchronous call.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return;
  }
  // The message-bus flag makes GLib register with the bus, which has to happen before other calls
  // on it.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, onBusReady, new WeakState(weak_from_this()));
  g_free(address);
}

class LinuxReachabilityTarget final : public ReachabilityTarget {
 public:
  // Takes over the caller's reference to the address; ~TargetState() releases it.
  LinuxReachabilityTarget(std::shared_ptr<LinuxReachability::State> state, GSocketConnectable* address)
      : state_(std::move(state)), target_(std::make_shared<TargetState>()) {
    target_->owner = this;
    target_->address = address;
    state_->targets.push_back(target_);
  }
  // A delivery that is already posted may still find the TargetState; with these fields cleared it
  // ends without calling back.
  ~LinuxReachabilityTarget() override {
    target_->owner = nullptr;
    target_->runLoop = nullptr;
    target_->callback = nullptr;
  }

  std::optional<ReachabilityFlags> flags() const override { return state_->flagsFor(*target_); }

  bool setCallback(ReachabilityCallback callback, ReachabilityContext context) override {
    target_->callback = callback;
    target_->context = callback ? std::move(context) : ReachabilityContext{};
    return true;
  }

  bool scheduleWithRunLoop(RunLoop& runLoop) override {
    // A target has one run loop at a time, and a later call replaces it. Unscheduling therefore
    // does not look at which loop it is given.
    target_->runLoop = &runLoop;
    return true;
  }

  void unscheduleFromRunLoop(RunLoop&) override { target_->runLoop = nullptr; }

 private:
  std::shared_ptr<LinuxReachability::State> state_;
  std::shared_ptr<TargetState> target_;
};

LinuxReachability::LinuxReachability(RunLoop& mainRunLoop, Options options) : state_(std::make_shared<State>()) {
  state_->mainRunLoop = &mainRunLoop;
  state_->sender = this;
  state_->systemRoot = options.systemRoot;
  // GIO only lends its default monitor, so a reference is taken here for ~State() to give back.
  // The monitor can outlive the State, which is why its handlers are disconnected there too.
  state_->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
  g_signal_connect(state_->monitor, "network-changed", G_CALLBACK(onMonitorChanged), state_.get());
  g_signal_connect(state_->monitor, "notify::connectivity", G_CALLBACK(onNotify), state_.get());
  // The services arrive later, through callbacks. Until then the flags rest on the monitor and the
  // kernel's files.
  if (options.useSystemBus) state_->startServices();
}

LinuxReachability::~LinuxReachability() {
  // Targets may live on; they keep the state, but nothing is posted in this object's name.
  state_->sender = nullptr;
}

std::unique_ptr<ReachabilityTarget> LinuxReachability::targetWithAddress(const sockaddr* address) {
  if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) return nullptr;
  GSocketConnectable* connectable = nullptr;
  // The wildcard address becomes a null connectable, for which flagsFor() asks about the network
  // as a whole.
  if (!isWildcard(address)) {
    const gsize length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    GSocketAddress* socketAddress = g_socket_address_new_from_native(const_cast<sockaddr*>(address), length);
    if (!socketAddress) return nullptr;
    connectable = G_SOCKET_CONNECTABLE(socketAddress);
  }
  return std::make_unique<LinuxReachabilityTarget>(state_, connectable);
}

// False until ModemManager's objects have arrived, so the answer can change soon after
// construction.
bool LinuxReachability::supportsRadioAccessTechnology() const { return state_->modemManagerPresent(); }

std::optional<std::string> LinuxReachability::currentRadioAccessTechnology() const { return state_->currentRadio(); }

bool LinuxReachability::systemBusConnected() const {
  return state_->bus != nullptr && !g_dbus_connection_is_closed(state_->bus);
}

std::string LinuxReachability::primaryConnectionType() const { return state_->primaryConnectionType(); }

}  // namespace pelmora
