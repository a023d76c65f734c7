// The tests' entry point. Tests run as the program runs by default: the embedded engine
// answers "Excel.Application" unless a test registers another application in front of it.
#include <gtest/gtest.h>

#include "OfficeCtrl/Automation.h"
#include "engine/Application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const sheetrun::tClassRegistration embedded(
        "Excel.Application", [] { return sheetrun::engine::CreateApplication(); });
    return RUN_ALL_TESTS();
}
