#include "OfficeCtrl/Automation.h"

#include <algorithm>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "OfficeCtrl/com/ComApplication.h"
#endif

namespace sheetrun {

namespace {

struct tRegistered {
    const tClassRegistration* Token;
    std::string ProgId;
    tClassFactory Factory;
};

// Classes registered on this thread, newest last; consulted before the built-in ones.
std::vector<tRegistered>& Registry() {
    thread_local std::vector<tRegistered> registry;
    return registry;
}

// ProgIDs are matched ignoring letter case, as the system's class registry does.
bool SameProgId(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(x) == lower(y);
    });
}

} // namespace

tDispatchPtr CreateObject(const std::string& progId) {
    const auto& registry = Registry();
    for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
        if (SameProgId(it->ProgId, progId)) {
            auto obj = it->Factory ? it->Factory() : nullptr;
            if (!obj) {
                throw tAutomationError("the class registered as " + progId + " made no object");
            }
            return obj;
        }
    }

    // Nothing registered on this thread: the system's class registry, where there is one.
#ifdef _WIN32
    return CreateComObject(progId);
#else
    throw tAutomationError("no class is registered as " + progId);
#endif
}

tClassRegistration::tClassRegistration(std::string progId, tClassFactory factory)
    : ProgId_(std::move(progId)) {
    Registry().push_back({this, ProgId_, std::move(factory)});
}

tClassRegistration::~tClassRegistration() {
    auto& registry = Registry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [this](const tRegistered& r) { return r.Token == this; }),
                   registry.end());
}

} // namespace sheetrun
