// The spreadsheet application that answers "Excel.Application" in a run. The run is where the
// program is put together, so the choice is made here and handed to the automation seam as a
// class registration; nothing below the run knows which application it talks to.
#pragma once

#include "OfficeCtrl/Automation.h"

namespace sheetrun {

// A new instance of the application SHEETRUN_APPLICATION names: "embedded" (the built-in
// engine, the default where there is no COM) or "com" (the registered COM server, the default
// on Windows). Unset or empty means the default. Throws tAutomationError for any other value
// and for "com" where there is no COM.
tDispatchPtr CreateChosenApplication();

// Registers CreateChosenApplication as "Excel.Application" for as long as the result lives.
tClassRegistration RegisterChosenApplication();

} // namespace sheetrun
