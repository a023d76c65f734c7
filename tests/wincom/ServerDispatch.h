// A COM object (IDispatch) that answers by handing each call to a tDispatch behind it, and
// writes one line per call to a log: the member as it was looked up, the Invoke flags, the
// named arguments, the locales, and every argument's VARIANT type. The test application
// server puts the embedded engine behind it; the Windows tests put recording objects there.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "OfficeCtrl/Automation.h"

namespace sheetrun::wincom {

// Appends lines to a file (or keeps them in memory when it has no path). Shared by an
// application object and every object it hands out.
class tCallLog {
public:
    explicit tCallLog(std::string path) : Path_(std::move(path)) {}
    void Write(const std::string& line);
    const std::vector<std::string>& Lines() const { return Lines_; }
    // The process ends at once, without answering, when the line-th line has been written:
    // a server that dies in the middle of a run. 0: never.
    void EndProcessAt(std::size_t line) { EndAt_ = line; }

private:
    std::string Path_;
    std::vector<std::string> Lines_;
    std::size_t EndAt_ = 0;
};

// The member names the application answers to; any other name fails GetIDsOfNames, as it
// would with the real application.
const std::vector<std::string>& KnownMembers();

// The text of one VARIANT's type and value for the log, e.g. "VT_BSTR|VT_BYREF:a1:c4" or
// "VT_VARIANT|VT_BYREF>VT_ARRAY|VT_VARIANT[0..3,0..2]".
std::string DescribeVariant(const VARIANT& v);

class tServerDispatch final : public IDispatch {
public:
    // Returns a new object with one reference for the caller. endLine, when not empty, is
    // logged when the last reference goes.
    static IDispatch* Create(tDispatchPtr target, std::shared_ptr<tCallLog> log,
                             std::string endLine = {});

    tServerDispatch(tDispatchPtr target, std::shared_ptr<tCallLog> log, std::string endLine);
    ~tServerDispatch();
    tServerDispatch(const tServerDispatch&) = delete;
    tServerDispatch& operator=(const tServerDispatch&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                     UINT* argError) override;

private:
    std::atomic<ULONG> Refs_{1};
    tDispatchPtr Target_;
    std::shared_ptr<tCallLog> Log_;
    std::string EndLine_;
    // The spelling and locale of the latest lookup of each member, for the log.
    std::vector<std::string> Spelling_;
    std::vector<LCID> LookupLcid_;
};

} // namespace sheetrun::wincom
