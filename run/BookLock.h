// The lock that makes runs on one workbook apply one after the other.
#pragma once

#include <optional>
#include <string>

#include "platform/Files.h"

namespace sheetrun {

// The lock file beside a workbook: the workbook is replaced by rename, so a lock on the
// workbook itself would be lost to whoever waits on the replaced file.
std::string BookLockPath(const std::string& bookPath);

// Takes the workbook's lock into lock: exclusive for a run that saves the workbook (from
// before it is opened until the new file has replaced it), shared for one that only reads
// it, so that it never reads a workbook half replaced. The wait is bounded (see
// LockWaitFromEnvironment); returns false when it ran out. No lock is taken where none can
// be: a path that is not a regular file (the step refuses it), a folder where no lock file
// can be made (the save fails there too), a workbook no writer ever locked.
bool LockBook(const std::string& bookPath, bool exclusive, std::optional<tFileLock>& lock);

} // namespace sheetrun
