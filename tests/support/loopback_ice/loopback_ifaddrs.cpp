// Preloaded into a media server under test (and by scripts/run): its interface listing shows the
// loopback interface's IPv4 address as an ordinary interface and nothing else, so ICE gathers
// 127.0.0.1 only (ICE agents skip loopback interfaces) and no test depends on the machine's other
// networks. Built without the sanitizers: it is loaded into a program that has none.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

struct LoopbackEntry {
    ifaddrs ifa;  // first: the entry's address is the list's
    sockaddr_in addr;
    sockaddr_in mask;
    char name[IF_NAMESIZE];
};

}  // namespace

// One block, so that freeifaddrs (below, and glibc's alike) releases it with one free.
extern "C" int getifaddrs(ifaddrs** out) {
    if (out == nullptr) return -1;
    auto* e = static_cast<LoopbackEntry*>(std::calloc(1, sizeof(LoopbackEntry)));
    if (e == nullptr) return -1;
    std::strcpy(e->name, "lo");
    e->addr.sin_family = AF_INET;
    e->addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e->mask.sin_family = AF_INET;
    e->mask.sin_addr.s_addr = htonl(0xff000000u);
    e->ifa.ifa_next = nullptr;
    e->ifa.ifa_name = e->name;
    e->ifa.ifa_flags = IFF_UP | IFF_RUNNING;  // no IFF_LOOPBACK
    e->ifa.ifa_addr = reinterpret_cast<sockaddr*>(&e->addr);
    e->ifa.ifa_netmask = reinterpret_cast<sockaddr*>(&e->mask);
    *out = &e->ifa;
    return 0;
}

extern "C" void freeifaddrs(ifaddrs* ifa) { std::free(ifa); }
