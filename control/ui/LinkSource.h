// How a page reaches the terminals: asked at each command, so the page
// always uses the link the station runs at that moment.
#pragma once

#include <functional>

class CTerminalLink;

using LinkSource = std::function<CTerminalLink&()>;
