// The Linux reachability backend against NetworkManager and ModemManager stand-ins served
// on a private D-Bus daemon that plays the system bus.

#include "pelmora/notification_center.h"
#include "platform/linux/network/reachability_linux.h"
#include "platform/linux/application/run_loop_glib.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace pelmora {
namespace {

// registerObject parses each of these texts and registers the first interface it finds. GDBus
// answers property reads only for names declared here, so a property added to getProperty must be
// declared in the XML too.
constexpr char kNetworkManagerXml[] =
    "<node><interface name='org.freedesktop.NetworkManager'>"
    "<property name='PrimaryConnectionType' type='s' access='read'/>"
    "</interface></node>";
// The out type maps object path to interface name to properties, and methodCall has to build a
// reply of exactly this type.
constexpr char kObjectManagerXml[] =
    "<node><interface name='org.freedesktop.DBus.ObjectManager'>"
    "<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' name='objects' direction='out'/></method>"
    "<signal name='InterfacesAdded'><arg type='o' name='object'/><arg type='a{sa{sv}}' name='interfaces'/></signal>"
    "<signal name='InterfacesRemoved'><arg type='o' name='object'/><arg type='as' name='interfaces'/></signal>"
    "</interface></node>";
constexpr char kModemXml[] =
    "<node><interface name='org.freedesktop.ModemManager1.Modem'>"
    "<property name='AccessTechnologies' type='u' access='read'/>"
    "<property name='State' type='i' access='read'/>"
    "</interface></node>";
// Used both to register the modem object and as the key in the GetManagedObjects reply. The two
// must agree, because emitChanged later sends the modem's signals from this path.
constexpr char kModemPath[] = "/org/freedesktop/ModemManager1/Modem/0";
constexpr char kModemInterface[] = "org.freedesktop.ModemManager1.Modem";
// Single-bit masks for AccessTechnologies: 1 << 14 is 16384, which the first test expects to read
// as LTE, and 1 << 5 is 32, expected as WCDMA.
constexpr std::uint32_t kLte = 1u << 14;
constexpr std::uint32_t kUmts = 1u << 5;

// The stand-in services, on their own connection to the private bus.
struct SystemServices {
  // Owned. It stays null when connecting fails, which the destructor checks before closing.
  GDBusConnection* connection = nullptr;
  std::string primaryConnectionType = "802-11-wireless";
  std::uint32_t accessTechnologies = kLte;
  std::int32_t modemState = 11;  // connected
  // Each registration holds a raw pointer to this object, so the ids are kept for the destructor
  // to unregister, and the object must not move while they are live.
  std::vector<guint> registrations;

  explicit SystemServices(const char* address) {
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
      // ASSERT macros cannot be used in a constructor, so a failed connection is recorded here as
      // a non-fatal failure.
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~SystemServices() {
    // Unregistering comes first so that no callback can reach this object while its connection is
    // being closed.
    for (guint id : registrations) g_dbus_connection_unregister_object(connection, id);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  // Flag 4 tells the bus not to queue the request. A name somebody else owns is then refused with
  // a code other than 1, so true means this connection is the owner now. The daemon itself
  // answers, so the blocking call needs no turn of the main loop.
  bool requestName(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
  }
  // Gives up the name but leaves the objects registered, so clients see only the loss of the
  // owner, as if the service had exited.
  void releaseName(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  // Serves every registered interface and picks by property name alone, so names must stay
  // distinct across the interfaces. GDBus dispatches it on the main context that was the thread's
  // default at registration, so a read is answered only while the test turns the loop.
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) {
    auto* self = static_cast<SystemServices*>(data);
    if (std::strcmp(property, "PrimaryConnectionType") == 0) {
      return g_variant_new_string(self->primaryConnectionType.c_str());
    }
    if (std::strcmp(property, "AccessTechnologies") == 0) return g_variant_new_uint32(self->accessTechnologies);
    if (std::strcmp(property, "State") == 0) return g_variant_new_int32(self->modemState);
    return nullptr;
  }

  // Returns a floating variant, which the builder in methodCall takes over; the caller has nothing
  // to release.
  GVariant* modemProperties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "AccessTechnologies", g_variant_new_uint32(accessTechnologies));
    g_variant_builder_add(&builder, "{sv}", "State", g_variant_new_int32(modemState));
    return g_variant_builder_end(&builder);
  }

  static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SystemServices*>(data);
    if (std::strcmp(method, "GetManagedObjects") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
    // `@a{sv}` takes a finished variant, whereas the plain container formats below take a builder
    // and end it. That is why neither builder is ended by hand.
    g_variant_builder_add(&interfaces, "{s@a{sv}}", kModemInterface, self->modemProperties());
    g_variant_builder_add(&objects, "{oa{sa{sv}}}", kModemPath, &interfaces);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{oa{sa{sv}}})", &objects));
  }

  // `this` becomes the user data that getProperty and methodCall cast back. An id of 0 means the
  // registration failed, for example because the same interface is already registered at that
  // path.
  void registerObject(const char* xml, const char* path) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&SystemServices::methodCall, &SystemServices::getProperty, nullptr, {}};
    const guint id =
        g_dbus_connection_register_object(connection, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    EXPECT_NE(id, 0u) << path;
    registrations.push_back(id);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(info);
  }

  // The object is registered before the name is requested, so a client that reacts to the new
  // owner with an immediate read finds the object answering.
  void startNetworkManager() {
    registerObject(kNetworkManagerXml, "/org/freedesktop/NetworkManager");
    EXPECT_TRUE(requestName("org.freedesktop.NetworkManager"));
  }
  void startModemManager() {
    registerObject(kObjectManagerXml, "/org/freedesktop/ModemManager1");
    registerObject(kModemXml, kModemPath);
    EXPECT_TRUE(requestName("org.freedesktop.ModemManager1"));
  }

  // GDBus does not announce changed properties by itself, so the setters do it here. The new value
  // travels in the dictionary and the list of invalidated names stays empty. A floating `value` is
  // consumed.
  void emitChanged(const char* path, const char* interface, const char* property, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(connection, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(sa{sv}@as)", interface, &changed, g_variant_new_strv(nullptr, 0)),
                                  nullptr);
    // Emitting only queues the signal; the flush writes it out before the setter returns.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }
  void setPrimaryConnectionType(std::string type) {
    // Stored before the signal goes out, so a client that reads the property again gets the value
    // it was told about.
    primaryConnectionType = std::move(type);
    emitChanged("/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "PrimaryConnectionType",
                g_variant_new_string(primaryConnectionType.c_str()));
  }
  void setAccessTechnologies(std::uint32_t bits) {
    accessTechnologies = bits;
    emitChanged(kModemPath, kModemInterface, "AccessTechnologies", g_variant_new_uint32(bits));
  }
};

// Turns the loop until `done` holds; a watchdog ends the wait instead of hanging the test.
bool turnUntil(GLibRunLoop& loop, const std::function<bool()>& done) {
  bool expired = false;
  GMainContext* context = g_main_context_ref_thread_default();
  // An iteration that may block needs some source to wake it; after 20 seconds this one does, and
  // the flag then ends the loop.
  GSource* watchdog = g_timeout_source_new_seconds(20);
  g_source_set_callback(
      watchdog,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(watchdog, context);
  while (!done() && !expired) loop.iterate(true);
  // The source points at a local variable, so it must be gone before the function returns.
  // Destroying it after it has fired does no harm.
  g_source_destroy(watchdog);
  g_source_unref(watchdog);
  g_main_context_unref(context);
  // Asked once more, so a condition met in the same turn as the timeout still counts as success.
  return done();
}

// An observation that ends with its scope, also when an assertion leaves the test early.
struct Observation {
  // The object's own address is the observer key that the destructor removes, so it has to stay
  // where it was built.
  Observation(const char* name, const void* sender, std::function<void()> handler) {
    NotificationCenter::defaultCenter().addObserver(this, name, sender,
                                                    [handler](const PLMNotification&) { handler(); });
  }
  ~Observation() { NotificationCenter::defaultCenter().removeObserver(this); }
};

// Turns the loop without waiting, a bounded number of times.
void settle() {
  // Stops at the first turn that dispatches nothing. The limit of 200 keeps a source that is
  // always ready from holding the test here.
  GMainContext* context = g_main_context_ref_thread_default();
  for (int i = 0; i < 200 && g_main_context_iteration(context, FALSE); ++i) {
  }
  g_main_context_unref(context);
}

struct Recorder {
  // Static, because the callback is a plain function without a capture. The list therefore
  // outlives each test, and SetUp empties it.
  static inline std::vector<ReachabilityFlags> flags;
  static void callback(ReachabilityTarget&, ReachabilityFlags value, const std::any&) { flags.push_back(value); }
};

class LinuxReachabilityOverDBus : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool haveDaemon = daemon != nullptr;
    g_free(daemon);
    // A skipped test still runs TearDown, which finds `bus_` null and leaves the environment
    // alone.
    if (!haveDaemon) GTEST_SKIP() << "no dbus-daemon on this machine";
    // The network monitor is chosen once per process; it is taken before the stand-in
    // NetworkManager exists so that it stays the kernel-route monitor.
    g_object_unref(g_object_ref(g_network_monitor_get_default()));
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because the pointer from getenv may become invalid once the variable is overwritten.
    if (previous) previousAddress_ = previous;
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // Must be set before a test builds its backend, since GIO looks the address up when it
    // connects to the system bus.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_), TRUE);
    services_ = std::make_unique<SystemServices>(g_test_dbus_get_bus_address(bus_));
    Recorder::flags.clear();
  }
  void TearDown() override {
    // Lets calls cancelled by the test body's destructors come back while the daemon is still
    // running.
    settle();
    if (!bus_) return;
    services_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    settle();
    if (previousAddress_) {
      g_setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), TRUE);
    } else {
      g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

  std::unique_ptr<ReachabilityTarget> internetTarget(LinuxReachability& reachability) {
    sockaddr_in wildcard;
    std::memset(&wildcard, 0, sizeof wildcard);
    wildcard.sin_family = AF_INET;
    return reachability.targetWithAddress(reinterpret_cast<const sockaddr*>(&wildcard));
  }

  GTestDBus* bus_ = nullptr;
  std::optional<std::string> previousAddress_;
  std::unique_ptr<SystemServices> services_;
  GLibRunLoop loop_;
};

TEST_F(LinuxReachabilityOverDBus, FollowsNetworkManagerAndModemManager) {
  services_->startNetworkManager();
  services_->startModemManager();

  LinuxReachability reachability(loop_);
  auto target = internetTarget(reachability);
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->setCallback(&Recorder::callback, {}));
  ASSERT_TRUE(target->scheduleWithRunLoop(loop_));
  int radioChanges = 0;
  // Registered before the loop first turns, so the very first announcement is counted too. It is
  // declared after the counter and the backend, so it ends before both.
  Observation observation(kRadioAccessTechnologyDidChangeNotification, &reachability, [&] { ++radioChanges; });

  // The answers arrive in separate replies, in no promised order, so the wait covers all three.
  ASSERT_TRUE(turnUntil(loop_, [&] {
    return reachability.primaryConnectionType() == "802-11-wireless" && reachability.supportsRadioAccessTechnology() &&
           reachability.currentRadioAccessTechnology().has_value();
  }));
  EXPECT_EQ(reachability.currentRadioAccessTechnology(), CTRadioAccessTechnologyLTE);
  ASSERT_TRUE(target->flags().has_value());
  EXPECT_EQ(*target->flags() & kReachabilityFlagsIsWWAN, 0u) << "Wi-Fi is not a wide-area link";
  // Going from no technology to LTE counts as one change. A second announcement would leave the
  // counter at 2 and let this wait run out.
  ASSERT_TRUE(turnUntil(loop_, [&] { return !Recorder::flags.empty() && radioChanges == 1; }));

  // The primary connection moves to the modem.
  services_->setPrimaryConnectionType("gsm");
  ASSERT_TRUE(turnUntil(loop_, [&] { return reachability.primaryConnectionType() == "gsm"; }));
  // Reachability comes from the real network of the machine, so the wide-area bit is checked only
  // where there is a route.
  if (*target->flags() & kReachabilityFlagsReachable) {
    EXPECT_NE(*target->flags() & kReachabilityFlagsIsWWAN, 0u);
    // The change reaches the callback, which reads the new flags.
    EXPECT_TRUE(turnUntil(loop_, [&] { return (Recorder::flags.back() & kReachabilityFlagsIsWWAN) != 0; }));
  }

  // The modem falls back from LTE to UMTS: a new radio technology, announced.
  services_->setAccessTechnologies(kUmts);
  // The switch to gsm above must not have announced a radio change: LTE was the first and UMTS is
  // the second.
  ASSERT_TRUE(turnUntil(loop_, [&] { return radioChanges == 2; }));
  EXPECT_EQ(reachability.currentRadioAccessTechnology(), CTRadioAccessTechnologyWCDMA);

  // NetworkManager goes away: its answers go with it.
  services_->releaseName("org.freedesktop.NetworkManager");
  ASSERT_TRUE(turnUntil(loop_, [&] { return reachability.primaryConnectionType().empty(); }));
  EXPECT_EQ(*target->flags() & kReachabilityFlagsIsWWAN, 0u);
}

TEST_F(LinuxReachabilityOverDBus, ServicesThatAppearLaterAreFollowed) {
  LinuxReachability reachability(loop_);
  auto target = internetTarget(reachability);
  target->setCallback(&Recorder::callback, {});
  target->scheduleWithRunLoop(loop_);
  // Being connected says nothing yet about the services, so the loop is settled before their
  // absence is checked.
  ASSERT_TRUE(turnUntil(loop_, [&] { return reachability.systemBusConnected(); }));
  settle();  // and finds neither service there
  EXPECT_FALSE(reachability.supportsRadioAccessTechnology());

  services_->startNetworkManager();
  services_->startModemManager();
  ASSERT_TRUE(turnUntil(loop_, [&] {
    return reachability.primaryConnectionType() == "802-11-wireless" && reachability.supportsRadioAccessTechnology() &&
           reachability.currentRadioAccessTechnology() == std::optional<std::string>(CTRadioAccessTechnologyLTE);
  }));
}

TEST_F(LinuxReachabilityOverDBus, TheBusGoingAwayEndsNothing) {
  services_->startNetworkManager();
  // Held by pointer so that the backend can be ended inside the test, after its target.
  auto reachability = std::make_unique<LinuxReachability>(loop_);
  auto target = internetTarget(*reachability);
  target->setCallback(&Recorder::callback, {});
  target->scheduleWithRunLoop(loop_);
  ASSERT_TRUE(turnUntil(loop_, [&] { return reachability->primaryConnectionType() == "802-11-wireless"; }));

  services_.reset();
  g_test_dbus_down(bus_);  // the process must live on: the shared connection does not exit on close
  g_object_unref(bus_);
  // Tells TearDown that the daemon has already been stopped and released.
  bus_ = nullptr;
  // The connection reads as closed as soon as its worker sees the socket go; the "closed" signal
  // that drops the services reaches the main loop after that.
  ASSERT_TRUE(turnUntil(loop_, [&] {
    return !reachability->systemBusConnected() && reachability->primaryConnectionType().empty();
  }));
  EXPECT_FALSE(reachability->supportsRadioAccessTechnology());
  // The flags must still be answered without the bus, which leaves the network monitor as their
  // source.
  EXPECT_TRUE(target->flags().has_value());
  target.reset();
  reachability.reset();
  g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace pelmora
