// The whole program against real OpenSSH servers, ended early: by a signal
// while it packs, uploads or unpacks, and by an upload that fails while
// another host's upload is still running. Whichever way it ends, no archive
// is left on any host.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"
#include "version/version.h"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program cleans up within 5 s of a signal; CI runners kill it about
// 10 s after theirs.
constexpr auto kEndsWithin = std::chrono::seconds(10);

// Slows a host's upload to 1 MB/s, so that it is still running when the
// test acts.
const std::string kThrottledUpload =
    "case $cmd in 'scp -tr '*) pv -q -L 1m | /bin/sh -c \"$cmd\"; exit;; esac\n";

std::string ReadProc(pid_t pid, const std::string& file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child processes of `pid`, whichever of its threads started them.
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) children.push_back(child);
  }
  return children;
}

// Whether the process runs (a zombie has ended).
bool Running(pid_t pid) {
  const std::string stat = ReadProc(pid, "stat");
  const std::size_t state = stat.rfind(") ");
  return state != std::string::npos && stat[state + 2] != 'Z';
}

// Waits up to 60 s for `ready`; false when it never came.
bool Await(const std::function<bool()>& ready) {
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Logged(const Host& host, const std::string& prefix) {
  for (const std::string& command : host.Commands()) {
    if (command.starts_with(prefix)) return true;
  }
  return false;
}

bool HoldsArchiveOf(const Host& host, std::uintmax_t bytes) {
  for (const std::string& archive : host.LeftArchives()) {
    std::error_code ec;
    if (fs::file_size(host.work_dir() + "/" + archive, ec) >= bytes) return true;
  }
  return false;
}

Lines Arguments(const std::vector<std::unique_ptr<Host>>& hosts) {
  std::string entries;
  for (const auto& host : hosts) entries += (entries.empty() ? "" : ",") + host->entry();
  return {"--username", hosts[0]->user(), "--key-path", hosts[0]->key_path(),
          "--host",     entries,          "--protocol", "tcp",
          "--source",   "dist",           "--target",   "site"};
}

struct CancelCase {
  std::string name;
  std::string rules;                              // for every host
  std::function<void(const Workspace&)> prepare;  // the sources, beyond the sample
  std::function<bool()> phase_reached;            // when to send the signal
};

TEST(CancelTest, ASignalEndsTheJobAtOnceAndLeavesNoArchive) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.81", "127.0.0.82"}, root.path());
  pid_t program = -1;
  std::vector<pid_t> packers;  // the local tar and its own children

  const CancelCase cases[] = {
      {"while it packs", "",
       [](const Workspace& ws) {
         // 20 GB of zeros, a sparse file: tar and gzip take minutes and the
         // disk stays empty.
         const std::string zeros = ws.dir() + "/dist/zeros";
         WriteFile(zeros, "");
         fs::resize_file(zeros, 20ull << 30);
       },
       [&] {
         for (pid_t child : Children(program)) {
           if (ReadProc(child, "comm") != "tar\n") continue;
           packers = {child};
           for (pid_t grandchild : Children(child)) packers.push_back(grandchild);
           return packers.size() > 1;  // tar has started its compressor
         }
         return false;
       }},
      {"while it uploads to both hosts", kThrottledUpload,
       [](const Workspace& ws) { AddRandomFile(ws, 6 << 20); },
       [&] {
         return HoldsArchiveOf(*hosts[0], 128 << 10) && HoldsArchiveOf(*hosts[1], 128 << 10);
       }},
      {"while it unpacks on both hosts", "case $cmd in 'tar '*) sleep 10;; esac\n",
       [](const Workspace&) {},
       [&] { return Logged(*hosts[0], "tar -zxf ") && Logged(*hosts[1], "tar -zxf "); }},
  };

  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    packers.clear();
    for (const auto& host : hosts) {
      host->Reset();
      if (!c.rules.empty()) host->SetRules(c.rules);
    }
    Workspace ws;
    c.prepare(ws);
    StartedProgram started = ws.Start(Arguments(hosts));
    program = started.pid();
    const bool reached = Await(c.phase_reached);
    ASSERT_EQ(kill(program, SIGTERM), 0);
    const auto signalled = Clock::now();
    ProgramRun run = started.Wait();
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(reached) << run.out << run.err;

    EXPECT_EQ(run.exit_status, 128 + SIGTERM);
    EXPECT_LT(took, kEndsWithin);
    EXPECT_TRUE(run.out.ends_with("\nquarn-scp error:  cancelled by SIGTERM\n")) << run.out;
    EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    for (pid_t packer : packers) {
      EXPECT_TRUE(Await([packer] { return !Running(packer); })) << "left running: " << packer;
    }
    // Nothing stays behind locally either: not even the (partial) archive.
    EXPECT_EQ(FilesUnder(ws.tmp_dir()), Lines{});
    for (const auto& host : hosts) {
      EXPECT_EQ(host->LeftArchives(), Lines{}) << host->address();
    }
  }
}

TEST(CancelTest, ASecondSignalEndsTheCleanUpAtOnce) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.83"}, root.path());
  // The unpack stalls, and so does the removal that the first signal starts.
  hosts[0]->SetRules("case $cmd in 'tar '* | 'rm -rf '*) sleep 10;; esac\n");
  Workspace ws;
  StartedProgram started = ws.Start(Arguments(hosts));
  const bool unpacking = Await([&] { return Logged(*hosts[0], "tar -zxf "); });
  ASSERT_EQ(kill(started.pid(), SIGINT), 0);
  const bool removing = Await([&] { return Logged(*hosts[0], "rm -rf "); });
  ASSERT_EQ(kill(started.pid(), SIGINT), 0);
  const auto signalled = Clock::now();
  ProgramRun run = started.Wait();
  const auto took = Clock::now() - signalled;
  ASSERT_TRUE(unpacking && removing) << run.out << run.err;

  EXPECT_EQ(run.exit_status, 128 + SIGINT);
  // Well before the 5 s the clean-up would have waited for the removal.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(run.out.ends_with("\nquarn-scp error:  cancelled by SIGINT\n")) << run.out;
}

TEST(UploadFailureTest, NoArchiveIsLeftOnTheFailedHostNorOnTheOthers) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.84", "127.0.0.85"}, root.path());
  // The first host's disk takes 512 KiB of the archive (ulimit counts 512-byte
  // blocks); the second host's upload is still running when the first fails.
  // Its upload waits until the second host's has begun, so the failure
  // always meets a running upload.
  hosts[0]->SetRules("case $cmd in 'scp -tr '*) await_archive " + hosts[1]->work_dir() +
                     "; ulimit -f 1024; exec /bin/sh -c \"$cmd\";; esac\n");
  hosts[1]->SetRules(kThrottledUpload);
  Workspace ws;
  AddRandomFile(ws, 6 << 20);
  ProgramRun run = ws.Run(Arguments(hosts));
  const std::string archive = ArchiveName(run.out);
  ASSERT_FALSE(archive.empty()) << run.out << run.err;

  const std::string h1 = hosts[0]->address(), h2 = hosts[1]->address();
  // 153 = 128 + SIGXFSZ, the signal that ends the remote scp at the limit.
  const std::string copy_error =
      "error copy file to dest: " + h1 + ", error message: Process exited with status 153";
  const Lines host_lines = {"remote server os type is unix", "scp file to server."};
  auto by_host = LinesByHost(run.out, {h1, h2});
  EXPECT_EQ(by_host[""], (Lines{"quarn-scp version: " QUARN_VERSION,
                                "tar all files into " + ws.tmp_dir() + "/" + archive,
                                "quarn-scp error:  " + copy_error, ""}));
  EXPECT_EQ(by_host[h1], host_lines);
  EXPECT_EQ(by_host[h2], host_lines);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(IsFatalLine(LastLine(run.err), copy_error + "\n")) << run.err;
  // Each host's create command ran beside its upload.
  for (const auto& host : hosts) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(host->Commands(),
              (Lines{"ver", "scp -tr " + archive, "mkdir -p site", "rm -rf " + archive}));
    EXPECT_EQ(host->LeftArchives(), Lines{});
  }
}

}  // namespace
}  // namespace quarn::e2e
