#pragma once
// Where an atomic writer puts the new bytes before they are renamed over the target: a
// short name in the target's own folder (a rename never crosses file systems), unique in
// this process and among processes ("<folder>/.qm_tmp-<pid>-<n>"), so that it stays far
// below the longest file name whatever the target is called, and two writers never share
// one. Hidden, and without the extension of any file kind, so no file dialog or folder
// search offers a half-written one.
// Any thread.

#include <string>

namespace quillmere {

namespace QMTempSibling {

constexpr const char* kPrefix = ".qm_tmp-";

// A fresh sibling path for targetPath (a path with a file name; "" when it has none).
std::string pathFor(const std::string& targetPath);

// Creates a fresh sibling for targetPath, write-only with O_EXCL (a file or link already
// there is never written through), trying further names while one is taken: the open
// descriptor with siblingPath its path, or -1 with errno set (EEXIST when every name tried
// was taken) and siblingPath empty.
int createFor(const std::string& targetPath, std::string& siblingPath);

// True for a file name that pathFor makes.
bool isSiblingName(const std::string& fileName);

// The file an atomic writer replaces for path, in target: path itself, or, when path is a
// symbolic link (a settings file kept in a dotfiles folder), the file the link leads to,
// through chains of links. The link stays a link, and the new bytes go beside its target:
// renaming a sibling over the link itself would turn it into a plain file and leave the
// target with the old bytes. 0, or an errno with target empty: ELOOP for links that lead
// round in a circle, EACCES (EROFS) when the file is there but this user may not write
// it: a write-protected file is never replaced, although a rename in its folder could.
int resolveTarget(const std::string& path, std::string& target);

} // namespace QMTempSibling

} // namespace quillmere
