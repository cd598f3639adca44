#pragma once

#include <functional>

namespace quarn::signals {

// The signals that cancel the program: SIGINT, SIGTERM and SIGHUP, the ways
// CI runners and terminals stop a job.
//
// Blocks them in the calling thread, and so in every thread it starts from
// then on, and starts a thread that waits for them. Call it first in main,
// before any other thread exists. On the first signal, cancel(number) runs
// on a thread of its own; when it returns, the process ends at once with
// status 128 + number. A second signal, during the cancellation, ends the
// process at once with 128 + its number.
void Watch(std::function<void(int signal)> cancel);

// Ignores SIGPIPE, so that a write to a pipe or socket whose reader has gone
// fails with EPIPE instead of ending the process: a log reader that leaves
// (`| head`, a log shipper that dies) used to kill a deploy half-way, with
// archives left on the hosts. Programs that process::Run starts get the
// default action back.
void IgnoreBrokenPipe();

// When a signal has been received, waits for its cancellation to end the
// process and never returns; returns at once otherwise. The main thread calls
// it before it ends the process itself, so that a job that gives up because
// of a cancellation cannot end it first with a status of its own.
void AwaitCancellation();

}  // namespace quarn::signals
