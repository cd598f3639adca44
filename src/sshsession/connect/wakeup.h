#pragma once

namespace quarn::sshsession {

// A descriptor by which other threads wake the thread that drives a session.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void Signal();  // any thread
  // Waits up to timeout_ms for a signal, for a thread that has no session
  // left to poll, and clears it.
  void Wait(int timeout_ms);
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quarn::sshsession
