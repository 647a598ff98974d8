// Who may drive the client through the socket API, and what a misbehaving
// extension can do: processes of another user are cut off before a byte is
// read or sent (a real one through setpriv, and any uid through an injected
// peer lookup), the socket's directory is private, and an endless line or an
// extension that never reads is cut off while the others are served on.

#include "app/qtlocalpeer.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/socketapifixture.h"
#include "socketapi/socketlistener.h"

#include <QProcess>
#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace SocketApiTest;
using SharedTools::QtLocalPeer;

namespace {

const char clientOption[] = "--socket-client";

// The child: connects, sends its bytes and reports what came back until the server closed the connection.
int runClient(const QString &path, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(5000)) {
        std::printf("connect=failed %s\n", qPrintable(socket.errorString()));
        return 0;
    }
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    QDeadlineTimer deadline(20000);
    while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        received += socket.readAll();
    }
    received += socket.readAll();
    std::printf("received=%s\nclosed=%d\n", received.toHex().constData(), socket.state() != QLocalSocket::ConnectedState ? 1 : 0);
    return 0;
}

// A connection that this process never reads from.
class SilentPeer
{
public:
    explicit SilentPeer(const QString &path)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), qMin<size_t>(name.size(), sizeof(address.sun_path) - 1));
        _connected = ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~SilentPeer() { ::close(_fd); }
    bool isConnected() const { return _connected; }

    /// Writes what the socket takes now; false once the server has closed it.
    bool write(const QByteArray &bytes)
    {
        const ssize_t n = ::send(_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }

private:
    int _fd = -1;
    bool _connected = false;
};

} // namespace

class TestSocketApiSafety : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT

    Folder *_folder = nullptr;
    std::unique_ptr<LogRecorder> _log;

    bool wasLogged(const QString &part) const { return _log->text().contains(part); }

    QMap<QString, QString> runChild(const QStringList &setpriv, const QByteArray &bytes)
    {
        QProcess child;
        child.start(QStringLiteral("setpriv"), setpriv + QStringList { QCoreApplication::applicationFilePath(), QString::fromLatin1(clientOption), SocketApi::socketPath(), QString::fromLatin1(bytes.toHex()) });
        // The event loop runs meanwhile: the server answers the child in this process.
        QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        if (finished.isEmpty())
            finished.wait(60000);
        return ProgramTest::reportOf(child);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSocketSuite());
    }
    void init()
    {
        _log = std::make_unique<LogRecorder>(QStringLiteral("*.debug=false\ntidewell.gui.socketapi.info=false"));
        QVERIFY(startWithAlice());
        QVERIFY((_folder = addFolder(_alice, QStringLiteral("docs"))));
    }
    void cleanup()
    {
        _log.reset();
        QtLocalPeer::setPeerCredentialsLookup({});
        stopAll();
    }

    void anotherUsersProcessIsCutOff()
    {
        if (::geteuid() != 0)
            QSKIP("switching to another user needs root");
        const QString directory = QFileInfo(SocketApi::socketPath()).path();
        QCOMPARE(QFileInfo(directory).permissions() & 0x7077,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const QStringList nobody { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups") };
        // The private directory alone keeps another user out.
        const auto barred = runChild(nobody, "VERSION\n");
        QVERIFY2(barred.value(QStringLiteral("connect")).startsWith(QLatin1String("failed")), qPrintable(barred.value(QStringLiteral("failure"))));

        // One that may pass any directory still gets no greeting, no answer, and is cut off.
        const QString target = _folder->path() + QStringLiteral("victim.txt");
        QVERIFY(FolderTest::writeFile(target, "keep"));
        PromptTest::ScopedPrompter prompter;
        prompter->choices = { 0 };
        const auto passing = runChild(nobody + QStringList { QStringLiteral("--inh-caps=+dac_override"), QStringLiteral("--ambient-caps=+dac_override") },
            "DELETE_ITEM:" + target.toUtf8() + "\nVERSION\n");
        QVERIFY2(!passing.contains(QStringLiteral("failure")), qPrintable(passing.value(QStringLiteral("failure"))));
        QCOMPARE(passing.value(QStringLiteral("connect")), QString());
        QCOMPARE(passing.value(QStringLiteral("received")), QString());
        QCOMPARE(passing.value(QStringLiteral("closed")), QStringLiteral("1"));
        QVERIFY(wasLogged(QStringLiteral("Refused a file-manager connection from user 65534")));

        // The user's own extension is served as before; the refused request ran nowhere.
        Client own;
        QVERIFY(own.isConnected());
        QCOMPARE(own.ask(QByteArray()), QStringList { QStringLiteral("REGISTER_PATH:") + _folder->cleanPath() });
        QVERIFY(prompter->askedChoices.isEmpty());
        QCOMPARE(FolderTest::readFile(target), QByteArray("keep"));
    }

    void peerCheckRefuses_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("another uid") << true << 4242 << QStringLiteral("Refused a file-manager connection from user 4242 process 77");
        QTest::newRow("peer unknown") << false << 0 << QStringLiteral("Cannot tell who sent a file-manager connection; refused");
    }

    void peerCheckRefuses()
    {
        QFETCH(bool, known);
        QFETCH(int, uid);
        QFETCH(QString, logLine);
        // The peer lookup stands in for SO_PEERCRED; everything after it is the real path.
        QtLocalPeer::setPeerCredentialsLookup([known, uid](qintptr, uid_t *peerUid, pid_t *peerPid) {
            *peerUid = uid_t(uid);
            *peerPid = 77;
            return known;
        });
        const QString target = _folder->path() + QStringLiteral("victim.txt");
        QVERIFY(FolderTest::writeFile(target, "keep"));
        PromptTest::ScopedPrompter prompter;
        prompter->choices = { 0 };

        Client stranger;
        stranger.send("DELETE_ITEM:" + target.toUtf8() + "\nVERSION\n");
        QTRY_VERIFY_WITH_TIMEOUT(stranger.isDisconnected(), 30000);
        QCOMPARE(stranger.take(), QStringList());
        QVERIFY(wasLogged(logLine));

        QtLocalPeer::setPeerCredentialsLookup({});
        Client own;
        QVERIFY(own.isConnected());
        QCOMPARE(own.ask(QByteArray()).size(), 1); // the greeting
        QVERIFY(prompter->askedChoices.isEmpty());
        QCOMPARE(FolderTest::readFile(target), QByteArray("keep"));
    }

    void endlessLineIsCutOff()
    {
        Client other;
        QVERIFY(other.isConnected());
        QCOMPARE(other.ask(QByteArray()).size(), 1);

        Client endless;
        QVERIFY(endless.isConnected());
        const QByteArray chunk(64 * 1024, 'a');
        for (qint64 sent = 0; sent <= SocketApi::maxLineLength + chunk.size() && !endless.isDisconnected(); sent += chunk.size()) {
            endless.send(chunk);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(endless.isDisconnected(), 30000);
        QVERIFY(wasLogged(QStringLiteral("request line too long")));
        QCOMPARE(other.ask(QStringLiteral("RETRIEVE_FILE_STATUS:/nowhere")), QStringList { QStringLiteral("STATUS:NOP:/nowhere") });
    }

    void extensionThatNeverReadsIsCutOff()
    {
        Client other;
        QVERIFY(other.isConnected());
        QCOMPARE(other.ask(QByteArray()).size(), 1);

        SilentPeer silent(SocketApi::socketPath());
        QVERIFY(silent.isConnected());
        // Each request asks for eight lines; the answers pile up unread.
        QByteArray requests;
        for (int i = 0; i < 100; ++i)
            requests += "GET_STRINGS\n";
        QDeadlineTimer deadline(60000);
        while (!wasLogged(QStringLiteral("bytes unread")) && !deadline.hasExpired()) {
            if (!silent.write(requests))
                break;
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(wasLogged(QStringLiteral("bytes unread")), 30000);
        // The server closed it: writing fails soon after.
        QTRY_VERIFY_WITH_TIMEOUT(!silent.write("VERSION\n"), 30000);
        QCOMPARE(other.ask(QStringLiteral("RETRIEVE_FILE_STATUS:/nowhere")), QStringList { QStringLiteral("STATUS:NOP:/nowhere") });
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], clientOption) == 0) {
        QCoreApplication app(argc, argv);
        return runClient(QString::fromUtf8(argv[2]), QByteArray::fromHex(argv[3]));
    }
    QApplication app(argc, argv);
    TestSocketApiSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsocketapisafety.moc"
