// The end of the core's work when the app quits, before static objects are destroyed: a
// core thread still running then (an I/O thread inside libcrypto while the libraries
// unload) crashes the exit.
#pragma once

namespace vl::app {

// The first step, before anything closes a connection: the core's threads no longer wait
// for the GUI thread, whose event loop has ended, to take a shell's output.
void beginQuit();

// Closes every core connection (their I/O threads end with them, and the commands,
// streams, shells and forwards on them fail), stops the tailnet node, and waits up to
// `timeoutMs` for the core queue's threads to end and for every shell's end to have been
// delivered. False when something was left: a connect still under way, which nothing cuts
// short. GUI thread, after its event loop ended.
bool shutDownCore(int timeoutMs);

}  // namespace vl::app
