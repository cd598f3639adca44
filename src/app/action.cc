#include "app/action.h"

#include <map>
#include <string>

#include "app/options.h"
#include "text/join.h"
#include "text/key_text.h"

namespace quarn::app {
namespace {

using dump::Field;
using dump::Node;

constexpr const char* kListType = "[]string";

// A key pasted into a key path option is masked like the key option.
Node KeyPath(const std::string& path) {
  return text::IsKeyText(path) ? Node::Secret() : Node::Text(path);
}

Node DescribeProxy(const sshsession::DefaultConfig& p) {
  return Node::Record("sshsession.DefaultConfig",
                      {
                          {"User", Node::Text(p.User)},
                          {"Server", Node::Text(p.Server)},
                          {"Key", Node::Secret()},
                          {"KeyPath", KeyPath(p.KeyPath)},
                          {"Port", Node::Text(p.Port)},
                          {"Protocol", Node::Text(p.Protocol)},
                          {"Passphrase", Node::Secret()},
                          {"Password", Node::Secret()},
                          {"Timeout", Node::Duration(p.Timeout)},
                          {"Ciphers", Node::TextList(kListType, p.Ciphers)},
                          {"KeyExchanges", Node::TextList(kListType, p.KeyExchanges)},
                          {"Fingerprint", Node::TextList(kListType, p.Fingerprint)},
                          {"UseInsecureCipher", Node::Bool(p.UseInsecureCipher)},
                      });
}

Node DescribeConfig(const plugin::Config& c) {
  return Node::Record("plugin.Config",
                      {
                          {"Host", Node::TextList(kListType, c.Host)},
                          {"Port", Node::Int(c.Port)},
                          {"Protocol", Node::Text(c.Protocol)},
                          {"Username", Node::Text(c.Username)},
                          {"Password", Node::Secret()},
                          {"Key", Node::Secret()},
                          {"Passphrase", Node::Secret()},
                          {"Fingerprint", Node::TextList(kListType, c.Fingerprint)},
                          {"KnownHosts", Node::Text(c.KnownHosts)},
                          {"StrictHostKeys", Node::Bool(c.StrictHostKeys)},
                          {"KeyPath", KeyPath(c.KeyPath)},
                          {"Timeout", Node::Duration(c.Timeout)},
                          {"ConnectRetries", Node::Int(c.ConnectRetries)},
                          {"CommandTimeout", Node::Duration(c.CommandTimeout)},
                          {"Target", Node::TextList(kListType, c.Target)},
                          {"Source", Node::TextList(kListType, c.Source)},
                          {"Remove", Node::Bool(c.Remove)},
                          {"StripComponents", Node::Int(c.StripComponents)},
                          {"TarExec", Node::Text(c.TarExec)},
                          {"TarTmpPath", Node::Text(c.TarTmpPath)},
                          {"Proxy", DescribeProxy(c.Proxy)},
                          {"Debug", Node::Bool(c.Debug)},
                          {"Overwrite", Node::Bool(c.Overwrite)},
                          {"UnlinkFirst", Node::Bool(c.UnlinkFirst)},
                          {"Ciphers", Node::TextList(kListType, c.Ciphers)},
                          {"UseInsecureCipher", Node::Bool(c.UseInsecureCipher)},
                          {"TarDereference", Node::Bool(c.TarDereference)},
                          {"ReleaseKeep", Node::Int(c.ReleaseKeep)},
                          {"ReleaseShared", Node::TextList(kListType, c.ReleaseShared)},
                          {"TarOwner", Node::Text(c.TarOwner)},
                          {"TarGroup", Node::Text(c.TarGroup)},
                          {"TarMode", Node::Text(c.TarMode)},
                          {"MaxParallel", Node::Int(c.MaxParallel)},
                          {"ReportJson", Node::Text(c.ReportJson)},
                          {"ReportMarkdown", Node::Text(c.ReportMarkdown)},
                          {"CommandStage", Node::Text(c.CommandStage)},
                          {"CommandAfter", Node::Text(c.CommandAfter)},
                          {"DryRun", Node::Bool(c.DryRun)},
                          {"ReleaseRollback", Node::Bool(c.ReleaseRollback)},
                      });
}

// What the settings checks say of each option whose value came from a
// variable set to the empty string: which one, and what it hid.
std::map<std::string, std::string> EmptyVariables(const cli::Values& values) {
  std::map<std::string, std::string> said;
  for (const auto& [option, empty] : values.EmptyVariables()) {
    std::string text = empty.name + " is set but empty";
    if (!empty.hidden.empty()) text += " and hides " + text::Join(empty.hidden, ", ");
    said.emplace(option, std::move(text));
  }
  return said;
}

}  // namespace

plugin::Config ConfigFromOptions(const cli::Values& v) {
  plugin::Config c;
  c.Host = v.List("host");
  c.Port = v.Int("port");
  c.Protocol = v.String("protocol");
  c.Username = v.String("username");
  c.Password = v.String("password");
  c.Key = v.String("ssh-key");
  c.Passphrase = v.String("ssh-passphrase");
  c.Fingerprint = v.List("fingerprint");
  c.KnownHosts = v.String("known-hosts");
  c.StrictHostKeys = v.Bool("strict-host-keys");
  c.KeyPath = v.String("key-path");
  c.Timeout = v.Duration("timeout");
  c.ConnectRetries = v.Int("connect.retries");
  c.CommandTimeout = v.Duration("command.timeout");
  c.Target = v.List("target");
  c.Source = v.List("source");
  c.Remove = v.Bool("rm");
  c.StripComponents = v.Int("strip.components");
  c.TarExec = v.String("tar.exec");
  c.TarTmpPath = v.String("tar.tmp-path");
  c.Proxy.Server = v.String("proxy.host");
  c.Proxy.Port = v.String("proxy.port");
  c.Proxy.Protocol = v.String("proxy.protocol");
  c.Proxy.User = v.String("proxy.username");
  c.Proxy.Password = v.String("proxy.password");
  c.Proxy.Key = v.String("proxy.ssh-key");
  c.Proxy.Passphrase = v.String("proxy.ssh-passphrase");
  c.Proxy.KeyPath = v.String("proxy.key-path");
  c.Proxy.Timeout = v.Duration("proxy.timeout");
  c.Proxy.Ciphers = v.List("proxy.ciphers");
  c.Proxy.UseInsecureCipher = v.Bool("proxy.useInsecureCipher");
  c.Proxy.Fingerprint = v.List("proxy.fingerprint");
  // Proxy.KeyExchanges has no option and stays empty.
  c.Debug = v.Bool("debug");
  c.Overwrite = v.Bool("overwrite");
  c.UnlinkFirst = v.Bool("unlink.first");
  c.Ciphers = v.List("ciphers");
  c.UseInsecureCipher = v.Bool("useInsecureCipher");
  c.TarDereference = v.Bool("tar.dereference");
  c.ReleaseKeep = v.Int("release.keep");
  c.ReleaseShared = v.List("release.shared");
  c.TarOwner = v.String("tar.owner");
  c.TarGroup = v.String("tar.group");
  c.TarMode = v.String("tar.mode");
  c.MaxParallel = v.Int("max-parallel");
  c.ReportJson = v.String("report.json");
  c.ReportMarkdown = v.String("report.markdown");
  c.CommandStage = v.String("command.stage");
  c.CommandAfter = v.String("command.after");
  c.DryRun = v.Bool("dry-run");
  c.ReleaseRollback = v.Bool("release.rollback");
  return c;
}

dump::Node DescribePlugin(const plugin::Plugin& plugin) {
  return Node::Record("plugin.Plugin", {
                                           {"Config", DescribeConfig(plugin.Config)},
                                           {"DestFile", Node::Text(plugin.DestFile)},
                                       });
}

Error RunAction(const cli::Values& values, const Writer& out, const Job& job,
                dump::Colour dump_colour) {
  plugin::Plugin plugin{.Config = ConfigFromOptions(values), .DestFile = ""};
  plugin.EmptyVariables = EmptyVariables(values);
  plugin.SecretVariables = SecretVariables();
  if (plugin.Config.Debug) out(dump::Render(DescribePlugin(plugin), dump_colour) + "\n");
  return job(plugin);
}

}  // namespace quarn::app
