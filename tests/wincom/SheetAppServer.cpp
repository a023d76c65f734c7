// The test application server in a process of its own: the embedded engine behind IDispatch as
// in sheetapp.dll, registered as "Excel.Application" under LocalServer32, so that every call
// of the program crosses a process boundary and is marshalled, as with the real application.
//   sheetappsrv /regserver [-log PATH] [-dieat N]   registers it; COM starts it with the options
//   sheetappsrv /unregserver
//   sheetappsrv [-log PATH] [-dieat N] -Embedding   as COM starts it: serves one application
//                                                   object and ends when it and all it handed
//                                                   out are released
// -log: the call log, as SHEETRUN_COM_LOG for the DLL. -dieat N: the process ends without an
// answer once its N-th log line is written, as an application that crashes in a run.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/Application.h"
#include "tests/wincom/ServerDispatch.h"

namespace {

using sheetrun::wincom::tCallLog;
using sheetrun::wincom::tServerDispatch;

// {5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6072}: not the DLL's, so that both can be registered.
constexpr CLSID kClsid = {
    0x5e7a1c3b, 0x9d42, 0x4f6e, {0x8b, 0x1a, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x72}};
constexpr const wchar_t* kClsidText = L"{5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6072}";
constexpr const wchar_t* kProgId = L"Excel.Application";
// A client that goes away without releasing its objects must not keep a server alive.
constexpr UINT kLifetimeMs = 120000;

DWORD gMainThread = 0;

struct tOptions {
    std::string Log;
    std::size_t DieAt = 0;
    bool Register = false;
    bool Unregister = false;
};

tOptions ReadOptions(int argc, char** argv) {
    tOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "/regserver" || arg == "-regserver") {
            options.Register = true;
        } else if (arg == "/unregserver" || arg == "-unregserver") {
            options.Unregister = true;
        } else if (arg == "-log" && i + 1 < argc) {
            options.Log = argv[++i];
        } else if (arg == "-dieat" && i + 1 < argc) {
            options.DieAt = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        }
    }
    return options;
}

// The log that the application object and every object it hands out share: when the last of
// them is released the log goes, and with it the server's reason to run.
class tServerLog final : public tCallLog {
public:
    using tCallLog::tCallLog;
    tServerLog(const tServerLog&) = delete;
    tServerLog& operator=(const tServerLog&) = delete;
    ~tServerLog() { PostThreadMessageW(gMainThread, WM_QUIT, 0, 0); }
};

class tFactory final : public IClassFactory {
public:
    explicit tFactory(const tOptions& options) : Options_(options) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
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
    // The factory lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        try {
            auto log = std::make_shared<tServerLog>(Options_.Log);
            log->EndProcessAt(Options_.DieAt);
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
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    tOptions Options_;
};

bool SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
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

std::wstring Wide(const std::string& text) {
    std::wstring wide;
    for (const char c : text) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

int Register(const tOptions& options) {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return 1;
    }
    std::wstring command = L"\"" + std::wstring(path) + L"\"";
    if (!options.Log.empty()) {
        command += L" -log \"" + Wide(options.Log) + L"\"";
    }
    if (options.DieAt != 0) {
        command += L" -dieat " + std::to_wstring(options.DieAt);
    }
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    const bool ok = SetKey(kProgId, nullptr, L"Test spreadsheet application (local server)") &&
                    SetKey(std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText) &&
                    SetKey(clsidKey, nullptr, L"Test spreadsheet application (local server)") &&
                    SetKey(clsidKey + L"\\ProgID", nullptr, kProgId) &&
                    SetKey(clsidKey + L"\\LocalServer32", nullptr, command);
    return ok ? 0 : 1;
}

int Unregister() {
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    return 0;
}

// Ends the COM use of the thread on every path.
class tApartment {
public:
    tApartment() : Started_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~tApartment() {
        if (Started_) {
            CoUninitialize();
        }
    }
    tApartment(const tApartment&) = delete;
    tApartment& operator=(const tApartment&) = delete;
    bool Started() const { return Started_; }

private:
    bool Started_;
};

int Serve(const tOptions& options) {
    gMainThread = GetCurrentThreadId();
    const tApartment apartment;
    if (!apartment.Started()) {
        return 1;
    }
    tFactory factory(options);
    DWORD cookie = 0;
    // One client per process: the next run starts a server of its own.
    if (FAILED(CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                     &cookie))) {
        return 1;
    }
    SetTimer(nullptr, 0, kLifetimeMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
            break;
        }
        DispatchMessageW(&msg);
    }
    CoRevokeClassObject(cookie);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const tOptions options = ReadOptions(argc, argv);
    if (options.Register) {
        return Register(options);
    }
    if (options.Unregister) {
        return Unregister();
    }
    return Serve(options);
}
