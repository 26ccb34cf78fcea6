// main() of the window tests: the real application object on a private
// virtual display. The tests call OnInit and OnExit themselves, so each one
// starts and ends the station as a person would start and end the program.
#include "PrivateKeyring.h"
#include "TervalaApp.h"
#include "TileServer.h"
#include "XServer.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(CTervalaApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    UseOfflineTiles();
    CChildProcess display;
    const std::string name = StartPrivateDisplay(display);
    if (!name.empty()) {
        setenv("DISPLAY", name.c_str(), 1);
    }
    // Before any test reaches the keyring: one activated on demand would be
    // locked, and storing in it would wait for a person to unlock it.
    if (!EnsureUnlockedKeyring()) {
        std::fprintf(stderr, "no secret service; the password tests will fail\n");
    }
    if (!wxEntryStart(argc, argv)) {
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
