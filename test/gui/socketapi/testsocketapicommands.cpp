// The commands an extension sends back from the context menu, against the
// test server: share requests, public and private links, direct editing,
// activity, pin states, and the file commands that ask the user first:
// resolving a conflict, deleting and moving an item.

#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "desktop/urlopener.h"
#include "engine/syncfilestatustracker.h"
#include "fixtures/dialogdriver.h"
#include "fixtures/scriptedprompter.h"
#include "fixtures/socketapifixture.h"
#include "network/jobs/jsonapijob.h"
#include "server/listingquirks.h"
#include "tray/conflictdialog.h"
#include "tray/conflictsolver.h"

#include <QClipboard>
#include <QLabel>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrlQuery>

#include <algorithm>

using namespace SocketApiTest;
using PromptTest::ScopedPrompter;

namespace {
// Serves both as the account's name on the test server and as the user name built into conflict
// file names.
const QString alice = QStringLiteral("alice");

// The fixed UTC time makes the result depend on the name alone: a test can call this again for the
// same file and get the same path, while "report.txt" and "notes.txt" give two different copies.
QString conflictName(const QString &name)
{
    return Utility::makeConflictFileName(name, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC), alice);
}
}

// Each test sends command lines through _client, as an extension would, and then looks for the
// effect elsewhere: on the server, on disk, in the clipboard, in _opened, in the log, or in what
// the prompter and the dialogs were asked. QtTest runs init() and cleanup() around every data row,
// so no row builds on the files, shares or folders of another.
class TestSocketApiCommands : public QObject, public SocketApiTest::Fixture
{
    Q_OBJECT

    AccountStatePtr _offline;
    // Both folders are set anew by init() before each row, and nothing in this class deletes them.
    // A pointer kept from an earlier row must not be used.
    Folder *_docs = nullptr;
    Folder *_other = nullptr;
    std::unique_ptr<Client> _client;
    // Filled by the opener that init() installs, so no browser or mail program is started. Tests
    // take an address out after checking it, so that a size of 1 means a new one.
    QList<QUrl> _opened;
    std::unique_ptr<LogRecorder> _log;

    // Searches the log of the whole row so far. It cannot tell which command wrote the text, so a
    // test that sends several should look for a message that the earlier ones do not write.
    bool wasLogged(const QString &part) const { return _log->text().contains(part); }

    SocketApi *api() const { return _folderMan->socketApi(); }
    QString docs(const QString &relative) const { return _docs->cleanPath() + QLatin1Char('/') + relative; }

    /// A file synced in the docs folder: on the server under /Docs, on disk and in the journal.
    void synced(const QString &relative, const QByteArray &content = "content")
    {
        // The server's copy comes first, because the record written below takes its file id from
        // it. The checks in here return from this helper and not from the test that called it; a
        // failed one still marks the test as failed.
        _server->createFile(alice, QStringLiteral("/Docs/") + relative, content);
        QVERIFY(FolderTest::writeFile(docs(relative), content));
        // The id in the journal equals the server's, which ties the local path to the server's
        // file. Without a record SHARE answers NOTSYNCED, as the new.txt row of shareRequests()
        // shows.
        setRecord(_docs, relative, ItemTypeFile, "WDNVCKR", _server->find(alice, QStringLiteral("/Docs/") + relative)->fileId);
    }

    /// A folder made after its files, so that its watcher saw none of them.
    Folder *folderWith(const QString &alias, const QMap<QString, QByteArray> &files)
    {
        // A null result stands for a failed write or a folder that could not be added. Callers
        // have to check it before they use the folder, since nothing here fails the test.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!FolderTest::writeFile(localDir(alias) + it.key(), it.value()))
                return nullptr;
        }
        Folder *folder = addFolder(_alice, alias, QLatin1Char('/') + alias);
        if (!folder)
            return nullptr;
        // Scheduled stays visible: the timer does not run out during the test.
        folder->setSelfScheduleInterval(60000);
        // An empty request sends no command but still collects the lines that have arrived, so the
        // next ask() does not start with this folder's registration.
        _client->ask(QByteArray()); // its registration
        return folder;
    }

    /// Sends a command that answers nothing; the VERSION after it proves it ran. Status pushes of
    /// folders that happen to sync meanwhile are no answer.
    void command(const QString &word, const QString &argument)
    {
        // Anchored at the start of the line: "STATUS:OK:/x" is dropped as a push, while
        // "SHARE:NOP:/x" stays and fails the comparison below, even if its path happens to hold
        // "STATUS:".
        static const QRegularExpression push(QStringLiteral("^(STATUS|UPDATE_VIEW|REGISTER_PATH|UNREGISTER_PATH):"));
        QStringList answers = _client->ask(word + QLatin1Char(':') + argument);
        answers.erase(std::remove_if(answers.begin(), answers.end(), [](const QString &line) { return push.match(line).hasMatch(); }), answers.end());
        // A failure here leaves command() but not the test that called it, which goes on with its
        // next line.
        QCOMPARE(answers, QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSocketSuite());
        // QSignalSpy can record the third argument of shareCommandReceived only if its type is
        // known to the meta-type system. The share tests read the start page back from there.
        qRegisterMetaType<FHC::ShareDialogStartPage>();
    }

    void init()
    {
        // Created before the server and the account, so that wasLogged() covers all of the row.
        // Debug messages are switched off by the rule, so a text searched for in a test has to be
        // logged at a higher level.
        _log = std::make_unique<LogRecorder>(QStringLiteral("*.debug=false"));
        QVERIFY(initServer());
        // Set before the account connects, so the one editor is there when the client asks for the
        // list. It takes text/markdown, which is why the EDIT test uses a .md file.
        _server->directEditing().setEditors(QJsonObject { { QStringLiteral("text"),
            QJsonObject { { "id", "text" }, { "name", "Text" }, { "mimetypes", QJsonArray { "text/markdown" } }, { "optionalMimetypes", QJsonArray() } } } });
        _server->createDirectory(alice, QStringLiteral("/Docs"));
        _server->createDirectory(alice, QStringLiteral("/Other"));
        // The call also fills _offline with a second account state. shareRequests() puts a folder
        // on it to get the NOTCONNECTED answer.
        QVERIFY((_alice = connectedAlice(&_offline)));
        // The editor list can arrive after the account counts as connected. Without this wait an
        // EDIT command might be sent while no editor is known yet.
        QTRY_COMPARE_WITH_TIMEOUT(_alice->account()->capabilities().directEditorCount(), 1, 30000);
        QVERIFY((_docs = addFolder(_alice, QStringLiteral("docs"), QStringLiteral("/Docs"))));
        QVERIFY((_other = addFolder(_alice, QStringLiteral("other"), QStringLiteral("/Other"))));
        _opened.clear();
        // The opener is global and captures this object, so cleanup() has to take it out again.
        // Returning true reports the address as opened.
        UrlOpener::setOpener([this](const QUrl &url) {
            _opened.append(url);
            return true;
        });
        // The clipboard outlives a row. A link left by an earlier one would end the waits for a
        // new link at once.
        QGuiApplication::clipboard()->clear();
        // The client connects after both folders were added, so their registrations are part of
        // the greeting and its two lines can be counted. Reading them here keeps them out of the
        // first command's answer.
        _client = std::make_unique<Client>();
        QVERIFY(_client->isConnected());
        QCOMPARE(_client->ask(QByteArray()).size(), 2); // the greeting
    }

    void cleanup()
    {
        // QtTest calls this after a failed test too, so the tests need not tidy up before they
        // return early. The log goes first and records nothing of the shutdown; the client and the
        // offline account are let go before stopAll() ends the rest.
        _log.reset();
        _client.reset();
        UrlOpener::setOpener({});
        _offline.reset();
        stopAll();
    }

    void shareRequests_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("path"); // "docs:" and "off:" name a folder
        QTest::addColumn<QString>("reply");
        // An int and not the enum, so that -1 can stand for a request that must not open a dialog.
        QTest::addColumn<int>("page"); // -1: no share dialog
        QTest::newRow("in no folder") << "SHARE" << "/elsewhere/a.txt" << "NOP" << -1;
        // The offline folder has no record of a.txt either, so this row also fixes an order: the
        // connection is judged before the sync state, otherwise the answer would be NOTSYNCED.
        QTest::newRow("account not connected") << "SHARE" << "off:a.txt" << "NOTCONNECTED" << -1;
        QTest::newRow("not synced yet") << "SHARE" << "docs:new.txt" << "NOTSYNCED" << -1;
        QTest::newRow("synced") << "SHARE" << "docs:a.txt" << "OK" << int(ShareDialogStartPage::UsersAndGroups);
        // The reply to this command starts with SHARE: as well; what differs from a plain SHARE is
        // the page the dialog opens on.
        QTest::newRow("public links page") << "MANAGE_PUBLIC_LINKS" << "docs:a.txt" << "OK" << int(ShareDialogStartPage::PublicLinks);
    }

    void shareRequests()
    {
        QFETCH(QString, word);
        QFETCH(QString, path);
        QFETCH(QString, reply);
        QFETCH(int, page);
        synced(QStringLiteral("a.txt"));
        // The client is connected by now, so this folder's registration may come in among the
        // lines of the reply. That is why the test filters them for SHARE: further down.
        Folder *offline = addFolder(_offline, QStringLiteral("off"), QStringLiteral("/Off"));
        QVERIFY(offline);
        // Turns the row's prefix into a real local path: "docs:new.txt" loses its 5 characters and
        // gets the docs folder in front, "off:a.txt" loses 4 and gets the offline one.
        // "/elsewhere/a.txt" matches neither and is sent as it stands.
        if (path.startsWith(QLatin1String("docs:")))
            path = docs(path.mid(5));
        else if (path.startsWith(QLatin1String("off:")))
            path = offline->cleanPath() + QLatin1Char('/') + path.mid(4);

        QSignalSpy dialogs(api(), &SocketApi::shareCommandReceived);
        const QStringList lines = _client->ask(word + QLatin1Char(':') + path);
        // The path is echoed as it was sent, for example SHARE:NOTSYNCED: followed by the full
        // local path of new.txt. Comparing the whole list also rules out a second reply.
        QCOMPARE(lines.filter(QStringLiteral("SHARE:")), QStringList { QStringLiteral("SHARE:%1:%2").arg(reply, path) });
        QCOMPARE(dialogs.size(), page < 0 ? 0 : 1);
        if (page >= 0) {
            // The signal carries the path on the server, the local path and the start page, in
            // this order. The count checked above makes first() valid here.
            QCOMPARE(dialogs.first().at(0).toString(), QStringLiteral("/Docs/a.txt"));
            QCOMPARE(dialogs.first().at(1).toString(), docs(QStringLiteral("a.txt")));
            QCOMPARE(int(dialogs.first().at(2).value<ShareDialogStartPage>()), page);
        }
    }

    void copyingThePublicLinkTwiceMakesOneShare()
    {
        synced(QStringLiteral("a.txt"));
        // A link of another name is not the context menu's.
        _server->shares().addShare({ {}, alice, alice, QStringLiteral("/Docs/a.txt"), 3, 1, {}, QStringLiteral("Holiday"), {}, {}, {}, {}, {} });
        // The command's own answer is empty, because the link has to be fetched from the server
        // first. The clipboard is the place to wait for it.
        command(QStringLiteral("COPY_PUBLIC_LINK"), docs(QStringLiteral("a.txt")));
        // The link cannot be named in advance, since its token is made by the server. Any text
        // will do, as init() left the clipboard empty.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), 30000);
        const auto shares = _server->shares().shares(alice);
        // The "Holiday" link and the new one. The new share is the last in the list, and its token
        // gives the expected address.
        QCOMPARE(shares.size(), 2);
        QCOMPARE(shares.last().name, QStringLiteral("Context menu share"));
        const QString link = QGuiApplication::clipboard()->text();
        QCOMPARE(link, _server->url().toString() + QStringLiteral("/index.php/s/") + shares.last().token);

        // Without clearing, the first link would still be there and the wait below would pass
        // before the second command had done anything.
        QGuiApplication::clipboard()->clear();
        command(QStringLiteral("COPY_PUBLIC_LINK"), docs(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), link, 30000);
        QCOMPARE(_server->shares().shares(alice).size(), 2);
        // One creation for two commands, but two listings: the existing shares are asked for each
        // time, and the second time the link named "Context menu share" is found and used again.
        QCOMPARE(_server->requests("POST", QStringLiteral("/shares$")).size(), 1);
        QCOMPARE(_server->requests("GET", QStringLiteral("/shares$")).size(), 2);
        QCOMPARE(_server->requests("GET", QStringLiteral("/shares$")).first().query.queryItemValue(QStringLiteral("reshares")), QStringLiteral("true"));
    }

    void aDemandedPasswordOpensTheShareDialog()
    {
        synced(QStringLiteral("a.txt"));
        _server->shares().setLinkPasswordRequired(true);
        ScopedPrompter prompter;
        QSignalSpy dialogs(api(), &SocketApi::shareCommandReceived);
        command(QStringLiteral("COPY_PUBLIC_LINK"), docs(QStringLiteral("a.txt")));
        // wait() reports just signals that come after it is called, so the spy has to be looked at
        // first or a signal already recorded would cost the full 30 seconds and then fail.
        QVERIFY(!dialogs.isEmpty() || dialogs.wait(30000)); // it may have come with the barrier's answer
        QCOMPARE(dialogs.first().at(1).toString(), docs(QStringLiteral("a.txt")));
        QCOMPARE(dialogs.first().at(2).value<ShareDialogStartPage>(), ShareDialogStartPage::PublicLinks);
        // A demanded password is no error to the user: the dialog opens without a message before
        // it, unlike after the server error in the next test. Clipboard and share list stay empty.
        QVERIFY(prompter->askedChoices.isEmpty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(_server->shares().shares(alice).size(), 0);
    }

    void aServerErrorIsShownThenTheShareDialogOpens()
    {
        synced(QStringLiteral("a.txt"));
        TestServer::Fault fault;
        // Only the POST fails. The listing that goes before it is a GET to the same path and still
        // works, so the error hits the creation of the link.
        fault.method = "POST";
        fault.path = QRegularExpression(QStringLiteral("/shares$"));
        fault.status = 500;
        // The markup is there for the richText check below: a text that may quote the server has
        // to be shown as plain text.
        fault.body = "<b>down</b>";
        _server->addFault(fault);
        ScopedPrompter prompter;
        // Answers the error message. The share dialog follows once the message has been dealt
        // with.
        prompter->choices = { 0 };
        QSignalSpy dialogs(api(), &SocketApi::shareCommandReceived);
        command(QStringLiteral("COPY_PUBLIC_LINK"), docs(QStringLiteral("a.txt")));
        QVERIFY(!dialogs.isEmpty() || dialogs.wait(30000));
        QCOMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Sharing error"));
        QVERIFY(prompter->askedChoices.first().text.startsWith(QStringLiteral("Could not retrieve or create the public link share. Error:\n\n")));
        QVERIFY(!prompter->askedChoices.first().richText);
        QCOMPARE(dialogs.first().at(2).value<ShareDialogStartPage>(), ShareDialogStartPage::PublicLinks);
    }

    void privateLinks()
    {
        synced(QStringLiteral("a.txt"));
        // The three private link commands all use this address, which ends in the file's numeric
        // id on the server and not in its path.
        const QString link = _server->url().toString() + QStringLiteral("/index.php/f/")
            + QString::number(_server->find(alice, QStringLiteral("/Docs/a.txt"))->fileId);

        command(QStringLiteral("COPY_PRIVATE_LINK"), docs(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), link, 30000);

        command(QStringLiteral("OPEN_PRIVATE_LINK"), docs(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 1, 30000);
        // Taking the address out empties the list again, so the wait for size 1 after the next
        // command cannot be met by this one.
        QCOMPARE(_opened.takeFirst(), QUrl(link));

        command(QStringLiteral("EMAIL_PRIVATE_LINK"), docs(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 1, 30000);
        const QUrl mail = _opened.takeFirst();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(mail);
        // The query decodes the value once, and the second pass decodes what is still
        // percent-encoded then. Text without percent signs passes through it unchanged.
        QCOMPARE(QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded).toUtf8()), QStringLiteral("I shared something with you"));
        QCOMPARE(QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).toUtf8()), link);

        // A link the server gives that is no web address is not opened.
        _server->listingQuirks().setProperty(alice, QStringLiteral("/Docs/a.txt"), QStringLiteral("http://farhaven.org/ns"), QStringLiteral("privatelink"),
            { TestServer::ListingQuirks::PropertyMode::Raw, "javascript:alert(1)" });
        command(QStringLiteral("OPEN_PRIVATE_LINK"), docs(QStringLiteral("a.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(_opened.size(), 1, 30000);
        // One address is still opened, but with the scheme http: the command falls back to a web
        // link and does not simply give up.
        QVERIFY(_opened.first().scheme() == QLatin1String("http"));

        command(QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("/elsewhere/a.txt"));
        // No wait is needed. The path is looked up while the command runs, and command() returns
        // after that.
        QVERIFY(wasLogged(QStringLiteral("Unknown path")));
    }

    void editOpensTheEditorsAddress_data()
    {
        QTest::addColumn<QString>("answered");
        QTest::addColumn<bool>("opens");
        // A null string keeps the address the server makes itself. The row named "empty" passes ""
        // instead, which is empty but not null, so the test can tell the two apart.
        QTest::newRow("web address") << QString() << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("a scheme only the login flow may open") << "oauthtest://127.0.0.1/x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void editOpensTheEditorsAddress()
    {
        QFETCH(QString, answered);
        QFETCH(bool, opens);
        synced(QStringLiteral("notes.md"), "# notes");
        // The "empty" row sends a single space as the address, so the client gets a value without
        // any usable content.
        if (!answered.isNull())
            _server->directEditing().setOpenUrl(answered.isEmpty() ? QStringLiteral(" ") : answered);

        command(QStringLiteral("EDIT"), docs(QStringLiteral("notes.md")));
        QTRY_COMPARE_WITH_TIMEOUT(_server->directEditing().openRequests().size(), 1, 30000);
        // The server is asked for the file by its path there and for the editor by its id, "text",
        // and not by its display name "Text".
        QCOMPARE(_server->directEditing().openRequests().first(), qMakePair(QStringLiteral("/Docs/notes.md"), QStringLiteral("text")));
        // The request's job goes once it has handled the answer.
        QTRY_VERIFY_WITH_TIMEOUT(api()->findChildren<JsonApiJob *>().isEmpty(), 30000);
        // For the refused rows the 0 counts only because the job is gone. Checked right after the
        // request reached the server, it would hold even for an address about to be opened.
        QCOMPARE(_opened.size(), opens ? 1 : 0);
        if (opens)
            QVERIFY(_opened.first().toString().startsWith(_server->url().toString() + QStringLiteral("/index.php/apps/text/edit/")));
    }

    void activityGoesToTheTray()
    {
        // The file is neither on disk nor in the journal in this test. The command just maps the
        // local path to the one on the server and passes both on.
        QSignalSpy activity(api(), &SocketApi::fileActivityCommandReceived);
        command(QStringLiteral("ACTIVITY"), docs(QStringLiteral("a.txt")));
        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity.first(), (QList<QVariant> { QStringLiteral("/Docs/a.txt"), docs(QStringLiteral("a.txt")) }));
    }

    void pinCommandsSetStatesAndScheduleEachFolderOnce()
    {
        if (!isVfsPluginAvailable(Vfs::WithSuffix))
            QSKIP("the suffix plug-in is not built");
        Folder *photos = addFolder(_alice, QStringLiteral("photos"), QStringLiteral("/Photos"), Vfs::WithSuffix);
        Folder *music = addFolder(_alice, QStringLiteral("music"), QStringLiteral("/Music"), Vfs::WithSuffix);
        QVERIFY(photos && music);
        _client->ask(QByteArray()); // their registrations
        // Their first syncs may still be queued behind the others; the queue must hold only what the
        // command schedules, and must not start one of them meanwhile. The fixture's manager syncs only
        // once enabled (a successful ETag poll would do it too, or not in time): let the queue drain.
        _folderMan->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(_folderMan->scheduleQueue().isEmpty() && !_folderMan->isAnySyncRunning(), 30000);
        // With syncing off again, folders that the command schedules stay in the queue, where they
        // can be counted.
        _folderMan->setSyncEnabled(false);
        // Created after the queue has drained, so that it counts no change from the first syncs.
        QSignalSpy queued(_folderMan.get(), &FolderMan::scheduleQueueChanged);
        // The command schedules through each folder's timer. The short interval lets it run out at
        // once and put the folder in the queue, where folderWith() sets 60000 to keep the timer
        // running.
        for (Folder *folder : { photos, music })
            folder->setSelfScheduleInterval(1);

        // Two paths in one folder, one in another and one in none, sent as a single argument with
        // the character 0x1E between them. The stray path in the middle must not stop those after
        // it.
        const QStringList paths { photos->cleanPath() + QStringLiteral("/a.jpg"), QStringLiteral("/elsewhere/x"),
            photos->cleanPath() + QStringLiteral("/b/c.jpg"), music->cleanPath() + QStringLiteral("/song.ogg") };
        command(QStringLiteral("MAKE_ONLINE_ONLY"), paths.join(QChar(0x1E)));
        QCOMPARE(*photos->vfs()->pinState(QStringLiteral("a.jpg")), PinState::OnlineOnly);
        QCOMPARE(*photos->vfs()->pinState(QStringLiteral("b/c.jpg")), PinState::OnlineOnly);
        QCOMPARE(*music->vfs()->pinState(QStringLiteral("song.ogg")), PinState::OnlineOnly);
        // Three files got a new state, but photos holds two of them and is queued once: two
        // folders, and two changes of the queue.
        QTRY_COMPARE_WITH_TIMEOUT(_folderMan->scheduleQueue().size(), 2, 30000);
        QCOMPARE(queued.size(), 2);
        QVERIFY(_folderMan->scheduleQueue().contains(photos) && _folderMan->scheduleQueue().contains(music));

        command(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), photos->cleanPath() + QStringLiteral("/a.jpg"));
        QCOMPARE(*photos->vfs()->pinState(QStringLiteral("a.jpg")), PinState::AlwaysLocal);
        // Holds for both commands, the path that lies in no folder included: it is passed over and
        // not reported as a failed pin state.
        QVERIFY(!wasLogged(QStringLiteral("Could not set pin state")));
    }

    void resolveConflict_data()
    {
        // The first number is the solution as ConflictSolver counts it: 0 keeps the local version,
        // 1 the server's, 2 both. In the second, 0 is Yes and 1 is No. Rows with one number expect
        // no question at all.
        QTest::addColumn<QList<int>>("answers"); // the solution checked in the dialog (3: cancel), then the deletion question
        QTest::addColumn<QByteArray>("base"); // afterwards; empty: gone
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("keptAs"); // where both versions keep the local one
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("server version, deletion confirmed") << QList<int> { 1, 0 } << QByteArray("server") << QByteArray() << QString() << true;
        // Declining leaves both files as they were, and as nothing changed on disk, no sync is
        // scheduled. With { 1, 0 } the copy goes and the folder is scheduled.
        QTest::newRow("server version, deletion declined") << QList<int> { 1, 1 } << QByteArray("server") << QByteArray("local") << QString() << false;
        QTest::newRow("local version") << QList<int> { 0 } << QByteArray("local") << QByteArray() << QString() << true;
        // The server's version keeps the name report.txt, and the local one moves from its
        // conflict name to report_1.txt beside it. No content is lost, so nothing has to be
        // confirmed.
        QTest::newRow("both versions") << QList<int> { 2 } << QByteArray("server") << QByteArray() << "sub/report_1.txt" << true;
        QTest::newRow("cancelled") << QList<int> { 3 } << QByteArray("server") << QByteArray("local") << QString() << false;
    }

    void resolveConflict()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, copy);
        QFETCH(QString, keptAs);
        QFETCH(bool, scheduled);
        const QString copyName = QStringLiteral("sub/") + conflictName(QStringLiteral("report.txt"));
        Folder *folder = folderWith(QStringLiteral("conflicts"), { { QStringLiteral("sub/report.txt"), "server" }, { copyName, "local" } });
        QVERIFY(folder);
        const auto local = [folder](const QString &relative) { return folder->cleanPath() + QLatin1Char('/') + relative; };
        ScopedPrompter prompter;
        // The first answer is given in the dialog itself, the rest go to the prompter: { 1, 0 }
        // leaves { 0 }, and { 2 } leaves an empty list.
        prompter->choices = answers.mid(1);

        command(QStringLiteral("RESOLVE_CONFLICT"), local(copyName));
        // The QPointer turns null when the dialog is deleted. The checks on whether it closed
        // depend on that, as a plain pointer would dangle.
        QPointer<ConflictDialog> dialog = DialogTest::waitForDialog<ConflictDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("conflictMessage"))->text(), QStringLiteral("Conflicting versions of report.txt."));
        QCOMPARE(dialog->localVersionFilename(), local(copyName));
        QCOMPARE(dialog->remoteVersionFilename(), local(QStringLiteral("sub/report.txt")));
        const int solution = answers.first();
        // check() takes the state of the local box, then that of the remote one. Keeping both
        // versions means ticking both, which the comparisons in the other branch cannot give. For
        // 3 they leave both unticked, and Cancel is pressed.
        if (solution == ConflictSolver::KeepBothVersions)
            DialogTest::check(dialog, true, true);
        else
            DialogTest::check(dialog, solution == ConflictSolver::KeepLocalVersion, solution == ConflictSolver::KeepRemoteVersion);
        DialogTest::button(dialog, solution > ConflictSolver::KeepBothVersions ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(prompter->askedChoices.size(), answers.size() - 1, 30000);
        if (answers.size() > 1) {
            QCOMPARE(prompter->askedChoices.last().title, QStringLiteral("Confirm deletion"));
            QCOMPARE(prompter->askedChoices.last().text, QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(local(copyName)));
            // Declined: the dialog stays open with its choice.
            QCOMPARE(bool(dialog && dialog->isVisible()), !scheduled);
            if (dialog)
                dialog->reject();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000); // deleted once closed
        // A file that is gone reads as empty, which matches the empty arrays of the data rows.
        QTRY_COMPARE_WITH_TIMEOUT(FolderTest::readFile(local(copyName)), copy, 30000);
        QCOMPARE(FolderTest::readFile(local(QStringLiteral("sub/report.txt"))), base);
        if (!keptAs.isEmpty())
            QCOMPARE(FolderTest::readFile(local(keptAs)), QByteArray("local"));
        // The interval of 60000 set by folderWith() keeps a started timer running until here, so
        // an active timer means that a sync was asked for.
        QCOMPARE(folder->isSelfScheduleTimerActive(), scheduled);
    }

    // However often a conflict is asked for, it has one dialog; a conflict
    // copy that is not there has none.
    void aConflictHasOneDialog()
    {
        const QString copyName = conflictName(QStringLiteral("report.txt"));
        const QString otherCopy = conflictName(QStringLiteral("notes.txt"));
        Folder *folder = folderWith(QStringLiteral("piles"),
            { { QStringLiteral("report.txt"), "server" }, { copyName, "local" }, { QStringLiteral("notes.txt"), "server" }, { otherCopy, "local" } });
        QVERIFY(folder);
        const auto local = [folder](const QString &relative) { return folder->cleanPath() + QLatin1Char('/') + relative; };
        // Names the visible dialogs by their conflict copy. The list is sorted because the order
        // of the windows says nothing about the order of the requests; a conflict with two dialogs
        // would appear in it twice.
        const auto shown = [] {
            QStringList copies;
            for (ConflictDialog *dialog : DialogTest::visibleDialogs<ConflictDialog>())
                copies << dialog->localVersionFilename();
            copies.sort();
            return copies;
        };
        // Three requests for the same conflict, each followed by one for a copy that does not
        // exist. Neither the repeats nor the missing file may add a dialog.
        for (int i = 0; i < 3; ++i) {
            command(QStringLiteral("RESOLVE_CONFLICT"), local(copyName));
            command(QStringLiteral("RESOLVE_CONFLICT"), local(conflictName(QStringLiteral("gone.txt"))));
        }
        // Requests are served in order: once the last one shows, every one before it was served.
        command(QStringLiteral("RESOLVE_CONFLICT"), local(otherCopy));
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(local(otherCopy)), 30000);
        // The expected list is in sorted order, as shown() returns it: conflict names begin with
        // the base name, and "notes" comes before "report".
        QCOMPARE(shown(), (QStringList { local(otherCopy), local(copyName) }));

        // Closed, it opens again.
        for (ConflictDialog *dialog : DialogTest::visibleDialogs<ConflictDialog>())
            dialog->reject();
        // Waits until the closed dialogs are really gone, so that the next request has to open a
        // new one.
        QTRY_COMPARE_WITH_TIMEOUT(DialogTest::openDialogs<ConflictDialog>(), 0, 30000);
        command(QStringLiteral("RESOLVE_CONFLICT"), local(copyName));
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringList { local(copyName) }, 30000);
        DialogTest::visibleDialogs<ConflictDialog>().first()->reject();
    }

    // A closed dialog is forgotten once it is gone; the conflict then opens a new one.
    void aClosedConflictDialogIsForgotten()
    {
        const QString copyName = conflictName(QStringLiteral("report.txt"));
        Folder *folder = folderWith(QStringLiteral("closing"), { { QStringLiteral("report.txt"), "server" }, { copyName, "local" } });
        QVERIFY(folder);
        const QString copy = folder->cleanPath() + QLatin1Char('/') + copyName;
        // The second round shows that the first left nothing behind: an entry still held for the
        // deleted dialog would keep the conflict from opening again.
        for (int round = 0; round < 2; ++round) {
            command(QStringLiteral("RESOLVE_CONFLICT"), copy);
            QPointer<ConflictDialog> dialog = DialogTest::waitForDialog<ConflictDialog>();
            QVERIFY(dialog);
            QCOMPARE(dialog->localVersionFilename(), copy);
            // Dialogs are kept under the full local path of the conflict copy, the same path that
            // the command names.
            QCOMPARE(api()->_conflictDialogs.keys(), QStringList { copy });
            dialog->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
            // Checked without waiting: the entry has to be gone by the time the dialog is deleted,
            // or a request in between could meet a dialog that no longer exists.
            QVERIFY(api()->_conflictDialogs.isEmpty());
        }
    }

    void aConflictsBaseOutsideTheFolderIsRefused()
    {
        // The journal names a base file behind a link that leads out of the folder.
        QTemporaryDir outside;
        QVERIFY(FolderTest::writeFile(outside.path() + QStringLiteral("/report.txt"), "outside"));
        // Makes docs/link lead to the outside directory, so that link/report.txt looks like a path
        // in the folder while the file lies elsewhere.
        QVERIFY(QFile::link(outside.path(), docs(QStringLiteral("link"))));
        // In a directory that takes new files, so that a move would keep the base's whole path.
        const QString copyName = QStringLiteral("sub/") + conflictName(QStringLiteral("report.txt"));
        QVERIFY(FolderTest::writeFile(docs(copyName), "local"));
        setRecord(_docs, QStringLiteral("sub"), ItemTypeDirectory, "WDNVCK");
        setRecord(_docs, QStringLiteral("link/report.txt"), ItemTypeFile, "WDNVCKR", 4711);
        ConflictRecord conflict;
        conflict._path = copyName.toUtf8();
        // Begins with the id 4711 of the record for link/report.txt. The base is therefore found
        // by id in another directory than the copy; going by the copy's own name it would be
        // sub/report.txt.
        conflict._baseFileId = "4711ocinstance";
        _docs->journal()->setConflictRecord(conflict);
        // Checks the setup before the commands run. If the journal gave another base, the refusals
        // below would prove nothing about links.
        QCOMPARE(_docs->journal()->conflictFileBaseName(copyName.toUtf8()), QByteArray("link/report.txt"));

        ScopedPrompter prompter;
        // A Yes lies ready on purpose: should a question be asked after all, it would be agreed
        // to, and the damage would show in the file checks at the end.
        prompter->choices = { 0 };
        command(QStringLiteral("RESOLVE_CONFLICT"), docs(copyName));
        QTRY_VERIFY_WITH_TIMEOUT(wasLogged(QStringLiteral("it leaves the folder")), 30000);
        QVERIFY(prompter->askedChoices.isEmpty());
        QCOMPARE(DialogTest::openDialogs<ConflictDialog>(), 0);

        // Moving it would offer the base's place: refused too.
        command(QStringLiteral("MOVE_ITEM"), docs(copyName));
        // Here the message is there as soon as the command has run, while the refusal of the
        // conflict above had to be waited for.
        QVERIFY(wasLogged(QStringLiteral("Refusing to propose")));
        QVERIFY(prompter->askedSaveFiles.isEmpty());
        QCOMPARE(FolderTest::readFile(outside.path() + QStringLiteral("/report.txt")), QByteArray("outside"));
        QCOMPARE(FolderTest::readFile(docs(copyName)), QByteArray("local"));
    }

    void deleteItem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<int>("answer");
        QTest::newRow("confirmed") << "new.txt" << false << 0;
        QTest::newRow("declined") << "new.txt" << false << 1;
        QTest::newRow("directory confirmed") << "new dir" << true << 0;
        // Answered with No, since this row is about how the question shows the name. The file must
        // still be there afterwards.
        QTest::newRow("a name holding markup") << "<b>bold & <i>co <img src=x>.txt" << false << 1;
    }

    void deleteItem()
    {
        QFETCH(QString, name);
        QFETCH(bool, directory);
        QFETCH(int, answer);
        const QString path = docs(name);
        // The directory gets a file one level further down, so it can be deleted only together
        // with its contents.
        QVERIFY(FolderTest::writeFile(directory ? path + QStringLiteral("/inner/file.txt") : path, "x"));
        ScopedPrompter prompter;
        prompter->choices = { answer };

        command(QStringLiteral("DELETE_ITEM"), path);
        QTRY_COMPARE_WITH_TIMEOUT(prompter->askedChoices.size(), 1, 30000);
        const auto question = prompter->askedChoices.first();
        QCOMPARE(question.title, QStringLiteral("Confirm deletion"));
        // The question is rich text because of its own <i> tags, so the path inside has to be
        // escaped. "<b>bold & " must arrive as "&lt;b&gt;bold &amp; " and be displayed as it is
        // spelled on disk.
        QVERIFY(question.richText);
        QCOMPARE(question.text, directory ? QStringLiteral("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(path.toHtmlEscaped())
                                          : QStringLiteral("Do you want to delete the file <i>%1</i> permanently?").arg(path.toHtmlEscaped()));
        QCOMPARE(question.buttons, (QStringList { QStringLiteral("Yes"), QStringLiteral("No") }));
        // Index 1 is the No button of the list above, while the prompter's answer 0 stands for
        // Yes.
        QCOMPARE(question.acceptButton, 1);
        // The path has to be gone after answer 0 and still there after answer 1. The deletion may
        // finish some time after the question was answered, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo::exists(path), answer != 0, 30000);
    }

    void deleteItemActsOnlyInsideAFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("in no folder") << "outside";
        QTest::newRow("behind a link out of the folder") << "link";
        QTest::newRow("the folder itself") << "root";
    }

    void deleteItemActsOnlyInsideAFolder()
    {
        QFETCH(QString, where);
        QTemporaryDir outside;
        const QString victim = outside.path() + QStringLiteral("/victim.txt");
        QVERIFY(FolderTest::writeFile(victim, "keep"));
        QVERIFY(QFile::link(outside.path(), docs(QStringLiteral("link"))));
        // The link row names the same victim file as the outside row, but by a path that begins
        // with the docs folder. Comparing path prefixes would let it through.
        const QString path = where == QLatin1String("outside") ? victim : where == QLatin1String("link") ? docs(QStringLiteral("link/victim.txt")) : _docs->cleanPath();
        ScopedPrompter prompter;
        // As a Yes is ready, a question asked by mistake would really delete the victim or the
        // folder, and the checks below would notice.
        prompter->choices = { 0 };

        command(QStringLiteral("DELETE_ITEM"), path);
        // Two different refusals: a path in no folder is not known at all, while the other two
        // belong to a folder and are turned down when it comes to deleting.
        QVERIFY(wasLogged(where == QLatin1String("outside") ? QStringLiteral("Unknown path") : QStringLiteral("Refusing to delete")));
        QCOMPARE(prompter->askedChoices.size(), 0);
        QCOMPARE(FolderTest::readFile(victim), QByteArray("keep"));
        QVERIFY(QFileInfo::exists(_docs->cleanPath()));
    }

    void moveItem_data()
    {
        QTest::addColumn<QString>("item"); // in docs
        QTest::addColumn<QString>("proposal"); // in docs
        QTest::addColumn<QString>("chosen"); // "other:" names the other folder, "outside:" a directory of no folder; empty: cancelled
        QTest::addColumn<bool>("moved");
        QTest::newRow("into another folder") << "ro/new.txt" << "new.txt" << "other:moved.txt" << true;
        QTest::newRow("over an existing file the user agreed to replace") << "ro/new.txt" << "new.txt" << "other:existing.txt" << true;
        // The copy is proposed as c.txt, without the date and user of its conflict name, and in
        // the folder's root because "ro" takes no new files.
        QTest::newRow("a conflict copy is offered under its base name") << "ro/" + conflictName(QStringLiteral("c.txt")) << "c.txt" << "other:c.txt" << true;
        QTest::newRow("out of all folders") << "ro/new.txt" << "new.txt" << "outside:moved.txt" << false;
        QTest::newRow("cancelled") << "ro/new.txt" << "new.txt" << "" << false;
    }

    void moveItem()
    {
        QFETCH(QString, item);
        QFETCH(QString, proposal);
        QFETCH(QString, chosen);
        QFETCH(bool, moved);
        QTemporaryDir outside;
        // Both folders come from folderWith(), so their timers start with the long interval and
        // stay visible for the checks at the end.
        Folder *source = folderWith(QStringLiteral("source"), { { item, "moving" } });
        Folder *destination = folderWith(QStringLiteral("destination"), { { QStringLiteral("existing.txt"), "old" } });
        QVERIFY(source && destination);
        // "ro" takes no new files on the server: the proposal moves to the folder's root.
        setRecord(source, QStringLiteral("ro"), ItemTypeDirectory, "WDNV");
        const QString itemPath = source->cleanPath() + QLatin1Char('/') + item;
        // Puts real directories in place of the prefixes. "other:" means the destination folder
        // made above and not the _other of init(). An empty choice stays empty, which is how the
        // prompter reports a cancelled dialog.
        QString target = chosen;
        target.replace(QStringLiteral("other:"), destination->cleanPath() + QLatin1Char('/'));
        target.replace(QStringLiteral("outside:"), outside.path() + QLatin1Char('/'));
        ScopedPrompter prompter;
        prompter->savePaths = QStringList { target };

        command(QStringLiteral("MOVE_ITEM"), itemPath);
        QTRY_COMPARE_WITH_TIMEOUT(prompter->askedSaveFiles.size(), 1, 30000);
        QCOMPARE(prompter->askedSaveFiles.first().caption, QStringLiteral("Select new location …"));
        // Both "ro/new.txt" and the conflict copy in "ro" lead to a proposal directly under the
        // source folder; the subdirectory is dropped.
        QCOMPARE(prompter->askedSaveFiles.first().proposal, source->cleanPath() + QLatin1Char('/') + proposal);
        if (moved) {
            // Comparing the content and not just the existence matters for existing.txt, which is
            // there from the start and holds "old" until it is replaced.
            QTRY_COMPARE_WITH_TIMEOUT(FolderTest::readFile(target), QByteArray("moving"), 30000);
        } else if (!target.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(wasLogged(QStringLiteral("the target lies in no sync folder")), 30000);
        } else {
            QCOMPARE(_client->ask(QByteArray()), QStringList()); // the answer has come and gone
        }
        QCOMPARE(QFileInfo::exists(itemPath), !moved);
        // A move changes two folders, so both have to sync: the source loses the file and the
        // destination gains it. A move that did not happen schedules neither.
        QCOMPARE(source->isSelfScheduleTimerActive(), moved);
        QCOMPARE(destination->isSelfScheduleTimerActive(), moved);
        if (!moved && !target.isEmpty())
            QVERIFY(!QFileInfo::exists(target));
    }
};

// The conflict dialogs are widgets and the links go through the clipboard, so the tests need a
// full GUI application object and its event loop.
QTEST_MAIN(TestSocketApiCommands)
#include "testsocketapicommands.moc"
