// The test application server: an in-process COM server registered as "Excel.Application"
// that puts the embedded engine behind IDispatch and logs every call it receives to the file
// named by SHEETRUN_COM_LOG. Registered by regsvr32 (DllRegisterServer).
#include <windows.h>

#include <olectl.h>

#include <memory>
#include <string>

#include "tests/wincom/ApplicationFactory.h"

namespace {

using sheetrun::wincom::tApplicationFactory;
using sheetrun::wincom::tCallLog;

// {5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6071}
constexpr CLSID kClsid = {
    0x5e7a1c3b, 0x9d42, 0x4f6e, {0x8b, 0x1a, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
constexpr const wchar_t* kClsidText = L"{5E7A1C3B-9D42-4F6E-8B1A-2C3D4E5F6071}";
constexpr const wchar_t* kProgId = L"Excel.Application";

HMODULE gModule = nullptr;

std::string LogPath() {
    char buf[MAX_PATH * 2] = {};
    const DWORD n = GetEnvironmentVariableA("SHEETRUN_COM_LOG", buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = module;
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    static tApplicationFactory factory([] { return std::make_shared<tCallLog>(LogPath()); });
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(riid, out);
}

// The objects handed out do not keep count, so the module stays loaded until the process ends.
STDAPI DllCanUnloadNow() {
    return S_FALSE;
}

STDAPI DllRegisterServer() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return SELFREG_E_CLASS;
    }
    const std::wstring server = std::wstring(L"CLSID\\") + kClsidText + L"\\InprocServer32";
    using namespace sheetrun::wincom;
    const bool ok = RegisterClassNames(kProgId, kClsidText, L"Test spreadsheet application") &&
                    SetClassesRootValue(server, nullptr, path) &&
                    SetClassesRootValue(server, L"ThreadingModel", L"Apartment");
    return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
    sheetrun::wincom::UnregisterClassNames(kProgId, kClsidText);
    return S_OK;
}
