#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "command/command.h"
#include "error/error.h"
#include "sshsession/connect/connect.h"
#include "sshsession/settings/config.h"
#include "sshsession/upload/scp_sink.h"

namespace quarn::sshsession {

// Where the bytes of an upload come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `capacity` bytes to `dest` and sets *count to their number;
  // 0 with an empty error means the source has ended.
  virtual Error Read(char* dest, std::size_t capacity, std::size_t* count) = 0;
};

// Uploads the local file to remote_path on the host with the SCP sink protocol.
// A first connection, opened before the file and closed last, carries
// nothing; the upload runs on a second one (see SendFile).
Error Scp(MakeConfig& config, const std::string& local_path, const command::Word& remote_path);

// Opens the local file and uploads it with WriteFile on the channel that
// `open` gives.
Error SendFile(const ChannelSource& open, const std::string& host, const std::string& local_path,
               const command::Word& remote_path);

// The same on a sink started ahead (ScpSink::StartAhead), to its remote path.
Error SendFile(std::unique_ptr<ScpSink> started, const std::string& host,
               const std::string& local_path);

// Runs "scp -tr REMOTE_PATH" on the host over a connection of its own and
// sends it one file record announcing `size` bytes, followed by everything the
// source yields (nothing when size <= 0, and the count is not checked), then
// ends its input. Empty error only when the remote command exited with status
// 0 and every write succeeded; the command's own failure wins over a write
// error, and a failure carries what the sink said of it (its error replies,
// its standard error: ScpReplies) as its detail. A server that takes nothing
// of the record for 60 s fails the upload, and a long upload logs its
// progress (see UploadProgress). A connection that ends before the sink has
// begun on the file gives an Unsent error.
Error WriteFile(MakeConfig& config, ByteSource& source, std::int64_t size,
                const command::Word& remote_path);

// The same on the channel that `open` gives, with the progress lines under
// the name `host`; fails before opening when the name the record announces
// (ScpBaseName) holds a line feed, which would end the record's header line.
Error WriteFile(const ChannelSource& open, ByteSource& source, std::int64_t size,
                const command::Word& remote_path, const std::string& host);

}  // namespace quarn::sshsession
