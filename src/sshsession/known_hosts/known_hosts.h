#pragma once

// The name a host is listed under in known_hosts, and what the keys listed
// for it make of the key it presents, as OpenSSH's ssh judges them (see
// known_hosts_table.h for the files and lines that list them, and
// ParseKnownHostsLine for a line's rules).

#include <string>
#include <string_view>
#include <vector>

#include "sshsession/known_hosts/known_hosts_line.h"

namespace quarn::sshsession {

// The name that `host` is listed under when reached on `port`, as ssh looks
// it up: the host in lower case on port 22 (or with no port given), else
// "[host]:port". So a line for "[host]:22" matches no connection, and one
// for "host" none on another port.
std::string KnownHostsName(std::string_view host, std::string_view port);

// What the keys listed for a host make of the key it presented (its wire
// encoding), as ssh decides:
//  - kRevoked: a "@revoked" line lists it, whatever else does;
//  - kVouched: a line without marker lists it;
//  - kChanged / kOtherTypes: lines without marker list other keys only,
//    one of them of the presented key's type / none of them;
//  - kUnlisted: no line without marker lists the host (certificate
//    authority lines vouch for no plain key).
// ssh refuses all but kVouched when it checks strictly; kChanged and
// kOtherTypes it calls a changed host key, kUnlisted an unknown one.
enum class KnownHostsVerdict { kVouched, kChanged, kOtherTypes, kRevoked, kUnlisted };
KnownHostsVerdict JudgeHostKey(const std::vector<KnownHostKey>& listed, std::string_view blob);

// The host key algorithms of `offer`, those whose key type a line without
// marker lists first, each part in the offer's order: as ssh orders its
// offer, so that the key negotiated is one the lines can judge.
std::vector<std::string> ListedAlgorithmsFirst(const std::vector<KnownHostKey>& listed,
                                               const std::vector<std::string>& offer);

// The key type of a host key algorithm: "ssh-rsa" for "rsa-sha2-256" and
// "rsa-sha2-512", else the algorithm's own name.
std::string KeyTypeOfAlgorithm(std::string_view algorithm);

// The known_hosts line that lists the key (its wire encoding) for `name`:
// "[127.0.0.1]:2222 ssh-ed25519 AAAAC3Nza...".
std::string KnownHostsLine(std::string_view name, std::string_view blob);

}  // namespace quarn::sshsession
