// The socket API's line protocol as an extension speaks it over a local
// socket: the greeting, the framing of requests, the error replies of the
// three request forms, and the order of the answers within one read.

#include "common/version.h"
#include "fixtures/socketapifixture.h"

using namespace SocketApiTest;

namespace {
// The macro must expand to a string literal, because the three pieces are joined at compile time
// into one line.
const QString version = QStringLiteral("VERSION:" QUAYSTONE_VERSION_STRING ":1.1");
// The command word is filled in with arg(), so a line without one is expected to give
// "command_(QString,SocketListener*)".
const QString plainNotFound = QStringLiteral("ERROR:Function command_%1(QString,SocketListener*) not found");
}

// QtTest calls init() and cleanup() around each data row as well as each plain test, so a row
// starts with a newly started client and no folders left over from the row before.
class TestSocketApiProtocol : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT


private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init()
    {
        // A failure here makes QtTest skip the test body, so the bodies can use _alice without
        // checking it.
        QVERIFY(startWithAlice());
    }
    void cleanup()
    {
        stopAll();
    }

    void greetingListsFoldersThatCanSync()
    {
        Folder *docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"));
        Folder *paused = addFolder(_alice, QStringLiteral("paused"));
        QVERIFY(docs && paused);
        // Pausing happens before the client connects, so the test sees what the greeting leaves
        // out and not a later unregistration.
        paused->setSyncPaused(true);

        Client client;
        QVERIFY(client.isConnected());
        // Asking with empty bytes collects what the server sent unprompted. Comparing the whole
        // list also proves that the paused folder is not named.
        QCOMPARE(client.ask(QByteArray()), QStringList { QStringLiteral("REGISTER_PATH:") + docs->cleanPath() });
        // The comparison above builds its expectation from cleanPath() too and would pass with a
        // trailing slash, so the missing slash is checked separately.
        QVERIFY(!docs->cleanPath().endsWith(QLatin1Char('/')));
    }

    // A row holds the chunks to write, in order, and the complete list of lines that must come
    // back for them.
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<QStringList>("expected");

        const QStringList strings { QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_ICON:Quaystone"),
            QStringLiteral("GET_STRINGS:END") };
        QTest::newRow("one line") << QList<QByteArray> { "VERSION\n" } << QStringList { version };
        // The first chunk ends inside a word: "VER" has to be kept until "SION\n" completes it,
        // which gives two answers for two writes.
        QTest::newRow("split over writes") << QList<QByteArray> { "VERSION\nVER", "SION\n" } << QStringList { version, version };
        // One write carries two requests, so three lines of strings come first and the version
        // after them. The argument "x" does not change the VERSION reply.
        QTest::newRow("joined in one write") << QList<QByteArray> { "GET_STRINGS:CONTEXT_MENU_ICON\nVERSION:x\n" }
                                             << strings + QStringList { version };
        QTest::newRow("CR LF") << QList<QByteArray> { "VERSION\r\n" } << QStringList { version };
        QTest::newRow("leading blanks") << QList<QByteArray> { " \t VERSION\n" } << QStringList { version };
        QTest::newRow("lower case") << QList<QByteArray> { "version\n" } << QStringList { version };
        // Without a key the reply lists six strings between its two markers, in this fixed order.
        QTest::newRow("no colon") << QList<QByteArray> { "GET_STRINGS\n" }
                                  << QStringList { QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:SHARE_MENU_TITLE:Share options"),
                                         QStringLiteral("STRING:FILE_ACTIVITY_MENU_TITLE:Activity"), QStringLiteral("STRING:CONTEXT_MENU_TITLE:Quaystone"),
                                         QStringLiteral("STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"),
                                         QStringLiteral("STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email …"),
                                         QStringLiteral("STRING:CONTEXT_MENU_ICON:Quaystone"), QStringLiteral("GET_STRINGS:END") };
        // Command words match in either case but keys do not: the unknown key leaves the markers
        // with nothing between them.
        QTest::newRow("key in lower case") << QList<QByteArray> { "GET_STRINGS:context_menu_icon\n" }
                                           << QStringList { QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END") };
        // Only the first colon separates the command from its argument, so "a:b" survives in the
        // path.
        QTest::newRow("several colons") << QList<QByteArray> { "RETRIEVE_FILE_STATUS:/nowhere/a:b\n" }
                                        << QStringList { QStringLiteral("STATUS:NOP:/nowhere/a:b") };
        QTest::newRow("folder status verb") << QList<QByteArray> { "RETRIEVE_FOLDER_STATUS:/nowhere\n" }
                                            << QStringList { QStringLiteral("STATUS:NOP:/nowhere") };
        QTest::newRow("empty line") << QList<QByteArray> { "\n" } << QStringList { plainNotFound.arg(QString()) };
        QTest::newRow("blank line") << QList<QByteArray> { "   \n" } << QStringList { plainNotFound.arg(QString()) };
        QTest::newRow("unknown command") << QList<QByteArray> { "NOPE:x\n" } << QStringList { plainNotFound.arg(QStringLiteral("NOPE")) };
        // The length is given because the constructor would otherwise stop at the NUL and the
        // newline would never be sent: 7 + 1 + 4 + 1 = 13 bytes.
        QTest::newRow("NUL ends the line") << QList<QByteArray> { QByteArray("VERSION\0NOPE\n", 13) } << QStringList { version };
        QTest::newRow("JSON command in the plain form") << QList<QByteArray> { "V2_LIST_ACCOUNTS:\n" }
                                                        << QStringList { plainNotFound.arg(QStringLiteral("V2_LIST_ACCOUNTS")) };
        // The part before the bar, 7, is the job's id. It comes back in the REJECT line, which
        // follows the general error line.
        QTest::newRow("job form without a handler")
            << QList<QByteArray> { "ASYNC_FOO:7|{}\n" }
            << QStringList { QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"),
                   QStringLiteral("REJECT|7|command not found") };
        // The lines after an error are answered in the same read.
        QTest::newRow("job form with three parts")
            << QList<QByteArray> { "ASYNC_FOO:7|{}|x\nVERSION\n" }
            << QStringList { QStringLiteral("ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"),
                   QStringLiteral("ERROR:argument count is wrong"), version };
        // The newline ends the request inside its JSON object. What follows is a request of its
        // own, and its leading blank is dropped.
        QTest::newRow("broken JSON")
            << QList<QByteArray> { "V2/LIST_ACCOUNTS:{\"id\":\n VERSION\n" }
            << QStringList { QStringLiteral("ERROR:unterminated object"), version };
        // The slash turns into an underscore in the handler's name but stays in the reply, and
        // both are in upper case although the request was not.
        QTest::newRow("JSON form without a handler")
            << QList<QByteArray> { "v2/nope:{\"id\":\"3\",\"arguments\":{}}\n" }
            << QStringList { QStringLiteral("ERROR:Function command_V2_NOPE(QSharedPointer<SocketApiJobV2>) not found"),
                   QStringLiteral("V2/NOPE_RESULT:{\"arguments\":{\"error\":\"command not found\"},\"id\":\"3\"}") };
    }

    // Sends the chunks of a row separately and compares everything that returns, so a missing,
    // extra or misplaced line fails.
    void framing()
    {
        QFETCH(QList<QByteArray>, writes);
        QFETCH(QStringList, expected);
        Client client;
        QVERIFY(client.isConnected());
        QVERIFY(client.ask(QByteArray()).isEmpty()); // no folders: no greeting

        for (const QByteArray &bytes : writes) {
            client.send(bytes);
            // waitForBytesWritten() also returns false when nothing is left to write, hence the
            // second condition. Flushing between chunks keeps them from being merged in the
            // client's own buffer.
            QVERIFY(client.socket().waitForBytesWritten(5000) || client.socket().bytesToWrite() == 0);
        }
        // The result is not checked here: after a timeout the comparison below fails and shows
        // which lines did arrive.
        client.waitForCount(expected.size());
        QCOMPARE(client.take(), expected);
        QCOMPARE(client.ask(QByteArray()), QStringList()); // nothing more
    }

    // Checks the exact text of the JSON replies, including key order and the absence of blanks,
    // and their place behind plain replies from the same read.
    void jsonRepliesAreCompactAndComeAfterPlainOnes()
    {
        Client client;
        QVERIFY(client.isConnected());
        // The JSON request is sent first, yet its answer is expected second. The mixed case of the
        // command and the unused argument must not matter.
        client.send("V2/List_Accounts:{\"id\":\"a b\",\"arguments\":{\"ignored\":1}}\nVERSION\n");
        QVERIFY(client.waitForCount(2));
        // The name is inserted without escaping, so this expectation holds only while the display
        // name has no character that JSON escapes, such as a quote.
        const QString account = QStringLiteral("{\"id\":\"0\",\"name\":\"%1\"}").arg(_alice->account()->displayName());
        // The extra parentheses keep QCOMPARE, a macro, from taking the commas inside the braces
        // as separators of its own arguments.
        QCOMPARE(client.take(), (QStringList { version,
                                    QStringLiteral("V2/LIST_ACCOUNTS_RESULT:{\"arguments\":{\"accounts\":[%1]},\"id\":\"a b\"}").arg(account) }));

        // Without an id the answer still comes, with an empty one.
        client.send("V2/LIST_ACCOUNTS:{\"arguments\":{}}\n");
        // Waiting for the prefix first lets the comparison below show the full reply if only its
        // content is wrong.
        QVERIFY(client.waitFor(QStringLiteral("V2/LIST_ACCOUNTS_RESULT:")));
        QCOMPARE(client.take(), QStringList { QStringLiteral("V2/LIST_ACCOUNTS_RESULT:{\"arguments\":{\"accounts\":[%1]},\"id\":\"\"}").arg(account) });
    }
};

QTEST_MAIN(TestSocketApiProtocol)
#include "testsocketapiprotocol.moc"
