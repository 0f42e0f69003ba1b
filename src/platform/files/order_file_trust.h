#pragma once
#include <string>

// Whether the order file that a name stands for may be used: the file behind
// its links, and whether someone else could have put the file or a link there.

// The file that name stands for: symbolic links followed, each relative one
// from the directory of the link; name itself when it cannot be followed.
std::string orderPathOf(const char* name);

// Whether the order file may be used at all: Usable, ForeignLink when name
// is (or leads through) a link that create() would not follow, ForeignFile
// when the file it names belongs to another user in a directory that others
// can write. path is the full name of the file, or of the refused link.
enum class OrderFileTrust { Usable, ForeignLink, ForeignFile };
OrderFileTrust trustOfOrderFile(const char* name, std::string& path);
