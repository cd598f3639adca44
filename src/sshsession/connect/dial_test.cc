/*
 * Tests the address helpers on literal strings, then dials a real listener on the IPv6 loopback
 * address. The error cases compare the whole text, so rewording a message in the dialling code
 * means changing it here too.
 */
#include "sshsession/connect/dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quarn::sshsession {
namespace {

TEST(Address, HostsWithAColonGetBrackets) {
  EXPECT_EQ(JoinHostPort("example.org", "22"), "example.org:22");
  EXPECT_EQ(JoinHostPort("2001:db8::1", "22"), "[2001:db8::1]:22");
  // Brackets are added for any colon, so a host that already has them gets a second pair. The
  // DialTcp test below relies on this to form a malformed address.
  EXPECT_EQ(JoinHostPort("[::1]", "22"), "[[::1]]:22");
  EXPECT_EQ(JoinHostPort("host", "not a port"), "host:not a port");
}

TEST(Address, SplitsWhatJoinFormsAndNamesWhatIsMalformed) {
  struct Case {
    std::string address, host, port, error;
  } cases[] = {
      {"example.org:22", "example.org", "22", ""},
      {"[2001:db8::1]:22", "2001:db8::1", "22", ""},
      {":22", "", "22", ""},
      {"example.org", "", "", "address example.org: missing port in address"},
      {"::1:22", "", "", "address ::1:22: too many colons in address"},
      {"[[::1]]:22", "", "", "address [[::1]]:22: missing port in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
      {"a]:22", "", "", "address a]:22: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    std::string host, port;
    // The malformed cases expect empty strings, which also checks that a failed split leaves its
    // outputs alone.
    EXPECT_EQ(SplitHostPort(c.address, &host, &port).text(), c.error) << c.address;
    EXPECT_EQ(host, c.host) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
  }
}

TEST(DialTcp, ReachesAListenerOverTheChosenFamily) {
  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes connections into the listen queue, so both
  // successful dials work from this one thread.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // The bind asked for port 0, so the kernel chose a free port, which is read back here.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin6_port));

  int fd = -1;
  EXPECT_TRUE(DialTcp("tcp", JoinHostPort("::1", port), Deadline(), &fd).ok());
  close(fd);
  EXPECT_TRUE(DialTcp("tcp6", "[::1]:" + port, Deadline::After(std::chrono::seconds(5)), &fd).ok());
  close(fd);
  // The failures from here on happen before any socket is opened, so fd is not closed again after
  // them.
  EXPECT_EQ(DialTcp("tcp4", "[::1]:" + port, Deadline(), &fd).text(),
            "dial tcp4: lookup ::1: no such host");
  EXPECT_EQ(DialTcp("tcp", JoinHostPort("[::1]", port), Deadline(), &fd).text(),
            "dial tcp: address [[::1]]:" + port + ": missing port in address");
  EXPECT_EQ(DialTcp("udp", "[::1]:" + port, Deadline(), &fd).text(),
            "dial udp: unknown network udp");
  EXPECT_EQ(DialTcp("tcp", "[::1]:no-such-service", Deadline(), &fd).text(),
            "dial tcp: lookup tcp/no-such-service: unknown port");
  close(listener);
}

}  // namespace
}  // namespace quarn::sshsession
