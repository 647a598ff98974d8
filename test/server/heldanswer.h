#pragma once

#include "server/httpresponse.h"

#include <functional>

namespace FHC {
namespace TestServer {

/**
 * A request a gate keeps unanswered. The server handles it only once it is
 * released, so what the test changes meanwhile shows in the answer. The
 * connection owns it; a gate keeps a weak reference, so a client that hangs
 * up leaves nothing behind to release.
 */
struct HeldAnswer
{
    std::function<HttpResponse()> answer; // set by the server
    std::function<void()> resume; // set by the connection once it waits
    bool released = false;

    void release()
    {
        if (released)
            return;
        released = true;
        // Released before the connection began to wait: it answers at once.
        auto waiting = std::move(resume);
        resume = nullptr;
        if (waiting)
            waiting();
    }
};

} // namespace TestServer
} // namespace FHC
