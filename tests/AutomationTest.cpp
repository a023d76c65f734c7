/*
 * Checks which class CreateObject picks among the registrations alive at that moment, and how
 * SHEETRUN_APPLICATION steers the one made by RegisterChosenApplication. A registration counts
 * only while its object lives, so the scopes in the tests decide which factory answers. tNamed is
 * a created object that tells its name, and tEnvironment changes the variable for one scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "OfficeCtrl/Automation.h"
#include "engine/Application.h"
#include "run/ChosenApplication.h"

namespace sheetrun {
namespace {

// Sets or unsets an environment variable for one test and puts the old value back.
class tEnvironment {
public:
    tEnvironment(const char* name, const char* value) : Name_(name) {
        // The old value is copied before the change, since setenv or unsetenv may invalidate the
        // pointer from getenv. An empty Old_ means the variable was not set, which differs from
        // set to "".
        if (const char* old = std::getenv(name)) {
            Old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~tEnvironment() {
        if (Old_) {
            setenv(Name_, Old_->c_str(), 1);
        } else {
            unsetenv(Name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* Name_;
    std::optional<std::string> Old_;
};

class tNamed : public tDispatch {
public:
    explicit tNamed(std::string name) : Name(std::move(name)) {}
    // The arguments are ignored, so the "x" that NameOf passes is arbitrary.
    tVariant Invoke(const std::string&, tCallKind, const std::vector<tVariant>&) override {
        return tVariant::UText(Name);
    }
    std::string Name;
};

std::string NameOf(const tDispatchPtr& obj) {
    return obj->Invoke("x", tCallKind::Get, {}).Str();
}

TEST(CreateObject, RegisteredClassesComeFirstNewestFirstIgnoringCase) {
    tClassRegistration outer("Excel.Application", [] { return std::make_shared<tNamed>("outer"); });
    EXPECT_EQ(NameOf(CreateObject("excel.application")), "outer");
    {
        tClassRegistration inner("EXCEL.Application",
                                 [] { return std::make_shared<tNamed>("inner"); });
        EXPECT_EQ(NameOf(CreateObject("Excel.Application")), "inner");
    }
    // The inner registration ended with its block, so the outer one answers again.
    EXPECT_EQ(NameOf(CreateObject("Excel.Application")), "outer");
    tClassRegistration other("Other.Thing", [] { return std::make_shared<tNamed>("other"); });
    EXPECT_EQ(NameOf(CreateObject("Other.Thing")), "other");
}

TEST(CreateObject, NothingRegisteredIsRefusedWhereThereIsNoClassRegistry) {
#ifndef _WIN32
    EXPECT_THROW(CreateObject("Word.Application"), tAutomationError);
    EXPECT_THROW(CreateObject(""), tAutomationError);
#endif
    // A factory that yields a null pointer must lead to an exception, not to a null object for the
    // caller.
    tClassRegistration empty("Excel.Application", [] { return tDispatchPtr(); });
    EXPECT_THROW(CreateObject("Excel.Application"), tAutomationError);
}

TEST(ChosenApplication, TheEnvironmentChoosesTheApplication) {
    const struct {
        const char* Value;
        bool Embedded; // else creation fails
    } cases[] = {
        {nullptr, true},     {"", true},       {"embedded", true},   {"com", false},
        {"Embedded", false}, {"excel", false}, {"embedded ", false},
    };
    // In front of the engine every test sees, so that a refusal cannot fall through to it.
    const tClassRegistration chosen = RegisterChosenApplication();
    for (const auto& c : cases) {
        // The registration was made once, before the loop, so these cases also show that the
        // variable is read at each creation and not at registration.
        tEnvironment env("SHEETRUN_APPLICATION", c.Value);
        const std::string label = c.Value ? c.Value : "(unset)";
        if (c.Embedded) {
            const auto app = CreateObject("excel.APPLICATION");
            EXPECT_NE(std::dynamic_pointer_cast<engine::tApplication>(app), nullptr) << label;
        } else {
            EXPECT_THROW(CreateObject("Excel.Application"), tAutomationError) << label;
        }
    }
}

TEST(ChosenApplication, AnswersOnlyItsProgIdWithANewInstanceEachTime) {
    tEnvironment env("SHEETRUN_APPLICATION", "embedded");
    const tClassRegistration chosen = RegisterChosenApplication();
    EXPECT_THROW(CreateObject("Word.Application"), tAutomationError);
    // Both objects live until the comparison is done, so equal pointers could only mean a shared
    // instance.
    EXPECT_NE(CreateObject("Excel.Application"), CreateObject("Excel.Application"));
}

} // namespace
} // namespace sheetrun
