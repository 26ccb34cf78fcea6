/*
 * Serves the Notify method on a private session bus connection and keeps each call for the test to
 * inspect. The constructor registers the object and asks for the service name; GLib then delivers
 * the name callback and the calls through the main loop, so the test must run it, as
 * WaitUntilServing does. OnCall unpacks a call and passes it to Record, whose id goes back to the
 * caller and is what Click takes.
 */
#include "FakeNotifications.h"

#include "GuiWait.h"

#include <gio/gio.h>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    if (g_strcmp0(method, "Notify") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "not supported");
        return;
    }
    CFakeNotifications::CNotice notice{};
    const gchar* appName = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The &s strings are borrowed from parameters, hence the copies into notice; the iterator and
    // the @a{sv} hints belong to this function and are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &appName, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    notice.appName = appName;
    notice.summary = summary;
    notice.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) {
        notice.actions.emplace_back(action);
    }
    g_variant_iter_free(actions);
    guchar urgency = 0;
    // Without an urgency hint of type byte the notice keeps its -1.
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) {
        notice.urgency = urgency;
    }
    g_variant_unref(hints);
    const uint32_t id = static_cast<CFakeNotifications*>(data)->Record(std::move(notice));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

const GDBusInterfaceVTable kVTable = {OnCall, nullptr, nullptr, {}};

} // namespace

CFakeNotifications::CFakeNotifications() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) {
        return;
    }
    // g_bus_get_sync would return the connection shared by the whole process; a new one keeps the
    // service apart from the station as its client.
    m_bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (m_bus == nullptr) {
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Registered before the name is requested, so that a call made as soon as the name is taken
    // finds its object.
    m_object = g_dbus_connection_register_object(m_bus, kPath, node->interfaces[0], &kVTable, this,
                                                 nullptr, nullptr);
    g_dbus_node_info_unref(node);
    m_name = g_bus_own_name_on_connection(
        m_bus, kInterface, G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<CFakeNotifications*>(data)->m_serving = true;
        },
        nullptr, this, nullptr);
}

CFakeNotifications::~CFakeNotifications() {
    if (m_bus == nullptr) {
        return;
    }
    // The callbacks hold this object's address, so both registrations end before it goes.
    g_bus_unown_name(m_name);
    g_dbus_connection_unregister_object(m_bus, m_object);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
}

bool CFakeNotifications::WaitUntilServing() {
    return m_bus != nullptr && RunUntil([this] { return m_serving; });
}

uint32_t CFakeNotifications::Record(CNotice notice) {
    // Ids count from 1, since 0 stands for no notification in the protocol.
    notice.id = static_cast<uint32_t>(m_notices.size() + 1);
    m_notices.push_back(std::move(notice));
    return m_notices.back().id;
}

void CFakeNotifications::Click(uint32_t id) {
    // Without a destination the signal is broadcast to the listeners subscribed to it.
    g_dbus_connection_emit_signal(m_bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
}
