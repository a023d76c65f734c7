// What the two forms of the test application server share: the class factory that makes one
// engine application behind a logging IDispatch per CreateInstance, and writing the
// registration keys under HKEY_CLASSES_ROOT.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/wincom/ServerDispatch.h"

namespace sheetrun::wincom {

class tApplicationFactory final : public IClassFactory {
public:
    // makeLog gives each new application object its call log.
    explicit tApplicationFactory(std::function<std::shared_ptr<tCallLog>()> makeLog)
        : MakeLog_(std::move(makeLog)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    // The factory lives as long as its module or process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::function<std::shared_ptr<tCallLog>()> MakeLog_;
};

// Writes one default (name null) or named string value under HKEY_CLASSES_ROOT.
bool SetClassesRootValue(const std::wstring& key, const wchar_t* name, const std::wstring& value);

// The keys that name progId's class clsid: the ProgID's CLSID and the class's ProgID and
// description. The server's own key (InprocServer32, LocalServer32) is the caller's.
bool RegisterClassNames(const wchar_t* progId, const wchar_t* clsid,
                        const std::wstring& description);

// Removes both trees again.
void UnregisterClassNames(const wchar_t* progId, const wchar_t* clsid);

} // namespace sheetrun::wincom
