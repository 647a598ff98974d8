#pragma once

// One run of the engine in a child process, so that it can be killed with
// SIGKILL in the middle, as a crash or a power cut ends a run, or held to
// file modes although the tests run as root. The test
// binary runs itself again (its test function `syncAsChild`) with the
// scenario's server, account and folder in its environment and syncs once;
// this process keeps serving it and kills it once the server has handled a
// given number of its requests. A fresh engine then carries on from the
// journal and the files the dead one left.

#include "server/testserver.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace Scenarios {

class ChildRun
{
public:
    /// The test function the child runs.
    static constexpr const char *testFunction = "syncAsChild";

    /// What the child needs to set up the same account, journal and engine.
    struct Setting
    {
        QUrl url;
        QString user;
        QString password;
        QString localRoot; // ends in "/"
        QString journal;
        bool diskFull = false;
        int httpTimeoutSeconds = 0;
        // The child may not read or write what its mode bits refuse, even as
        // root (which then runs it without the capabilities that override them).
        bool obeysFileModes = false;

        /// Whether this process is a child that should sync.
        static bool inEnvironment();
        static Setting fromEnvironment();
        QProcessEnvironment environment() const;
    };

    struct Outcome
    {
        bool ended = false; // within the time-out
        bool killed = false; // by us, before it finished
        bool success = false; // it finished and its run succeeded
        bool crashed = false; // it died on its own: the engine crashed
        QString output; // what it printed, for a child that failed on its own
        QString failure; // why a child that ended on its own failed, as it said
    };

    /// Whether a child can be made to obey file modes here: as root that takes setpriv.
    static bool canObeyFileModes();
    /// In the parent: plays the run in a child and kills it once `server`
    /// has handled `killAfter` requests (0: never); a child that ends first is left be.
    static Outcome play(FHC::TestServer::Server &server, const Setting &setting, int killAfter, int timeoutMs);
    /// In the child: one run; false with `error` when it could not start or
    /// failed. It waits as long as the run takes: the parent keeps the time.
    static bool syncHere(const Setting &setting, QString *error);

private:
    static bool setUpAndSync(const Setting &setting, QString *error);
};

} // namespace Scenarios
