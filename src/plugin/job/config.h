#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sshsession/settings/config.h"

namespace quarn::plugin {

using sshsession::Duration;

// The settings of one job, one field per option (src/app/options.cc), in
// the option table's order where it has one. Filled once at start by the
// action and read-only from then on. A list option that was never given is
// an empty list; one given as an empty value holds one empty entry, and the
// job drops blank entries where it reads a list (trimValues). A string
// option set to the empty string is empty, not its default.
struct Config {
  // Host entries to deploy to (option host, with the file ".host" as its
  // last fallback). Default: none. Each names a host; with Protocol "tcp" or
  // "tcp4", ":port" after it gives its port (hostPort). Blank entries are
  // dropped and so is an entry that dials the host and port of an earlier
  // one (hostEntries); the settings checks want one left. The progress lines
  // carry the host as a prefix unless this list, blank entries counted, has
  // exactly one entry.
  std::vector<std::string> Host;
  // The SSH port of every entry that gives none (option port). Default: 22.
  // Must be from 1 to 65535 (CheckPorts).
  std::int64_t Port = 0;
  // The network of the targets' connections (option protocol): "tcp" (IPv4
  // or IPv6), "tcp4" or "tcp6". Default: "tcp". Only with "tcp" and "tcp4"
  // does a host entry carry a port.
  sshsession::Protocol Protocol;
  // The login name on the targets (option username). Default: "root".
  std::string Username;
  // The targets' password (option password); empty = no password login.
  // Default: none. A secret, never shown.
  std::string Password;
  // The private key's text for the targets (option ssh-key); empty = none.
  // Default: none. A secret. The settings checks want one of Password, Key
  // and KeyPath.
  std::string Key;
  // Decrypts Key and the file at KeyPath alike (option ssh-passphrase);
  // empty = keys without one. Default: none. A secret.
  std::string Passphrase;
  // "SHA256:..." of the targets' host keys that may pass, any one of them
  // (option fingerprint). Default: none, and then known_hosts decides; blank
  // entries are dropped.
  std::vector<std::string> Fingerprint;
  // known_hosts lines that vouch for the targets and the jump host, read
  // after ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts (option
  // known-hosts). Default: none.
  std::string KnownHosts;
  // Whether a target or jump host that no fingerprint pins and known_hosts
  // does not list is refused (else accepted with a warning) (option
  // strict-host-keys). Default: false.
  bool StrictHostKeys = false;
  // The path of a private key file for the targets (option key-path);
  // empty = none. Default: none.
  std::string KeyPath;
  // The limit of a target connection's dial, handshake and login (option
  // timeout); 0 or less = none of the program's own. Default: 30 s. Through
  // a jump host, Proxy.Timeout bounds them instead.
  Duration Timeout{0};
  // Further attempts at a connection that failed before the host took part
  // in it (refused, reset, timed out) (option connect.retries); 0 = none.
  // Default: 0. A decimal number from 0 to 10, else a usage error.
  std::int64_t ConnectRetries = 0;
  // The time limit of each remote command (option command.timeout), counted
  // from its start; 0 or less runs out at once. Default: 10 min.
  Duration CommandTimeout{0};
  // The remote target directories (option target). Default: none; the
  // settings checks want one. Each is quoted for the host's shell, and a
  // value the shell cannot take fails the host before any command.
  std::vector<std::string> Target;
  // The local source patterns (option source), expanded in order (globList);
  // "!pattern" excludes what it matches. Default: none; the settings checks
  // want one, and the sources' check (CheckSources) a name without pattern
  // characters that exists and something to pack.
  std::vector<std::string> Source;
  // Whether each target is removed before it is made and unpacked into
  // (option rm); never with releases. Default: false.
  bool Remove = false;
  // Leading path components the remote unpacking drops (option
  // strip.components); 0 or less = none. Default: 0.
  std::int64_t StripComponents = 0;
  // The tar program (option tar.exec): the local packing runs it (a name
  // without "/" is looked up in PATH) and so does the unpacking on each host,
  // quoted for its shell. Default: "tar".
  std::string TarExec;
  // The front of the remote archive path, the archive's name directly after
  // it with no separator added (option tar.tmp-path), so a directory ends in
  // "/". Default: none: the bare name, relative to the remote session's
  // working directory.
  std::string TarTmpPath;
  // The jump host (the proxy. options), used when Proxy.Server is not
  // empty. Defaults: Port "22" (checked as Port is, when used), Protocol
  // "tcp", User "root", Timeout 0, the rest none. KeyExchanges has no option
  // and stays empty; its Ciphers and Fingerprint lose blank entries.
  sshsession::DefaultConfig Proxy;
  // Debug output (option debug): the settings dump before the job, each
  // local and remote tar command line, and a failed step's standard error.
  // Default: false.
  bool Debug = false;
  // The remote unpacking overwrites existing files (option overwrite).
  // Default: false.
  bool Overwrite = false;
  // The remote unpacking removes each file before it writes it (option
  // unlink.first). Default: false.
  bool UnlinkFirst = false;
  // Cipher names offered to the targets (option ciphers); blank entries are
  // dropped, and none left = the default offer. Default: none.
  std::vector<std::string> Ciphers;
  // Whether the targets' offer adds the less secure algorithms (option
  // useInsecureCipher). Default: false.
  bool UseInsecureCipher = false;
  // Whether the local packing follows symbolic links (option
  // tar.dereference). Default: false.
  bool TarDereference = false;
  // Above 0: each target becomes a link to a release folder beside it, and
  // this many previous releases stay (release.h) (option release.keep).
  // 0: in place; below 0 the job fails its settings checks. Default: 0.
  std::int64_t ReleaseKeep = 0;
  // Paths relative to the target that live once in a folder beside its
  // releases and are linked into every new release before its switch
  // (option release.shared; command/shared.h): one that ends in "/" a
  // folder, made empty where missing, any other a file, which must be in
  // that folder or the live site. Default: none (one empty entry is none
  // too). Only with releases; each checked before anything is packed
  // (ParseSharedPaths).
  std::vector<std::string> ReleaseShared = {};
  // The owner, the group and the modes the local packing gives every packed
  // file (options tar.owner, tar.group, tar.mode; ownership.h): a name, an id
  // or name:id; an octal or symbolic mode. Default: none, and the files keep
  // the runner's own. Checked before packing (CheckOwnership).
  std::string TarOwner = {};
  std::string TarGroup = {};
  std::string TarMode = {};
  // The most hosts served at once (option max-parallel): in the deploy, in
  // each of a release's passes and in the rollback (HostsServedAtOnce).
  // 0 = as many as the process's limits allow. Default: 0. A decimal
  // number from 0 to 100000, else a usage error.
  std::int64_t MaxParallel = 0;
  // The files that get the run's JSON report and its Markdown summary,
  // each replaced whole once the outcome is known, after a success, a
  // failure or a signal alike (options report.json, report.markdown;
  // summary/reports.h). Relative to the working directory. Default: none.
  std::string ReportJson = {};
  std::string ReportMarkdown = {};
  // The deployer's own command lines (options command.stage and
  // command.after; user_command.h), each run as given by the login shell of
  // every host, once per target, in that target's folder, with the target
  // (and the release's name) in QUARN_TARGET (and QUARN_RELEASE). Default:
  // none, and nothing runs. The stage command runs only with releases, in
  // each new release folder after its unpack, and its failure is the
  // stage's; the after command runs in place once a host's targets are
  // unpacked, with releases once every host has switched, and its failure
  // fails the job but takes nothing back.
  std::string CommandStage = {};
  std::string CommandAfter = {};
  // Whether the job only checks (option dry-run): it packs and counts the
  // archive, then on every host connects, logs in, probes the OS type and
  // runs one read-only check of tar.exec, scp, the upload's folder and each
  // target (host/dry_run.h); it uploads, creates and removes nothing on a
  // host, removes the local archive, and fails when any host would.
  // Default: false.
  bool DryRun = false;
  // Whether the job rolls back instead of deploying (option
  // release.rollback; host/release_rollback.h): it packs and uploads
  // nothing, checks every host (each target's lock taken and the release
  // before its live one found), and only once every host has passed
  // switches every target to that release; no release is removed. Needs
  // release.keep above 0, and no dry run. Default: false, a deploy.
  bool ReleaseRollback = false;

  bool operator==(const Config&) const = default;
};

// Whether the job's hosts are reached through a jump host.
inline bool ThroughJumpHost(const Config& config) { return !config.Proxy.Server.empty(); }

}  // namespace quarn::plugin
