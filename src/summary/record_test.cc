#include "summary/record.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarn::summary {
namespace {

const HostRow& RowOf(const RunReport& run, const std::string& host) {
  for (const HostRow& row : run.hosts) {
    if (row.host == host) return row;
  }
  ADD_FAILURE() << "no row for " << host;
  static const HostRow kMissing;
  return kMissing;
}

TEST(RecordTest, EachHostEndsInTheResultOfWhatHappenedToIt) {
  Record record;
  record.SetHosts({"deployed", "failed", "rolled", "cut", "untouched", "deployed"});
  for (const char* host : {"deployed", "failed", "rolled", "cut"}) {
    record.HostStarted(host);
    record.HostOsType(host, "unix");
  }
  record.HostEnded("deployed", Error());
  record.HostEnded("failed", Error("boom\nmore"));
  // The rollback visits every host; only unfinished ones count as rolled back.
  for (const char* host : {"deployed", "failed", "rolled"}) record.HostRolledBack(host);
  record.HostEnded("stranger", Error("not a host of the run"));
  record.SetArchiveSize(4096);

  RunReport run = record.Snapshot(Error("the run's error"));
  ASSERT_EQ(run.hosts.size(), 5u);  // the repeated entry has one row
  EXPECT_EQ(RowOf(run, "deployed").result, Result::kDeployed);
  EXPECT_EQ(RowOf(run, "failed").result, Result::kFailed);
  EXPECT_EQ(RowOf(run, "failed").error, "boom\nmore");
  EXPECT_EQ(RowOf(run, "rolled").result, Result::kRolledBack);
  EXPECT_EQ(RowOf(run, "cut").result, Result::kNotReached);
  EXPECT_EQ(RowOf(run, "cut").os_type, "unix");
  EXPECT_TRUE(RowOf(run, "cut").seconds.has_value());  // still running: its time so far
  EXPECT_EQ(RowOf(run, "untouched").result, Result::kNotReached);
  EXPECT_EQ(RowOf(run, "untouched").os_type, "");
  EXPECT_FALSE(RowOf(run, "untouched").seconds.has_value());
  EXPECT_EQ(run.archive_bytes, 4096u);
  EXPECT_EQ(run.error, "the run's error");
}

// A rollback's host whose check passed but that never switched changed
// nothing: stopped, not rolled back.
TEST(RecordTest, ARevertedReleaseCountsAsRolledBackAndEachHostKeepsItsRelease) {
  Record record;
  record.SetHosts({"kept", "reverted", "failed", "untouched"});
  for (const char* host : {"kept", "reverted", "failed", "untouched"}) record.HostStarted(host);
  record.HostEnded("kept", Error());
  record.HostEnded("reverted", Error());
  record.HostEnded("failed", Error("switch failed"));
  record.HostEnded("untouched", Error());
  for (const char* host : {"reverted", "failed"}) record.HostReverted(host);
  for (const char* host : {"untouched", "failed"}) record.HostUntouched(host);
  record.HostRelease("kept", "new");
  record.HostRelease("reverted", "");

  RunReport run = record.Snapshot(Error());
  EXPECT_EQ(RowOf(run, "kept").result, Result::kDeployed);
  EXPECT_EQ(RowOf(run, "reverted").result, Result::kRolledBack);
  EXPECT_EQ(RowOf(run, "failed").result, Result::kFailed);
  EXPECT_EQ(RowOf(run, "untouched").result, Result::kStopped);
  EXPECT_EQ(RowOf(run, "kept").release, "new");
  EXPECT_EQ(RowOf(run, "reverted").release, "");
  EXPECT_EQ(RowOf(run, "failed").release, std::nullopt);
}

// Once the job has failed, a host that ends with an error was stopped by
// that failure, whatever its error says: the rollback may have removed the
// archive under its unpack. The clean-up's visit makes it rolled back, in
// either order.
TEST(RecordTest, AHostStoppedByAnotherHostsFailureReadsRolledBackOnceTakenBack) {
  Record record;
  const std::vector<std::string> hosts = {"failed",  "stopped then visited",  "visited then cut",
                                          "stopped", "stopped then reverted", "finished late"};
  record.SetHosts(hosts);
  for (const std::string& host : hosts) record.HostStarted(host);
  record.HostEnded("failed", Error("Process exited with status 1"));
  record.JobFailed();
  record.HostEnded("stopped then visited", Error("stopped: the job is ending"));
  record.HostRolledBack("stopped then visited");
  record.HostRolledBack("visited then cut");
  record.HostEnded("visited then cut", Error("Process exited with status 2"));
  record.HostEnded("stopped", Error("stopped: the job is ending"));
  record.HostEnded("stopped then reverted", Error("stopped: the job is ending"));
  record.HostReverted("stopped then reverted");
  record.HostEnded("finished late", Error());
  record.HostRolledBack("failed");

  RunReport run = record.Snapshot(Error("Process exited with status 1"));
  EXPECT_EQ(RowOf(run, "failed").result, Result::kFailed);
  EXPECT_EQ(RowOf(run, "failed").error, "Process exited with status 1");
  EXPECT_EQ(RowOf(run, "stopped then visited").result, Result::kRolledBack);
  EXPECT_EQ(RowOf(run, "visited then cut").result, Result::kRolledBack);
  EXPECT_EQ(RowOf(run, "stopped").result, Result::kStopped);
  EXPECT_EQ(RowOf(run, "stopped").error, "");
  EXPECT_EQ(RowOf(run, "stopped then reverted").result, Result::kRolledBack);
  EXPECT_EQ(RowOf(run, "finished late").result, Result::kDeployed);
}

// After a signal, a host that had begun and not finished was cut short by
// it, also when the clean-up removed its upload; one that had ended keeps
// its result, and one never begun was not reached.
TEST(RecordTest, ASignalCutsShortTheHostsAtWork) {
  Record record;
  record.SetHosts({"deployed", "failed", "stopped", "running", "upload removed", "waiting"});
  for (const char* host : {"deployed", "failed", "stopped", "running", "upload removed"}) {
    record.HostStarted(host);
  }
  record.HostEnded("deployed", Error());
  record.HostEnded("failed", Error("boom"));
  record.Cancelled(Error("cancelled by SIGTERM"));
  record.HostEnded("stopped", Error("stopped: the job is ending"));
  record.HostRolledBack("upload removed");

  RunReport run = record.Snapshot(Error());
  EXPECT_EQ(RowOf(run, "deployed").result, Result::kDeployed);
  EXPECT_EQ(RowOf(run, "failed").result, Result::kFailed);
  EXPECT_EQ(RowOf(run, "stopped").result, Result::kCancelled);
  EXPECT_EQ(RowOf(run, "running").result, Result::kCancelled);
  EXPECT_EQ(RowOf(run, "upload removed").result, Result::kCancelled);
  EXPECT_EQ(RowOf(run, "waiting").result, Result::kNotReached);
  EXPECT_EQ(run.error, "cancelled by SIGTERM");
}

TEST(RecordTest, TimesAHostFromItsStartToItsEnd) {
  Record record;
  record.SetHosts({"a"});
  record.HostStarted("a");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  record.HostEnded("a", Error());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  RunReport run = record.Snapshot(Error());
  ASSERT_TRUE(run.hosts[0].seconds.has_value());
  EXPECT_GE(*run.hosts[0].seconds, 0.05);
  EXPECT_LT(*run.hosts[0].seconds, run.seconds);  // the end froze the host's time
  EXPECT_FALSE(run.archive_bytes.has_value());
}

TEST(RecordTest, TakesReportsFromManyThreads) {
  Record record;
  std::vector<std::string> hosts;
  for (int i = 0; i < 32; ++i) hosts.push_back("h" + std::to_string(i));
  record.SetHosts(hosts);
  std::vector<std::thread> workers;
  for (const std::string& host : hosts) {
    workers.emplace_back([&record, host] {
      record.HostStarted(host);
      record.HostOsType(host, "unix");
      record.HostEnded(host, Error());
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const HostRow& row : record.Snapshot(Error()).hosts) {
    EXPECT_EQ(row.result, Result::kDeployed) << row.host;
  }
}

TEST(RecordTest, ReportsOnceAndACancellationNamesItsSignal) {
  Record record;
  record.SetHosts({"a"});
  record.Cancelled(Error("cancelled by SIGTERM"));
  std::vector<std::string> written;
  auto write = [&](const RunReport& run) { written.push_back(run.error); };
  record.ReportOnce(Error("exit status 143"), write);  // the tar the signal ended
  record.ReportOnce(Error("cancelled by SIGTERM"), write);
  EXPECT_EQ(written, std::vector<std::string>{"cancelled by SIGTERM"});
}

}  // namespace
}  // namespace quarn::summary
