/*
 * Builds a press and a release event and hands each straight to the widget, without going through
 * the display's event queue.
 */
#include "Pointer.h"

#include <gtk/gtk.h>

#include <utility>

void PressLeftButton(GtkWidget* widget, const wxPoint& down, const wxPoint& up) {
    for (const auto& [type, at] :
         {std::pair{GDK_BUTTON_PRESS, down}, std::pair{GDK_BUTTON_RELEASE, up}}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the window, so the event needs one of its own.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->button.button = 1;
        event->button.x = at.x;
        event->button.y = at.y;
        event->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(
                                        gtk_widget_get_display(widget))));
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}
