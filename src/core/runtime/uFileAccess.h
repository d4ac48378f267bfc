// Questions about folders that only the operating system can answer.
#pragma once

#include <string>

// True when this process may create files in the folder (an existing folder only).
// An installed program's folder usually is not writable by its user, which decides
// where the program keeps its settings and data files.
bool FolderWritable(const std::string& folder);
