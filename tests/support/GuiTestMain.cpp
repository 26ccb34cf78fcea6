// main() of the window test binaries: a real toolkit application on the
// display given by DISPLAY (the test command starts a virtual X server).
#include "TileServer.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/socket.h>

#include <cstdio>

namespace {
class CTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(CTestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does) needs no display.
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    UseOfflineTiles();
    wxApp::SetInstance(new CTestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot open the display; run the window tests under xvfb-run\n");
        return 2;
    }
    if (!wxTheApp->CallOnInit()) {
        return 2;
    }
    wxSocketBase::Initialize();
    const int result = RUN_ALL_TESTS();
    wxSocketBase::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
