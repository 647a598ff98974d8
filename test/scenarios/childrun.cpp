/*
 * Plays one sync in a second copy of the test binary and judges how it ended. The parent turns a
 * Setting into environment variables, starts the binary on one test function and counts the
 * requests its own server handles to time the kill. The child reads the variables back, sets up
 * account, journal and engine, and syncs once. What it has to tell returns through its exit code
 * and one marked line in its output.
 */
#include "scenarios/childrun.h"

#include "scenarios/enginesetup.h"

#include "network/abstractnetworkjob.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace Scenarios {

using namespace FHC;

namespace {

// environment() writes these names and fromEnvironment() reads them, so a new field needs a key
// and a line in both. The URL's key also marks a process as a child.
const QString urlKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD");
const QString userKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_USER");
const QString passwordKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_PASSWORD");
const QString rootKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_ROOT");
const QString journalKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_JOURNAL");
const QString diskFullKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_DISK_FULL");
const QString timeoutKey = QStringLiteral("QUAYSTONE_SCENARIO_CHILD_HTTP_TIMEOUT");
// Starts the line on which a failed child gives its reason to the parent.
const QString failureMarker = QStringLiteral("scenario child run failed: ");

bool isRoot()
{
    return ::geteuid() == 0;
}

QString setpriv()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

} // namespace

// An ordinary user is bound by the mode bits anyway; root is bound only when setpriv can be found
// to drop the overriding capabilities.
bool ChildRun::canObeyFileModes()
{
    return !isRoot() || !setpriv().isEmpty();
}

bool ChildRun::Setting::inEnvironment()
{
    return qEnvironmentVariableIsSet(qPrintable(urlKey));
}

// obeysFileModes is not carried over: the parent puts it into effect through the command line in
// play(), before this code runs.
ChildRun::Setting ChildRun::Setting::fromEnvironment()
{
    Setting setting;
    setting.url = QUrl(qEnvironmentVariable(qPrintable(urlKey)));
    setting.user = qEnvironmentVariable(qPrintable(userKey));
    setting.password = qEnvironmentVariable(qPrintable(passwordKey));
    setting.localRoot = qEnvironmentVariable(qPrintable(rootKey));
    setting.journal = qEnvironmentVariable(qPrintable(journalKey));
    // A variable that is unset or no number reads as 0, which means a disk that is not full and,
    // below, no time-out of its own.
    setting.diskFull = qEnvironmentVariableIntValue(qPrintable(diskFullKey)) != 0;
    setting.httpTimeoutSeconds = qEnvironmentVariableIntValue(qPrintable(timeoutKey));
    return setting;
}

QProcessEnvironment ChildRun::Setting::environment() const
{
    // Starts from the parent's own variables, so the child keeps its search paths and the like.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(urlKey, url.toString());
    environment.insert(userKey, user);
    environment.insert(passwordKey, password);
    environment.insert(rootKey, localRoot);
    environment.insert(journalKey, journal);
    environment.insert(diskFullKey, diskFull ? QStringLiteral("1") : QStringLiteral("0"));
    environment.insert(timeoutKey, QString::number(httpTimeoutSeconds));
    return environment;
}

ChildRun::Outcome ChildRun::play(TestServer::Server &server, const Setting &setting, int killAfter, int timeoutMs)
{
    Outcome outcome;
    QProcess child;
    child.setProcessEnvironment(setting.environment());
    // The failure line goes to stderr, so both channels have to be merged for it to turn up in
    // readAll().
    child.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    // The server outlives this call while the lambda below refers to locals. Destroying this
    // object on return cuts that connection.
    QObject context;
    int handled = 0;
    // The server is in this process, so the count is exact; the kill lands
    // before the child reads the answer to that request.
    QObject::connect(&server, &TestServer::Server::requestHandled, &context, [&](const QByteArray &, const QString &, int) {
        // With killAfter 3 the third request kills the child; a fourth makes the count 4 and no
        // longer matches. The count starts at 1, so 0 never matches.
        if (++handled == killAfter && killAfter > 0 && child.state() == QProcess::Running) {
            outcome.killed = true;
            child.kill();
        }
    });
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    bool failedToStart = false;
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // A process that never started emits no finished signal, so this one has to end the wait.
        failedToStart = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments { QString::fromLatin1(testFunction) };
    if (setting.obeysFileModes && isRoot()) {
        // Root without these capabilities is held to the mode bits like anyone.
        arguments = QStringList { QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--"), program } + arguments;
        // Comes after the arguments are built, because they need the test binary's path that is
        // still in program. The command becomes setpriv, its options, "--", the binary and the
        // test function.
        program = setpriv();
    }
    child.start(program, arguments);
    loop.exec();
    // Taken before the kill below, so a child that ran out of time stays marked as not ended. That
    // kill does not set killed, which stands for the request count alone.
    outcome.ended = child.state() == QProcess::NotRunning;
    if (!outcome.ended) {
        child.kill();
        child.waitForFinished();
    }
    outcome.output = failedToStart ? child.errorString() : QString::fromLocal8Bit(child.readAll());
    // The last marker wins, and the reason runs from there to the end of its line.
    const int marker = outcome.output.lastIndexOf(failureMarker);
    if (marker >= 0)
        outcome.failure = outcome.output.mid(marker + failureMarker.size()).section(QLatin1Char('\n'), 0, 0);
    // A child killed on purpose or out of time is neither a success nor a crash. One that could
    // not start counts as crashed.
    outcome.success = !failedToStart && outcome.ended && !outcome.killed && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // A failed run exits with 1, the test function's failure.
    outcome.crashed = failedToStart || (outcome.ended && !outcome.killed && (child.exitStatus() == QProcess::CrashExit || child.exitCode() > 1));
    return outcome;
}

bool ChildRun::syncHere(const Setting &setting, QString *error)
{
    if (setUpAndSync(setting, error))
        return true;
    std::fprintf(stderr, "%s%s\n", qPrintable(failureMarker), qPrintable(*error));
    std::fflush(stderr);
    return false;
}

bool ChildRun::setUpAndSync(const Setting &setting, QString *error)
{
    if (setting.httpTimeoutSeconds > 0)
        AbstractNetworkJob::setHttpTimeout(setting.httpTimeoutSeconds);
    const AccountPtr account = EngineSetUp::account(setting.url, setting.user, setting.password, error);
    if (!account)
        return false;
    // Declared before the engine, which holds a pointer to it, so that it is destroyed after the
    // engine.
    SyncJournalDb journal(setting.journal);
    const bool diskFull = setting.diskFull;
    const auto engine = EngineSetUp::engine(account, setting.localRoot, &journal, [diskFull] { return diskFull; });
    QEventLoop loop;
    bool finished = false;
    bool success = false;
    QStringList errors;
    QObject::connect(engine.get(), &SyncEngine::syncError, &loop, [&](const QString &message) { errors.append(message); });
    QObject::connect(engine.get(), &SyncEngine::finished, &loop, [&](bool ok) {
        finished = true;
        success = ok;
        loop.quit();
    });
    engine->startSync();
    // The run may already finish inside startSync(). The quit() would then have come before the
    // loop ran, and exec() would wait for a signal that is past.
    if (!finished)
        loop.exec();
    if (!success)
        *error = QStringLiteral("the run failed: ") + errors.join(QStringLiteral("; "));
    return success;
}

} // namespace Scenarios
