#pragma once

#include <QString>

namespace FHC {
namespace TestServer {

/// Ways a server's login flow v2 departs from the plain one.
struct LoginFlowQuirks
{
    bool httpPollEndpoint = false; // the start answer names an http:// poll endpoint
    bool httpServerUrl = false; // a granted poll names an http:// server
    QString startError; // not empty: the start answers 400 with this "error"
    QString pollError; // not empty: every poll answers 400 with this "error"
};

} // namespace TestServer
} // namespace FHC
