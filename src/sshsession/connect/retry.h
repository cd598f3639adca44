#pragma once

// Trying a connection again after a failure that may pass: a host whose sshd
// restarts refuses connections for a second or two, a load balancer drops
// one now and then.

#include <cstdint>
#include <functional>
#include <string>

#include "error/error.h"
#include "sshsession/settings/config.h"

namespace quarn::sshsession {

// Waits `pause` before the next attempt at a connection. Returns false, at
// once or in the middle of the wait, when no attempt may follow because the
// work the connection was for is ending; true once the pause is over.
using RetryPause = std::function<bool(Duration pause)>;

// The pause that only waits.
bool SleepThrough(Duration pause);

// The pause before attempt `attempt` (2 for the first retry): 1 s, doubling
// with every attempt, up to 30 s.
Duration PauseBefore(std::int64_t attempt);

// Runs `attempt`, and again after each of its transient failures
// (Error::Kind::kTransient) while `retries` last and `pause` lets it, so at
// most 1 + retries times. Before each pause it logs "<peer>: connection
// attempt <n> of <1 + retries> failed: <error>; trying again in <pause>".
// Returns the last attempt's outcome; any other failure ends the attempts at
// once, as does a pause that says none may follow.
Error WithRetries(std::int64_t retries, const std::string& peer, const RetryPause& pause,
                  const std::function<Error()>& attempt);

}  // namespace quarn::sshsession
