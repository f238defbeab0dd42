// Self-update: the launcher compares its own digest text with the one the portal publishes,
// downloads the newer program into the per-user folder as "<appName>[<digest>]", checks it and
// hands over in two restarts:
//
//   old program (update check) --starts--> update copy "/copy <old path>"
//   update copy (copy start)   --replaces the old path, starts--> old path "/delete <copy>"
//   old path, now new (delete start) removes the update copy and runs normally.
//
// Safety rules:
// - An update is accepted only when it came over https (every redirect included), from a
//   loopback host (demo and tests), or with a valid Ed25519 signature of the publisher's key
//   (the build setting YALMO_PUBLISHER_KEY) served at "<client address>.sig" over the program's
//   bytes. The remote digest text must be exactly 32 hexadecimal digits.
// - The copy start writes only onto an existing regular file that is itself a launcher (an ELF
//   file carrying the launcher's resource section), never onto the running program itself. It
//   writes "<target>.new-<pid>", syncs it, sets mode 0755 and renames it over the target, so the
//   target is always the whole old or the whole new program. The previous program is kept as
//   "<target>.old" (a hard link when the file system allows it).
// - Rollback rule: the copy start waits (dispatching messages) until the started new version has
//   removed "<target>.old" in its delete start. When the start fails, or the started program
//   ends before that, "<target>.old" is put back over the target and the update copy keeps
//   running. When the new version still runs after the wait it counts as started.
// - The delete start removes only a regular file (not a link) directly inside the per-user
//   folder whose name is an update copy of this application ("<appName>[<32 hex digits>]",
//   with or without ".exe"); anything else is refused and logged.
// - Programs are started from an argument vector, never through a shell; exitState becomes 2
//   only after a start succeeded.
//
// An installed launcher (its file belongs to the package manager) is never written. It acts as a
// bootstrap: the copy start of an update aimed at it writes the player's own copy instead,
// "<per-user folder>/launcher/<appName>", by the same rules (whole file renamed into place,
// the previous copy kept and put back when the new one does not start), and records beside it in
// "<copy>.digest" two digest texts, one a line: the copy's and the installed program's it
// supersedes. At start (mode 0) the installed program starts that copy with its own arguments
// when the copy passes its checks: a regular file (not a link) of this user that nobody else may
// write, a launcher, whose digest is the recorded one, recorded over the installed program as it
// is now. Otherwise it runs itself. A package upgrade changes the installed program's digest, so
// a copy made over an older one is no longer started.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"

namespace Yalmo {

class LauncherState;

// How long the copy start waits for the new version's delete start.
inline constexpr _dword _UPDATE_HANDSHAKE_MS = 10000;

// Start mode 0: the channel report and the update check (needs the progress window).
void RunSelfUpdateCheck(LauncherState& state);
// Start mode 1, run by the update copy: path is the program to replace.
void CopyStart(LauncherState& state, StringPtr path);
// Start mode 2, run from the replaced path: path is the update copy to remove.
void DeleteStart(LauncherState& state, StringPtr path);
// Runs the operation of state.mStartMode with state.mStartModeArg; in mode 0 an installed program
// first hands over to the player's verified copy (then exitState is 2 and no update check runs).
void RunStartMode(LauncherState& state);

// A program this process must not write: it cannot replace the file (the file or its folder is
// not writable), or the file lies in the package manager's tree (/usr, except /usr/local), which
// holds even for the administrator.
bool IsInstalledProgram(StringPtr path);
// "<per-user folder>/launcher/<appName>": started under the name of the package's command, its
// windows carry the class the desktop entry names.
String PlayerCopyPath(StringPtr appName);

// Exactly 32 hexadecimal digits.
bool IsDigestText(StringPtr text);
// Non-empty, no '/' or '\', not "." or "..": safe as one component of a path.
bool IsPlainFileName(StringPtr name);
// "<per-user folder>/<appName>[<digest>]".
String UpdateCopyPath(StringPtr appName, StringPtr digest);
// "<appName>[<32 hexadecimal digits>]" with or without ".exe" (the name part compared exactly).
bool IsUpdateCopyName(StringPtr fileName, StringPtr appName);
// An ELF image whose section ".yalmores" holds a well-formed resource archive.
bool IsLauncherImage(const _byte* data, _qword size);

// The update's origin check: address and the address it finally led to (after redirects) are
// both https and the transfer said so, or both are loopback, or signature (may be null) is the
// publisher's signature of program (Common/Signature.h) under publicKey, or under the build's key
// when publicKey is empty.
bool IsUpdateTrusted(StringPtr address, StringPtr finalAddress, bool overHttps, const ByteBuffer& program,
                     const ByteBuffer* signature, StringPtr publicKey = nullptr);

} // namespace Yalmo
