// The account state on its own: state changes, invalid credentials, the
// sign-out after refused credentials that waits for the app-password read,
// what a sign-out leaves of the last check's outcome; and the account
// manager's mnemonic window.

#include "fixtures/accountfixture.h"
#include "prompt/prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QTextEdit>

using namespace FHC;
using namespace AccountTest;

namespace {
/// Credentials that record what the account state asks of them.
class ProbeCredentials : public AbstractCredentials
{
public:
    QString authType() const override { return QStringLiteral("probe"); }
    QString user() const override { return QStringLiteral("alice"); }
    QString password() const override { return QString(); }
    QNetworkAccessManager *createQNAM() const override { return new QNetworkAccessManager; }
    bool ready() const override { return _ready; }
    // Finishes within the call and without a keychain, so no test has to wait for a fetch.
    void fetchFromKeychain() override { _wasFetched = true; emit fetched(); }
    void askFromUser() override
    {
        // Unless answerAsks is set, the question stays open for good. With it, asked() comes from
        // the event loop, after the caller has returned, as an answer from a user would.
        ++asks;
        if (answerAsks)
            QTimer::singleShot(0, this, &AbstractCredentials::asked);
    }
    bool stillValid(QNetworkReply *) override { return true; }
    void persist() override { }
    void invalidateToken() override { ++invalidations; }
    void forgetSensitiveData() override
    {
        ++forgets;
        // Notes whether the app password had been read at the moment of forgetting. A read that
        // comes later cannot change the note, which is what makes the order testable; each further
        // call overwrites it.
        forgotAfterRead = appPasswordRead;
    }

    // Set to false together with answerAsks, this plays a user who closes the question without
    // giving credentials.
    bool _ready = true;
    bool answerAsks = false;
    bool appPasswordRead = false;
    bool forgotAfterRead = false;
    int asks = 0;
    int invalidations = 0;
    int forgets = 0;
};
}

class TestAccountState : public QObject, public Fixture
{
    Q_OBJECT

    AccountStatePtr _state;
    // Points into the account of the current test. init() sets it anew each time, so it must not
    // be used after cleanup() has dropped _state.
    ProbeCredentials *_credentials = nullptr;

    /// A connection check's outcome, as the validator reports it.
    bool report(ConnectionValidator::Status status)
    {
        // Calls the slot by name, so it need not be public. The argument types have to match its
        // signature, namespace included; otherwise invokeMethod() returns false, which is why
        // callers wrap this in QVERIFY. Within one thread the call is direct, and the new state
        // can be read right afterwards.
        return QMetaObject::invokeMethod(_state.data(), "slotConnectionValidatorResult", Q_ARG(FHC::ConnectionValidator::Status, status),
            Q_ARG(QStringList, QStringList()));
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    // Builds the account state by hand, without a server and without adding the account to the
    // manager, so that only the test moves it from one state to another.
    void init()
    {
        AccountPtr account = AccountManager::instance()->createAccount();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
        account->setId(QStringLiteral("42"));
        account->setDavUser(QStringLiteral("alice"));
        _credentials = new ProbeCredentials;
        account->setCredentials(_credentials);
        _state = AccountStatePtr(new AccountState(account));
    }
    void cleanup() { _state.reset(); }

    // A new state starts as Disconnected. Setting that again still sends stateChanged once, but
    // isConnectedChanged stays silent because nothing about being connected has changed.
    void settingTheSameStateOnlyAnnouncesIt()
    {
        QSignalSpy changed(_state.data(), &AccountState::stateChanged);
        QSignalSpy connectedChanged(_state.data(), &AccountState::isConnectedChanged);
        _state->setState(AccountState::Disconnected);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(connectedChanged.size(), 0);
        QCOMPARE(AccountState::stateString(AccountState::State(8)), QStringLiteral("Unknown account state"));
        // The delay is checked as a range from one minute to just under five, so no test may count
        // on an exact default.
        QVERIFY(_state->reconnectionDelay() >= 60000 && _state->reconnectionDelay() <= 299999);
    }

    // The probe gives no answer here, so the state remains AskingCredentials. A second report in
    // that state must not put another question to the user.
    void invalidCredentialsAskOnce()
    {
        _state->handleInvalidCredentials();
        QCOMPARE(_state->state(), AccountState::AskingCredentials);
        QCOMPARE(_credentials->invalidations, 1);
        QCOMPARE(_credentials->asks, 1);
        _state->handleInvalidCredentials(); // still waiting for the user
        QCOMPARE(_credentials->asks, 1);
    }

    void unansweredAskSignsOut()
    {
        _credentials->answerAsks = true;
        _credentials->_ready = false;
        QSignalSpy changed(_state.data(), &AccountState::stateChanged);
        _state->handleInvalidCredentials();
        // The handler returns while the question is open. The sign-out follows when asked()
        // arrives and the credentials are still not ready, hence the wait.
        QTRY_COMPARE(_state->state(), AccountState::SignedOut);
        // Stays so: only the user signs in again.
        _state->checkConnectivity();
        QVERIFY(!_state->isConnectionCheckRunning());
    }

    void refusedCredentialsForgetOnlyAfterTheAppPasswordWasRead()
    {
        const AccountPtr account = _state->account();
        // The flag is set when the account announces the read, and forgetSensitiveData() copies
        // it. Had the forgetting come first, forgotAfterRead would be false.
        connect(account.data(), &Account::appPasswordRetrieved, _credentials, [this] { _credentials->appPasswordRead = true; });

        // This is the account's own handler. It leads to SignedOut at once, while the handler of
        // the same name on the state asks the user first.
        account->handleInvalidCredentials();
        QCOMPARE(_state->state(), AccountState::SignedOut);
        QTRY_COMPARE(_credentials->forgets, 1);
        QVERIFY(_credentials->forgotAfterRead);

        // A second refusal while signed out waits for its own read again, and forgets once.
        _credentials->appPasswordRead = false;
        account->handleInvalidCredentials();
        QTRY_COMPARE(_credentials->forgets, 2);
        // The flag was cleared before the second refusal, so this holds only if another read took
        // place; the first one does not count.
        QVERIFY(_credentials->forgotAfterRead);
    }

    // Whatever signs the account out, it no longer reads as connected; only a TLS
    // error stays, for the periodic check's sign-in attempt.
    void signingOutForgetsTheLastCheck_data()
    {
        // cause selects the branch of the switch in the test, and afterwards is the
        // ConnectionValidator status that lastConnectionStatus() has to give once signed out, both
        // as plain numbers.
        QTest::addColumn<int>("cause");
        QTest::addColumn<int>("afterwards");
        QTest::newRow("the user") << 0 << int(ConnectionValidator::Undefined);
        QTest::newRow("refused credentials") << 1 << int(ConnectionValidator::Undefined);
        QTest::newRow("ask cancelled") << 2 << int(ConnectionValidator::Undefined);
        QTest::newRow("TLS error") << 3 << int(ConnectionValidator::SslError);
    }
    void signingOutForgetsTheLastCheck()
    {
        QFETCH(int, cause);
        QFETCH(int, afterwards);
        // Starts from a successful check, so that a status left over from it would show up as
        // Connected at the end.
        QVERIFY(report(ConnectionValidator::Connected));
        QCOMPARE(_state->state(), AccountState::Connected);
        QCOMPARE(_state->lastConnectionStatus(), ConnectionValidator::Connected);

        switch (cause) {
        case 0:
            _state->signOutByUi();
            break;
        case 1:
            _state->account()->handleInvalidCredentials();
            break;
        case 2:
            _credentials->answerAsks = true;
            _credentials->_ready = false;
            _state->handleInvalidCredentials();
            break;
        case 3:
            QVERIFY(report(ConnectionValidator::SslError));
            break;
        }
        // The cancelled question signs out only through the event loop, so the state is waited for
        // in all four cases.
        QTRY_COMPARE(_state->state(), AccountState::SignedOut);
        QCOMPARE(int(_state->lastConnectionStatus()), afterwards);
        // The two readings part in the TLS row: the last status is still SslError, while the
        // current one is Undefined as in the other rows.
        QCOMPARE(_state->connectionStatus(), ConnectionValidator::Undefined);
    }

    void mnemonicWindowFitsTheScreen()
    {
        const QString mnemonic = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
        // Takes away whatever prompter is installed, because the checks need a real dialog on the
        // screen.
        Prompter::setInstance(nullptr);
        // Must return while the window is open. If it waited for the dialog to close, the lines
        // below would never get to click the button.
        AccountManager::instance()->displayMnemonic(mnemonic);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("End to end encryption mnemonic"));
        // The available area leaves out task bars and the like, and frameGeometry() includes the
        // window's title bar and borders, so the whole window has to fit.
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY2(screen.contains(dialog->frameGeometry()), qPrintable(QStringLiteral("%1 px wide").arg(dialog->frameGeometry().width())));
        auto words = dialog->findChild<QTextEdit *>();
        QVERIFY(words);
        QCOMPARE(words->toPlainText(), mnemonic);
        // All the words are selected from the start, ready to be copied.
        QCOMPARE(words->textCursor().selectedText(), mnemonic);

        // The words and the button are inside the screen's available area too.
        auto buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QCOMPARE(buttons->buttons().size(), 1);
        // A child's geometry is relative to its parent, so its corner is mapped to global
        // coordinates before it is compared with the screen.
        for (QWidget *part : { static_cast<QWidget *>(words), static_cast<QWidget *>(buttons->buttons().first()) })
            QVERIFY(screen.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())));
        // Turns null when the dialog is destroyed: the click has to delete the window, not just
        // hide it.
        QPointer<QDialog> guard(dialog);
        buttons->buttons().first()->click();
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(TestAccountState)
#include "testaccountstate.moc"
