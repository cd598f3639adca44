#pragma once

// The known_hosts lines that host keys are judged by, read and parsed once:
// OpenSSH's two files and the lines of the known-hosts option.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "sshsession/known_hosts/known_hosts_line.h"

namespace quarn::sshsession {

// The largest known_hosts file read: four times what libssh 0.10 reads at
// most. It is read in pieces, and the lines that can list a key for some
// host are kept, parsed: about 1.5 times the file's size in memory (one of
// this size with 470,000 hashed lines: 100 MB, read in 0.44 s; a lookup in
// it takes 0.12 s).
constexpr size_t kLargestKnownHostsFile = 64 << 20;

// The lines of known_hosts files and of text, parsed once (see
// KnownHostsEntry), then looked up for any number of hosts. Immutable once
// read, so any number of threads may look up at once.
class KnownHostsTable {
 public:
  // Reads the files at `paths` in order, then the lines of `text`. A file
  // that does not exist lists none. A file must be a regular file of at
  // most kLargestKnownHostsFile bytes; any other, and one that cannot be
  // opened or read, stops the reading: error() then names it (a FIFO is
  // refused at once, never waited on), and the table lists nothing.
  static KnownHostsTable Read(const std::vector<std::string>& paths, std::string_view text);

  // Empty, or the file that could not be read:
  // "ssh: known_hosts file "PATH": <reason>".
  const Error& error() const { return error_; }

  // Appends the keys that the lines list for `name` (see KnownHostsName),
  // in the order of the files and lines.
  void FindKeys(std::string_view name, std::vector<KnownHostKey>* keys) const;

 private:
  Error error_;
  std::vector<KnownHostsEntry> entries_;
};

// One KnownHostsTable that many connections share, read by the first that
// needs it: all the connections of a job judge keys by the same lines, and
// each reading them again cost 15.7 ms for 10,000 hashed lines, where a
// lookup costs 2.4 ms. Thread-safe.
class SharedKnownHosts {
 public:
  // The table of `paths` and `text`, read on the first call; the later
  // calls wait for it and get the same table, whatever they pass (the
  // files are not read again, even when they have changed).
  const KnownHostsTable& Get(const std::vector<std::string>& paths, std::string_view text);

 private:
  std::once_flag read_;
  KnownHostsTable table_;  // written once, under read_
};

}  // namespace quarn::sshsession
