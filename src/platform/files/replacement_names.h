#pragma once
#include <string>

// The name a replacement file has while it has one of its own:
// ".name.XXXXXX" beside the file it replaces, the six X letters or digits as
// mkstemp fills them. A crash can leave such a name behind; removeStaleCopies
// knows it by this pattern.
namespace replacement_names {

// ".name.XXXXXX" beside target, for mkstemp to fill.
std::string patternFor(const std::string& target);
// The pattern filled with random letters, for a link that mkstemp cannot make.
std::string randomNameFor(const std::string& target);
// Whether a directory entry is a replacement name of the file named base.
bool isReplacementOf(const std::string& entry, const std::string& base);

}  // namespace replacement_names
