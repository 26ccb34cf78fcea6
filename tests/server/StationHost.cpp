// A station's internal server in a process of its own, for tests that kill
// it: kovrin_test_station FOLDER serves on a free port with FOLDER/gps.db
// and the credentials list FOLDER/terminals, prints "PORT n" once it
// listens, and stops cleanly (every queued fix stored) when its standard
// input ends.
#include "server/ClientDeviceCollection.h"
#include "server/MtServer.h"
#include "server/TerminalCredentials.h"
#include "store/Database.h"

#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    wxInitializer initializer;
    CTerminalCredentials credentials(std::string(argv[1]) + "/terminals");
    CClientDeviceCollection registry;
    CDatabase db;
    CMtServer server(registry, credentials, nullptr);
    server.SetDb(&db);
    server.Start(0);
    const int port = server.WaitForListening(5000);
    if (port <= 0) {
        return 1;
    }
    std::printf("PORT %d\n", port);
    std::fflush(stdout);
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    return server.Stop() ? 0 : 1;
}
