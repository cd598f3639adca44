#include "sshsession/connect/connection.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "duration/duration.h"
#include "sshsession/connect/host_key.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/settings/algorithms.h"
#include "sshsession/settings/libssh_init.h"
#include "text/join.h"

namespace quarn::sshsession {
namespace {

Error HandshakeFailed(const std::string& cause) { return Error("ssh: handshake failed: " + cause); }

// How libssh's errors of the socket begin: "Socket error: disconnected" when
// the server hung up, the system's text when the connection broke.
constexpr std::string_view kSocketError = "Socket error: ";

// Reads the server's KEXINIT lists out of libssh's protocol log while it is
// alive. Logging in libssh is per thread, so this sees only this thread's
// handshake. Needed where libssh cannot be given our offer (an empty list)
// and so cannot report the server's side of the mismatch itself.
class ServerOfferLog {
 public:
  ServerOfferLog()
      : previous_callback_(ssh_get_log_callback()),
        previous_userdata_(ssh_get_log_userdata()),
        previous_level_(ssh_get_log_level()) {
    ssh_set_log_userdata(this);
    ssh_set_log_callback(&ServerOfferLog::Record);
    ssh_set_log_level(SSH_LOG_FUNCTIONS);
  }
  ~ServerOfferLog() {
    ssh_set_log_level(previous_level_);
    ssh_set_log_callback(previous_callback_);
    ssh_set_log_userdata(previous_userdata_);
  }
  ServerOfferLog(const ServerOfferLog&) = delete;
  ServerOfferLog& operator=(const ServerOfferLog&) = delete;

  std::optional<std::string> ServerList(int method) const {
    auto found = server_lists_.find(method);
    if (found == server_lists_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static void Record(int, const char*, const char* text, void* userdata) {
    static_cast<ServerOfferLog*>(userdata)->Add(text);
  }
  void Add(std::string_view text) {
    if (text.find("KEXINIT received") != std::string_view::npos) {
      server_kexinit_ = true;
      return;
    }
    constexpr std::string_view kList = "ssh_list_kex: ";
    if (!server_kexinit_ || !text.starts_with(kList)) return;
    text.remove_prefix(kList.size());
    size_t colon = text.find(": ");
    if (colon == std::string_view::npos) return;
    if (std::optional<int> method = LibsshMethodIndex(text.substr(0, colon))) {
      server_lists_.emplace(*method, std::string(text.substr(colon + 2)));
    }
  }

  ssh_logging_callback previous_callback_;
  void* previous_userdata_;
  int previous_level_;
  bool server_kexinit_ = false;
  std::map<int, std::string> server_lists_;
};

bool SetList(ssh_session session, ssh_options_e option, const std::vector<std::string>& names) {
  return ssh_options_set(session, option, text::Join(names, ",").c_str()) == SSH_OK;
}

// Sets every option of the session; an empty list is replaced by a stand-in
// (the defaults), since libssh refuses an empty offer.
Error Configure(ssh_session session, int* fd, const std::string& host, const std::string& port,
                const SSHConfig& config, const AlgorithmOffer& offer) {
  int no = 0;
  auto or_default = [](const std::vector<std::string>& names,
                       const std::vector<std::string>& stand_in) {
    return names.empty() ? stand_in : names;
  };
  AlgorithmOffer defaults = OfferFor({}, {}, {});
  bool ok =
      ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
      // libssh refuses an empty user name; it then logs in as the local user.
      (config.User.empty() ||
       ssh_options_set(session, SSH_OPTIONS_USER, config.User.c_str()) == SSH_OK) &&
      ssh_options_set(session, SSH_OPTIONS_FD, fd) == SSH_OK &&
      SetList(session, SSH_OPTIONS_KEY_EXCHANGE,
              or_default(offer.key_exchanges, defaults.key_exchanges)) &&
      SetList(session, SSH_OPTIONS_HOSTKEYS, offer.host_keys) &&
      SetList(session, SSH_OPTIONS_CIPHERS_C_S, or_default(offer.ciphers, defaults.ciphers)) &&
      SetList(session, SSH_OPTIONS_CIPHERS_S_C, or_default(offer.ciphers, defaults.ciphers)) &&
      SetList(session, SSH_OPTIONS_HMAC_C_S, offer.macs) &&
      SetList(session, SSH_OPTIONS_HMAC_S_C, offer.macs) &&
      ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, "none") == SSH_OK &&
      ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, "none") == SSH_OK;
  if (!ok) return Error(ssh_get_error(session));
  return PrepareLibssh(session, host, port);
}

// The method whose list we could not offer (empty), if any: libssh negotiates
// key exchange (0) before ciphers (2).
std::optional<int> FirstEmptyMethod(const AlgorithmOffer& offer) {
  if (offer.key_exchanges.empty()) return 0;
  if (offer.ciphers.empty()) return 2;
  return std::nullopt;
}

// The cause of a failed key exchange, in the program's words.
std::string KeyExchangeFailure(const std::string& libssh_error, const AlgorithmOffer& offer,
                               std::optional<int> empty_method, const ServerOfferLog* log) {
  std::optional<Mismatch> mismatch = ParseMismatch(libssh_error);
  if (mismatch && (!empty_method || mismatch->method < *empty_method)) {
    return NoCommonAlgorithmText(mismatch->method, OfferedFor(offer, mismatch->method),
                                 mismatch->server);
  }
  if (empty_method) {
    if (std::optional<std::string> server = log->ServerList(*empty_method)) {
      return NoCommonAlgorithmText(*empty_method, {}, *server);
    }
  }
  return libssh_error;
}

enum class Outcome { kSuccess, kFailure, kPartial, kError };

Outcome FromLibssh(int rc) {
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      return Outcome::kSuccess;
    case SSH_AUTH_DENIED:
      return Outcome::kFailure;
    case SSH_AUTH_PARTIAL:
      return Outcome::kPartial;
    default:
      return Outcome::kError;
  }
}

// Runs one request of the login, a libssh call that returns SSH_AUTH_AGAIN
// until the server has answered, waiting in `events` in between. kError when
// the deadline passed or the connection was lost first.
template <typename Request>
Outcome Await(SessionEvents& events, const Deadline& deadline, Request request) {
  int rc = events.Retry(
      [&] {
        int answer = request();
        return answer == SSH_AUTH_AGAIN ? SSH_AGAIN : answer;
      },
      deadline);
  return rc == SSH_AGAIN ? Outcome::kError : FromLibssh(rc);
}

// Signs with each key in turn, without asking first whether the server would
// take it: the query costs a round trip of its own (30 ms to a host 30 ms
// away), and a refused signature reads the same as a refused query. The
// server sees one "publickey" request per key either way.
Outcome TryKeys(SessionEvents& events, const Deadline& deadline, const std::vector<Key>& keys) {
  ssh_session session = events.session();
  Outcome outcome = Outcome::kFailure;
  for (const Key& key : keys) {
    outcome = Await(events, deadline,
                    [&] { return ssh_userauth_publickey(session, nullptr, key.get()); });
    if (outcome != Outcome::kFailure) return outcome;
  }
  return outcome;
}

// The agent lists its keys and signs; libssh speaks to it over our socket,
// which is taken back from libssh as soon as this method is over, so that we
// alone close it. Each key the agent offers is one more request to the server.
Outcome TryAgent(SessionEvents& events, const Deadline& deadline, int agent_fd) {
  ssh_session session = events.session();
  if (ssh_set_agent_socket(session, agent_fd) != SSH_OK) return Outcome::kFailure;
  Outcome outcome = Await(events, deadline, [&] { return ssh_userauth_agent(session, nullptr); });
  ssh_set_agent_socket(session, SSH_INVALID_SOCKET);
  return outcome;
}

Outcome TryMethod(SessionEvents& events, const Deadline& deadline, const AuthMethod& method) {
  switch (method.type) {
    case AuthMethod::Type::kPassword:
      return Await(events, deadline, [&] {
        return ssh_userauth_password(events.session(), nullptr, method.password.c_str());
      });
    case AuthMethod::Type::kKeys:
      return TryKeys(events, deadline, method.keys);
    case AuthMethod::Type::kAgent:
      return TryAgent(events, deadline, method.agent_fd);
    case AuthMethod::Type::kUnreadable:
      return Outcome::kFailure;
  }
  return Outcome::kError;
}

bool ServerAllows(ssh_session session, const std::string& name) {
  int allowed = ssh_userauth_list(session, nullptr);
  if (name == "password") return (allowed & SSH_AUTH_METHOD_PASSWORD) != 0;
  if (name == "publickey") return (allowed & SSH_AUTH_METHOD_PUBLICKEY) != 0;
  return false;
}

// The first method to try: the first one there is, unless it cannot be read.
const AuthMethod* FirstMethod(const std::vector<AuthMethod>& methods) {
  for (const AuthMethod& method : methods) {
    if (method.type != AuthMethod::Type::kUnreadable) return &method;
  }
  return nullptr;
}

// "none" first, which answers with the methods the server takes; then,
// after each failure, the next method whose name the server still allows
// and that has not been tried. A method name is tried once, so of several
// public-key methods only the first is ever used. Keys that come first go
// out signed at once instead, without the "none" request, whose round trip
// buys nothing there (the failure of a signed request names the methods
// too): a login that succeeds sends one request. Only once no method is
// left does "none" go out, so that a server that lets the user in without
// any still does, and the failure lists it first, where it always was.
Error Authenticate(SessionEvents& events, const Deadline& deadline,
                   const std::vector<AuthMethod>& methods) {
  ssh_session session = events.session();
  auto none = [&] {
    return Await(events, deadline, [&] { return ssh_userauth_none(session, nullptr); });
  };
  const AuthMethod* first = FirstMethod(methods);
  const bool keys_first = first != nullptr && first->type == AuthMethod::Type::kKeys;
  std::string name = keys_first ? first->name() : "none";
  std::set<std::string> tried = {name};
  std::vector<std::string> failed;
  Outcome outcome = keys_first ? TryMethod(events, deadline, *first) : none();
  for (;;) {
    if (outcome == Outcome::kSuccess) return Error();
    if (outcome == Outcome::kError) return Error(ssh_get_error(session));
    if (outcome == Outcome::kFailure) {
      failed.insert(name == "none" ? failed.begin() : failed.end(), name);
    }
    const AuthMethod* next = nullptr;
    for (const AuthMethod& method : methods) {
      if (method.type == AuthMethod::Type::kUnreadable) continue;
      if (tried.count(method.name()) == 0 && ServerAllows(session, method.name())) {
        next = &method;
        break;
      }
    }
    if (next != nullptr) {
      name = next->name();
      outcome = TryMethod(events, deadline, *next);
    } else if (tried.count("none") == 0) {
      name = "none";
      outcome = none();
    } else {
      break;
    }
    tried.insert(name);
  }
  // A key the system gave no descriptor to read is the cause, not the server.
  for (const AuthMethod& method : methods) {
    if (method.type == AuthMethod::Type::kUnreadable) return method.unreadable;
  }
  return Error("ssh: unable to authenticate, attempted methods [" + text::Join(failed, " ") +
               "], no supported methods remain");
}

// libssh writes a packet straight away only once it has seen the socket
// writable in a poll; otherwise it queues it. ssh_disconnect queues its
// message and then drops the queue, so the peer would see the connection
// just cut. One poll round first lets the goodbye go out.
void LetLibsshWrite(ssh_session session) {
  ssh_event event = ssh_event_new();
  if (event == nullptr) return;
  if (ssh_event_add_session(event, session) == SSH_OK) {
    ssh_event_dopoll(event, 0);
    ssh_event_remove_session(event, session);
  }
  ssh_event_free(event);
}

// Why a wait ended early: its deadline first, then the server's silence.
Error FailedBy(const Connection& connection, const std::string& peer, const Deadline& deadline,
               const std::string& cause) {
  if (deadline.passed()) return HandshakeTimedOut(peer, deadline);
  if (connection.watch().lost()) return connection.watch().LostError();
  return HandshakeFailed(cause);
}

}  // namespace

// How a key exchange ended.
struct KeyExchange {
  Error error;  // empty: the host key passed the check
  // The key passed no fingerprint, so the server may have another that does.
  bool unpinned = false;
  std::string presented;       // that key (see DescribeKey)
  std::string presented_type;  // and its type ("ssh-rsa")
  // The server's host key algorithms, comma-separated, when it had none of ours.
  std::optional<std::string> server_host_keys;
};

namespace {

// The version exchange, the key exchange and the host key check on a
// session that does not block: every wait is done in SessionEvents, where
// the deadline and the connection's PeerWatch bound it.
KeyExchange ExchangeKeys(Connection& connection, const std::string& peer, const SSHConfig& config,
                         const HostKeyCheck& check, const AlgorithmOffer& offer,
                         const Deadline& deadline) {
  ssh_session session = connection.session();
  std::optional<int> empty_method = FirstEmptyMethod(offer);
  std::optional<ServerOfferLog> log;
  if (empty_method) log.emplace();
  KeyExchange exchange;
  // The first call also puts the socket into libssh's poll set, which
  // SessionEvents takes over.
  int rc = ssh_connect(session);
  {
    SessionEvents events(connection);
    if (rc == SSH_AGAIN) rc = events.Retry([session] { return ssh_connect(session); }, deadline);
  }
  // Until the key exchange is over the server has only been greeted: a
  // silence or a dropped socket may pass, a mismatch of offers does not.
  if (rc != SSH_OK && (deadline.passed() || connection.watch().lost())) {
    exchange.error = Error::Transient(FailedBy(connection, peer, deadline, "").text());
    return exchange;
  }
  if (rc != SSH_OK || empty_method) {
    std::string failure = rc != SSH_OK ? ssh_get_error(session) : "";
    if (std::optional<Mismatch> mismatch = ParseMismatch(failure);
        mismatch && mismatch->method == 1) {
      exchange.server_host_keys = mismatch->server;
    }
    Error error =
        HandshakeFailed(KeyExchangeFailure(failure, offer, empty_method, log ? &*log : nullptr));
    exchange.error = failure.starts_with(kSocketError) ? Error::Transient(error.text()) : error;
    return exchange;
  }
  if (Error error = CheckHostKey(session, peer, config, check); !error.ok()) {
    exchange.error = HandshakeFailed(error.text());
    ssh_key key = nullptr;
    if (!config.Fingerprints.empty() && ssh_get_server_publickey(session, &key) == SSH_OK) {
      exchange.unpinned = true;
      exchange.presented = DescribeKey(key);
      exchange.presented_type = BlobType(KeyBlob(key));
      ssh_key_free(key);
    }
  }
  return exchange;
}

// The login, on a session that does not block.
Error LogIn(Connection& connection, const std::string& peer, const SSHConfig& config,
            const Deadline& deadline, const LoginMethods& methods) {
  Duration waited{0};
  const std::vector<AuthMethod>& auth = methods ? methods(&waited) : config.Auth;
  const Deadline login_deadline = deadline.Later(waited);
  SessionEvents events(connection);
  if (Error error = Authenticate(events, login_deadline, auth); !error.ok()) {
    return FailedBy(connection, peer, login_deadline, error.text());
  }
  return Error();
}

}  // namespace

Error HandshakeTimedOut(const std::string& peer, const Deadline& deadline) {
  return HandshakeFailed(peer + " did not complete the handshake within " +
                         duration::Format(deadline.limit()));
}

Error Connection::Start(int fd, const std::string& host, const std::string& port,
                        const std::string& peer, const SSHConfig& config, const HostKeyCheck& check,
                        const std::vector<std::string>& host_keys, const Deadline& deadline,
                        std::unique_ptr<Connection>* connection, KeyExchange* exchange) {
  ssh_session session = ssh_new();
  if (session == nullptr) {
    close(fd);
    return HandshakeFailed("cannot create an SSH session");
  }
  // libssh's own sockets are non-blocking, and so must ours be: it writes
  // what it has queued in one send once poll saw the socket writable, and on
  // a blocking socket that send waits until all of it is taken, which a
  // stopped peer never does.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  connection->reset(new Connection(session, fd, peer, config.KeepAlive));
  Connection& opened = **connection;
  AlgorithmOffer offer = OfferFor(config.Ciphers, config.KeyExchanges, config.MACs);
  offer.host_keys = host_keys.empty() ? HostKeyOffer(check, offer.host_keys) : host_keys;
  if (Error error = Configure(session, &opened.fd_, host, port, config, offer); !error.ok()) {
    return HandshakeFailed(error.text());
  }
  // Without a limit of its own, the setup still ends once the server has
  // fallen silent (see KeepAlive).
  if (!deadline.bounded()) opened.watch_.WatchHandshake();
  opened.connected_ = true;
  ssh_set_blocking(session, 0);
  *exchange = ExchangeKeys(opened, peer, config, check, offer, deadline);
  if (!exchange->error.ok()) ssh_set_blocking(session, 1);
  return exchange->error;
}

Error Connection::AskForOtherKeys(const std::string& host, const std::string& port,
                                  const std::string& peer, const SSHConfig& config,
                                  const HostKeyCheck& check, const Deadline& deadline,
                                  const Redial& redial, const KeyExchange& first,
                                  std::unique_ptr<Connection>* connection) {
  std::vector<std::string> presented = {first.presented};
  std::optional<std::string> server_host_keys;
  for (const std::vector<std::string>& host_keys :
       OtherKeyTypeOffers(OfferFor({}, {}, {}).host_keys, first.presented_type)) {
    if (server_host_keys && !OffersAnyOf(*server_host_keys, host_keys)) continue;
    connection->reset();  // its socket closes before the next one opens
    int fd = -1;
    if (Error error = redial(&fd); !error.ok()) return error;
    KeyExchange exchange;
    Error error =
        Start(fd, host, port, peer, config, check, host_keys, deadline, connection, &exchange);
    if (error.ok()) return error;  // this key passes a pin
    if (exchange.unpinned) {
      presented.push_back(exchange.presented);
    } else if (exchange.server_host_keys) {
      server_host_keys = exchange.server_host_keys;  // it has no key of that type
    } else {
      return error;
    }
  }
  connection->reset();
  LogUnpinnedKeys(peer, config, presented);
  return first.error;
}

Error Connection::Open(int fd, const std::string& host, const std::string& port,
                       const std::string& peer, const SSHConfig& config, const Deadline& deadline,
                       std::unique_ptr<Connection>* connection, const LoginMethods& methods,
                       const Redial& redial) {
  InitLibssh();
  HostKeyCheck check;
  if (Error error = PrepareHostKeyCheck(host, port, config, &check); !error.ok()) {
    close(fd);
    return HandshakeFailed(error.text());
  }
  std::unique_ptr<Connection> opened;
  KeyExchange exchange;
  Error error = Start(fd, host, port, peer, config, check, {}, deadline, &opened, &exchange);
  if (exchange.unpinned && redial) {
    error = AskForOtherKeys(host, port, peer, config, check, deadline, redial, exchange, &opened);
  } else if (exchange.unpinned) {
    LogUnpinnedKeys(peer, config, {exchange.presented});
  }
  if (!error.ok()) return error;
  error = LogIn(*opened, peer, config, deadline, methods);
  ssh_set_blocking(opened->session(), 1);
  if (!error.ok()) return error;
  opened->watch_.LoggedIn();
  *connection = std::move(opened);
  return Error();
}

Connection::~Connection() {
  // libssh closes the socket itself on some failures, and then no longer
  // holds it; otherwise it stays ours to close, after libssh is done with it.
  bool ours = !connected_ || ssh_get_fd(session_) == fd_;
  if (ssh_is_connected(session_)) LetLibsshWrite(session_);
  ssh_disconnect(session_);
  ssh_free(session_);
  if (ours) close(fd_);
}

}  // namespace quarn::sshsession
