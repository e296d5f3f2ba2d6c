/*
 * Runs dnsmasq as a child process inside the data path's network namespace, serving DHCP on the
 * emulator's TAP. dnsmasqArgs builds the whole command line from the DataPathConfig. start opens
 * the namespace, creates the run directory and spawns the child with the namespace descriptor and
 * a log path. stop ends the child and drops it. The only state is the ChildProcess held in child_,
 * which exists only between a successful start and stop.
 */
#include "emulator/dhcp_server.h"

#include <unistd.h>

#include <filesystem>

#include "platform/ip/netns.h"
#include "platform/paths/paths.h"

namespace wmx::emu {

namespace {

// Comma-joins the DNS server list for one dnsmasq option, adding a comma only once text is
// non-empty: {"a","b"} gives "a,b" and an empty list gives "".
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

}  // namespace

std::vector<std::string> DhcpServer::dnsmasqArgs(const DataPathConfig& data,
                                                 const std::string& run_dir) {
  const std::string router = data.address.substr(0, data.address.find('/'));
  std::vector<std::string> args = {
      "/usr/sbin/dnsmasq",
      "--keep-in-foreground",
      "--conf-file=/dev/null",
      "--port=0",
      "--interface=" + data.tap,
      "--bind-dynamic",
      "--no-ping",
      "--dhcp-authoritative",
      "--dhcp-range=" + data.dhcp_first + "," + data.dhcp_last + "," +
          std::to_string(data.dhcp_lease_seconds),
      "--dhcp-option=option:router," + router,
      "--dhcp-leasefile=" + run_dir + "/dnsmasq." + data.tap + ".leases",
      "--pid-file=" + run_dir + "/dnsmasq." + data.tap + ".pid",
      "--log-dhcp",
      "--log-facility=-"};
  if (!data.dns.empty()) args.push_back("--dhcp-option=option:dns-server," + join(data.dns));
  if (!data.domain.empty()) args.push_back("--dhcp-option=option:domain-name," + data.domain);
  return args;
}

bool DhcpServer::start(const DataPathConfig& data, const std::string& log_path,
                       std::string* error) {
  // Without a DHCP range no server is wanted, so this succeeds without spawning anything.
  if (data.dhcp_first.empty()) return true;
  if (data.netns.empty() || data.address.empty()) {
    *error = "dhcp_range needs the data path's netns and address";
    return false;
  }
  std::optional<platform::ip::Netns> ns = platform::ip::Netns::open(data.netns, error);
  if (!ns) return false;
  const std::string run_dir = platform::paths::runDir();
  std::error_code ec;
  // The lease and pid files named in the arguments live under this directory, so it is created
  // before the spawn. The error code is not checked by this method.
  std::filesystem::create_directories(run_dir, ec);
  platform::ip::SpawnOptions options;
  options.argv = dnsmasqArgs(data, run_dir);
  // The child gets only this fixed PATH as its environment.
  options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  options.netns_fd = ns->fd();
  options.output_path = log_path;
  // A new ChildProcess replaces any held one. On a failed spawn it is released, so child_ stays
  // empty and stop() has nothing to end.
  child_ = std::make_unique<platform::ip::ChildProcess>();
  if (!child_->spawn(options, error)) {
    child_.reset();
    return false;
  }
  return true;
}

// Does nothing when no child is held. Otherwise the child is asked to stop before it is released.
void DhcpServer::stop() {
  if (child_) child_->stop();
  child_.reset();
}

}  // namespace wmx::emu
