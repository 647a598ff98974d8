// The "Untrusted Certificate" dialog: its page for each kind of batch, and
// end to end with the self-signed test server: an approval survives a
// restart, a refusal connects nothing, and parallel questions for the same
// certificate are asked once.

#include "creds/dummycredentials.h"
#include "creds/ssldialogerrorhandler.h"
#include "creds/sslerrordialog.h"
#include "common/utility.h"
#include "fixtures/accountfixture.h"
#include "fixtures/certificatemaker.h"
#include "fixtures/scriptedprompter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QtTest>

using namespace FHC;
using CertTest::CertificateFields;
using CertTest::makeCertificate;
using PromptTest::ScopedPrompter;

namespace {

// Makes the test certificates from a subject alone. An invalid notBefore, the default, leaves the
// start date to CertificateFields, so a caller passes a date only when the page depends on it.
QSslCertificate make(const QList<QPair<QByteArray, QString>> &subject, const QDateTime &notBefore = QDateTime())
{
    CertificateFields fields;
    fields.subject = subject;
    if (notBefore.isValid())
        fields.notBefore = notBefore;
    return makeCertificate(fields).certificate;
}

// Expected fingerprint text, made with Utility::formatFingerprint from the hex digest. The tests
// using it therefore check which digest is shown and where, not how its digits are grouped.
QString sha(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
{
    return Utility::formatFingerprint(cert.digest(algorithm).toHex(), true);
}

// The user checks the box and presses OK, or presses Cancel.
PromptTest::ScriptedPrompter::DialogScript trust(bool yes)
{
    return [yes](QDialog *dialog) {
        if (!yes)
            return int(QDialog::Rejected);
        // click() toggles, so this relies on the box starting unchecked, as buttons() verifies; a
        // box already checked would be cleared here.
        dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
        return int(QDialog::Accepted);
    };
}

} // namespace

// The certificates and _account are made once in initTestCase() and serve the page tests, which
// need no server. The end-to-end tests each call initHttpsServer() and take their accounts from
// the AccountManager instead.
class TestSslErrorDialog : public QObject, public AccountTest::Fixture
{
    Q_OBJECT

    QSslCertificate _full, _bare, _tricky, _old, _new;
    AccountPtr _account;

    // Starts a check and polls every 20 ms, for up to 20 s, until no check is running and the
    // state has left Disconnected. True means it settled on something other than Connected.
    // Running out of time gives false, so a check that hangs, or an account that stays
    // Disconnected, fails the test rather than passing as a refusal.
    bool settledOff(const AccountStatePtr &state)
    {
        state->checkConnectivity();
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            if (!state->isConnectionCheckRunning() && state->state() != AccountState::Disconnected)
                return state->state() != AccountState::Connected;
            QTest::qWait(20);
        }
        return false;
    }

    bool initHttpsServer()
    {
        TestServer::Server::Options options;
        options.https = true;
        return initServer(options);
    }

    // The program stopped and started again: the account read back from the configuration.
    static AccountStatePtr restart(AccountStatePtr state)
    {
        // The old state has to be gone before the accounts are reset and read back. Callers move
        // their pointer in for that reason: a copy left with them would keep the old state alive
        // across the restart.
        state.reset();
        resetAccounts();
        if (!AccountManager::instance()->restore())
            return AccountStatePtr();
        // value(0) gives a null pointer when no account was restored, the same result as a failed
        // restore(), so callers verify the pointer before using it.
        return AccountManager::instance()->accounts().value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        _full = make({ { "CN", "server.example" }, { "O", "Example Org" }, { "OU", "Ops" }, { "C", "DE" } });
        _bare = make({ { "CN", "bare.example" } });
        _tricky = make({ { "CN", "a<b&c" } });
        // This and the next certificate sit on either side of the date the page uses for SHA-1:
        // noon on 31 December 2015 still gets the line, midnight UTC on 1 January 2016 no longer
        // does.
        _old = make({ { "CN", "old.example" } }, QDateTime(QDate(2015, 12, 31), QTime(12, 0), Qt::UTC));
        _new = make({ { "CN", "new.example" } }, QDateTime(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC));
        QVERIFY(!_full.isNull() && !_bare.isNull() && !_tricky.isNull() && !_old.isNull() && !_new.isNull());
        _account = Account::create();
        // Port and path are there to be left out: the heading expected in page_data() names just
        // files.example.org.
        _account->setUrl(QUrl(QStringLiteral("https://files.example.org:8443/cloud")));
    }

    void page_data()
    {
        // The first two columns are input: the batch of errors and what the account approved
        // earlier. The rest is expected: the certificates left to ask about, text the page must
        // and must not hold, and its number of <hr/> rules.
        QTest::addColumn<QList<QSslError>>("errors");
        QTest::addColumn<QList<QSslCertificate>>("approved");
        QTest::addColumn<QList<QSslCertificate>>("unknown");
        QTest::addColumn<QStringList>("contains");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("rules");

        const QSslError selfSigned(QSslError::SelfSignedCertificate, _full);
        const QSslError mismatch(QSslError::HostNameMismatch, _full);
        const QString heading = QStringLiteral("<h3>Cannot connect securely to <i>files.example.org</i>:</h3>");

        // An empty "contains" list has a meaning of its own: page() takes it as a batch that needs
        // no question. A row that expects a question must therefore list at least one part.
        QTest::newRow("approved before") << QList<QSslError> { selfSigned, mismatch } << QList<QSslCertificate> { _full }
                                         << QList<QSslCertificate>() << QStringList() << QStringList() << 0;
        // Two errors on one certificate give one block with both messages in it, and the
        // certificate is listed once as unknown. "Additional errors:" stays away because each
        // error has a certificate.
        QTest::newRow("one certificate, two errors")
            << QList<QSslError> { selfSigned, mismatch } << QList<QSslCertificate>() << QList<QSslCertificate> { _full }
            << QStringList { heading,
                   QStringLiteral("<div id=\"ca_error\"><p>%1</p><p>%2</p></div><div id=\"cert\">").arg(selfSigned.errorString(), mismatch.errorString()),
                   QStringLiteral("<p>Organization: Example Org<br/>Unit: Ops<br/>Country: DE</p>") }
            << QStringList { QStringLiteral("Additional errors:") } << 0;
        // The errors come in the order _full, _bare, _full. The third joins the first one's group,
        // so two certificates are unknown, in order of first appearance, and the page has two
        // rules where a single certificate has none.
        QTest::newRow("two certificates")
            << QList<QSslError> { selfSigned, QSslError(QSslError::SelfSignedCertificate, _bare), mismatch }
            << QList<QSslCertificate>() << QList<QSslCertificate> { _full, _bare }
            << QStringList { QStringLiteral("with Certificate server.example"), QStringLiteral("with Certificate bare.example") }
            << QStringList() << 2;
        // An error without a certificate leaves nothing to list as unknown, yet the batch must not
        // count as known: its message goes under "Additional errors:" and no certificate block is
        // written.
        const QSslError certless(QSslError::HostNameMismatch);
        QTest::newRow("errors without certificate")
            << QList<QSslError> { certless } << QList<QSslCertificate>() << QList<QSslCertificate>()
            << QStringList { heading + QStringLiteral("<div id=\"ca_errors\"><h4>Additional errors:</h4><div id=\"ca_error\"><p>%1</p></div></div></body></html>").arg(certless.errorString()) }
            << QStringList { QStringLiteral("<div id=\"cert\">") } << 0;
        // The two halves of a block treat missing fields differently: the subject shows an escaped
        // "<not specified>", the issuer leaves the value blank. The issuer here has the same name
        // as the subject.
        QTest::newRow("missing subject fields")
            << QList<QSslError> { QSslError(QSslError::SelfSignedCertificate, _bare) } << QList<QSslCertificate>()
            << QList<QSslCertificate> { _bare }
            << QStringList { QStringLiteral("<p>Organization: &lt;not specified&gt;<br/>Unit: &lt;not specified&gt;<br/>Country: &lt;not specified&gt;</p>"),
                   QStringLiteral("<h3>Issuer: bare.example</h3><div id=\"issuer\"><p>Organization: <br/>Unit: <br/>Country: </p></div>") }
            << QStringList() << 0;
        // A name comes from the certificate and ends up in HTML, so it must be escaped for both
        // subject and issuer; the raw form may appear nowhere on the page.
        QTest::newRow("escaped name")
            << QList<QSslError> { QSslError(QSslError::SelfSignedCertificate, _tricky) } << QList<QSslCertificate>()
            << QList<QSslCertificate> { _tricky } << QStringList { QStringLiteral("with Certificate a&lt;b&amp;c"), QStringLiteral("Issuer: a&lt;b&amp;c") }
            << QStringList { QStringLiteral("a<b&c") } << 0;
        QTest::newRow("SHA-1 before 2016")
            << QList<QSslError> { QSslError(QSslError::SelfSignedCertificate, _old) } << QList<QSslCertificate>()
            << QList<QSslCertificate> { _old } << QStringList { QStringLiteral("Fingerprint (SHA1): <tt>%1</tt><br/>").arg(sha(_old, QCryptographicHash::Sha1)) }
            << QStringList() << 0;
        // The absent text is the label's own spelling, "SHA1" without a hyphen, which "SHA-256"
        // does not contain.
        QTest::newRow("no SHA-1 from 2016")
            << QList<QSslError> { QSslError(QSslError::SelfSignedCertificate, _new) } << QList<QSslCertificate>()
            << QList<QSslCertificate> { _new } << QStringList { QStringLiteral("Fingerprint (SHA-256)") }
            << QStringList { QStringLiteral("SHA1") } << 0;
    }

    void page()
    {
        QFETCH(QList<QSslError>, errors);
        QFETCH(QList<QSslCertificate>, approved);
        QFETCH(QList<QSslCertificate>, unknown);
        QFETCH(QStringList, contains);
        QFETCH(QStringList, absent);
        QFETCH(int, rules);
        // All rows share _account, so each one sets the approvals anew, even to an empty list;
        // otherwise those of "approved before" would carry over into the next row.
        _account->setApprovedCerts(approved);
        SslErrorDialog dialog(_account);
        const bool known = dialog.checkFailingCertsKnown(errors);
        // For example, "errors without certificate" has one error and a part to find, so false is
        // expected although its list of unknown certificates is empty.
        QCOMPARE(known, errors.size() > 0 && contains.isEmpty());
        QCOMPARE(dialog.unknownCerts(), unknown);
        const QString page = dialog.errorPage();
        if (!known) {
            QVERIFY(page.startsWith(QStringLiteral("<html><head><link rel='stylesheet' type='text/css' href='format.css'></head><body>")));
            QVERIFY(page.endsWith(QStringLiteral("</div></body></html>")));
        }
        for (const QString &part : contains)
            QVERIFY2(page.contains(part), qPrintable(part + QStringLiteral("\nin\n") + page));
        for (const QString &part : absent)
            QVERIFY2(!page.contains(part), qPrintable(part));
        QCOMPARE(page.count(QStringLiteral("<hr/>")), rules);
    }

    // One certificate's block, in full.
    void certificateBlock()
    {
        // Calls certDiv() directly, without a batch of errors. The expected text has no SHA-1
        // line, so it holds as long as the default start date of make() is not before 2016.
        SslErrorDialog dialog(_account);
        const QString expected = QStringLiteral("<div id=\"cert\"><h3>with Certificate server.example</h3><div id=\"ccert\">"
                                                "<p>Organization: Example Org<br/>Unit: Ops<br/>Country: DE</p><p>"
                                                "Fingerprint (SHA-256): <tt>%1</tt><br/>Fingerprint (SHA-512): <tt>%2</tt><br/><br/>"
                                                "Effective Date: %3<br/>Expiration Date: %4</p></div>"
                                                "<h3>Issuer: server.example</h3><div id=\"issuer\">"
                                                "<p>Organization: Example Org<br/>Unit: Ops<br/>Country: DE</p></div></div>")
                                     .arg(sha(_full, QCryptographicHash::Sha256), sha(_full, QCryptographicHash::Sha512),
                                         _full.effectiveDate().toString(Qt::TextDate), _full.expiryDate().toString(Qt::TextDate));
        QCOMPARE(dialog.certDiv(_full), expected);
        // Pins the length of the style sheet; a change to the sheet that alters its length needs
        // this number updated too.
        QCOMPARE(dialog.styleSheet().size(), 221);
    }

    void buttons()
    {
        SslErrorDialog dialog(_account);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Certificate"));
        auto box = dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
        // OK follows the box in both directions, and trustConnection() changes with it, so the
        // dialog cannot be accepted before the box is checked.
        QVERIFY(!ok->isEnabled());
        box->click();
        QVERIFY(ok->isEnabled());
        QVERIFY(dialog.trustConnection());
        box->click();
        QVERIFY(!ok->isEnabled());
        QVERIFY(!dialog.trustConnection());
    }

    void nullOutList()
    {
        SslDialogErrorHandler handler;
        // Must come before the call. It also makes the message compulsory: the test fails if the
        // handler does not log exactly this text.
        QTest::ignoreMessage(QtCriticalMsg, "Certs parameter required but is NULL!");
        QVERIFY(!handler.handleErrors({}, QSslConfiguration(), nullptr, _account));
    }

    // Approved once: stored with the account, and a restart connects unasked.
    void approvalSurvivesRestart()
    {
        QVERIFY(initHttpsServer());
        ScopedPrompter prompter;
        // One prompter spans the restart and its count runs on, so the count of 1 at the end shows
        // that the second connection raised no question.
        prompter->dialogs = { trust(true) };
        AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        QVERIFY(connectAndSettle(state));
        QCOMPARE(prompter->askedDialogs.size(), 1);
        const QSslCertificate served = _server->certificate().certificate;
        QCOMPARE(state->account()->approvedCerts(), QList<QSslCertificate> { served });
        // Looks into the configuration file itself, since the list in memory would be right even
        // if the approval had never been saved.
        QVERIFY(AccountTest::configFile()->value(QStringLiteral("Accounts/0/General/CaCertificates")).toByteArray().contains(served.toPem()));

        state = restart(std::move(state));
        QVERIFY(state);
        QCOMPARE(state->account()->approvedCerts(), QList<QSslCertificate> { served });
        QVERIFY(connectAndSettle(state));
        QCOMPARE(prompter->askedDialogs.size(), 1);
    }

    // Refused: no connection, nothing stored; after a restart it is asked again.
    void refusalConnectsNothing()
    {
        QVERIFY(initHttpsServer());
        ScopedPrompter prompter;
        // One refusal for each side of the restart; the count goes from 1 to 2 because a refusal
        // is not remembered.
        prompter->dialogs = { trust(false), trust(false) };
        AccountStatePtr state = restoreAlice();
        QVERIFY(state);
        QVERIFY(settledOff(state));
        QCOMPARE(prompter->askedDialogs.size(), 1);
        QVERIFY(state->account()->approvedCerts().isEmpty());
        // The refusal ends the connection during the TLS handshake, before any HTTP request is
        // sent, so the server's log stays empty.
        QVERIFY(_server->requests().isEmpty());

        state = restart(std::move(state));
        QVERIFY(state);
        QVERIFY(AccountTest::configFile()->value(QStringLiteral("Accounts/0/General/CaCertificates")).toByteArray().isEmpty());
        QVERIFY(settledOff(state));
        QCOMPARE(prompter->askedDialogs.size(), 2);
        QVERIFY(_server->requests().isEmpty());
    }

    // Two accounts meet the same unknown certificate at once: one question,
    // its answer taken by both.
    void oneQuestionAtATime()
    {
        QVERIFY(initHttpsServer());
        ScopedPrompter prompter;
        // The second script refuses, so a second question would show up twice: in the number of
        // dialogs asked and in a failed reply.
        prompter->dialogs = { trust(true), trust(false) };
        // Keeps the first dialog open long enough for the other account's handshake to meet the
        // same certificate while the question is still unanswered.
        prompter->dialogDelayMs = 300;
        QList<AccountPtr> accounts;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 2; ++i) {
            AccountPtr account = AccountManager::instance()->createAccount();
            account->setUrl(_server->url());
            account->setCredentials(new DummyCredentials);
            // Holds the accounts while their requests run, and for the check of their approvals at
            // the end.
            accounts.append(account);
            replies.append(account->sendRawRequest("GET", Utility::concatUrlPath(_server->url(), QStringLiteral("/status.php"))));
        }
        for (QNetworkReply *reply : qAsConst(replies)) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            // The second reply may finish while the loop waits for the first. Its finished signal
            // has then already gone, and waiting for it would time out, so isFinished() is asked
            // first.
            QVERIFY(reply->isFinished() || finished.wait(20000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            delete reply;
        }
        QCOMPARE(prompter->askedDialogs.size(), 1);
        // Sharing the answer is more than letting the request through: each account must have the
        // certificate among its own approvals.
        for (const AccountPtr &account : qAsConst(accounts))
            QCOMPARE(account->approvedCerts(), QList<QSslCertificate> { _server->certificate().certificate });
    }
};

// Supplies main() with the application object the dialogs need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(TestSslErrorDialog)
#include "testsslerrordialog.moc"
