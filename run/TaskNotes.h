// What the diagnostics say about the task file: the task as read, the cause of a task-file
// error, and flag lines that a reader could take for flags but the program does not.
#pragma once

#include <string>

#include "platform/Diagnostics.h"
#include "task/Task.h"

namespace sheetrun {

// Reads the task file again (only when diag is on) and notes what ReadTask made of it.
void NoteTask(const std::string& taskPath, const tTask& task, const tRunStatus& status,
              tDiagnostics& diag);

} // namespace sheetrun
