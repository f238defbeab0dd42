// A mount namespace of the test process's own, so a test can mount over system folders (a trust
// bundle, a package's install root) without touching the machine. The programs the test starts
// from then on inherit it.
#pragma once

#include <string>

namespace YalmoTest {

// Moves this process into a new mount namespace whose mounts no longer propagate to the
// machine's; without the privilege, inside a user namespace of its own that maps the process's
// ids (this needs a single-threaded process). False with a reason when the system allows neither.
bool EnterMountNamespace(std::string& reason);

} // namespace YalmoTest
