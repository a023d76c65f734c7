#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sheetrun {

namespace {

// Temporaries are named ".sheetrun-<pid>-<random>": a later writer in the same folder can
// tell that the holder is gone and take the file away.
constexpr std::string_view kTempPrefix = ".sheetrun-";

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

[[noreturn]] void ThrowCode(int code, const std::string& what, const std::string& path) {
    errno = code;
    ThrowErrno(what, path);
}

// Closes a descriptor on every path.
class tFd {
public:
    explicit tFd(int fd) : Fd_(fd) {}
    ~tFd() {
        if (Fd_ >= 0) {
            ::close(Fd_);
        }
    }
    tFd(const tFd&) = delete;
    tFd& operator=(const tFd&) = delete;
    int Get() const { return Fd_; }
    void Reset(int fd) {
        if (Fd_ >= 0) {
            ::close(Fd_);
        }
        Fd_ = fd;
    }
    int Release() {
        int fd = Fd_;
        Fd_ = -1;
        return fd;
    }

private:
    int Fd_;
};

// Removes the temporary's name unless the rename took it.
class tTempName {
public:
    tTempName() = default;
    ~tTempName() {
        if (!Path_.empty()) {
            ::unlink(Path_.c_str());
        }
    }
    tTempName(const tTempName&) = delete;
    tTempName& operator=(const tTempName&) = delete;
    void Set(std::string path) { Path_ = std::move(path); }
    const std::string& Path() const { return Path_; }
    void Keep() { Path_.clear(); }

private:
    std::string Path_;
};

// Opens without waiting on a FIFO, then makes the descriptor blocking again.
int OpenNoWait(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) {
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
        }
    }
    return fd;
}

void RequireRegular(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ThrowErrno("cannot examine", path);
    }
    if (!S_ISREG(st.st_mode)) {
        ThrowCode(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file:", path);
    }
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("cannot write", path);
        }
        if (n == 0) {
            ThrowCode(EIO, "cannot write", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The file a symbolic link finally names, so the rename replaces the file and not the link.
std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) {
            ThrowErrno("cannot read link", current);
        }
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] != '/') {
            const auto slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                     target;
        }
        current = target;
    }
    ThrowCode(ELOOP, "too many links at", path);
}

// Read-only as the spreadsheet application sees it: we may not write it, or nobody may.
bool IsReadOnly(const std::string& path, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The target as it is now: absent, or a regular file we may replace; anything else throws.
// Returns whether it exists.
bool CheckReplaceable(const std::string& target, struct stat& st) {
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        ThrowErrno("cannot examine", target);
    }
    if (!S_ISREG(st.st_mode)) {
        ThrowCode(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                  "will not replace what is not a file:", target);
    }
    if (IsReadOnly(target, st)) {
        ThrowCode(EACCES, "will not replace read-only", target);
    }
    return true;
}

std::string RandomTag() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    std::string tag(8, 'x');
    for (char& c : tag) {
        c = kChars[pick(device)];
    }
    return tag;
}

std::string TempName(const std::string& dir) {
    return dir + std::string(kTempPrefix) + std::to_string(::getpid()) + "-" + RandomTag();
}

// The pid in a temporary's name, or 0 when the name is not one of ours.
pid_t HolderOf(std::string_view name) {
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) {
        return 0;
    }
    name.remove_prefix(kTempPrefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == name.size()) {
        return 0;
    }
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Removes the temporaries that killed writers left in the folder: named by a process that no
// longer runs, and not locked (a live writer holds a lock on its temporary all along).
void RemoveStaleTemporaries(const std::string& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(d)) {
        const pid_t pid = HolderOf(entry->d_name);
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        stale.emplace_back(entry->d_name);
    }
    ::closedir(d);
    for (const auto& name : stale) {
        const std::string path = dir + name;
        tFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(path.c_str());
        }
    }
}

// The new file, unnamed where the system allows it (a kill then leaves nothing behind), or
// under a temporary name. Either way it is locked for as long as we hold it.
int CreateNewFile(const std::string& dir, tTempName& name) {
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int fd =
            ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TempName(dir);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name.Set(path);
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Gives an unnamed new file a temporary name, so that it can be renamed over the target.
void NameNewFile(int fd, const std::string& dir, tTempName& name) {
    if (!name.Path().empty()) {
        return;
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TempName(dir);
        if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name.Set(path);
            return;
        }
        if (errno != EEXIST) {
            ThrowErrno("cannot name the new file in", dir);
        }
    }
    ThrowCode(EEXIST, "cannot name the new file in", dir);
}

void SyncFolder(const std::string& dir) {
    tFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        ThrowErrno("cannot open folder", dir);
    }
    if (::fsync(fd.Get()) != 0) {
        ThrowErrno("cannot flush folder", dir);
    }
}

bool LockOnce(int fd, tLockKind kind) {
    const int op = (kind == tLockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (::flock(fd, op) == 0) {
            return true;
        }
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            ThrowErrno("cannot lock", "a lock file");
        }
    }
}

} // namespace

tInputFile::tInputFile(const std::string& path) : Path_(path) {
    tFd fd(OpenNoWait(path, O_RDONLY));
    if (fd.Get() < 0) {
        throw tOpenError(errno, std::generic_category(), "cannot open " + path);
    }
    RequireRegular(fd.Get(), path);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        ThrowErrno("cannot examine", path);
    }
    Size_ = static_cast<std::uint64_t>(st.st_size);
    // Writers are refused while we read: a shared lock against the exclusive one they take.
    while (::flock(fd.Get(), LOCK_SH) != 0) {
        if (errno != EINTR) {
            break; // locking is advisory; a file system without it still reads
        }
    }
    Handle_ = fd.Release();
}

tInputFile::~tInputFile() {
    if (Handle_ >= 0) {
        ::close(static_cast<int>(Handle_));
    }
}

std::size_t tInputFile::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(Handle_), buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ThrowErrno("cannot read", Path_);
        }
    }
}

std::size_t tInputFile::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n =
            ::pread(static_cast<int>(Handle_), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ThrowErrno("cannot read", Path_);
        }
    }
}

struct tAtomicFile::tState {
    std::string Target;
    std::string Dir;
    tTempName Name;
    tFd Fd{-1};
    std::uint64_t Written = 0; // bytes written so far
    std::uint64_t Started = 0; // bytes whose write-out to the disk has been started
};

// A large file is sent on to the disk while the rest of it is still being made, so that the
// flush before the rename waits for the last few megabytes only instead of the whole file.
constexpr std::uint64_t kWriteOutStep = std::uint64_t{4} << 20;

tAtomicFile::tAtomicFile(const std::string& path) : State_(std::make_unique<tState>()) {
    tState& s = *State_;
    s.Target = FollowLinks(path);
    const auto slash = s.Target.rfind('/');
    s.Dir = slash == std::string::npos ? std::string() : s.Target.substr(0, slash + 1);

    // The new file takes the old one's permissions; a new target gets the usual ones.
    struct stat st {};
    mode_t mode = 0666;
    if (CheckReplaceable(s.Target, st)) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    RemoveStaleTemporaries(s.Dir);
    s.Fd.Reset(CreateNewFile(s.Dir, s.Name));
    if (s.Fd.Get() < 0) {
        ThrowErrno("cannot create a file beside", s.Target);
    }
    if (::fchmod(s.Fd.Get(), mode) != 0) {
        ThrowErrno("cannot set permissions of a new file beside", s.Target);
    }
}

tAtomicFile::~tAtomicFile() = default;

void tAtomicFile::Write(std::string_view bytes) {
    WriteAll(State_->Fd.Get(), bytes, State_->Target);
    tState& s = *State_;
    s.Written += bytes.size();
#if defined(__linux__)
    if (s.Written - s.Started >= kWriteOutStep) {
        // Only a start: the fsync in Commit is what makes the file durable and reports its
        // failures, so a refusal here (a file system without it) changes nothing.
        (void)::sync_file_range(s.Fd.Get(), static_cast<off_t>(s.Started),
                                static_cast<off_t>(s.Written - s.Started), SYNC_FILE_RANGE_WRITE);
        s.Started = s.Written;
    }
#endif
}

void tAtomicFile::Commit() {
    tState& s = *State_;
    if (::fsync(s.Fd.Get()) != 0) {
        ThrowErrno("cannot flush a new file beside", s.Target);
    }
    NameNewFile(s.Fd.Get(), s.Dir, s.Name);
    if (::rename(s.Name.Path().c_str(), s.Target.c_str()) != 0) {
        ThrowErrno("cannot replace", s.Target);
    }
    s.Name.Keep();
    // The data was flushed before the rename; what is left to make durable is the rename
    // itself. The new file is in place by now, so a folder that cannot be flushed does not
    // turn the write into a failure: a caller told "failed" would take the old file as kept.
    try {
        SyncFolder(s.Dir);
    } catch (const std::system_error&) {
    }
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    tAtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

void AppendToFile(const std::string& path, std::string_view bytes) {
    struct stat st {};
    CheckReplaceable(path, st);
    tFd fd(OpenNoWait(path, O_WRONLY));
    if (fd.Get() < 0) {
        ThrowErrno("cannot open", path);
    }
    RequireRegular(fd.Get(), path);
    const off_t end = ::lseek(fd.Get(), 0, SEEK_END);
    if (end < 0) {
        ThrowErrno("cannot seek in", path);
    }
    try {
        WriteAll(fd.Get(), bytes, path);
        if (::fsync(fd.Get()) != 0) {
            ThrowErrno("cannot flush", path);
        }
    } catch (...) {
        // Whatever part of the bytes went in is taken out again.
        if (::ftruncate(fd.Get(), end) == 0) {
            ::fsync(fd.Get());
        }
        throw;
    }
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

tFileLock::tFileLock(const std::string& path, tLockKind kind, std::chrono::milliseconds wait) {
    const bool exclusive = kind == tLockKind::Exclusive;
    tFd fd(OpenNoWait(path, exclusive ? O_RDWR | O_CREAT : O_RDONLY, 0666));
    if (fd.Get() < 0) {
        throw tOpenError(errno, std::generic_category(), "cannot open for locking " + path);
    }
    RequireRegular(fd.Get(), path);
    // Polled rather than blocking, so that the wait has an end.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (!LockOnce(fd.Get(), kind)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw tLockTimeout("lock not had in time: " + path);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    Handle_ = fd.Release();
}

tFileLock::~tFileLock() {
    if (Handle_ >= 0) {
        ::close(static_cast<int>(Handle_)); // closing drops the lock
    }
}

} // namespace sheetrun
