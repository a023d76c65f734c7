#include "tests/wincom/ServerDispatch.h"

#include <cstdio>
#include <cwctype>
#include <exception>

#include "OfficeCtrl/com/ComHandles.h"
#include "OfficeCtrl/com/ComVariant.h"

namespace sheetrun::wincom {

namespace {

struct tFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string Hex(unsigned long value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%lX", value);
    return buf;
}

std::string TypeName(VARTYPE vt) {
    static const struct {
        VARTYPE Vt;
        const char* Name;
    } names[] = {
        {VT_EMPTY, "VT_EMPTY"},     {VT_NULL, "VT_NULL"},
        {VT_I2, "VT_I2"},           {VT_I4, "VT_I4"},
        {VT_R4, "VT_R4"},           {VT_R8, "VT_R8"},
        {VT_CY, "VT_CY"},           {VT_DATE, "VT_DATE"},
        {VT_BSTR, "VT_BSTR"},       {VT_DISPATCH, "VT_DISPATCH"},
        {VT_ERROR, "VT_ERROR"},     {VT_BOOL, "VT_BOOL"},
        {VT_VARIANT, "VT_VARIANT"}, {VT_UNKNOWN, "VT_UNKNOWN"},
        {VT_UI1, "VT_UI1"},         {VT_I8, "VT_I8"},
        {VT_INT, "VT_INT"},
    };
    std::string text;
    for (const auto& n : names) {
        if (n.Vt == (vt & VT_TYPEMASK)) {
            text = n.Name;
        }
    }
    if (text.empty()) {
        text = "VT_" + std::to_string(vt & VT_TYPEMASK);
    }
    if ((vt & VT_ARRAY) != 0) {
        text = "VT_ARRAY|" + text;
    }
    if ((vt & VT_BYREF) != 0) {
        text += "|VT_BYREF";
    }
    return text;
}

std::string BstrText(BSTR b) {
    return b ? com::Utf8FromWide(b, SysStringLen(b)) : std::string();
}

std::string Bounds(SAFEARRAY* psa) {
    if (!psa) {
        return "[null]";
    }
    std::string text = "[";
    const UINT dims = SafeArrayGetDim(psa);
    for (UINT d = 1; d <= dims; ++d) {
        LONG lower = 0;
        LONG upper = 0;
        SafeArrayGetLBound(psa, d, &lower);
        SafeArrayGetUBound(psa, d, &upper);
        if (d > 1) {
            text += ',';
        }
        text += std::to_string(lower);
        text += "..";
        text += std::to_string(upper);
    }
    return text + "]";
}

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::string FlagsText(WORD flags) {
    std::string text;
    const auto add = [&](WORD bit, const char* name) {
        if ((flags & bit) != 0) {
            if (!text.empty()) {
                text += '|';
            }
            text += name;
        }
    };
    add(DISPATCH_METHOD, "method");
    add(DISPATCH_PROPERTYGET, "propget");
    add(DISPATCH_PROPERTYPUT, "propput");
    add(DISPATCH_PROPERTYPUTREF, "propputref");
    return text;
}

} // namespace

void tCallLog::Write(const std::string& line) {
    Lines_.push_back(line);
    if (Path_.empty()) {
        return;
    }
    {
        std::unique_ptr<std::FILE, tFileCloser> f(std::fopen(Path_.c_str(), "ab"));
        if (f) {
            std::fputs((line + "\n").c_str(), f.get());
        }
    }
    if (EndAt_ != 0 && Lines_.size() == EndAt_) {
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

const std::vector<std::string>& KnownMembers() {
    static const std::vector<std::string> names = {
        "displayalerts", "quit",   "workbooks", "open", "add",   "activeworkbook", "saveas",
        "close",         "sheets", "select",    "name", "range", "value",
    };
    return names;
}

std::string DescribeVariant(const VARIANT& v) {
    const VARTYPE vt = v.vt;
    const std::string type = TypeName(vt);
    if ((vt & VT_ARRAY) != 0) {
        return type + Bounds((vt & VT_BYREF) != 0 ? (v.pparray ? *v.pparray : nullptr) : v.parray);
    }
    if ((vt & VT_BYREF) != 0) {
        if (!v.byref) {
            return type + ":null";
        }
        switch (vt & VT_TYPEMASK) {
        case VT_VARIANT:
            return type + ">" + DescribeVariant(*v.pvarVal);
        case VT_BSTR:
            return type + ":" + BstrText(*v.pbstrVal);
        case VT_I4:
            return type + ":" + std::to_string(*v.plVal);
        default:
            return type;
        }
    }
    switch (vt) {
    case VT_BSTR:
        return type + ":" + BstrText(v.bstrVal);
    case VT_I4:
        return type + ":" + std::to_string(v.lVal);
    case VT_I2:
        return type + ":" + std::to_string(v.iVal);
    case VT_BOOL:
        return type + ":" + std::to_string(v.boolVal);
    case VT_R8: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.dblVal);
        return type + ":" + buf;
    }
    case VT_ERROR:
        return type + ":" + Hex(static_cast<unsigned long>(v.scode));
    default:
        return type;
    }
}

IDispatch* tServerDispatch::Create(tDispatchPtr target, std::shared_ptr<tCallLog> log,
                                   std::string endLine) {
    // The object owns itself from here: its last Release destroys it.
    return std::make_unique<tServerDispatch>(std::move(target), std::move(log), std::move(endLine))
        .release();
}

tServerDispatch::tServerDispatch(tDispatchPtr target, std::shared_ptr<tCallLog> log,
                                 std::string endLine)
    : Target_(std::move(target)), Log_(std::move(log)), EndLine_(std::move(endLine)),
      Spelling_(KnownMembers().size() + 1), LookupLcid_(KnownMembers().size() + 1, 0) {}

tServerDispatch::~tServerDispatch() {
    if (!EndLine_.empty()) {
        Log_->Write(EndLine_);
    }
}

HRESULT tServerDispatch::QueryInterface(REFIID riid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG tServerDispatch::AddRef() {
    return ++Refs_;
}

ULONG tServerDispatch::Release() {
    const ULONG left = --Refs_;
    if (left == 0) {
        std::unique_ptr<tServerDispatch> self(this);
    }
    return left;
}

HRESULT tServerDispatch::GetTypeInfoCount(UINT* count) {
    if (!count) {
        return E_POINTER;
    }
    *count = 0;
    return S_OK;
}

HRESULT tServerDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) {
        *info = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT tServerDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                       DISPID* ids) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (!names || !ids || count == 0) {
        return E_INVALIDARG;
    }
    if (count != 1) {
        Log_->Write("lookup of " + std::to_string(count) + " names at once");
        return DISP_E_UNKNOWNNAME;
    }
    const std::string spelling = com::Utf8FromWide(names[0], wcslen(names[0]));
    const auto& known = KnownMembers();
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (known[i] == Lower(spelling)) {
            ids[0] = static_cast<DISPID>(i + 1);
            Spelling_[i + 1] = spelling;
            LookupLcid_[i + 1] = lcid;
            return S_OK;
        }
    }
    Log_->Write("unknown " + spelling);
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT tServerDispatch::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, UINT* argError) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (id < 1 || static_cast<std::size_t>(id) > KnownMembers().size() || !params) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const std::size_t index = static_cast<std::size_t>(id);
    std::string line = Spelling_[index] + " flags=" + FlagsText(flags) + " named=";
    if (params->cNamedArgs == 0) {
        line += "-";
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
        const DISPID named = params->rgdispidNamedArgs[i];
        if (i > 0) {
            line += ',';
        }
        line +=
            named == DISPID_PROPERTYPUT ? std::string("DISPID_PROPERTYPUT") : std::to_string(named);
    }
    line += " lcid=" + Hex(lcid) + " lookup=" +
            (LookupLcid_[index] == GetUserDefaultLCID() ? std::string("user")
                                                        : Hex(LookupLcid_[index]));
    line += " args=";
    std::vector<tVariant> args;
    for (UINT i = params->cArgs; i-- > 0;) {
        const VARIANT& arg = params->rgvarg[i];
        if (i + 1 < params->cArgs) {
            line += '\t';
        }
        line += DescribeVariant(arg);
    }

    HRESULT hr = S_OK;
    try {
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& arg = params->rgvarg[i];
            tVariant value = com::FromVariant(arg);
            value.SetByRef((arg.vt & VT_BYREF) != 0);
            args.push_back(std::move(value));
        }
        tCallKind kind = tCallKind::Method;
        if ((flags & DISPATCH_PROPERTYPUT) != 0) {
            if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
                Log_->Write(line + " => put without DISPID_PROPERTYPUT");
                return DISP_E_PARAMNOTFOUND;
            }
            kind = tCallKind::Put;
        } else if (params->cNamedArgs != 0) {
            Log_->Write(line + " => named arguments refused");
            return DISP_E_NONAMEDARGS;
        } else if ((flags & DISPATCH_PROPERTYGET) != 0) {
            kind = tCallKind::Get;
        }
        const tVariant answer = Target_->Invoke(KnownMembers()[index - 1], kind, args);
        if (result) {
            const auto log = Log_;
            com::ToVariant(answer, *result, [log](const tDispatchPtr& obj) {
                return tServerDispatch::Create(obj, log);
            });
            line += " => " + DescribeVariant(*result);
        }
    } catch (const std::exception& e) {
        line += " => exception: " + std::string(e.what());
        hr = DISP_E_EXCEPTION;
        if (excep) {
            *excep = EXCEPINFO{};
            excep->scode = static_cast<SCODE>(0x800A03ECu);
            const std::wstring text = com::WideFromUtf8(e.what());
            excep->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
        if (argError) {
            *argError = 0;
        }
    }
    Log_->Write(line);
    return hr;
}

} // namespace sheetrun::wincom
