#include "run/ChosenApplication.h"

#include <cstdlib>
#include <string>

#include "engine/Application.h"

#ifdef _WIN32
#include "OfficeCtrl/com/ComApplication.h"
#endif

namespace sheetrun {

tDispatchPtr CreateChosenApplication() {
    // Read at each creation, not once: the choice is the environment's at the moment the
    // application is started.
    const char* choice = std::getenv("SHEETRUN_APPLICATION");
    std::string application = choice ? choice : "";
    if (application.empty()) {
#ifdef _WIN32
        application = "com";
#else
        application = "embedded";
#endif
    }
    if (application == "embedded") {
        return engine::CreateApplication();
    }
    if (application == "com") {
#ifdef _WIN32
        return CreateComObject("Excel.Application");
#else
        throw tAutomationError("there is no COM on this platform");
#endif
    }
    throw tAutomationError("SHEETRUN_APPLICATION must be \"embedded\" or \"com\", not \"" +
                           application + "\"");
}

tClassRegistration RegisterChosenApplication() {
    return tClassRegistration("Excel.Application", CreateChosenApplication);
}

} // namespace sheetrun
