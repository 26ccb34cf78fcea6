// The station's entry point.
#include "TervalaApp.h"

wxIMPLEMENT_APP(CTervalaApp);
