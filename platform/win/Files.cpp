#include "platform/Files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace sheetrun {

namespace {

[[noreturn]] void ThrowLastError(const std::string& what, const std::string& path) {
    const DWORD err = GetLastError();
    throw std::system_error(static_cast<int>(err), std::system_category(), what + " " + path);
}

// Closes a handle on every path.
class tHandle {
public:
    explicit tHandle(HANDLE h) : H_(h) {}
    ~tHandle() {
        if (Valid()) {
            CloseHandle(H_);
        }
    }
    tHandle(const tHandle&) = delete;
    tHandle& operator=(const tHandle&) = delete;
    HANDLE Get() const { return H_; }
    bool Valid() const { return H_ != INVALID_HANDLE_VALUE && H_ != nullptr; }
    void Reset(HANDLE h) {
        if (Valid()) {
            CloseHandle(H_);
        }
        H_ = h;
    }
    HANDLE Release() {
        HANDLE h = H_;
        H_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE H_;
};

// Deletes the temporary file unless the replace took it.
class tTempFile {
public:
    explicit tTempFile(std::string path) : Path_(std::move(path)) {}
    ~tTempFile() {
        if (!Path_.empty()) {
            DeleteFileA(Path_.c_str());
        }
    }
    tTempFile(const tTempFile&) = delete;
    tTempFile& operator=(const tTempFile&) = delete;
    const std::string& Path() const { return Path_; }
    void Set(std::string path) { Path_ = std::move(path); }
    void Keep() { Path_.clear(); }

private:
    std::string Path_;
};

std::string DirectoryOf(const std::string& path) {
    const auto sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Creates a new file beside the target under a name nobody holds (CREATE_NEW is the
// exclusive create). The name mixes the process id, a counter and the tick count.
HANDLE CreateUniqueBeside(const std::string& target, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = DirectoryOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + ".sheetrun-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++) + "-" + std::to_string(GetTickCount()) + ".tmp";
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return h;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

} // namespace

tInputFile::tInputFile(const std::string& path) : Path_(path) {
    // Other readers are allowed; writers are refused while we read.
    tHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.Valid()) {
        const DWORD err = GetLastError();
        throw tOpenError(static_cast<int>(err), std::system_category(), "cannot open " + path);
    }
    // A pipe or a device (NUL, CON, COM1) is refused without reading from it.
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        throw std::system_error(ERROR_INVALID_FUNCTION, std::system_category(),
                                "not a regular file: " + path);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.Get(), &size)) {
        ThrowLastError("cannot examine", path);
    }
    Size_ = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    Handle_ = reinterpret_cast<std::intptr_t>(h.Release());
}

tInputFile::~tInputFile() {
    CloseHandle(reinterpret_cast<HANDLE>(Handle_));
}

std::size_t tInputFile::Read(char* buffer, std::size_t size) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(Handle_), buffer, chunk, &got, nullptr)) {
        ThrowLastError("cannot read", Path_);
    }
    return got;
}

std::size_t tInputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(Handle_), buffer, chunk, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        ThrowLastError("cannot read", Path_);
    }
    return got;
}

namespace {

// Something at the path that is not a file on disk: a folder, a pipe or a device name.
bool IsSpecialAt(const std::string& path, DWORD attrs) {
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // Device names (NUL, CON) have no attributes on every version: ask the handle.
        tHandle h(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return h.Valid() && GetFileType(h.Get()) != FILE_TYPE_DISK;
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return true;
    }
    tHandle h(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.Valid() && GetFileType(h.Get()) != FILE_TYPE_DISK;
}

// The process that named a temporary ".sheetrun-<pid>-..." has ended.
bool HolderEnded(const std::string& name) {
    constexpr std::string_view prefix = ".sheetrun-";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    DWORD pid = 0;
    std::size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        pid = pid * 10 + static_cast<DWORD>(name[i] - '0');
    }
    if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid == GetCurrentProcessId()) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Deletes what killed writers left beside the target. A live writer holds its temporary open
// without sharing, so its file cannot be deleted even when its pid looks ended.
void RemoveStaleTemporaries(const std::string& dir) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((dir + ".sheetrun-*.tmp").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::string> stale;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            HolderEnded(found.cFileName)) {
            stale.emplace_back(found.cFileName);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    for (const auto& name : stale) {
        DeleteFileA((dir + name).c_str());
    }
}

} // namespace

struct tAtomicFile::tState {
    std::string Target;
    DWORD Attrs = INVALID_FILE_ATTRIBUTES;
    tTempFile Temp{std::string()};
    tHandle H{INVALID_HANDLE_VALUE};
};

tAtomicFile::tAtomicFile(const std::string& path) : State_(std::make_unique<tState>()) {
    tState& s = *State_;
    s.Target = path;
    s.Attrs = GetFileAttributesA(path.c_str());
    if (IsSpecialAt(path, s.Attrs)) {
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(),
                                "will not replace what is not a file: " + path);
    }
    // A read-only target stays refused, as an ordinary write to it would be.
    if (s.Attrs != INVALID_FILE_ATTRIBUTES && (s.Attrs & FILE_ATTRIBUTE_READONLY) != 0) {
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(),
                                "cannot replace read-only " + path);
    }
    RemoveStaleTemporaries(DirectoryOf(path));
    std::string name;
    s.H.Reset(CreateUniqueBeside(path, name));
    if (!s.H.Valid()) {
        ThrowLastError("cannot create a file beside", path);
    }
    s.Temp.Set(std::move(name));
}

tAtomicFile::~tAtomicFile() = default;

void tAtomicFile::Write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(State_->H.Get(), p, chunk, &put, nullptr) || put == 0) {
            ThrowLastError("cannot write", State_->Temp.Path());
        }
        p += put;
        left -= put;
    }
    Wrote(bytes.size());
}

void tAtomicFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    // The position Write appends at is kept: only this write goes elsewhere.
    LARGE_INTEGER here{};
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(State_->H.Get(), LARGE_INTEGER{}, &here, FILE_CURRENT) ||
        !SetFilePointerEx(State_->H.Get(), to, nullptr, FILE_BEGIN)) {
        ThrowLastError("cannot write", State_->Temp.Path());
    }
    Write(bytes);
    if (!SetFilePointerEx(State_->H.Get(), here, nullptr, FILE_BEGIN)) {
        ThrowLastError("cannot write", State_->Temp.Path());
    }
}

void tAtomicFile::Wrote(std::size_t) {}

void tAtomicFile::Commit() {
    tState& s = *State_;
    if (!FlushFileBuffers(s.H.Get())) {
        ThrowLastError("cannot flush", s.Temp.Path());
    }
    if (!CloseHandle(s.H.Release())) {
        ThrowLastError("cannot close", s.Temp.Path());
    }
    // The old file's attributes go with the new one.
    if (s.Attrs != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesA(
            s.Temp.Path().c_str(),
            s.Attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    }
    if (!MoveFileExA(s.Temp.Path().c_str(), s.Target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ThrowLastError("cannot replace", s.Target);
    }
    s.Temp.Keep();
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    tAtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

void AppendToFile(const std::string& path, std::string_view bytes) {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    if (IsSpecialAt(path, attrs) ||
        (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0)) {
        throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(),
                                "will not append to " + path);
    }
    tHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        ThrowLastError("cannot open", path);
    }
    LARGE_INTEGER end{};
    const LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h.Get(), zero, &end, FILE_END)) {
        ThrowLastError("cannot seek in", path);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD put = 0;
        ok = WriteFile(h.Get(), p, chunk, &put, nullptr) && put > 0;
        p += put;
        left -= put;
    }
    if (!ok || !FlushFileBuffers(h.Get())) {
        const DWORD err = GetLastError();
        // Whatever part of the bytes went in is taken out again.
        if (SetFilePointerEx(h.Get(), end, nullptr, FILE_BEGIN)) {
            SetEndOfFile(h.Get());
        }
        throw std::system_error(static_cast<int>(err), std::system_category(),
                                "cannot append to " + path);
    }
}

bool IsSpecialFile(const std::string& path) {
    return IsSpecialAt(path, GetFileAttributesA(path.c_str()));
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows byte-range locks are mandatory, so the lock covers one byte far beyond any data:
// readers and writers of the file itself are not disturbed, only other lockers wait. The
// handle shares everything so that the locked file can still be read and replaced.
namespace {
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
}

tFileLock::tFileLock(const std::string& path, tLockKind kind, std::chrono::milliseconds wait) {
    const bool exclusive = kind == tLockKind::Exclusive;
    tHandle h(CreateFileA(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          exclusive ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        const DWORD err = GetLastError();
        throw tOpenError(static_cast<int>(err), std::system_category(),
                         "cannot open for locking " + path);
    }
    if (GetFileType(h.Get()) != FILE_TYPE_DISK) {
        throw std::system_error(ERROR_INVALID_FUNCTION, std::system_category(),
                                "not a regular file: " + path);
    }
    // Polled rather than blocking, so that the wait has an end.
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        OVERLAPPED ov{};
        ov.OffsetHigh = kLockOffsetHigh;
        if (LockFileEx(h.Get(), flags, 0, 1, 0, &ov)) {
            break;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            ThrowLastError("cannot lock", path);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw tLockTimeout("lock not had in time: " + path);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    Handle_ = reinterpret_cast<std::intptr_t>(h.Release());
}

tFileLock::~tFileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(Handle_);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) {
        OVERLAPPED ov{};
        ov.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(h, 0, 1, 0, &ov);
        CloseHandle(h); // closing drops the lock in any case
    }
}

} // namespace sheetrun
