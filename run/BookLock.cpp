#include "run/BookLock.h"

namespace sheetrun {

std::string BookLockPath(const std::string& bookPath) {
    return bookPath + ".lock";
}

bool LockBook(const std::string& bookPath, bool exclusive, std::optional<tFileLock>& lock) {
    if (IsSpecialFile(bookPath)) {
        return true;
    }
    try {
        lock.emplace(BookLockPath(bookPath), exclusive ? tLockKind::Exclusive : tLockKind::Shared,
                     LockWaitFromEnvironment());
    } catch (const tLockTimeout&) {
        return false;
    } catch (...) {
        // Advisory: without a lock file the step still runs and decides for itself.
    }
    return true;
}

} // namespace sheetrun
