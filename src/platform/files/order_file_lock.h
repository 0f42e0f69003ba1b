#pragma once
#include <string>

// One program at a time on an order file: the lock on its directory, and the
// clearing of what a crash during a save can leave while the lock is held.

// An exclusive lock on the directory of the file that name stands for, held
// until the process ends; directory is that directory's full name.
// Unavailable: the directory cannot be opened or the file system has no locks.
enum class FileLock { Taken, InUse, Unavailable };
FileLock lockFileDirectory(const char* name, std::string& directory);

// Removes what a crash during a replacement of name can leave: ".name.XXXXXX"
// beside the file (links followed), only regular files of this user, and only
// beside a file of this user's (or where there is none yet, in a directory
// that only this user writes). Call it only while holding lockFileDirectory,
// so that no replacement is under way.
void removeStaleCopies(const char* name);
