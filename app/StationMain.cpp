// Start-up shell of the station until the main window is built.
#include <wx/app.h>
#include <wx/frame.h>

class CStationShellApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Kovrin Server", wxPoint(10, 10));
        frame->SetClientSize(700, 520);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(CStationShellApp);
