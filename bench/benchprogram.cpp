// The running program with a large tree in sync: the seeding time, the
// initial sync, the idle CPU time and memory of the program over a few
// minutes, and the time from a local save to the end of its upload (from the
// server's request log). The program keeps its default logging (debug, into
// <confdir>/logs), as a user has it.
// Run under the test environment, with a Release build for real figures
// (100,000 files: about 8 minutes of initial sync, then the idle time):
//   ./scripts/test-env.sh build-release/bin/benchprogram [files, default 100000] [idle seconds, default 180] [keep] [https]
// With "https" the server speaks TLS, its certificate approved in the
// account's settings as a user approves a private CA's.

#include "benchsupport.h"
#include "config/configfile.h"
#include "fixtures/folderfixture.h"
#include "fixtures/sessionenvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QtTest>

#include <future>

using namespace BenchSupport;

namespace {
int countFiles(const QString &dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileName().startsWith(QLatin1Char('.')))
            ++n;
    }
    return n;
}

qint64 treeBytes(const QString &dir)
{
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// The test server shares this thread. QTest::qWait sleeps up to 10 ms between
// its passes over the events and would hold each of the server's answers that
// long; an event loop answers as soon as a request is in.
void serveFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitFor(const std::function<bool()> &done, int pollMs)
{
    while (!done())
        serveFor(pollMs);
}

// The test server shares this thread: a count over the whole tree must not stall it.
int countFilesAside(const QString &dir)
{
    auto counted = std::async(std::launch::async, countFiles, dir);
    while (counted.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        serveFor(20);
    return counted.get();
}

// Waits until the program uses less than 1% of a core over five seconds (the
// end of its run and of the journal writes after it); the seconds waited.
double waitUntilQuiet(qint64 pid, int maxSeconds)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const double before = cpuSecondsOf(pid);
        serveFor(5000);
        if (cpuSecondsOf(pid) - before < 0.05 || waited.elapsed() > maxSeconds * 1000LL)
            return waited.elapsed() / 1000.;
    }
}

// When the server had the whole upload of this file: a PUT, or a bulk POST with a part for it.
QDateTime uploadEnd(const TestServer::Server &server, const QString &name)
{
    // The part's "X-File-Path" header line ends with the file's path.
    const QByteArray part = "/bench/" + name.toUtf8() + "\r\n";
    QDateTime end;
    for (const auto &r : server.requests()) {
        const bool put = r.method == "PUT" && r.path.endsWith(QLatin1Char('/') + name);
        const bool bulk = r.method == "POST" && r.path.endsWith(QLatin1String("/bulk")) && r.body.contains("X-File-Path") && r.body.contains(part);
        if ((put || bulk) && r.time.isValid())
            end = r.time;
    }
    return end;
}

QString duration(const QDateTime &from, const QDateTime &to)
{
    return to.isValid() ? QString::number(from.msecsTo(to)) + QStringLiteral(" ms") : QStringLiteral("(not in the log)");
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int filesPerFolder = 100;
    const int folders = qMax(1, (argc > 1 ? atoi(argv[1]) : 100000) / filesPerFolder);
    const int files = folders * filesPerFolder;
    const int idleSeconds = argc > 2 ? atoi(argv[2]) : 180;

    const QStringList flags = app.arguments().mid(3);
    QTemporaryDir root;
    // "keep" leaves the configuration, the log and the tree for a look afterwards.
    if (flags.contains(QStringLiteral("keep"))) {
        root.setAutoRemove(false);
        std::printf("kept in %s\n", qPrintable(root.path()));
    }
    const QString conf = root.path() + QStringLiteral("/conf");
    const QString local = root.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    ConfigFile::setConfDir(conf);

    TestServer::Server server;
    TestServer::Server::Options serverOptions;
    serverOptions.https = flags.contains(QStringLiteral("https"));
    if (!server.start(serverOptions))
        return 1;
    std::printf("server: %s\n", qPrintable(server.url().toString()));
    server.addUser(user, QStringLiteral("secret"));
    const QString appPassword = server.createAppPassword(user);
    QElapsedTimer clock;
    clock.start();
    server.seedTree(user, QStringLiteral("/bench"), folders, filesPerFolder, 16, mtime);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("seeding %d files (%d folders of %d, 16 bytes each) in the server: %lld ms\n", files, folders, filesPerFolder, static_cast<long long>(clock.elapsed()));

    FolderTest::writeWebFlowGroup(QStringLiteral("0"), server.url(), user);
    if (serverOptions.https)
        FolderTest::configFile()->setValue(QStringLiteral("Accounts/0/General/CaCertificates"), server.certificate().certificate.toPem());
    FolderTest::writeFolderGroup(QStringLiteral("0"), QStringLiteral("Folders"), QStringLiteral("bench"),
        { { "localPath", local }, { "targetPath", "/bench" }, { "version", 2 } });
    if (!FolderTest::writeTextEntry(FolderTest::passwordKey(server.url(), user, QStringLiteral("0")), appPassword))
        return 2;

    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Quaystone");
    QProcess client;
    client.setProcessEnvironment(ProgramTest::sessionEnvironment(root.path()));
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    client.start(program, { QStringLiteral("--confdir"), conf, QStringLiteral("--background") });
    if (!client.waitForStarted())
        return 3;
    const qint64 pid = client.processId();

    waitFor([&] { return countFilesAside(local) >= files; }, 1000);
    std::printf("initial sync of %d files (all present locally): %lld ms, program CPU %.1f s\n", files,
        static_cast<long long>(clock.elapsed()), cpuSecondsOf(pid));
    const double settled = waitUntilQuiet(pid, 600);
    std::printf("program quiet %.0f s later; CPU so far %.1f s, peak RSS %lld KiB, log %lld MiB\n", settled, cpuSecondsOf(pid),
        static_cast<long long>(peakRssKiB(pid)), static_cast<long long>(treeBytes(conf + QStringLiteral("/logs")) / MiB));

    const double cpuBefore = cpuSecondsOf(pid);
    qint64 rssLow = statusKiB("VmRSS:", pid);
    qint64 rssHigh = rssLow;
    for (int waited = 0; waited < idleSeconds; waited += 10) {
        serveFor(qMin(10, idleSeconds - waited) * 1000);
        const qint64 rss = statusKiB("VmRSS:", pid);
        rssLow = qMin(rssLow, rss);
        rssHigh = qMax(rssHigh, rss);
    }
    const double cpuIdle = cpuSecondsOf(pid) - cpuBefore;
    std::printf("idle over %d s: %.2f s CPU (%.3f%% of a core), RSS %lld-%lld KiB (sampled every 10 s)\n", idleSeconds, cpuIdle,
        100. * cpuIdle / qMax(1, idleSeconds), static_cast<long long>(rssLow), static_cast<long long>(rssHigh));

    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("saved%1.txt").arg(i);
        const int logged = server.log().requests().size();
        const QDateTime saved = QDateTime::currentDateTimeUtc();
        QFile f(local + name);
        f.open(QIODevice::WriteOnly);
        f.write("saved locally");
        f.close();
        waitFor([&] { return server.content(user, QStringLiteral("/bench/") + name) == "saved locally"; }, 5);
        const QDateTime stored = QDateTime::currentDateTimeUtc();
        QMap<QByteArray, int> methods; // what the run that carried the save asked
        const auto &requests = server.log().requests();
        for (int r = logged; r < requests.size(); ++r)
            ++methods[requests.at(r).method];
        QStringList asked;
        for (auto it = methods.cbegin(); it != methods.cend(); ++it)
            asked << QStringLiteral("%1 %2").arg(it.value()).arg(QString::fromLatin1(it.key()));
        std::printf("save %d: upload received in full after %s (server log), stored after %lld ms; requests meanwhile: %s\n", i,
            qPrintable(duration(saved, uploadEnd(server, name))), static_cast<long long>(saved.msecsTo(stored)), qPrintable(asked.join(QStringLiteral(", "))));
        serveFor(2000);
    }

    client.terminate();
    client.waitForFinished(20000);
    return 0;
}
