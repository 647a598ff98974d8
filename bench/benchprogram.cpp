// The running program with a large tree in sync: the time from a local save
// to the end of its upload (from the server's request log), and the idle CPU
// time and memory of the program over a few minutes.
// Run under the test environment, with a Release build for real figures:
//   ./scripts/test-env.sh build-release/bin/benchprogram [files] [idle seconds]

#include "app/accountmanager.h"
#include "benchsupport.h"
#include "config/configfile.h"
#include "fixtures/credsfixture.h"
#include "creds/abstractcredentials.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QSettings>
#include <QtTest>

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

void waitFor(const std::function<bool()> &done, int pollMs)
{
    while (!done())
        QTest::qWait(pollMs);
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int files = argc > 1 ? atoi(argv[1]) : 100000;
    const int idleSeconds = argc > 2 ? atoi(argv[2]) : 180;
    const int filesPerFolder = 100;

    QTemporaryDir root;
    const QString conf = root.path() + QStringLiteral("/conf");
    const QString local = root.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    ConfigFile::setConfDir(conf);

    TestServer::Server server;
    if (!server.start())
        return 1;
    server.addUser(user, QStringLiteral("secret"));
    const QString appPassword = server.createAppPassword(user);
    QElapsedTimer clock;
    clock.start();
    server.seedTree(user, QStringLiteral("/bench"), qMax(1, files / filesPerFolder), filesPerFolder, 16, mtime);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("seeding %d files: %lld ms\n", files, static_cast<long long>(clock.elapsed()));

    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Accounts/version"), 2);
        settings.beginGroup(QStringLiteral("Accounts/0"));
        settings.setValue(QStringLiteral("version"), 1);
        settings.setValue(QStringLiteral("url"), server.url().toString());
        settings.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
        settings.setValue(QStringLiteral("webflow_user"), user);
        settings.setValue(QStringLiteral("dav_user"), user);
        settings.setValue(QStringLiteral("Folders/bench/localPath"), local);
        settings.setValue(QStringLiteral("Folders/bench/targetPath"), QStringLiteral("/bench"));
        settings.setValue(QStringLiteral("Folders/bench/version"), 2);
    }
    if (!CredsTest::writeTextEntry(AbstractCredentials::keychainKey(server.url().toString(), user, QStringLiteral("0")), appPassword))
        return 2;

    auto env = QProcessEnvironment::systemEnvironment();
    const QString runtime = root.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("appmenu-qt5"));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Quaystone");
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.restart();
    // No log file: debug-level logging to disk would dominate the figures.
    client.start(program, { QStringLiteral("--confdir"), conf, QStringLiteral("--background") });
    if (!client.waitForStarted())
        return 3;

    waitFor([&] { return countFiles(local) >= files; }, 1000);
    std::printf("initial sync of %d files: %lld ms\n", files, static_cast<long long>(clock.elapsed()));
    QTest::qWait(10000); // let the run finish and the journal settle

    const double cpuBefore = cpuSecondsOf(client.processId());
    QTest::qWait(idleSeconds * 1000);
    const double cpuIdle = cpuSecondsOf(client.processId()) - cpuBefore;
    std::printf("idle over %d s: %.2f s CPU, RSS %lld KiB\n", idleSeconds, cpuIdle,
        static_cast<long long>(statusKiB("VmRSS:", client.processId())));

    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("saved%1.txt").arg(i);
        const QDateTime saved = QDateTime::currentDateTimeUtc();
        QFile f(local + name);
        f.open(QIODevice::WriteOnly);
        f.write("saved locally");
        f.close();
        waitFor([&] { return server.content(user, QStringLiteral("/bench/") + name) == "saved locally"; }, 5);
        const QDateTime stored = QDateTime::currentDateTimeUtc();
        QDateTime uploaded;
        for (const auto &r : server.requests()) {
            if (r.method == "PUT" && r.path.endsWith(name) && r.time.isValid())
                uploaded = r.time;
        }
        std::printf("save %d: PUT logged after %s ms, upload stored after %lld ms\n", i,
            uploaded.isValid() ? qPrintable(QString::number(saved.msecsTo(uploaded))) : "(no PUT in the log)", static_cast<long long>(saved.msecsTo(stored)));
        QTest::qWait(2000);
    }

    client.terminate();
    client.waitForFinished(20000);
    return 0;
}
