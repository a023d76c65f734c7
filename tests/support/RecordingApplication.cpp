/*
 * Answers for "Excel.Application" with objects that log what is asked of them instead of doing it.
 * A get usually hands back another recording object on the same shared tRecorder, so a whole chain
 * of calls lands in one log in the order made. The recorder holds only weak references to what it
 * handed out, so it never keeps an object alive itself. Failure lists and preset values are read
 * at call time and must be set before the call they affect.
 */
#include "RecordingApplication.h"

#include <algorithm>
#include <sstream>

namespace sheetrun::test {

int tRecorder::Alive() const {
    return static_cast<int>(
        std::count_if(Handed.begin(), Handed.end(), [](const auto& w) { return !w.expired(); }));
}

std::string Describe(const tVariant& v) {
    std::ostringstream out;
    if (v.ByRef()) {
        out << '&';
    }
    switch (v.Kind()) {
    case tVarKind::Empty:
        out << "empty";
        break;
    case tVarKind::Text:
        out << "8\"" << v.Str() << '"';
        break;
    case tVarKind::UText:
        out << '"' << v.Str() << '"';
        break;
    case tVarKind::Int32:
        out << "i4:" << v.Int();
        break;
    case tVarKind::Boolean:
        out << "bool:" << (v.Bool() ? "true" : "false");
        break;
    case tVarKind::Double:
        out << "r8:" << v.Number();
        break;
    case tVarKind::Array: {
        const auto a = v.Arr();
        out << "array[" << a->Lower(1) << ".." << a->Upper(1);
        // Only two dimensions are spelled out; an array of three would print its first dimension
        // alone.
        if (a->Dims() == 2) {
            out << ',' << a->Lower(2) << ".." << a->Upper(2);
        }
        out << ']';
        break;
    }
    default:
        out << "kind" << static_cast<int>(v.Kind());
    }
    return out.str();
}

tVariant tRecordingObject::Invoke(const std::string& member, tCallKind kind,
                                  const std::vector<tVariant>& args) {
    std::string line = Name_ +
                       (kind == tCallKind::Get      ? " get "
                        : kind == tCallKind::Method ? " method "
                                                    : " put ") +
                       member + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        line += (i ? ", " : "") + Describe(args[i]);
    }
    // Logged before the failure checks, so a call that is made to throw still appears in Calls.
    Recorder_->Calls.push_back(line + ")");
    // Matches the member whatever the call kind, so a name listed here fails its puts too.
    if (std::find(Recorder_->FailMembers.begin(), Recorder_->FailMembers.end(), member) !=
        Recorder_->FailMembers.end()) {
        throw tAutomationError("recorded failure of " + member);
    }
    if (kind == tCallKind::Put) {
        if (std::find(Recorder_->FailPutMembers.begin(), Recorder_->FailPutMembers.end(), member) !=
            Recorder_->FailPutMembers.end()) {
            throw tAutomationError("recorded failure of a put of " + member);
        }
        Recorder_->PutValues.push_back(args.at(0));
        return {};
    }
    if (kind == tCallKind::Get) {
        if (member == "value") {
            return Recorder_->Value;
        }
        if (member == "ActiveWorkBook" && Recorder_->NullActiveWorkBook) {
            return tVariant::Object(nullptr);
        }
        // The child is named after the member alone, not the path to it: its calls log as
        // "ActiveWorkBook get ...", without "app".
        auto child = std::make_shared<tRecordingObject>(Recorder_, member);
        Recorder_->Handed.push_back(child);
        return tVariant::Object(child);
    }
    return {};
}

tRecordingApplication::tRecordingApplication()
    : Registration_("Excel.Application", [recorder = Recorder] {
          // The factory captures its own shared pointer to the recorder, which works because
          // Recorder is declared, and so initialised, before Registration_.
          auto app = std::make_shared<tRecordingObject>(recorder, "app");
          recorder->Handed.push_back(app);
          return app;
      }) {}

} // namespace sheetrun::test
