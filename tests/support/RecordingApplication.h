// A recording application behind the automation seam: every call is logged as one line of
// text, objects it hands out are tracked so tests can see that they were released, and any
// member can be made to fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OfficeCtrl/Automation.h"

namespace sheetrun::test {

struct tRecorder {
    std::vector<std::string> Calls;               // "app get range(&"a1")"
    std::vector<std::weak_ptr<tDispatch>> Handed; // every object handed out, app included
    std::vector<std::string> FailMembers;         // calls of these members throw
    std::vector<std::string> FailPutMembers;      // puts of these members throw
    tVariant Value;                               // what a get of "value" gives
    bool NullActiveWorkBook = false;              // "ActiveWorkBook" gives no reference
    std::vector<tVariant> PutValues;              // every value put, as received

    // Objects still referenced by someone other than the recorder.
    int Alive() const;
};

// Text of one argument: "i4:1", "bool:false", "\"text\"" (automation text), "8\"text\""
// (8-bit text), "r8:2.5", "array[0..3,0..2]", "empty"; a leading & marks by reference.
std::string Describe(const tVariant& v);

class tRecordingObject : public tDispatch {
public:
    tRecordingObject(std::shared_ptr<tRecorder> recorder, std::string name)
        : Recorder_(std::move(recorder)), Name_(std::move(name)) {}
    tVariant Invoke(const std::string& member, tCallKind kind,
                    const std::vector<tVariant>& args) override;

private:
    std::shared_ptr<tRecorder> Recorder_;
    std::string Name_;
};

// Registers a recording "Excel.Application" for the test's lifetime.
class tRecordingApplication {
public:
    tRecordingApplication();
    std::shared_ptr<tRecorder> Recorder = std::make_shared<tRecorder>();

private:
    tClassRegistration Registration_;
};

} // namespace sheetrun::test
