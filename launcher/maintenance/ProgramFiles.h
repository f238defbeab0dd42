// The launcher program's files during an update: checks that never follow a link, whole reads,
// and the replacement of a program that keeps the previous one as "<target>.old" until the new
// one has started. Paths are system paths (UTF-8, '/' as separator) unless they are String.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"

#include <sys/stat.h>

#include <string>

namespace Yalmo {

bool ReadWholeFile(StringPtr path, ByteBuffer& bytes);
bool StatPath(const std::string& path, struct stat& info, bool followLinks);
// A regular file itself, not a link to one.
bool IsRegularFile(const std::string& path);
// The folder part of path ("." without one, "/" for the root).
std::string FolderOf(const std::string& path);
// Both name the same folder (links followed).
bool SameFolder(const std::string& a, const std::string& b);
// Makes a rename in path's folder durable.
void SyncFolderOf(const std::string& path);

// Keeps the target's current file as "<target>.old": a hard link made under a temporary name
// and renamed into place, or a copy when links are not possible.
bool KeepOldProgram(const std::string& target);
// One try of the copy: the whole new program written beside the target, synced, and renamed over
// it, after the previous program was kept. A first copy (fresh) has no previous program to keep:
// a second name of the new one stands in as "<target>.old", so the new version's delete start
// still tells that it started. On failure the target is what it was and no "<target>.old" of
// this try is left.
bool ReplaceProgram(const std::string& target, const ByteBuffer& program, bool fresh);
// Puts "<target>.old" back over the target.
bool RestoreOldProgram(const std::string& target);

} // namespace Yalmo
