/*
 * Opens TCP connections under one overall deadline and converts between an address and its host
 * and port. DialTcp picks the address family, splits the address, resolves the name and gives each
 * result in turn to ConnectOne until one connects. ConnectOne makes the attempt on a non-blocking
 * socket so that poll can bound the wait, then returns the socket to blocking mode. If no address
 * connects, the caller gets the error of the first attempt.
 */
#include "sshsession/connect/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "error/system_error.h"

namespace quarn::sshsession {
namespace {

Error AddressError(const std::string& address, const char* reason) {
  return Error("address " + address + ": " + reason);
}

// The numeric flags make getnameinfo format the address as it is, without a name lookup, so
// building an error text does not wait for DNS.
std::string NumericAddress(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "";
  char port[16] = "";
  getnameinfo(address, address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
              host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  return JoinHostPort(host, port);
}

// Whether a failed connect says only that the host could not be reached
// now: nothing listens yet, the route is down, the SYN went unanswered.
bool Unreached(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

// Connects one socket; returns the errno text ("connect: ...") or "i/o
// timeout", transient when the host was not reached (see Unreached).
std::optional<Error> ConnectOne(const addrinfo& target, const Deadline& deadline, int* fd) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the wait moves to poll, where
  // the deadline applies. CLOEXEC keeps the descriptor out of programs the process executes.
  int s = socket(target.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return Error("socket: " + SystemErrorText(errno));
  int rc = connect(s, target.ai_addr, target.ai_addrlen);
  int error_number = rc == 0 ? 0 : errno;
  if (error_number == EINPROGRESS) {
    pollfd waiting{s, POLLOUT, 0};
    // A signal can end poll early with EINTR. The remaining time is asked for again on each round.
    do {
      rc = poll(&waiting, 1, deadline.PollMillis());
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      close(s);
      return Error::Transient("i/o timeout");
    }
    // Writable means only that the attempt has ended. SO_ERROR says how, and its value replaces
    // EINPROGRESS, with 0 for success; without this step a good connection would be reported as
    // failed.
    socklen_t length = sizeof error_number;
    getsockopt(s, SOL_SOCKET, SO_ERROR, &error_number, &length);
  }
  if (error_number != 0) {
    close(s);
    std::string text = "connect: " + SystemErrorText(error_number);
    return Unreached(error_number) ? Error::Transient(std::move(text)) : Error(std::move(text));
  }
  // Clears only O_NONBLOCK and keeps the other flags, since the caller is promised a blocking
  // socket.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  // Turns off Nagle's algorithm, so small writes are not held back until earlier data is
  // acknowledged.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *fd = s;
  return std::nullopt;
}

}  // namespace

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Error SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  // The last colon starts the port. In "::1:22" that is index 3, and the colons left in "::1" then
  // make the address fail as ambiguous without brackets.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return AddressError(address, "missing port in address");
  size_t host_from = 0;
  size_t host_end = colon;
  size_t brackets_end = 0;  // no bracket may come after the host's own
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return AddressError(address, "missing ']' in address");
    // The closing bracket must stand right before the last colon: in "[::1]:22" they are at 4 and
    // 5. "[::1]:22:33" has its last colon at 8 and a colon after the bracket, so it has too many;
    // "[::1]" has nothing after it, so the port is missing.
    if (close + 1 != colon) {
      return AddressError(address, close + 1 < address.size() && address[close + 1] == ':'
                                       ? "too many colons in address"
                                       : "missing port in address");
    }
    host_from = 1;
    host_end = close;
    brackets_end = close + 1;
  } else if (address.substr(0, colon).find(':') != std::string::npos) {
    return AddressError(address, "too many colons in address");
  }
  // Both searches run to the end of the address, so a stray bracket in the port is refused too.
  // The host's own pair is skipped by the two start positions.
  if (address.find('[', host_from) != std::string::npos) {
    return AddressError(address, "unexpected '[' in address");
  }
  if (address.find(']', brackets_end) != std::string::npos) {
    return AddressError(address, "unexpected ']' in address");
  }
  *host = address.substr(host_from, host_end - host_from);
  *port = address.substr(colon + 1);
  // The outputs are written only after every check, so a failed split leaves them untouched.
  return Error();
}

Error DialTcp(const std::string& network, const std::string& address, const Deadline& deadline,
              int* fd) {
  addrinfo hints{};
  if (network == "tcp") {
    hints.ai_family = AF_UNSPEC;
  } else if (network == "tcp4") {
    hints.ai_family = AF_INET;
  } else if (network == "tcp6") {
    hints.ai_family = AF_INET6;
  } else {
    return Error("dial " + network + ": unknown network " + network);
  }
  std::string host, port;
  if (Error error = SplitHostPort(address, &host, &port); !error.ok()) {
    return error.Wrap("dial " + network + ": ");
  }
  // Without a socket type getaddrinfo would list an address once per type, and each would be
  // dialled repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host, as in ":22", becomes a null node, which getaddrinfo resolves to the loopback
  // address.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc == EAI_SERVICE)
    return Error("dial " + network + ": lookup " + network + "/" + port + ": unknown port");
  if (rc != 0) {
    // A literal address of the wrong family also counts as an unknown host, such as "::1" over
    // tcp4.
    std::string reason = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY
                             ? "no such host"
                             : gai_strerror(rc);
    return Error("dial " + network + ": lookup " + host + ": " + reason);
  }
  std::optional<Error> first_error;
  for (addrinfo* target = found; target != nullptr; target = target->ai_next) {
    std::optional<Error> failure = ConnectOne(*target, deadline, fd);
    if (!failure) {
      freeaddrinfo(found);
      return Error();
    }
    if (!first_error) {
      first_error = failure->Wrap("dial " + network + " " + NumericAddress(target->ai_addr) + ": ");
    }
    // Checked after the attempt, so at least one address is tried even when the deadline has
    // already passed.
    if (deadline.passed()) break;
  }
  freeaddrinfo(found);
  // Set by now: a successful getaddrinfo returns at least one entry, and the loop leaves early
  // only on success or after recording a failure.
  return *first_error;
}

}  // namespace quarn::sshsession
