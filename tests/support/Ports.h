// Ports for programs that must be told theirs before they start. A program
// that can listen on port 0 and name the port it got should do that instead.
#pragma once

// A port nothing is bound to right now, below the ephemeral range, so the
// kernel never hands it to an outgoing connection of another test meanwhile.
// Test processes running side by side start their search at different ports.
int UnassignedPort();
