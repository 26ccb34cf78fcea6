// main() of the test binaries that need no display: the toolkit's base
// library initialised (log, threads, sockets) around GoogleTest.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/socket.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        return 2;
    }
    wxSocketBase::Initialize();
    const int result = RUN_ALL_TESTS();
    wxSocketBase::Shutdown();
    return result;
}
