#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::sshsession {

// The algorithm lists a client offers, each in order of preference.
struct AlgorithmOffer {
  std::vector<std::string> key_exchanges;
  std::vector<std::string> host_keys;
  std::vector<std::string> ciphers;  // both directions
  std::vector<std::string> macs;     // both directions
};

// The client's default lists.
const std::vector<std::string>& DefaultCiphers();
const std::vector<std::string>& DefaultKeyExchanges();
const std::vector<std::string>& DefaultMacs();
const std::vector<std::string>& DefaultHostKeys();

// What goes on the wire: each list with the names this client cannot offer
// dropped (order and duplicates kept), an empty cipher, key-exchange or MAC
// list standing for the defaults.
AlgorithmOffer OfferFor(const std::vector<std::string>& ciphers,
                        const std::vector<std::string>& key_exchanges,
                        const std::vector<std::string>& macs);

// What libssh appends to the first key-exchange list itself.
const std::vector<std::string>& KeyExchangeMarkers();

// The lists of a failed negotiation as libssh reports them in its
// "kex error : no match for method ..." text.
struct Mismatch {
  int method =
      0;  // libssh's index: 0 key exchange, 1 host key, 2/3 ciphers, 4/5 MACs, 6/7 compression
  std::string server;  // comma-separated, as the server sent it
};
std::optional<Mismatch> ParseMismatch(std::string_view libssh_error);

// libssh's index of a method from its description ("encryption client->server").
std::optional<int> LibsshMethodIndex(std::string_view description);

// "ssh: no common algorithm for <what>; client offered: [..], server offered: [..]"
std::string NoCommonAlgorithmText(int method, const std::vector<std::string>& client,
                                  std::string_view server_list);

// The names of our offer for a libssh method index, as it went on the wire.
std::vector<std::string> OfferedFor(const AlgorithmOffer& offer, int method);

}  // namespace quarn::sshsession
