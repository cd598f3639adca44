#pragma once

// Every command line the program runs on a remote host, per OS type where
// the hosts differ. A value from the settings (a target, the remote archive
// path) reaches a command line only as a Word: quoted for the host's shell,
// so that it stays one literal word whatever it holds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace quarn::command {

// The OS types a remote host can have, as the probe decides them.
inline constexpr std::string_view kUnix = "unix";
inline constexpr std::string_view kWindows = "windows";

// The probe of a host's OS type: "ver" succeeds only on Windows.
inline constexpr std::string_view kOsProbe = "ver";

// The OS type a probe's outcome means: "windows" when it succeeded, else
// "unix" (a failure of any kind, a lost connection included).
std::string_view OsTypeFromProbe(bool succeeded);

// `value` as one word that a POSIX shell reads back as exactly `value`, in
// any locale. A value of ASCII bytes only:
// - the bytes A-Z a-z 0-9 / . _ - + , = : @ % stay as they are;
// - a line feed, which a backslash would join to the next line, is written
//   in single quotes;
// - every other byte gets a backslash in front ("my dir" gives my\ dir), and
//   so does a leading "=" (zsh reads "=ls" as the path of ls) and a leading
//   "%" (fish reads "%self" as its process ID).
// A value that holds a byte from 0x80 up is written in single quotes
// ("Köln dir" gives 'Köln dir'): in GBK, GB18030, Big5 and Shift_JIS
// such a byte starts a character whose second byte may be 0x5C, so that
// bash, fish and tcsh would read a backslash after it as part of that
// character and the byte it was to escape as bare; 0x27 and 0x22 are never
// such a second byte. What some shell reads specially even inside single
// quotes is written outside them:
// - a "'" as '"'"', with no backslash: tcsh under Shift_JIS reads 0x5C as
//   the yen sign, so that '\'' would leave the rest of the word unquoted;
// - a "\" as '\\', since fish reads \\ and \' in single quotes as escapes;
// - a "!" as '\!', since tcsh expands history in single quotes.
// Either way:
// - a leading "~" or "~NAME" up to the first "/", with NAME a plain login
//   name (a letter or "_", then letters, digits, ".", "_", "-"), stays
//   unquoted, so that it still names a home directory;
// - a value that starts with "-" gets "./" in front, so that no program
//   reads it as an option; the empty value is ''.
// Fails only on a NUL byte, which no command line can carry.
Error ShellWord(std::string_view value, std::string* word);

// `value` as one word that the Windows command interpreter (cmd.exe) and the
// programs it starts read back as exactly `value`: as it is when made of
// one or more of A-Z a-z 0-9 \ / . _ - + : @ # ~, otherwise in double
// quotes (the empty value too), with
// any backslashes before the closing quote doubled (a program would read
// one there as escaping the quote); a leading "-" gets ".\" in front, as in
// ShellWord. Fails on what cmd.exe cannot take literally even in quotes
// (" % ! and control characters), on the wildcards and other characters
// no Windows file name holds (* ? < > |), so that a removal never matches
// more than the one name, and on $ and ` : a Unix host whose "ver" succeeds
// gets these words too, and a POSIX shell expands both inside double quotes.
Error CmdWord(std::string_view value, std::string* word);

// A value quoted for the shell that runs the commands of a host of one OS
// type: CmdWord's for "windows", ShellWord's for any other. The command
// builders below take only words, so that no value reaches a command line
// unquoted; a word's text is also what the progress lines show.
class Word {
 public:
  Word() = default;

  // Fails, naming `what` and the value, when the host's shell cannot take
  // the value literally; *word is left as it was then.
  static Error Quote(std::string_view os_type, std::string_view what, std::string_view value,
                     Word* word);

  std::string_view os_type() const { return os_type_; }
  const std::string& text() const { return text_; }
  // The value the shell reads the word back as, for what is not a command
  // line (the name an upload announces, say).
  const std::string& value() const { return value_; }

 private:
  std::string_view os_type_ = kUnix;
  std::string text_;
  std::string value_;
};

// Whether `value` gives the same word for both shells, so that a command
// built for it before the OS type is known is right on either.
bool QuotedAlike(std::string_view value);

// Why a target may not be removed or replaced as a whole, or empty when it
// may: its path, trailing slashes aside, is empty ("is empty"), the root
// ("/", "//"; for Windows also a backslash alone and a drive: "C:", "C:/",
// "C:" with a backslash; either slash separates: "is the root"), a home
// directory on its own ("~", "~NAME",
// "~/", as ShellWord leaves them unquoted: "is a home directory"), or ends
// in "." or ".." ("./", "/.", "a/..":
// "ends in . or ..", which names a folder that holds it, such as the login's
// home).
std::string_view WholeTargetRefusal(std::string_view target);

// The remote command that removes `path` on a host of its OS type. On
// Windows "if exist P DEL /F /S /Q P": /Q, so that DEL never asks (without
// it, DEL asks before it empties a folder, and the question, read from an
// input at its end, comes back without end), and only where P exists, as
// rm -rf removes nothing else: where no P is, DEL /S deletes every file so
// named in the folders below, and writes "File Not Found" to standard error,
// which would fail the removal of an archive never written.
std::string rmcmd(const Word& path);

// The remote command that creates the directory `path` (and its parents).
std::string mkdircmd(const Word& path);

// What the unpack command extracts, and how.
struct UnTar {
  Word tar;                           // the remote tar program
  Word archive;                       // the remote archive path
  std::int64_t strip_components = 0;  // none when 0 or below
  bool overwrite = false;
  bool unlink_first = false;
};

// The argument list of the remote command that unpacks the archive into
// `target`, program first: the archive, then the options in a fixed order,
// "-C" and the target last. The same on both OS types, with each path the
// word for its host; the caller joins the list with blanks. A Unix target
// that holds a backslash gets "--no-unquote" before "-C": GNU tar reads the
// escapes of a name there, "www/app\057..\057other" as "www/app/../other".
// Only then, since other tars (bsdtar, busybox) do not know the option.
std::vector<std::string> untarargs(const UnTar& untar, const Word& target);

// The remote command that receives an upload into `remote_path` as the SCP
// sink. The same on every OS type but for the path's quoting: scp runs it on
// both.
std::string ScpSinkCommand(const Word& remote_path);

}  // namespace quarn::command
