/*
 * Works out the network status by listing the interfaces with a default route from /proc/net and
 * sorting each by what /sys/class/net says of it. A watcher thread sleeps on a netlink socket and
 * a wake pipe. A kernel message serves only as a hint to look again: its content is thrown away
 * and currentStatus() is asked afresh. The handler hears of a result only when it differs from the
 * last one. start() and stop() share the stop flag, the pipe and the thread with the watcher.
 */
#include "platform/net/Reachability.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

// A failed read is not reported, so callers must cope with an empty text, in which they find no
// route and no interface type.
std::string readText(const std::string& path) {
    std::string contents;
    foundation::FileManager::defaultManager().readFile(path, contents);
    return contents;
}

// Interfaces that carry a default route, IPv4 and IPv6.
std::vector<std::string> defaultRouteInterfaces() {
    std::vector<std::string> found;
    std::istringstream v4(readText("/proc/net/route"));
    std::string line;
    std::getline(v4, line); // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
        // The flags are hexadecimal: "0003" gives 3, whose lowest bit says that the route is up. A
        // line cut short leaves its last fields empty and fails the test below.
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (f & 0x1) && iface != "lo")
            found.push_back(iface);
    }
    std::istringstream v6(readText("/proc/net/ipv6_route"));
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, sourcePrefix, next, metric, refcnt, use, flags, iface;
        fields >> destination >> prefix >> source >> sourcePrefix >> next >> metric >> refcnt >> use >>
            flags >> iface;
        // A default route has a prefix length of zero, written "00". Entries without a gateway,
        // whose next hop is all zeros, are not counted.
        if (destination == std::string(32, '0') && prefix == "00" && iface != "lo" &&
            next != std::string(32, '0'))
            found.push_back(iface);
    }
    return found;
}

} // namespace

std::optional<int> Reachability::overrideStatus() {
    // The environment comes before the stored setting. A number outside -1 to 2, such as 7, is
    // ignored and the setting is asked instead.
    if (const char* env = std::getenv("QV_NETWORK_STATUS"); env && *env) {
        int v = std::atoi(env);
        if (v >= -1 && v <= 2)
            return v;
    }
    foundation::Value setting =
        foundation::UserDefaults::standardUserDefaults().objectForKey(kOverrideSetting);
    if (setting.isNumber() || setting.isText()) {
        auto v = setting.integerValue();
        if (v >= -1 && v <= 2)
            return static_cast<int>(v);
    }
    return std::nullopt;
}

// Tells cellular (1) from everything else (2) by the kernel's device type or by a name starting
// with "ww", so the name still decides when uevent has no type. A "ppp" name counts only if the
// link type is 512, the kernel's number for PPP.
int Reachability::statusForInterface(const std::string& name) {
    const std::string base = "/sys/class/net/" + name;
    std::string uevent = readText(base + "/uevent");
    if (uevent.find("DEVTYPE=wwan") != std::string::npos || name.rfind("wwan", 0) == 0 ||
        name.rfind("ww", 0) == 0)
        return 1;
    // Point-to-point links made by modem managers (ppp over a mobile line).
    if (name.rfind("ppp", 0) == 0 && readText(base + "/type").rfind("512", 0) == 0)
        return 1;
    return 2;
}

int Reachability::currentStatus() {
    if (auto forced = overrideStatus())
        return *forced;
    // Stays 0 when no interface has a default route. With wwan0 alone the result is 1; with wwan0
    // and eth0 it is 2, in either order. Only an override can give -1.
    int status = 0;
    for (const auto& iface : defaultRouteInterfaces()) {
        int s = statusForInterface(iface);
        if (s == 2)
            return 2; // any non-cellular route wins, as a phone prefers Wi-Fi
        status = s;
    }
    return status;
}

// Destroying a std::thread that is still joinable would end the process.
Reachability::~Reachability() {
    stop();
}

void Reachability::start(Handler handler) {
    // The old watcher must be gone before the flag is cleared, or it could miss its stop and run
    // on.
    stop();
    m_stop = false;
    int ends[2] = {-1, -1};
    // The pipe has to exist before the thread that polls it. If it cannot be made, watching still
    // works, but stop() may wait until the watcher's poll times out.
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        m_wakeRead.reset(ends[0]);
        m_wakeWrite.reset(ends[1]);
    }
    m_thread = std::thread([this, handler = std::move(handler)] { watch(handler); });
}

void Reachability::stop() {
    if (!m_thread.joinable())
        return;
    // Set before the write, so that the watcher finds the flag raised when the pipe wakes it.
    m_stop = true;
    if (m_wakeWrite) {
        char c = 1;
        (void)!::write(m_wakeWrite.get(), &c, 1);
    }
    // A thread cannot join itself, so a call from the watcher's own thread lets it go instead.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
    m_wakeRead.close();
    m_wakeWrite.close();
}

void Reachability::watch(Handler handler) {
    foundation::setCurrentThreadName("reachability");
    // Each report carries its own copy of the handler. stop() does not withdraw one already
    // queued, so the handler may still be called after it.
    auto deliver = [&handler](int status) {
        foundation::DispatchQueue::main()->async([handler, status] { handler(status); });
    };
    int last = currentStatus();
    deliver(last);

    foundation::FileDescriptor sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR;
    if (!sock || ::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        foundation::log(foundation::LogLevel::Warn, "reachability: no rtnetlink; checking every 5 s");
        sock.close();
    }
    char buffer[8192];
    while (!m_stop) {
        pollfd fds[2] = {{sock.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
        // A timeout leads to a fresh check as well. That covers a change made between the first
        // check and the bind, and it is the only means when there is no socket, hence the shorter
        // 5 s.
        int ready = ::poll(fds, 2, sock ? 30000 : 5000);
        if (m_stop)
            break;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            // Empties the socket without blocking, so that one burst of messages leads to one
            // check.
            while (::recv(sock.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            // Routes settle in bursts; look once they have.
            ::poll(nullptr, 0, 200);
        }
        int now = currentStatus();
        if (now != last) {
            last = now;
            deliver(now);
        }
    }
}

} // namespace net
