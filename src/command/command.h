#pragma once

// Every command line the program runs on a remote host, per OS type where
// the hosts differ.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::command {

// The OS types a remote host can have, as the probe decides them.
inline constexpr std::string_view kUnix = "unix";
inline constexpr std::string_view kWindows = "windows";

// The probe of a host's OS type: "ver" succeeds only on Windows.
inline constexpr std::string_view kOsProbe = "ver";

// The OS type a probe's outcome means: "windows" when it succeeded, else
// "unix" (a failure of any kind, a lost connection included).
std::string_view OsTypeFromProbe(bool succeeded);

// The remote command that removes `path` on a host of the given OS type.
// Any OS type other than "windows" gets the Unix form.
std::string rmcmd(std::string_view os_type, std::string_view path);

// The remote command that creates the directory `path` (and its parents).
std::string mkdircmd(std::string_view os_type, std::string_view path);

// What the unpack command extracts, and how.
struct UnTar {
  std::string tar;                    // the remote tar program
  std::string archive;                // the remote archive path, as it is
  std::int64_t strip_components = 0;  // none when 0 or below
  bool overwrite = false;
  bool unlink_first = false;
};

// The argument list of the remote command that unpacks the archive into
// `target` (already escaped) on a host of the given OS type, program first:
// the archive, then the options in a fixed order, "-C" and the target last.
// Nothing is quoted; the caller joins it with blanks.
std::vector<std::string> untarargs(std::string_view os_type, const UnTar& untar,
                                   std::string_view target);

// The remote command that receives an upload as the SCP sink; the path goes
// in as it is. The same on every OS type: scp runs it on both.
std::string ScpSinkCommand(std::string_view remote_path);

// `path` with every blank written as a backslash and a blank, so a target
// with blanks stays one word in the remote command lines. Nothing else is
// escaped.
std::string EscapeBlanks(std::string_view path);

}  // namespace quarn::command
