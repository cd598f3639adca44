/*
 * Works out which algorithm names the client may offer and turns libssh's report of a failed
 * negotiation into a readable message. OfferFor filters the requested or default lists against
 * ImplementedNames, which probes libssh once per process and keeps the answer. After a failure,
 * ParseMismatch takes the method index and the server's list from the error text, OfferedFor finds
 * the client's list for that index, and NoCommonAlgorithmText joins both. The index is a position
 * in two parallel tables, so their orders have to match.
 */
#include "sshsession/settings/algorithms.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "sshsession/settings/libssh_init.h"
#include "text/join.h"

namespace quarn::sshsession {
namespace {

// The names the program knows how to offer; what libssh lacks of them
// (arcfour*, hmac-sha1-96, DSA) is found out at run time and dropped.
const std::vector<std::string> kKnownCiphers = {"aes128-gcm@openssh.com",
                                                "aes256-gcm@openssh.com",
                                                "chacha20-poly1305@openssh.com",
                                                "aes128-ctr",
                                                "aes192-ctr",
                                                "aes256-ctr",
                                                "arcfour128",
                                                "arcfour256",
                                                "arcfour",
                                                "aes128-cbc",
                                                "3des-cbc"};
// Order matters here: DefaultKeyExchanges takes the first seven entries, up to
// diffie-hellman-group14-sha1. A name inserted among them changes the defaults and pushes the
// seventh one out.
const std::vector<std::string> kKnownKeyExchanges = {"curve25519-sha256",
                                                     "curve25519-sha256@libssh.org",
                                                     "ecdh-sha2-nistp256",
                                                     "ecdh-sha2-nistp384",
                                                     "ecdh-sha2-nistp521",
                                                     "diffie-hellman-group14-sha256",
                                                     "diffie-hellman-group14-sha1",
                                                     "diffie-hellman-group1-sha1",
                                                     "diffie-hellman-group16-sha512",
                                                     "diffie-hellman-group-exchange-sha1",
                                                     "diffie-hellman-group-exchange-sha256"};
// Also the default MAC list, so a name added here is offered by default as soon as libssh accepts
// it.
const std::vector<std::string> kKnownMacs = {"hmac-sha2-256-etm@openssh.com",
                                             "hmac-sha2-512-etm@openssh.com",
                                             "hmac-sha2-256",
                                             "hmac-sha2-512",
                                             "hmac-sha1",
                                             "hmac-sha1-96"};

// libssh's index of each negotiated method and how our messages name it.
constexpr std::array<std::string_view, 8> kLibsshMethodNames = {"kex algos",
                                                                "server host key algo",
                                                                "encryption client->server",
                                                                "encryption server->client",
                                                                "mac algo client->server",
                                                                "mac algo server->client",
                                                                "compression algo client->server",
                                                                "compression algo server->client"};
// Same positions as kLibsshMethodNames: index 4 is "mac algo client->server" there and "client to
// server MAC" here.
constexpr std::array<std::string_view, 8> kMethodNames = {"key exchange",
                                                          "host key",
                                                          "client to server cipher",
                                                          "server to client cipher",
                                                          "client to server MAC",
                                                          "server to client MAC",
                                                          "client to server compression",
                                                          "server to client compression"};

// The subset of names that libssh accepts for the option.
std::set<std::string> LibsshAccepts(ssh_options_e option, const std::vector<std::string>& names) {
  // The probe may be the first use of libssh in the process, so initialization comes before
  // ssh_new.
  InitLibssh();
  std::set<std::string> accepted;
  // This session is never connected; it exists to have option values checked.
  ssh_session probe = ssh_new();
  for (const std::string& name : names) {
    // One name per call, so that the return code answers for that name alone. For a whole list it
    // could not tell which of the names were refused.
    if (ssh_options_set(probe, option, name.c_str()) == SSH_OK) accepted.insert(name);
  }
  ssh_free(probe);
  return accepted;
}

// libssh 0.10 takes host certificate types in the option but drops them from
// what it sends: its client cannot check host certificates.
std::set<std::string> WithoutCertificates(std::set<std::string> names) {
  std::erase_if(names,
                [](const std::string& name) { return name.ends_with("-cert-v01@openssh.com"); });
  return names;
}

// Used for membership tests; the sets lose the order of preference, which KeepImplemented takes
// from the list it filters. Ciphers and MACs are probed for the client-to-server direction, and
// the result serves both.
struct Implemented {
  std::set<std::string> ciphers, key_exchanges, macs, host_keys;
};

// The function-local static makes the first call do the probing, even with several threads calling
// at once; later calls return the same object. The first call must come after static
// initialization, because it reads the kKnown vectors.
const Implemented& ImplementedNames() {
  // Initializers follow the member order of Implemented. The four members have the same type, so a
  // swapped pair would still compile.
  static const Implemented implemented = {
      LibsshAccepts(SSH_OPTIONS_CIPHERS_C_S, kKnownCiphers),
      LibsshAccepts(SSH_OPTIONS_KEY_EXCHANGE, kKnownKeyExchanges),
      LibsshAccepts(SSH_OPTIONS_HMAC_C_S, kKnownMacs),
      WithoutCertificates(LibsshAccepts(SSH_OPTIONS_HOSTKEYS, DefaultHostKeys())),
  };
  return implemented;
}

// Walks the given list rather than the set, which keeps preference order and duplicates. A name
// missing from the probed lists is dropped too: {"aes128-cbc", "aes192-cbc", "aes128-cbc"} becomes
// {"aes128-cbc", "aes128-cbc"} when libssh accepts aes128-cbc.
std::vector<std::string> KeepImplemented(const std::vector<std::string>& names,
                                         const std::set<std::string>& implemented) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (implemented.count(name) != 0) kept.push_back(name);
  }
  return kept;
}

}  // namespace

// Spelled out separately from kKnownCiphers, so a cipher added there can be requested but does not
// become a default.
const std::vector<std::string>& DefaultCiphers() {
  static const std::vector<std::string> names = {"aes128-gcm@openssh.com",
                                                 "aes256-gcm@openssh.com",
                                                 "chacha20-poly1305@openssh.com",
                                                 "aes128-ctr",
                                                 "aes192-ctr",
                                                 "aes256-ctr"};
  return names;
}

const std::vector<std::string>& DefaultKeyExchanges() {
  // The four names after the seventh, such as diffie-hellman-group1-sha1, stay available to
  // callers who ask for them.
  static const std::vector<std::string> names(kKnownKeyExchanges.begin(),
                                              kKnownKeyExchanges.begin() + 7);
  return names;
}

const std::vector<std::string>& DefaultMacs() { return kKnownMacs; }

// Doubles as the list that ImplementedNames probes for host keys. Its eight certificate types are
// filtered out again, so at most the eight plain types reach an offer.
const std::vector<std::string>& DefaultHostKeys() {
  static const std::vector<std::string> names = {"rsa-sha2-256-cert-v01@openssh.com",
                                                 "rsa-sha2-512-cert-v01@openssh.com",
                                                 "ssh-rsa-cert-v01@openssh.com",
                                                 "ssh-dss-cert-v01@openssh.com",
                                                 "ecdsa-sha2-nistp256-cert-v01@openssh.com",
                                                 "ecdsa-sha2-nistp384-cert-v01@openssh.com",
                                                 "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                                                 "ssh-ed25519-cert-v01@openssh.com",
                                                 "ecdsa-sha2-nistp256",
                                                 "ecdsa-sha2-nistp384",
                                                 "ecdsa-sha2-nistp521",
                                                 "rsa-sha2-256",
                                                 "rsa-sha2-512",
                                                 "ssh-rsa",
                                                 "ssh-dss",
                                                 "ssh-ed25519"};
  return names;
}

// These are signals to the server, not key-exchange methods to choose from. They stay out of
// AlgorithmOffer and are added in OfferedFor for the error message.
const std::vector<std::string>& KeyExchangeMarkers() {
  static const std::vector<std::string> names = {"ext-info-c", "kex-strict-c-v00@openssh.com"};
  return names;
}

AlgorithmOffer OfferFor(const std::vector<std::string>& ciphers,
                        const std::vector<std::string>& key_exchanges,
                        const std::vector<std::string>& macs) {
  const Implemented& implemented = ImplementedNames();
  // Defaults are picked before filtering, so a non-empty list whose names are all dropped gives an
  // empty offer, not the defaults.
  auto pick = [](const std::vector<std::string>& given, const std::vector<std::string>& defaults) {
    return given.empty() ? defaults : given;
  };
  AlgorithmOffer offer;
  offer.ciphers = KeepImplemented(pick(ciphers, DefaultCiphers()), implemented.ciphers);
  offer.key_exchanges =
      KeepImplemented(pick(key_exchanges, DefaultKeyExchanges()), implemented.key_exchanges);
  offer.macs = KeepImplemented(pick(macs, DefaultMacs()), implemented.macs);
  // Callers have no say in the host key types; the defaults are filtered like the other lists.
  offer.host_keys = KeepImplemented(DefaultHostKeys(), implemented.host_keys);
  return offer;
}

// Needs an exact match, since the position found is the index: "encryption client->server" gives
// 2. An unknown description gives nullopt.
std::optional<int> LibsshMethodIndex(std::string_view description) {
  auto method = std::find(kLibsshMethodNames.begin(), kLibsshMethodNames.end(), description);
  if (method == kLibsshMethodNames.end()) return std::nullopt;
  return static_cast<int>(method - kLibsshMethodNames.begin());
}

// From "kex error : no match for method mac algo client->server: server [a,b], client [c]" this
// gets method 4 and server "a,b". Text that lacks one of the expected parts, or names an unknown
// method, gives nullopt.
std::optional<Mismatch> ParseMismatch(std::string_view libssh_error) {
  constexpr std::string_view kPrefix = "kex error : no match for method ";
  constexpr std::string_view kServer = ": server [";
  // Searched for rather than expected at the start, so text in front of the prefix does no harm.
  size_t at = libssh_error.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = libssh_error.substr(at + kPrefix.size());
  size_t server_at = rest.find(kServer);
  if (server_at == std::string_view::npos) return std::nullopt;
  std::optional<int> method = LibsshMethodIndex(rest.substr(0, server_at));
  if (!method) return std::nullopt;
  // Now rest starts just after the opening bracket, so the first ']' closes the server's list and
  // not the client's.
  rest.remove_prefix(server_at + kServer.size());
  size_t server_end = rest.find(']');
  if (server_end == std::string_view::npos) return std::nullopt;
  // Copies the list, because the view points into the caller's error text. An empty list between
  // the brackets still counts as a mismatch.
  return Mismatch{*method, std::string(rest.substr(0, server_end))};
}

// Splits the server's list at commas and skips empty names, so "a,,b" is shown as "a b". The
// method must be 0 to 7; at() throws std::out_of_range otherwise.
std::string NoCommonAlgorithmText(int method, const std::vector<std::string>& client,
                                  std::string_view server_list) {
  std::vector<std::string> server;
  while (!server_list.empty()) {
    size_t comma = server_list.find(',');
    if (comma != 0) server.emplace_back(server_list.substr(0, comma));
    // Without the npos case, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    server_list.remove_prefix(comma == std::string_view::npos ? server_list.size() : comma + 1);
  }
  return "ssh: no common algorithm for " + std::string(kMethodNames.at(method)) +
         "; client offered: [" + text::Join(client, " ") + "], server offered: [" +
         text::Join(server, " ") + "]";
}

std::vector<std::string> OfferedFor(const AlgorithmOffer& offer, int method) {
  switch (method) {
    case 0: {
      // A copy, so the markers go into the message without changing the offer.
      std::vector<std::string> names = offer.key_exchanges;
      names.insert(names.end(), KeyExchangeMarkers().begin(), KeyExchangeMarkers().end());
      return names;
    }
    case 1:
      return offer.host_keys;
    // One list serves both directions, here and for the MACs below.
    case 2:
    case 3:
      return offer.ciphers;
    case 4:
    case 5:
      return offer.macs;
    // Compression, 6 and 7, has no list in AlgorithmOffer and is reported as "none", as is an
    // index out of range.
    default:
      return {"none"};
  }
}

}  // namespace quarn::sshsession
