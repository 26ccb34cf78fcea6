// The preferences dialog of the File menu. It offers no settings yet; the
// window exists so that the command and its toolbar tool behave as they will.
#pragma once

#include <wx/dialog.h>

class CSettingsDialog : public wxDialog {
public:
    explicit CSettingsDialog(wxWindow* parent);
};
