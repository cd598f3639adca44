#include "e2e/hosts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "version/version.h"

namespace quarn::e2e {
namespace fs = std::filesystem;

const std::map<std::string, std::string> kSampleFiles = {
    {"dist/index.html", "<h1>release</h1>\n"},
    {"dist/css/site.css", "body { margin: 0; }\n"},
    {"dist/skip/secret.txt", "stays local\n"},
    {"dist/read me.txt", "a name with a blank\n"},
};

const std::vector<std::string> kBanner = {
    std::string(51, '='),
    "\u2705 Successfully executed transfer data to all host",
    std::string(51, '='),
};

namespace {

// The forced command that runs a host's sessions: a Windows host's also names
// the Wine prefix that interprets its commands. ctest makes that prefix once
// per run, before the tests that need it, with a server that stays (see
// wine_prefix.sh): a host's command would otherwise start one, and Wine's
// background programs with it, which would hold its channel open.
std::string ForcedCommand(const std::string& work_dir, const std::string& os_type) {
  std::string command = std::string(QUARN_E2E_DIR) + "/host.sh " + work_dir + " " + os_type;
  if (os_type != "windows") return command;
  const std::string prefix = QUARN_WINE_PREFIX;
  if (!fs::exists(prefix + ".ready")) {
    throw std::runtime_error("no Wine prefix at " + prefix +
                             ": ctest makes it for the tests that need it, and " +
                             QUARN_E2E_DIR "/wine_prefix.sh start " + prefix + " by hand");
  }
  return command + " " + prefix;
}

}  // namespace

std::unique_ptr<Host> Host::Start(const std::string& address, const std::string& root_dir,
                                  const std::string& os_type) {
  return Create(address, root_dir, os_type, /*listening=*/true);
}

std::unique_ptr<Host> Host::Prepare(const std::string& address, const std::string& root_dir,
                                    const std::string& os_type) {
  return Create(address, root_dir, os_type, /*listening=*/false);
}

std::unique_ptr<Host> Host::StartWithTmpfs(const std::string& address, const std::string& root_dir,
                                           std::vector<fixture::TmpfsMount> tmpfs) {
  return Create(address, root_dir, "unix", /*listening=*/true, std::move(tmpfs));
}

void Host::Listen() const {
  std::string why;
  if (!sshd_->Listen(&why)) throw std::runtime_error("sshd on " + address_ + ": " + why);
}

std::unique_ptr<Host> Host::Create(const std::string& address, const std::string& root_dir,
                                   const std::string& os_type, bool listening,
                                   std::vector<fixture::TmpfsMount> tmpfs) {
  auto host = std::make_unique<Host>();
  host->address_ = address;
  host->work_dir_ = root_dir + "/" + address + "-" + os_type;
  host->log_path_ = host->work_dir_ + ".log";
  fs::create_directories(host->work_dir_);

  fixture::SshdOptions options;
  options.address = address;
  options.forced_command = ForcedCommand(host->work_dir_, os_type);
  for (fixture::TmpfsMount& mount : tmpfs) {
    mount.target = host->work_dir_ + "/" + mount.target;
    fs::create_directories(mount.target);
  }
  options.tmpfs = std::move(tmpfs);
  std::string why;
  host->sshd_ =
      listening ? fixture::Sshd::Start(options, &why) : fixture::Sshd::Prepare(options, &why);
  if (host->sshd_ == nullptr) throw std::runtime_error("sshd on " + address + ": " + why);
  TrustHostKeys(host->sshd_->KnownHostsEntries());
  return host;
}

std::string Host::port() const { return sshd_->port_text(); }
std::string Host::user() const { return sshd_->user(); }
std::string Host::key_path() const { return sshd_->client_key_path(); }

void Host::Authorize(const std::string& private_key_path) const {
  std::string why;
  if (!sshd_->AuthorizeKey(private_key_path, &why)) throw std::runtime_error(why);
}

std::vector<std::string> Host::Commands() const {
  std::vector<std::string> commands;
  std::istringstream log(ReadFile(log_path_));
  for (std::string line; std::getline(log, line);) commands.push_back(line);
  // Of the first three lines, the probe's goes first and the sink's right
  // after it: the sink starts beside the probe and runs on beside a create
  // command, and its process may log before or after either.
  const auto first_three = commands.begin() + std::min<std::ptrdiff_t>(3, commands.size());
  const auto is_sink = [](const std::string& c) { return c.starts_with("scp -tr "); };
  if (std::find(commands.begin(), first_three, "ver") != first_three &&
      std::find_if(commands.begin(), first_three, is_sink) != first_three) {
    std::stable_partition(commands.begin(), first_three,
                          [](const std::string& c) { return c == "ver"; });
    std::stable_partition(commands.begin() + 1, first_three, is_sink);
  }
  return commands;
}

int Host::Logins() const { return sshd_->Logins(); }

void Host::SetRules(const std::string& snippet) const { WriteFile(work_dir_ + ".rules", snippet); }

void Host::Reset() const {
  fs::remove_all(work_dir_);
  fs::create_directories(work_dir_);
  fs::remove(log_path_);
  fs::remove(work_dir_ + ".rules");
}

std::vector<std::string> Host::LeftArchives() const {
  std::vector<std::string> archives;
  for (const std::string& file : FilesUnder(work_dir_)) {
    if (file.ends_with(".tar.gz")) archives.push_back(file);
  }
  return archives;
}

std::vector<std::unique_ptr<Host>> StartHosts(const std::vector<std::string>& addresses,
                                              const std::string& root_dir) {
  std::vector<std::future<std::unique_ptr<Host>>> starting;
  for (const std::string& address : addresses) {
    starting.push_back(std::async(std::launch::async,
                                  [&root_dir, address] { return Host::Start(address, root_dir); }));
  }
  std::vector<std::unique_ptr<Host>> hosts;
  for (auto& host : starting) hosts.push_back(host.get());
  for (std::size_t i = 1; i < hosts.size(); ++i) hosts[i]->Authorize(hosts[0]->key_path());
  return hosts;
}

Workspace::Workspace() : dir_(root_.path() + "/workspace"), tmp_dir_(root_.path() + "/tmp") {
  fs::create_directories(tmp_dir_);
  for (const auto& [path, content] : kSampleFiles) {
    fs::create_directories(fs::path(dir_ + "/" + path).parent_path());
    WriteFile(dir_ + "/" + path, content);
  }
}

ProgramRun Workspace::Run(const std::vector<std::string>& args,
                          const std::vector<std::string>& env) const {
  return Start(args, env).Wait();
}

ProgramRun Workspace::RunThrough(const std::string& shell,
                                 const std::vector<std::string>& args) const {
  return RunQuarnThrough(shell, dir_, args, {"TMPDIR=" + tmp_dir_});
}

StartedProgram Workspace::Start(const std::vector<std::string>& args,
                                const std::vector<std::string>& env) const {
  std::vector<std::string> full_env = {"TMPDIR=" + tmp_dir_};
  full_env.insert(full_env.end(), env.begin(), env.end());
  return StartedProgram(dir_, args, full_env);
}

void AddRandomFile(const Workspace& ws, std::size_t bytes) {
  std::mt19937_64 random(7);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  WriteFile(ws.dir() + "/dist/random.bin", data);
}

std::string ArchiveName(const std::string& out) {
  const std::string marker = "tar all files into ";
  const std::size_t start = out.find(marker);
  if (start == std::string::npos) return "";
  const std::size_t end = out.find('\n', start);
  const std::string path = out.substr(start + marker.size(), end - start - marker.size());
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool letters =
      name.size() == 17 && std::all_of(name.begin(), name.begin() + 10, [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
      });
  return letters && name.ends_with(".tar.gz") ? name : "";
}

std::map<std::string, std::vector<std::string>> LinesByHost(const std::string& out,
                                                            const std::vector<std::string>& hosts) {
  std::map<std::string, std::vector<std::string>> by_host;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::string owner;
    for (const std::string& host : hosts) {
      if (line.starts_with(host + ": ")) {
        owner = host;
        line.erase(0, host.size() + 2);
        break;
      }
    }
    by_host[owner].push_back(line);
  }
  return by_host;
}

bool IsFatalLine(const std::string& err, const std::string& text) {
  const std::string_view date_time = "0000/00/00 00:00:00 ";  // 0 stands for a digit
  if (err.size() < date_time.size()) return false;
  for (std::size_t i = 0; i < date_time.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(err[i]));
    if (date_time[i] == '0' ? !digit : err[i] != date_time[i]) return false;
  }
  const std::string line_end = text.ends_with('\n') ? "" : "\n";
  return err.substr(date_time.size()) == text + line_end;
}

bool IsLog(const std::string& err, const std::vector<std::string>& texts) {
  std::string_view rest = err;
  for (const std::string& text : texts) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || !IsFatalLine(std::string(rest.substr(0, end + 1)), text))
      return false;
    rest.remove_prefix(end + 1);
  }
  return rest.empty();
}

std::string LastLine(const std::string& err) {
  const std::size_t end = err.ends_with('\n') ? err.size() - 1 : err.size();
  const std::size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return start == std::string::npos || start >= end ? err : err.substr(start + 1);
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

Lines Fill(Lines lines, const std::map<std::string, std::string>& values) {
  for (std::string& line : lines) line = Fill(line, values);
  return lines;
}

Lines JobStart(const Workspace& ws, const std::string& archive) {
  return {"quarn-scp version: " QUARN_VERSION,
          "tar all files into " + ws.tmp_dir() + "/" + archive};
}

Lines DeployedToOneHost(const Workspace& ws, const std::string& archive,
                        const std::string& target) {
  return Concat(Concat(JobStart(ws, archive), {"remote server os type is unix",
                                               "scp file to server.", "create folder " + target,
                                               "untar file " + archive, "remove file " + archive}),
                kBanner);
}

}  // namespace quarn::e2e
