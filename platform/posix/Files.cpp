#include "platform/Files.h"

#include "platform/posix/FlushAhead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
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

// Opens without waiting on a FIFO, then makes the descriptor blocking again. F_SETFL sets the
// status flags only (the access mode and the creation flags in its argument are ignored), and
// of those we open with none but O_NONBLOCK: no need to ask for them first.
int OpenNoWait(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// The file's status, after making sure that it is a regular file.
struct stat RequireRegular(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ThrowErrno("cannot examine", path);
    }
    if (!S_ISREG(st.st_mode)) {
        ThrowCode(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "not a regular file:", path);
    }
    return st;
}

// Writes all the bytes at the file's position, or at offset where one is given.
void WriteAll(int fd, std::string_view bytes, const std::string& path,
              std::optional<std::uint64_t> offset = std::nullopt) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n =
            offset ? ::pwrite(fd, p, left, static_cast<off_t>(*offset)) : ::write(fd, p, left);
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
        if (offset) {
            *offset += static_cast<std::uint64_t>(n);
        }
    }
}

// What the last look at a path found: its status, or the error that the look gave.
struct tPathStatus {
    int Error = 0;
    struct stat Status {};
};

// The file a symbolic link finally names, so the rename replaces the file and not the link;
// with what the look at that file found, which is what stat would find.
std::string FollowLinks(const std::string& path, tPathStatus& found) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat& st = found.Status;
        if (::lstat(current.c_str(), &st) != 0) {
            found.Error = errno;
            return current;
        }
        found.Error = 0;
        if (!S_ISLNK(st.st_mode)) {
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

// The target as found: absent, or a regular file we may replace; anything else throws.
// Returns whether it exists.
bool CheckReplaceable(const std::string& target, const tPathStatus& found) {
    if (found.Error != 0) {
        if (found.Error == ENOENT) {
            return false;
        }
        ThrowCode(found.Error, "cannot examine", target);
    }
    const struct stat& st = found.Status;
    if (!S_ISREG(st.st_mode)) {
        ThrowCode(S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                  "will not replace what is not a file:", target);
    }
    if (IsReadOnly(target, st)) {
        ThrowCode(EACCES, "will not replace read-only", target);
    }
    return true;
}

// The same for a target looked at now.
bool CheckReplaceable(const std::string& target) {
    tPathStatus found;
    if (::stat(target.c_str(), &found.Status) != 0) {
        found.Error = errno;
    }
    return CheckReplaceable(target, found);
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

// Calls see with the name of each entry of the folder; a folder that cannot be read has none.
template <class tSee> void ForEachEntry(const std::string& dir, tSee see) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
    // Straight from the system into a buffer on the stack: opendir takes 32 KB of the heap
    // for a folder that mostly holds a few names, and a look at the folder we do not need.
    tFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0) {
        return;
    }
    alignas(struct dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = ::getdents64(fd.Get(), buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            see(static_cast<const char*>(entry->d_name));
            at += entry->d_reclen;
        }
    }
#else
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        see(static_cast<const char*>(entry->d_name));
    }
    ::closedir(d);
#endif
}

// Removes the temporaries that killed writers left in the folder: named by a process that no
// longer runs, and not locked (a live writer holds a lock on its temporary all along).
void RemoveStaleTemporaries(const std::string& dir) {
    std::vector<std::string> stale;
    ForEachEntry(dir, [&stale](const char* name) {
        const pid_t pid = HolderOf(name);
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) {
            return;
        }
        stale.emplace_back(name);
    });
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

// A new file under a temporary name, locked; -1 with errno set when none can be made.
int CreateNamedFile(const std::string& dir, tTempName& name) {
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

// The new file, unnamed where the system allows it (a kill then leaves nothing behind), or
// under a temporary name. Either way it is locked for as long as we hold it. An unnamed one is
// open for reading too, for the rare system that gives no way to name it (NameNewFile).
int CreateNewFile(const std::string& dir, tTempName& name) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
#endif
    return CreateNamedFile(dir, name);
}

// Links an unnamed file in at path: by its descriptor (AT_EMPTY_PATH, which Linux allows a
// privileged process and, since 6.10, the file's own opener), else through /proc/self/fd.
// Returns 0, or the errno of the last way tried: ENOENT when neither is open here.
int LinkUnnamed(int fd, const std::string& path) {
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return errno;
    }
#endif
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    return errno;
}

// Where an unnamed file cannot be linked in (an older system without /proc), its bytes go to
// a named new file with its permissions, flushed, which takes its place.
void CopyToNamedFile(tFd& fd, const std::string& dir, tTempName& name) {
    tFd named(CreateNamedFile(dir, name));
    struct stat st {};
    if (named.Get() < 0 || ::fstat(fd.Get(), &st) != 0 ||
        ::fchmod(named.Get(), st.st_mode & 07777) != 0) {
        ThrowErrno("cannot name the new file in", dir);
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd.Get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowErrno("cannot name the new file in", dir);
        }
        if (n == 0) {
            break;
        }
        WriteAll(named.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                 name.Path());
        at += n;
    }
    if (::fsync(named.Get()) != 0) {
        ThrowErrno("cannot flush a new file in", dir);
    }
    fd.Reset(named.Release());
}

// Gives an unnamed new file a temporary name, so that it can be renamed over the target.
void NameNewFile(tFd& fd, const std::string& dir, tTempName& name) {
    if (!name.Path().empty()) {
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TempName(dir);
        const int error = LinkUnnamed(fd.Get(), path);
        if (error == 0) {
            name.Set(path);
            return;
        }
        if (error == ENOENT) {
            CopyToNamedFile(fd, dir, name);
            return;
        }
        if (error != EEXIST) {
            ThrowCode(error, "cannot name the new file in", dir);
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
    Size_ = static_cast<std::uint64_t>(RequireRegular(fd.Get(), path).st_size);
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
    std::uint64_t Unflushed = 0;      // bytes written since a flush ahead was last asked for
    std::optional<tFlushAhead> Ahead; // ends before the descriptor is closed
};

// A large file is sent on to the disk and flushed while the rest of it is still being made,
// so that the flush before the rename waits for the last few megabytes only.
constexpr std::uint64_t kWriteOutStep = std::uint64_t{4} << 20;

tAtomicFile::tAtomicFile(const std::string& path) : State_(std::make_unique<tState>()) {
    tState& s = *State_;
    tPathStatus found;
    s.Target = FollowLinks(path, found);
    const auto slash = s.Target.rfind('/');
    s.Dir = slash == std::string::npos ? std::string() : s.Target.substr(0, slash + 1);

    // The new file takes the old one's permissions; a new target gets the usual ones.
    mode_t mode = 0666;
    if (CheckReplaceable(s.Target, found)) {
        mode = found.Status.st_mode & 07777;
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
    s.Ahead.emplace(s.Fd.Get());
}

tAtomicFile::~tAtomicFile() = default;

void tAtomicFile::Write(std::string_view bytes) {
    WriteAll(State_->Fd.Get(), bytes, State_->Target);
    Wrote(bytes.size());
}

void tAtomicFile::WriteAt(std::uint64_t offset, std::string_view bytes) {
    WriteAll(State_->Fd.Get(), bytes, State_->Target, offset);
    Wrote(bytes.size());
}

void tAtomicFile::Wrote(std::size_t bytes) {
    tState& s = *State_;
    s.Unflushed += bytes;
    if (s.Unflushed >= kWriteOutStep) {
#if defined(__linux__)
        // Only a start: the fsync in Commit is what makes the file durable and reports its
        // failures, so a refusal here (a file system without it) changes nothing. The whole
        // file, as its bytes need not come in order.
        (void)::sync_file_range(s.Fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        s.Ahead->Ask();
        s.Unflushed = 0;
    }
}

void tAtomicFile::Commit() {
    tState& s = *State_;
    // A flush ahead that failed may have taken the failure with it: it is this one's.
    if (const int failed = s.Ahead->Finish(); failed != 0) {
        ThrowCode(failed, "cannot flush a new file beside", s.Target);
    }
    if (::fsync(s.Fd.Get()) != 0) {
        ThrowErrno("cannot flush a new file beside", s.Target);
    }
    NameNewFile(s.Fd, s.Dir, s.Name);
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
    CheckReplaceable(path);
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
