/*
 * Answers questions about the running process and its machine: folders, environment variables,
 * main thread and network card address. Texts are converted between the program's strings and the
 * system's UTF-8 at each call, and failures show as an empty string or false. The one piece of
 * shared state is the main thread's id, which SetMainThread must store before IsMainThread can
 * return true. GetMacAddress joins two sources, the address of the host name and the interface
 * list.
 */
#include "Platform/Environment.h"

#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace Yalmo {

// Stays 0 until SetMainThread runs. No thread has the id 0, so IsMainThread is false for every
// caller until then. Atomic, as different threads may read and write it.
static std::atomic<pid_t> sMainThread{0};

String GetCurrentFolder() {
    // No length limit: the buffer grows until the path fits.
    std::vector<char> buffer(1024);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return String();
        buffer.resize(buffer.size() * 2);
    }
    return StringEncoding::FromUtf8(buffer.data());
}

bool SetCurrentFolder(StringPtr path) {
    return CreateFolder(path) && ::chdir(ToSystemPath(path).c_str()) == 0;
}

String GetModulePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return String();
        // readlink adds no terminator and cuts a long path without an error. A completely filled
        // buffer may therefore hold a cut path, so it is doubled and read again.
        if (static_cast<size_t>(length) < buffer.size())
            return StringEncoding::FromUtf8(std::string_view(buffer.data(), static_cast<size_t>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

String GetUserProfileFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset and falls through to the password database.
    if (home != nullptr && *home != 0) return StringEncoding::FromUtf8(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return StringEncoding::FromUtf8(found->pw_dir);
    return String();
}

bool GetEnvString(StringPtr name, String& text) {
    const char* value = name.Length() != 0 ? std::getenv(StringEncoding::ToUtf8(name).c_str()) : nullptr;
    if (value == nullptr) return false;
    text = StringEncoding::FromUtf8(value);
    return true;
}

bool GetEnvInt(StringPtr name, _dword& value) {
    const char* text = name.Length() != 0 ? std::getenv(StringEncoding::ToUtf8(name).c_str()) : nullptr;
    if (text == nullptr) return false;
    // A 32-bit unsigned long: values beyond it saturate, a minus sign wraps.
    errno = 0;
    // Examples: "1F" gives 31, "100000000" saturates to 0xFFFFFFFF, and "-1" wraps to 0xFFFFFFFF
    // through the cast. strtoull skips leading white space, so the search for the minus sign has
    // to skip it too.
    unsigned long long number = std::strtoull(text, nullptr, 16);
    bool negative = text[std::strspn(text, " \t\n\v\f\r")] == '-';
    if (errno == ERANGE || (!negative && number > 0xFFFFFFFFull))
        value = 0xFFFFFFFFu;
    else
        value = static_cast<_dword>(number);
    return true;
}

bool SetEnvInt(_dword value, StringPtr name) {
    if (name.Length() == 0) return false;
    // Written in hexadecimal so that GetEnvInt reads the same value back: 31 becomes "0000001f".
    std::string text = StringEncoding::ToUtf8(StringFormatter::FormatString(u"%.8x", value));
    return ::setenv(StringEncoding::ToUtf8(name).c_str(), text.c_str(), 1) == 0;
}

void SetMainThread() {
    sMainThread.store(::gettid());
}

bool IsMainThread() {
    return sMainThread.load() == ::gettid();
}

namespace {

// The first IPv4 address of the host name; 0 when it cannot be resolved.
in_addr_t HostAddress() {
    char name[1024] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
    // The address stays in network byte order, ready to compare with the interface addresses. It
    // must be copied out before the list is freed.
    in_addr_t address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return address;
}

bool IsLoopback(in_addr_t address) {
    return (ntohl(address) >> 24) == 127;
}

} // namespace

String GetMacAddress() {
    in_addr_t host = HostAddress();
    if (host == 0) return String();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return String();
    bool fallback = IsLoopback(host);
    String result;
    // Walk the IPv4 addresses in order; the card's hardware address is its AF_PACKET entry.
    for (const ifaddrs* ip = list; ip != nullptr && result.IsEmpty(); ip = ip->ifa_next) {
        if (ip->ifa_addr == nullptr || ip->ifa_addr->sa_family != AF_INET || (ip->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        in_addr_t address = reinterpret_cast<const sockaddr_in*>(ip->ifa_addr)->sin_addr.s_addr;
        // Normally only the card with the host's own address qualifies; in the fallback any
        // address outside loopback does.
        if (!(fallback ? !IsLoopback(address) : address == host)) continue;
        // The same list holds a separate entry per address family, so the hardware address is
        // found by the shared interface name.
        for (const ifaddrs* link = list; link != nullptr; link = link->ifa_next) {
            if (link->ifa_addr == nullptr || link->ifa_addr->sa_family != AF_PACKET ||
                std::strcmp(link->ifa_name, ip->ifa_name) != 0)
                continue;
            const sockaddr_ll* hardware = reinterpret_cast<const sockaddr_ll*>(link->ifa_addr);
            if (hardware->sll_hatype == ARPHRD_ETHER && hardware->sll_halen >= 6) {
                const unsigned char* m = hardware->sll_addr;
                result =
                    StringFormatter::FormatString(u"%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
            }
            // Only the first packet entry of that name is examined. If it isn't Ethernet, result
            // stays empty and the outer loop tries the next IPv4 address.
            break;
        }
    }
    ::freeifaddrs(list);
    return result;
}

} // namespace Yalmo
