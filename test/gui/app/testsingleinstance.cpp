// One running program per user, with real processes: later starts hand their
// arguments over and exit, --quit ends the first in order, a crashed first
// start leaves nothing in the way, simultaneous starts yield one instance,
// and the receiver refuses other users and bad messages without blocking.

#include "fixtures/programfixture.h"
#include "fixtures/testfiles.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using ProgramTest::Program;

namespace {
QByteArray frame(const QByteArray &text, quint32 declared)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(declared, out.data());
    return out + text;
}
}

class TestSingleInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Program> _program;
    std::unique_ptr<QProcess> _first;
    QString _log;

    QString socketPath() const { return _program->socketPath(); }

    // The first start, running and listening once its log shows its arguments.
    std::unique_ptr<QProcess> startInstance(const QString &log)
    {
        return _program->start({ QStringLiteral("--confdir"), _root->path() + QStringLiteral("/conf"), QStringLiteral("--background"),
            QStringLiteral("--logfile"), log, QStringLiteral("--logflush") });
    }

    bool isListening() const { return _program->isListening(); }

    // Sends one framed message on its own connection; true once acknowledged.
    // The limits are generous: a loaded machine can stall a young instance for seconds.
    bool sendRaw(const QByteArray &bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(20000))
            return false;
        socket.write(bytes);
        socket.waitForBytesWritten(20000);
        while (socket.bytesAvailable() < 3 && socket.waitForReadyRead(20000)) { }
        return socket.read(3) == "ack";
    }

private slots:
    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        _program = std::make_unique<Program>(_root->path());
        _log = _root->path() + QStringLiteral("/first.log");
        _first = startInstance(_log);
        QTRY_VERIFY_WITH_TIMEOUT(isListening(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_log).contains("Arguments:"), 20000);
    }

    void cleanup()
    {
        if (_first && _first->state() != QProcess::NotRunning) {
            _first->kill();
            _first->waitForFinished();
        }
        _first.reset();
    }

    void forwardsArgumentsAndQuitsInOrder()
    {
        // The second start's options reach the first, which sets up its logging again.
        const QString log = _root->path() + QStringLiteral("/forwarded.log");
        QCOMPARE(_program->run({ QStringLiteral("--logfile"), log }).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Arguments:"), 10000);
        QCOMPARE(_first->state(), QProcess::Running);

        QCOMPARE(_program->run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(_first->waitForFinished(20000));
        QCOMPARE(_first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(_first->exitCode(), 0);
    }

    void earlyShowRequestIgnored()
    {
        QCOMPARE(_program->run({}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_log).contains("Ignoring MSG_SHOWMAINDIALOG"), 10000);
        QCOMPARE(_first->state(), QProcess::Running);
    }

    void badMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("oversize") << frame(QByteArray(16, 'x'), 50 * 1024 * 1024);
        QTest::newRow("truncated") << frame("MSG_PARSEOPTIONS:x|--quit", 200);
        QTest::newRow("short header") << QByteArray("\0\0", 2);
    }
    void badMessagesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        QLocalSocket bad;
        bad.connectToServer(socketPath());
        QVERIFY(bad.waitForConnected(2000));
        bad.write(bytes);
        QVERIFY(bad.waitForBytesWritten(2000));

        // While that connection hangs, the instance still answers others.
        const QByteArray log = (_root->path() + QStringLiteral("/forwarded.log")).toUtf8();
        const QByteArray good = "MSG_PARSEOPTIONS:x|--logfile|" + log;
        QVERIFY(sendRaw(frame(good, quint32(good.size()))));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(QString::fromUtf8(log)).contains("Arguments:"), 10000);

        // The bad connection is closed without an answer.
        if (bad.state() != QLocalSocket::UnconnectedState)
            QVERIFY(QSignalSpy(&bad, &QLocalSocket::disconnected).wait(10000));
        QVERIFY(!bad.readAll().contains("ack"));
        QCOMPARE(_first->state(), QProcess::Running);
    }

    // An option error in a forwarded message is logged and ignored; the instance runs on.
    void forwardedOptionErrorIgnored()
    {
        const QByteArray text = "MSG_PARSEOPTIONS:x|--quit|--logfile";
        QVERIFY(sendRaw(frame(text, quint32(text.size()))));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_log).contains("Ignoring forwarded options"), 10000);
        QCOMPARE(_first->state(), QProcess::Running);
        QVERIFY(isListening());
    }

    void otherUserRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to send as another user");
        // Open a way so that only the peer check stands between them: a hard
        // link to the socket in a directory others may enter. The socket's own
        // directory is the program's private one, which it keeps owner-only.
        const QString open = _root->path() + QStringLiteral("/open");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const QString link = open + QStringLiteral("/peer.socket");
        QCOMPARE(::link(QFile::encodeName(socketPath()).constData(), QFile::encodeName(link).constData()), 0);
        QVERIFY(QFile::setPermissions(link, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther | QFileDevice::WriteOther));
        for (const QString &p : { _root->path(), QFileInfo(_root->path()).path() })
            QFile::setPermissions(p, QFile::permissions(p) | QFileDevice::ExeOther);

        const QByteArray path = QFile::encodeName(link);
        const QByteArray message = frame("MSG_PARSEOPTIONS:x|--quit", 25);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
                ::_exit(10 + errno);
            // The instance may close the connection before the write ends: that is a refusal too.
            if (::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL) != message.size())
                ::_exit(1);
            char answer[3] = {};
            const ssize_t got = ::read(fd, answer, 3);
            ::_exit(got == 3 && std::memcmp(answer, "ack", 3) == 0 ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1); // no "ack"
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_log).contains("Refused an instance message from user 65534"), 10000);
        QCOMPARE(_first->state(), QProcess::Running);
    }

    void killedInstanceIsReplaced()
    {
        _first->kill(); // SIGKILL: lock released by the kernel, socket left behind
        QVERIFY(_first->waitForFinished(10000));
        QVERIFY(QFileInfo::exists(socketPath()));

        const QString log = _root->path() + QStringLiteral("/second.log");
        _first = startInstance(log);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("Arguments:"), 20000);
        QVERIFY(isListening());
        QCOMPARE(_program->run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(_first->waitForFinished(20000));
        QCOMPARE(_first->exitCode(), 0);
    }

    // Starts racing each other always leave exactly one running instance.
    void simultaneousStartsYieldOne()
    {
        QCOMPARE(_program->run({ QStringLiteral("--quit") }).exitCode, 0);
        QVERIFY(_first->waitForFinished(20000));
        _first.reset();

        for (int round = 0; round < 5; ++round) {
            std::vector<std::unique_ptr<QProcess>> starts;
            for (int i = 0; i < 4; ++i)
                starts.push_back(startInstance(_root->path() + QStringLiteral("/race%1-%2.log").arg(round).arg(i)));
            // The losers hand over and exit; the winner keeps running.
            QTRY_VERIFY_WITH_TIMEOUT(std::count_if(starts.cbegin(), starts.cend(), [](const auto &p) { return p->state() == QProcess::NotRunning; }) == 3, 20000);
            QCOMPARE(_program->run({ QStringLiteral("--quit") }).exitCode, 0);
            for (auto &p : starts)
                QVERIFY(p->state() == QProcess::NotRunning || p->waitForFinished(20000));
            for (auto &p : starts)
                QCOMPARE(p->exitCode(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "testsingleinstance.moc"
