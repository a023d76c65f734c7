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

#include "tests/wincom/ApplicationFactory.h"

namespace {

using sheetrun::wincom::tApplicationFactory;
using sheetrun::wincom::tCallLog;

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
    using namespace sheetrun::wincom;
    const bool ok =
        RegisterClassNames(kProgId, kClsidText, L"Test spreadsheet application (local server)") &&
        SetClassesRootValue(std::wstring(L"CLSID\\") + kClsidText + L"\\LocalServer32", nullptr,
                            command);
    return ok ? 0 : 1;
}

int Unregister() {
    sheetrun::wincom::UnregisterClassNames(kProgId, kClsidText);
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
    tApplicationFactory factory([&options] {
        auto log = std::make_shared<tServerLog>(options.Log);
        log->EndProcessAt(options.DieAt);
        return std::shared_ptr<tCallLog>(std::move(log));
    });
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
