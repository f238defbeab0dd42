// Whole-file and folder operations. Paths are engine paths ('\' or '/' as separator, resolved
// as SystemPath.h describes). Every operation reports failure as false, 0 or an empty result and
// leaves no descriptor open. Symbolic links are never followed into: removal unlinks the link
// itself and enumeration reports neither links nor what they point to, so cleaning a folder can
// neither reach outside it nor loop.
#pragma once

#include "Common/NamedBuffer.h"
#include "Common/String.h"

namespace Yalmo {

// True when path exists and is not a folder.
bool FileExists(StringPtr path);
bool FolderExists(StringPtr path);
// Size of an existing file, 0 when it cannot be opened.
_qword GetFileSize(StringPtr path);
// Reads the whole file into buffer and names the buffer after path.
bool ReadFile(NamedBuffer& buffer, StringPtr path);
// Opens the file for writing, or creates it (with its folders); sets its length to size; then
// writes size bytes of data when data is given.
bool WriteFile(StringPtr path, _qword size, const void* data);
// Writes data to a temporary file beside path ("<path>.XXXXXX", locked with flock while it is
// written) and renames it over path in one step, so readers see either the old or the new
// contents. mode is the new file's permission bits. durable: the
// bytes reach the disk before the rename; a file checked before every use (a cache) may skip
// that wait, as a crash then costs only a new fetch.
bool ReplaceFile(StringPtr path, const void* data, _qword size, unsigned mode = 0644, bool durable = true);
// source must be an existing file; creates the target's folder; an existing target is replaced
// (through a temporary file, so a failed copy leaves it intact).
bool CopyFile(StringPtr source, StringPtr target);
// source must be an existing file; creates the target's folder; an existing target is replaced.
bool MoveFile(StringPtr source, StringPtr target);
// Deletes a file (a read-only file too: only the folder's permissions matter).
bool DeleteFile(StringPtr path);
// Both files open, have the same size and the same bytes.
bool FilesEqual(StringPtr a, StringPtr b);

// Creates the folder part of a file path (everything before its last '\' or '/') and its
// missing ancestors; a path without a folder part succeeds at once.
bool CreateFileFolder(StringPtr path);
// Creates path and every missing ancestor. An empty path fails; an existing folder succeeds.
bool CreateFolder(StringPtr path);
// Deletes the folder with everything in it. An empty path or a path that is not a folder (a
// symbolic link to one included) fails.
bool RemoveFolder(StringPtr path);

// callback(name, prefix, user) for every regular file; name is relative to folder, with '\'
// between the parts of a file in a subfolder. Entries are visited in byte order of their names.
// Returns the number of callbacks made.
using EnumCallback = void (*)(StringPtr name, StringPtr prefix, void* user);
_dword EnumFiles(void* user, StringPtr prefix, StringPtr folder, bool recursive, EnumCallback callback);
// callback(subfolder name, prefix, user) for every direct subfolder, in byte order.
_dword EnumFolders(StringPtr folder, EnumCallback callback, StringPtr prefix, void* user);

// Bytes available to the caller on the volume of path; 0 when the query fails. A path that is
// not an existing folder is created (with missing ancestors) for the query; the folder itself is
// removed again afterwards only when it is still empty, never recursively.
_qword GetFreeSpace(StringPtr path);

// True when the file is at least 20 bytes long and starts with a packed-data header.
bool IsPackedFile(StringPtr path);
// Unpacks a packed file in place: the unpacked bytes go to "<path>.tmp", which then replaces the
// file in one rename, so the original is never lost. A file that is not packed (or cannot be
// read) is left alone and succeeds. False when unpacking fails (no temporary file is left).
bool UnpackFileInPlace(StringPtr path);

} // namespace Yalmo
