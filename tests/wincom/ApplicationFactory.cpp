#include "tests/wincom/ApplicationFactory.h"

#include "engine/Application.h"

namespace sheetrun::wincom {

HRESULT STDMETHODCALLTYPE tApplicationFactory::QueryInterface(REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE tApplicationFactory::CreateInstance(IUnknown* outer, REFIID riid,
                                                              void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    try {
        auto log = MakeLog_();
        log->Write("create Excel.Application");
        IDispatch* app = tServerDispatch::Create(sheetrun::engine::CreateApplication(), log,
                                                 "end Excel.Application");
        const HRESULT hr = app->QueryInterface(riid, out);
        app->Release();
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

bool SetClassesRootValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LONG r = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

bool RegisterClassNames(const wchar_t* progId, const wchar_t* clsid,
                        const std::wstring& description) {
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + clsid;
    return SetClassesRootValue(progId, nullptr, description) &&
           SetClassesRootValue(std::wstring(progId) + L"\\CLSID", nullptr, clsid) &&
           SetClassesRootValue(clsidKey, nullptr, description) &&
           SetClassesRootValue(clsidKey + L"\\ProgID", nullptr, progId);
}

void UnregisterClassNames(const wchar_t* progId, const wchar_t* clsid) {
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + clsid;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, progId);
}

} // namespace sheetrun::wincom
