#pragma once

#include <cstring>

/// A name below "localhost." ("files.localhost"): loopback by definition, yet
/// the C library asks the name server for it.
inline bool isBelowLocalhost(const char *name)
{
    static const char suffix[] = ".localhost";
    const size_t length = name ? std::strlen(name) : 0;
    return length > sizeof suffix - 1 && std::strcmp(name + length - (sizeof suffix - 1), suffix) == 0;
}
