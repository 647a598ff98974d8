// Preloaded into a program (LD_PRELOAD) so that it reaches no host but this
// machine's loopback: a connection or datagram to any other address is
// refused with ENETUNREACH, and a look-up of a name other than localhost
// (the C library asks the name server from inside) fails; each is named, one
// line each, in the file that QUAYSTONE_NETWORK_REPORT names (else on
// standard error).

#include "loopbackguard/localhostname.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace {

bool isLoopback(const sockaddr *address)
{
    switch (address->sa_family) {
    case AF_INET:
        return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24) == 127;
    case AF_INET6: {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    default:
        return true; // Unix-domain and netlink sockets, AF_UNSPEC: no network
    }
}

void report(const char *call, const char *host, unsigned port)
{
    char line[320];
    const int length = std::snprintf(line, sizeof line, "%s %s port %u refused\n", call, host, port);
    const char *report = std::getenv("QUAYSTONE_NETWORK_REPORT");
    const int fd = report ? open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : STDERR_FILENO;
    if (fd >= 0 && length > 0) {
        (void)!write(fd, line, static_cast<size_t>(std::min<size_t>(length, sizeof line - 1)));
        if (fd != STDERR_FILENO)
            close(fd);
    }
}

/// A name that needs no name server: localhost, or an address written out.
bool isLocalName(const char *node)
{
    unsigned char address[sizeof(in6_addr)];
    return std::strcmp(node, "localhost") == 0 || std::strcmp(node, "localhost.") == 0 || isBelowLocalhost(node)
        || inet_pton(AF_INET, node, address) == 1 || inet_pton(AF_INET6, node, address) == 1;
}

/// Names the address and says no; errno is kept for the caller's failure.
int refuse(const char *call, const sockaddr *address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto in = reinterpret_cast<const sockaddr_in *>(address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else {
        const auto in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    report(call, host, port);
    errno = ENETUNREACH;
    return -1;
}

bool leaves(const void *address, socklen_t length)
{
    return address && length >= sizeof(sa_family_t) && !isLoopback(static_cast<const sockaddr *>(address));
}

template <typename Function>
Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result)
{
    static const auto next = real<int (*)(const char *, const char *, const addrinfo *, addrinfo **)>("getaddrinfo");
    if (node && !isLocalName(node)) {
        report("getaddrinfo", node, 0);
        return EAI_NONAME;
    }
    return next(node, service, hints, result);
}

int connect(int fd, const sockaddr *address, socklen_t length)
{
    static const auto next = real<int (*)(int, const sockaddr *, socklen_t)>("connect");
    if (leaves(address, length))
        return refuse("connect", address);
    return next(fd, address, length);
}

ssize_t sendto(int fd, const void *buffer, size_t size, int flags, const sockaddr *address, socklen_t length)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
    if (leaves(address, length))
        return refuse("sendto", address);
    return next(fd, buffer, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr *message, int flags)
{
    static const auto next = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
    if (message && leaves(message->msg_name, message->msg_namelen))
        return refuse("sendmsg", static_cast<const sockaddr *>(message->msg_name));
    return next(fd, message, flags);
}

int sendmmsg(int fd, mmsghdr *messages, unsigned int count, int flags)
{
    static const auto next = real<int (*)(int, mmsghdr *, unsigned int, int)>("sendmmsg");
    for (unsigned int i = 0; i < count; ++i) {
        const msghdr &message = messages[i].msg_hdr;
        if (leaves(message.msg_name, message.msg_namelen))
            return refuse("sendmmsg", static_cast<const sockaddr *>(message.msg_name));
    }
    return next(fd, messages, count, flags);
}

} // extern "C"
