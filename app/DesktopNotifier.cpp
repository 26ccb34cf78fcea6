/*
 * Sends notifications over D-Bus and turns clicks on them back into terminal serials. The
 * constructor asks for the session bus; until OnBus delivers it Notify queues, and afterwards Send
 * goes out directly. OnNotified ties the id in the service's reply to the serial, and OnSignal
 * looks that id up on a click and forgets it once the notification closes. They share one CState,
 * owned by the notifier and reached from the callbacks through weak pointers.
 */
#include "DesktopNotifier.h"

#include <gio/gio.h>
#include <wx/log.h>

#include <map>
#include <vector>

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr guchar kCriticalUrgency = 2;

struct CPending {
    uint32_t serial;
    std::string summary;
    std::string body;
};
} // namespace

// Lives as long as the notifier; callbacks reach it through a weak pointer,
// as GLib may call them after the notifier has gone.
struct CDesktopNotifier::CState {
    Clicked clicked;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint actionSignal = 0;
    guint closedSignal = 0;
    bool failed = false;
    std::vector<CPending> waiting;        // until the bus is reached
    std::map<uint32_t, uint32_t> serials; // notification id -> terminal serial

    // Cancelling makes calls still under way finish early; their callbacks still run, free their
    // own data and find the weak pointer expired. A null bus means that OnBus never subscribed, so
    // there is nothing to undo.
    ~CState() {
        g_cancellable_cancel(cancellable);
        if (bus != nullptr) {
            g_dbus_connection_signal_unsubscribe(bus, actionSignal);
            g_dbus_connection_signal_unsubscribe(bus, closedSignal);
            g_object_unref(bus);
        }
        g_object_unref(cancellable);
    }
};

namespace {
using CState = CDesktopNotifier::CState;
using WeakState = std::weak_ptr<CState>;

void Send(const std::shared_ptr<CState>& state, const CPending& pending);

void Fail(CState& state, const char* what, GError* error) {
    // Only the first failure is logged, so a missing service does not add a line for each alarm.
    if (!state.failed) {
        state.failed = true;
        wxLogMessage("Desktop notifications are off: %s (%s)", what,
                     error != nullptr ? error->message : "");
    }
}

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
              GVariant* parameters, gpointer data) {
    // The locked pointer also keeps the state alive while clicked runs, even if that handler
    // destroys the notifier.
    const std::shared_ptr<CState> state = static_cast<WeakState*>(data)->lock();
    if (!state) {
        return;
    }
    guint32 id = 0;
    // g_variant_get needs a format that matches the value, so the type is checked first.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        // The & in the format borrows the string from parameters, so action must not be freed.
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = state->serials.find(id);
        // The subscription names no sender, so ids of other programs' notifications arrive too;
        // only ids stored by OnNotified are acted on.
        if (found != state->serials.end() && g_strcmp0(action, "default") == 0 && state->clicked) {
            state->clicked(found->second);
        }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        state->serials.erase(id);
    }
}

void FreeWeak(gpointer data) {
    delete static_cast<WeakState*>(data);
}

void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    auto* weak = static_cast<WeakState*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    const std::shared_ptr<CState> state = weak->lock();
    delete weak;
    // The notifier went before the bus arrived, so the reference just received is released here.
    if (!state) {
        if (bus != nullptr) {
            g_object_unref(bus);
        }
        g_clear_error(&error);
        return;
    }
    if (bus == nullptr) {
        Fail(*state, "no session bus", error);
        g_clear_error(&error);
        // With failed set and no bus, Notify returns early from now on, so the queue cannot fill
        // again.
        state->waiting.clear();
        return;
    }
    state->bus = bus;
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
        // Each subscription owns a WeakState of its own, which FreeWeak deletes when the
        // subscription ends.
        const guint id = g_dbus_connection_signal_subscribe(
            bus, nullptr, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnSignal,
            new WeakState(state), FreeWeak);
        (g_strcmp0(signal, "ActionInvoked") == 0 ? state->actionSignal : state->closedSignal) = id;
    }
    std::vector<CPending> waiting;
    waiting.swap(state->waiting);
    for (const CPending& pending : waiting) {
        Send(state, pending);
    }
}

// The reply holds just the new id, so the serial travels with the call.
struct CCall {
    WeakState state;
    uint32_t serial;
};

void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<CCall*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (const std::shared_ptr<CState> state = call->state.lock()) {
        if (reply != nullptr) {
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            state->serials[id] = call->serial;
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            Fail(*state, "the notification service did not answer", error);
        }
    }
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    delete call;
}

void Send(const std::shared_ptr<CState>& state, const CPending& pending) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Select terminal");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kCriticalUrgency));
    // g_variant_new consumes both builders, and the call takes over the floating result. The 0
    // replaces no earlier notification; the -1 leaves the display time to the service.
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", "Kovrin Server", 0u, "dialog-warning",
                      pending.summary.c_str(), pending.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(state->bus, kService, kPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable,
                           OnNotified, new CCall{state, pending.serial});
}

} // namespace

CDesktopNotifier::CDesktopNotifier(Clicked clicked) : m_state(std::make_shared<CState>()) {
    m_state->clicked = std::move(clicked);
    // A weak pointer, so a pending bus request does not keep the state alive.
    g_bus_get(G_BUS_TYPE_SESSION, m_state->cancellable, OnBus, new WeakState(m_state));
}

CDesktopNotifier::~CDesktopNotifier() = default;

void CDesktopNotifier::Notify(uint32_t serial, const std::string& summary,
                              const std::string& body) {
    // A failed call with the bus in place does not stop later notifications; a missing bus does.
    if (m_state->failed && m_state->bus == nullptr) {
        return;
    }
    CPending pending{serial, summary, body};
    if (m_state->bus == nullptr) {
        m_state->waiting.push_back(std::move(pending));
        return;
    }
    Send(m_state, pending);
}
