// The portal's file downloads: the shared download record (self-update client, plug-in setup
// program, server information) with its watch, the hall program's own download, and the start
// of a downloaded program.
//
// A downloaded program is written with mode 0700 into the data folder and started by absolute
// path from an argument vector, and only when it came over https or its digest text matches the
// one configured for it; an existing file is checked again before every start.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;
struct PortalTransfer;

// The hall program's file in the data folder.
inline constexpr char16_t _HALL_FILE[] = u"hall";

// The poll of a running shared download (about every 10 ms from idle handlers). Not finished
// while nothing runs. A transfer whose progress stays at exactly 0 or 0.5 for more than 5000 ms
// is stopped and reported finished with nothing written, and so is one the worker gave up on
// (logged with the reason, see PortalTransfer::FailureText). A completed transfer is freed; for the
// client and the plug-in setup program the body (unpacked when packed) is written to the target
// file ("[MC] Save file to %ls, %d"). Finished for the client and the server information; for
// the plug-in setup program never (its caller ends on its own condition).
bool WatchDownload(LauncherState& state);

// The plug-in setup program: browser plug-ins have no meaning on this platform, so nothing is
// downloaded (logged once); the address stays recorded.
void DownloadPluginSetup(LauncherState& state, StringPtr address);

// Starts the hall download from hallURL into the data folder's hall file (deleted first).
void StartHallDownload(LauncherState& state);
// Finished once the hall transfer completed; the body is then written ("[MC] Save file to").
// A transfer the worker gave up on is stopped and logged with the reason, and never finishes.
bool PollHall(LauncherState& state);
// The frame windows' check on every message: when the hall download has finished, clears
// hallURL and starts the hall program with hallArgs. True when it was started.
bool PollHallAndStart(LauncherState& state);

// The game-stage poll: watches the shared download and, when the server information arrived,
// reads it (then the plug-in setup program would follow). True when server information was read.
bool PollPortalDownloads(LauncherState& state);
// End of a stage pass: stops and frees the shared transfer.
void StopPortalDownloads(LauncherState& state);

// Starts path (absolute) with the arguments (split like a command line) when overHttps is set or
// the file's digest text equals expectedDigest (32 hexadecimal digits, case ignored). The file
// must be a regular file (not a link). False, with a log line, when refused or when it fails.
bool StartDownloadedProgram(StringPtr path, StringPtr arguments, bool overHttps, StringPtr expectedDigest);

// Writes the finished body of transfer to its target file (unpacked when packed) with mode
// 0700. The write result is logged with "[MC] Save file to %ls, %d".
bool SaveDownloadedFile(PortalTransfer& transfer);

} // namespace Yalmo
