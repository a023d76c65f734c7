// The automation seam: one late-bound call on an object, by member name. The embedded
// application, a COM server (on Windows) and the tests' recording application all answer it.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OfficeCtrl/Variant.h"

namespace sheetrun {

enum class tCallKind {
    Get,    // DISPATCH_METHOD|DISPATCH_PROPERTYGET without arguments, DISPATCH_PROPERTYGET with
    Method, // DISPATCH_METHOD; no result is asked for
    Put,    // DISPATCH_PROPERTYPUT; the one argument is the value (named DISPID_PROPERTYPUT)
};

// Any failure of a call: unknown member, an exception raised by the application, a dead object.
class tAutomationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An object reference (IDispatch). Member names are matched ignoring letter case.
class tDispatch {
public:
    virtual ~tDispatch() = default;
    // Makes one call; throws tAutomationError (or any exception) when it fails. For Method and
    // Put the result is Empty.
    virtual tVariant Invoke(const std::string& member, tCallKind kind,
                            const std::vector<tVariant>& args) = 0;
};

using tDispatchPtr = std::shared_ptr<tDispatch>;

// Creates the object registered under a ProgID: a class registered on this thread, else the
// system's class registry (CLSIDFromProgID + CoCreateInstance, Windows only). Throws
// tAutomationError when nothing answers to it.
tDispatchPtr CreateObject(const std::string& progId);

// Registers a class for this thread, in front of the system's ones, for as long as the
// returned token lives (CoRegisterClassObject). The run registers the application it chose
// here; tests put recording applications here.
using tClassFactory = std::function<tDispatchPtr()>;
class tClassRegistration {
public:
    tClassRegistration(std::string progId, tClassFactory factory);
    ~tClassRegistration();
    tClassRegistration(const tClassRegistration&) = delete;
    tClassRegistration& operator=(const tClassRegistration&) = delete;

private:
    std::string ProgId_;
};

} // namespace sheetrun
