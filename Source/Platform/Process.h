// Starting programs and opening addresses and documents. Programs are started from an argument
// vector, never through a shell, and inherit no descriptor except standard input, output and
// error; nothing is cut to a fixed length.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"

namespace Yalmo {

// Starts argv[0] (looked up in PATH when it holds no '/') with the arguments argv in folder
// (empty: the current folder). Returns the process id, -1 on failure; the caller waits for it.
_int SpawnProcess(const Array<String>& argv, StringPtr folder);
// Runs argv like SpawnProcess and waits for its end. With output, what the program writes to its
// standard output is kept there (at most maxOutput bytes: a program that writes more is killed
// and counts as failed); standard error is shared with the caller unless quiet (then it is
// dropped). Returns the exit status, -1 when the program could not start or ended through a signal.
int RunProcess(const Array<String>& argv, StringPtr folder, ByteBuffer* output = nullptr, size_t maxOutput = 16u << 20,
               bool quiet = false);
// Splits the command line like the engine's command lines (spaces and tabs outside double
// quotes, quotes dropped) and starts it in folder; the process is reaped in the background.
bool StartProcess(StringPtr commandLine, StringPtr folder);
// Per-user installs need no elevation: the program file with the parameters (split like a
// command line), started like StartProcess.
bool RunElevated(StringPtr file, StringPtr parameters);
// An address ("scheme:...") or a file that is not an executable program opens with the
// desktop's default handler; a program is started with the parameters.
bool Run(StringPtr file, StringPtr parameters);
// The first piece of the split text is the file, the others the parameters (Run). An empty text
// does nothing and fails.
bool OpenCommandLine(StringPtr text);

} // namespace Yalmo
