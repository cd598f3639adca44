#include "sshsession/connect/tunnel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "error/system_error.h"
#include "sshsession/connect/dial.h"
#include "sshsession/connect/session_events.h"

namespace quarn::sshsession {
namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr int kIdleMillis = 200;
// How long the pump waits for the jump host to finish the channel.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// The port as an unsigned 16-bit decimal number, with the texts the program
// reports for a malformed one.
Error ParsePort(const std::string& text, int* port) {
  std::string quoted = "\"" + text + "\"";
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return Error("strconv.ParseUint: parsing " + quoted + ": invalid syntax");
  }
  if (text.size() > 5 || std::stoul(text) > 65535) {
    return Error("strconv.ParseUint: parsing " + quoted + ": value out of range");
  }
  *port = static_cast<int>(std::stoul(text));
  return Error();
}

Error OpenChannel(Connection& jump, ssh_channel channel, const std::string& network,
                  const std::string& address, const Deadline& deadline) {
  std::string host;
  int port = 0;
  if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    std::string port_text;
    if (Error error = SplitHostPort(address, &host, &port_text); !error.ok()) return error;
    if (Error error = ParsePort(port_text, &port); !error.ok()) return error;
  } else if (network != "unix") {
    return Error("ssh: unsupported protocol: " + network);
  }
  SessionEvents events(jump);
  int rc = events.Retry(
      [&] {
        return network == "unix"
                   ? ssh_channel_open_forward_unix(channel, address.c_str(), "", 0)
                   : ssh_channel_open_forward(channel, host.c_str(), port, "0.0.0.0", 0);
      },
      deadline);
  if (rc == SSH_OK) return Error();
  // The target not reached in time, the jump host gone silent, or its dial
  // to the target failed: each may pass, as a dial of ours may.
  if (rc == SSH_AGAIN) return Error::Transient(HandshakeTimedOut(address, deadline).text());
  if (jump.watch().lost()) return Error::Transient(jump.watch().LostError().text());
  std::string failure = ChannelOpenFailure(ssh_get_error(jump.session()));
  if (failure.starts_with("ssh: rejected: connect failed")) return Error::Transient(failure);
  return Error(failure);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd writable{fd, POLLOUT, 0};
      poll(&writable, 1, kIdleMillis);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ChannelOpenFailure(const std::string& libssh_error) {
  // libssh: "Channel opening failure: channel <n> error (<code>) <message>"
  static constexpr std::string_view kReasons[] = {"unknown reason", "administratively prohibited",
                                                  "connect failed", "unknown channel type",
                                                  "resource shortage"};
  size_t open = libssh_error.find("error (");
  size_t close = open == std::string::npos ? open : libssh_error.find(") ", open);
  if (libssh_error.find("Channel opening failure") == std::string::npos ||
      close == std::string::npos) {
    return libssh_error;
  }
  int code = std::atoi(libssh_error.c_str() + open + 7);
  std::string reason = code >= 1 && code <= 4 ? std::string(kReasons[code])
                                              : "unknown reason " + std::to_string(code);
  return "ssh: rejected: " + reason + " (" + libssh_error.substr(close + 2) + ")";
}

Error Tunnel::Open(Connection& jump, const std::string& network, const std::string& address,
                   const Deadline& deadline, std::unique_ptr<Tunnel>* tunnel, int* target_fd) {
  ssh_channel channel = ssh_channel_new(jump.session());
  if (channel == nullptr) return Error(ssh_get_error(jump.session()));
  if (Error error = OpenChannel(jump, channel, network, address, deadline); !error.ok()) {
    ssh_channel_free(channel);
    return error;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    Error error("socketpair: " + SystemErrorText(errno));
    ssh_set_blocking(jump.session(), 0);
    ssh_channel_close(channel);
    ssh_set_blocking(jump.session(), 1);
    ssh_channel_free(channel);
    return error;
  }
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  tunnel->reset(new Tunnel(jump, channel, ends[1]));
  try {
    (*tunnel)->pump_ = std::thread([pumped = tunnel->get()] {
      sync::RolePlayed role(&pumped->pump_role_);
      pumped->Pump();
    });
  } catch (const std::system_error& e) {
    // Without a pump nothing drives the channel: it closes with the Tunnel.
    close(ends[0]);
    tunnel->reset();
    return Error(std::string("can't start a thread: ") + e.what());
  }
  *target_fd = ends[0];
  return Error();
}

Tunnel::~Tunnel() {
  if (pump_.joinable()) pump_.join();
  close(fd_);
  // Without blocking: the jump host may have stopped answering.
  ssh_set_blocking(jump_.session(), 0);
  ssh_channel_close(channel_);
  ssh_channel_free(channel_);
  ssh_set_blocking(jump_.session(), 1);
}

void Tunnel::Pump() {
  SessionEvents events(jump_);
  char down[kPiece];  // from the channel to the target side
  char up[kPiece];    // from the target side, until the channel has taken it
  std::size_t up_from = 0, up_to = 0;
  bool target_readable = false;
  bool channel_eof = false;
  bool moved = true;
  events.WatchReadable(fd_, &target_readable);
  for (;;) {
    // libssh may hold data it read while writing: look again at once after
    // moving anything.
    if (!events.Poll(moved ? 0 : kIdleMillis)) break;  // lost, or stopped answering
    moved = false;

    if (!channel_eof) {
      int n = ssh_channel_read_nonblocking(channel_, down, sizeof down, 0);
      if (n == SSH_ERROR) break;
      if (n > 0) {
        if (!WriteAll(fd_, down, static_cast<size_t>(n))) break;
        moved = true;
      } else if (ssh_channel_is_eof(channel_)) {
        channel_eof = true;
        shutdown(fd_, SHUT_WR);
      }
    }
    if (up_from == up_to && target_readable) {
      target_readable = false;
      ssize_t n = read(fd_, up, sizeof up);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        FinishChannel(events, channel_eof);  // the target connection is gone
        break;
      }
      up_from = 0;
      up_to = static_cast<size_t>(n);
    }
    // A piece goes to the channel once libssh has sent the one before, so at
    // most one waits in its queue.
    if (up_from < up_to && ssh_blocking_flush(jump_.session(), 0) == SSH_OK) {
      int n = ssh_channel_write(channel_, up + up_from, static_cast<uint32_t>(up_to - up_from));
      if (n == SSH_ERROR) break;
      up_from += static_cast<size_t>(n);
      moved |= n > 0;
    }
    // The target side is read only once the channel has taken the last piece.
    events.WatchReadable(up_from == up_to ? fd_ : -1, &target_readable);
  }
  // Whatever ended the pump, the target connection must see its end.
  shutdown(fd_, SHUT_RDWR);
}

void Tunnel::FinishChannel(SessionEvents& events, bool channel_eof) {
  events.WatchReadable(-1, nullptr);
  ssh_channel_send_eof(channel_);
  // The jump host answers with its own end of file once the target has
  // received everything, the target connection's goodbye included; closing
  // the channel before that could cut it off.
  auto until = std::chrono::steady_clock::now() + kDrainLimit;
  char discard[4096];
  while (!channel_eof && std::chrono::steady_clock::now() < until) {
    if (!events.Poll(kIdleMillis)) break;
    int n = ssh_channel_read_nonblocking(channel_, discard, sizeof discard, 0);
    if (n == SSH_ERROR || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) break;
  }
}

}  // namespace quarn::sshsession
