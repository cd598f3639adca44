#include "sshsession/scp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "error/system_error.h"
#include "sshsession/connect.h"
#include "sshsession/run_channel.h"
#include "sshsession/scp_record.h"

namespace quarn::sshsession {
namespace {

// Content goes out in pieces this large: every ssh_channel_write call flushes,
// so small pieces cost throughput. 64 KiB uploads as fast as 1 MiB on loopback
// and keeps the memory of an upload to many hosts at once small.
constexpr std::size_t kPiece = 64 << 10;

// "open /x: no such file or directory": the operation, the path and the
// system's reason in lower case.
Error FileError(const char* operation, const std::string& path, int errnum) {
  return Error(std::string(operation) + " " + path + ": " + SystemErrorText(errnum));
}

class FileSource : public ByteSource {
 public:
  FileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}

  Error Read(char* dest, std::size_t capacity, std::size_t* count) override {
    for (;;) {
      ssize_t n = read(fd_, dest, capacity);
      if (n >= 0) {
        *count = static_cast<std::size_t>(n);
        return Error();
      }
      if (errno != EINTR) return FileError("read", path_, errno);
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

// Writes all of `data`; a blocking ssh_channel_write may return early (when
// the window stays shut, or the channel closed), so it is called again.
Error WriteAll(ssh_session session, ssh_channel channel, const char* data, std::size_t size) {
  while (size > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<std::size_t>(size, kPiece));
    int n = ssh_channel_write(channel, data, piece);
    if (n == SSH_ERROR) return Error(ssh_get_error(session));
    if (n == 0 && (ssh_channel_is_closed(channel) || !ssh_is_connected(session))) {
      return Error("Remote channel is closed");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Error();
}

// The one file record: header line, content, closing zero byte. Returns the
// first error met.
Error WriteRecord(ssh_session session, ssh_channel channel, ByteSource& source, std::int64_t size,
                  const std::string& name) {
  std::string header = ScpFileHeader(size, name);
  if (Error err = WriteAll(session, channel, header.data(), header.size()); !err.ok()) return err;
  if (size > 0) {
    std::vector<char> piece(kPiece);
    for (;;) {
      std::size_t count = 0;
      if (Error err = source.Read(piece.data(), piece.size(), &count); !err.ok()) return err;
      if (count == 0) break;
      if (Error err = WriteAll(session, channel, piece.data(), count); !err.ok()) return err;
    }
  }
  return WriteAll(session, channel, "", 1);
}

// The local half of Scp once the first connection is open.
Error UploadFile(MakeConfig& config, const std::string& local_path,
                 const std::string& remote_path) {
  int fd = open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError("open", local_path, errno);
  struct stat info;
  Error result;
  if (fstat(fd, &info) != 0) {
    result = FileError("stat", local_path, errno);
  } else {
    FileSource source(fd, local_path);
    result = WriteFile(config, source, info.st_size, remote_path);
  }
  close(fd);
  return result;
}

}  // namespace

Error Scp(MakeConfig& config, const std::string& local_path, const std::string& remote_path) {
  // This first connection carries nothing; it stays open for the whole
  // transfer and is closed last.
  std::unique_ptr<Client> first;
  if (Error err = Connect(config, &first); !err.ok()) return err;
  Error result = UploadFile(config, local_path, remote_path);
  first->CloseChannel();
  first->Close();
  return result;
}

Error WriteFile(MakeConfig& config, ByteSource& source, std::int64_t size,
                const std::string& remote_path) {
  std::unique_ptr<Client> client;
  if (Error err = Connect(config, &client); !err.ok()) return err;
  ssh_session session = client->session();
  ssh_channel channel = client->channel();
  Error result;
  {
    // Whatever the sink answers is drained unread; only its exit status counts.
    ExitWatch watch(channel, /*sink=*/nullptr);
    result = StartCommand(session, channel, ScpSinkCommand(remote_path));
    if (result.ok()) {
      Error write_err = WriteRecord(session, channel, source, size, ScpBaseName(remote_path));
      ssh_channel_send_eof(channel);
      SessionEvents(session).AwaitClose(watch);
      Error exit_err = ExitError(watch.report());
      result = exit_err.ok() ? write_err : exit_err;
    }
    client->CloseChannel();
    client->Close();
  }
  return result;
}

}  // namespace quarn::sshsession
