#pragma once
// Setting a file aside: a file the program will not read (damaged, or one a name is wanted
// for) moves to a free name beside it, and no file already there is ever replaced, whoever
// made it and whenever. Every place that keeps a damaged file of the user's goes through
// here, so they all keep it the same way: "<name>.damaged", then "<name>.damaged-2",
// "<name>.damaged-3", ...
// Any thread; no state.

#include <string>

namespace quillmere {

namespace QMSetAside {

constexpr const char* kSuffix = ".damaged";
// Names tried before giving up; each failed try costs one system call.
constexpr int kMaxCopies = 1000;

// Renames from to to unless a file (or anything else) is at to already. 0 when moved,
// else the errno: EEXIST when to is taken. File systems without the no-replace rename get
// a hard link and an unlink; those without hard links get the name claimed by an exclusive
// create first, so the rename can only replace the placeholder this call made.
int renameWithoutReplacing(const std::string& from, const std::string& to);

// The name the copy-th set-aside copy of path takes (1 for the first).
std::string nameFor(const std::string& path, int copy);

struct Result {
    // Where the file is now; empty unless it was moved.
    std::string path;
    // 0 when moved; else the errno of the failure (ENOENT: there was no file to move).
    int error = 0;
    bool ok() const { return error == 0; }
};

// Moves path to its first free set-aside name.
Result setAside(const std::string& path);

} // namespace QMSetAside

} // namespace quillmere
