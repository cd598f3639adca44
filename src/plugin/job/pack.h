#pragma once

// The local packing: where the archive is made, and how tar makes it.

#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/job/archive_listing.h"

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

// What GNU tar's listing says of each member it packs.
enum class Listing {
  kNames,  // its name alone (-v)
  kLong,   // its type, modes, owners, size, time and name (-vv)
};

// args with GNU tar's listing of each member it packs sent to the file
// `listing` (--index-file), so that standard output stays as it is.
std::vector<std::string> ListingArgs(const std::string& listing, Listing detail,
                                     std::vector<std::string> args);

// Pack with args from ListingArgs, the listing file made first for its
// owner only and tracked as the archive is (TrackLocalArchive), since it
// names the sources' files; then the listing's text in *listed.
Error PackListed(const std::string& tar, const std::vector<std::string>& args,
                 const std::string& local_archive, const std::string& listing,
                 const std::vector<std::string>& withheld, std::string* listed);

// The dry run's packing: PackListed with the long listing; then the
// archive's size and what the listing counts in *packed. Both files go at
// once whatever the outcome (RemoveLocalArchive): no host is sent the
// archive.
Error PackCounted(const std::string& tar, const std::vector<std::string>& args,
                  const std::string& local_archive, const std::string& listing,
                  const std::vector<std::string>& withheld, PackedArchive* packed);

// A command as the debug echo shows it: the program and its arguments
// joined by blanks, each as text::Shown writes it.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace quarn::plugin
