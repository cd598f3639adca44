#pragma once

// The local packing: where the archive is made, and how tar makes it.

#include <string>
#include <vector>

#include "error/error.h"

namespace quarn::plugin {

// The local temporary directory: TMPDIR, or "/tmp" when it is unset or
// empty.
std::string TempDir();

// Makes the archive file at local_archive, empty and for its owner only
// (mode 0600, refusing a file or link already there), and runs tar with args
// to write it, with pigz as its gzip when there is one (ParallelGzip), and
// without the variables `withheld` (Plugin::SecretVariables) in its
// environment. The file is made through TrackLocalArchive (cancel.h): it
// goes when the job ends (RemoveLocalArchive), or when a signal cancels the
// job.
Error Pack(const std::string& tar, const std::vector<std::string>& args,
           const std::string& local_archive, const std::vector<std::string>& withheld);

// A command as the debug echo shows it: the program and its arguments
// joined by blanks, each as text::Shown writes it.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace quarn::plugin
