// Presses of the left mouse button delivered to a GTK widget as the toolkit
// delivers them, for widgets that take their clicks from GTK itself (the map).
#pragma once

#include <wx/gdicmn.h>

typedef struct _GtkWidget GtkWidget;

// The left button pressed at one pixel of the widget and let go at another
// (the same one for a click), with no motion in between.
void PressLeftButton(GtkWidget* widget, const wxPoint& down, const wxPoint& up);
