// The user-status dialog's model over a recording connector and a fixed
// clock: what it fetches and sends, how answers and errors change it, the
// clear-after choices and the texts of clear times.

#include "fixtures/userstatusvalues.h"
#include "userstatus/userstatusselectormodel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace FHC;
using namespace UserStatusTest;
using OnlineStatus = UserStatus::OnlineStatus;
using Stage = UserStatusSelectorModel::ClearStageType;

// Makes the error enum usable as a test data column in connectorErrors. The macro has to stand at
// global scope, outside any namespace, and before the first use of the type with addColumn or
// QFETCH.
Q_DECLARE_METATYPE(FHC::UserStatusConnector::Error)

namespace {

// Stands in for the server side. A request is only noted down and never answered, so a test plays
// the answer itself by emitting the connector's signals, and can choose an order or leave an
// answer out.
class RecordingConnector : public UserStatusConnector
{
public:
    void fetchUserStatus() override { calls.append(QStringLiteral("fetchUserStatus")); }
    void fetchPredefinedStatuses() override { calls.append(QStringLiteral("fetchPredefinedStatuses")); }
    void setUserStatus(const UserStatus &status) override
    {
        // The name goes into the shared call list, which keeps the order across request kinds,
        // while the status goes into its own list so that tests can look at exactly what was sent.
        calls.append(QStringLiteral("setUserStatus"));
        sent.append(status);
    }
    void clearMessage() override { calls.append(QStringLiteral("clearMessage")); }
    UserStatus userStatus() const override { return UserStatus(); }

    QStringList calls;
    QList<UserStatus> sent;
};

// The moment every fixed clock in these tests shows. It is given in UTC, and timestamps are built
// from its epoch seconds, so expected texts do not depend on the time zone of the machine.
const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-06T10:00:00Z"), Qt::ISODate);
// The emoji the model shows when a status brings no icon of its own.
const QString grinning = QStringLiteral("\U0001F600");

// Builds an entry as the server would list it, flagged as predefined. Its state is Online
// throughout, which lets setters() show that taking an entry leaves the user's chosen state alone.
UserStatus predefined(const QString &id, const QString &message, const QString &icon, const Optional<ClearAt> &clearAt)
{
    return UserStatus(id, message, icon, OnlineStatus::Online, true, clearAt);
}

/// Records every signal of a model, by name, in the order emitted.
class SignalLog : public QObject
{
public:
    // Connects to a model that already exists, so signals emitted while the model was being
    // constructed are not in the log.
    explicit SignalLog(UserStatusSelectorModel *model)
    {
        // A factory for slots: each call returns a lambda that appends its own name. Capturing the
        // bare pointer is fine because the names are string literals, and passing this as context
        // ends the connections when the log is destroyed.
        const auto log = [this](const char *name) { return [this, name] { names.append(QString::fromLatin1(name)); }; };
        connect(model, &UserStatusSelectorModel::errorMessageChanged, this, log("error"));
        connect(model, &UserStatusSelectorModel::userStatusChanged, this, log("status"));
        connect(model, &UserStatusSelectorModel::onlineStatusChanged, this, log("online"));
        connect(model, &UserStatusSelectorModel::clearAtChanged, this, log("clearAt"));
        connect(model, &UserStatusSelectorModel::predefinedStatusesChanged, this, log("predefined"));
        connect(model, &UserStatusSelectorModel::finished, this, log("finished"));
    }
    // Returns the names and leaves the list empty, so that each check sees only what was emitted
    // since the previous one.
    QStringList take() { return std::exchange(names, {}); }
    QStringList names;
};

} // namespace

class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    std::shared_ptr<RecordingConnector> _connector;
    // Declared after the connector, so it is destroyed first when the test object goes.
    std::unique_ptr<UserStatusSelectorModel> _model;

    // Gives a test a fresh connector and model. Qt Test runs all test functions on one object, so
    // both members are replaced here instead of carrying state over. The returned pointer is owned
    // by _model and is valid until the next call.
    UserStatusSelectorModel *connected()
    {
        _connector = std::make_shared<RecordingConnector>();
        _model = std::make_unique<UserStatusSelectorModel>(_connector, std::make_unique<FixedClock>(now));
        return _model.get();
    }

    // Answers the list request with two entries: index 0 has an icon and a period of 3600 seconds,
    // index 1 has no icon and lasts until the end of the day. Needs connected() to have run, since
    // it emits on the current connector.
    void givePredefined()
    {
        emit _connector->predefinedStatusesFetched({
            predefined(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("\U0001F4C5"), period(3600)),
            predefined(QStringLiteral("sick"), QStringLiteral("Out sick"), QString(), endOf(QStringLiteral("day"))),
        });
    }

private slots:
    void freshModel()
    {
        UserStatusSelectorModel model;
        QCOMPARE(model.predefinedStatusesCount(), 0);
        QCOMPARE(model.errorMessage(), QString());
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);
        QCOMPARE(model.userStatusMessage(), QString());
        QCOMPARE(model.userStatusEmoji(), grinning);
        QCOMPARE(model.clearAt(), QStringLiteral("Don't clear"));
        // The order matters as much as the texts, because setClearAt takes a position in this
        // list: 1 is "30 minutes", 5 is "This week".
        QCOMPARE(model.clearAtValues(), (QStringList { "Don't clear", "30 minutes", "1 hour", "4 hours", "Today", "This week" }));
        // Without a connector nothing is sent and nothing reported.
        SignalLog log(&model);
        // Requests are made before, between and after the loads, since load exchanges the account.
        // Neither -1 nor 3 is a tray user here, so the model stays without a connector throughout.
        model.setUserStatus();
        model.clearUserStatus();
        model.load(-1);
        model.setUserStatus();
        model.load(3);
        model.clearUserStatus();
        // Only "finished" is filtered out of the log, because load and the requests may still
        // signal changes of the model's own values.
        QCOMPARE(log.names.filter(QStringLiteral("finished")), QStringList());
        QCOMPARE(model.errorMessage(), QString());
    }

    void fetchesStatusThenPredefined()
    {
        connected();
        // The test itself requests nothing, so both calls come from constructing the model.
        QCOMPARE(_connector->calls, (QStringList { "fetchUserStatus", "fetchPredefinedStatuses" }));
    }

    void takesFetchedStatus_data()
    {
        QTest::addColumn<OnlineStatus>("fetchedState");
        QTest::addColumn<QString>("fetchedIcon");
        QTest::addColumn<OnlineStatus>("shownState");
        QTest::addColumn<QString>("shownIcon");
        // The plain literals become QString values when streamed into a row, read as UTF-8, which
        // keeps the emojis intact.
        QTest::newRow("dnd with icon") << OnlineStatus::DoNotDisturb << "\U0001F3D6" << OnlineStatus::DoNotDisturb << "\U0001F3D6";
        QTest::newRow("offline keeps the shown state") << OnlineStatus::Offline << "\U0001F3D6" << OnlineStatus::Away << "\U0001F3D6";
        QTest::newRow("empty icon keeps the emoji") << OnlineStatus::Invisible << "" << OnlineStatus::Invisible << grinning;
    }
    void takesFetchedStatus()
    {
        QFETCH(OnlineStatus, fetchedState);
        QFETCH(QString, fetchedIcon);
        QFETCH(OnlineStatus, shownState);
        QFETCH(QString, shownIcon);
        UserStatusSelectorModel *model = connected();
        // Starts from Away rather than the default Online, so that the offline row can tell a kept
        // state from one that was reset.
        model->setOnlineStatus(OnlineStatus::Away);
        SignalLog log(model);
        // The clear time lies 5400 seconds ahead, an hour and a half, which is rounded up to the
        // "2 hours" expected below.
        emit _connector->userStatusFetched(UserStatus(QStringLiteral("id-1"), QStringLiteral("Lunch"), fetchedIcon,
            fetchedState, true, timestamp(quint64(now.toSecsSinceEpoch()) + 5400)));
        // The same three signals are expected in every row, so "online" is emitted even when a
        // fetched Offline leaves the shown state as it was.
        QCOMPARE(log.take(), (QStringList { "status", "online", "clearAt" }));
        QCOMPARE(model->onlineStatus(), shownState);
        QCOMPARE(model->userStatusEmoji(), shownIcon);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Lunch"));
        QCOMPARE(model->clearAt(), QStringLiteral("2 hours"));
        // The id and the predefined flag are checked on the status sent back: a fetched status
        // that is saved unchanged must keep both.
        model->setUserStatus();
        const UserStatus sent = _connector->sent.last();
        QCOMPARE(sent.id(), QStringLiteral("id-1"));
        QVERIFY(sent.messagePredefined());
    }

    void connectorErrors_data()
    {
        QTest::addColumn<UserStatusConnector::Error>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("fetch") << UserStatusConnector::Error::CouldNotFetchUserStatus << "Could not fetch user status. Make sure you are connected to the server.";
        QTest::newRow("predefined") << UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses << "Could not fetch predefined statuses. Make sure you are connected to the server.";
        QTest::newRow("not supported") << UserStatusConnector::Error::UserStatusNotSupported << "User status feature is not supported. You will not be able to set your user status.";
        QTest::newRow("emojis") << UserStatusConnector::Error::EmojisNotSupported << "Emojis feature is not supported. Some user status functionality may not work.";
        QTest::newRow("set") << UserStatusConnector::Error::CouldNotSetUserStatus << "Could not set user status. Make sure you are connected to the server.";
        QTest::newRow("clear") << UserStatusConnector::Error::CouldNotClearMessage << "Could not clear user status message. Make sure you are connected to the server.";
    }
    void connectorErrors()
    {
        QFETCH(UserStatusConnector::Error, error);
        QFETCH(QString, text);
        UserStatusSelectorModel *model = connected();
        SignalLog log(model);
        // Emits the connector's error signal with the fetched value of the same name. Only the
        // message may change, so a single "error" is logged and no "finished".
        emit _connector->error(error);
        QCOMPARE(log.take(), QStringList { "error" });
        QCOMPARE(model->errorMessage(), text);
        // The next request clears it first.
        model->clearUserStatus();
        // Emptying the message is itself a change of the error text, hence a second "error" signal
        // before any answer has come.
        QCOMPARE(log.take(), QStringList { "error" });
        QCOMPARE(model->errorMessage(), QString());
        QCOMPARE(_connector->calls.last(), QStringLiteral("clearMessage"));
    }

    void oneFinishedPerSuccess()
    {
        UserStatusSelectorModel *model = connected();
        SignalLog log(model);
        model->setUserStatus();
        emit _connector->userStatusSet();
        emit _connector->messageCleared();
        // The leading "error" comes from the request, which signals the reset even though no error
        // was standing. After that each success answer gives one "finished", including
        // messageCleared, for which no request was made here.
        QCOMPARE(log.take(), (QStringList { "error", "finished", "finished" }));
    }

    void setters()
    {
        UserStatusSelectorModel *model = connected();
        SignalLog log(model);
        // Online is already the state of a fresh model, so setting it again must stay silent.
        model->setOnlineStatus(OnlineStatus::Online);
        QCOMPARE(log.take(), QStringList());
        model->setOnlineStatus(OnlineStatus::Invisible);
        QCOMPARE(log.take(), QStringList { "online" });

        givePredefined();
        // Drops the signal caused by the list arriving, leaving only those of the choice itself
        // for the next check.
        log.take();
        model->setPredefinedStatus(0);
        QCOMPARE(log.take(), (QStringList { "status", "clearAt" }));
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(model->clearAt(), QStringLiteral("1 hour"));
        // The entry carries Online, but choosing it takes over the message, icon and clear time
        // only.
        QCOMPARE(model->onlineStatus(), OnlineStatus::Invisible);

        // An untouched field or emoji leaves it predefined.
        model->setUserStatusMessage(QStringLiteral("In a meeting"));
        model->setUserStatusEmoji(QStringLiteral("\U0001F4C5"));
        // Unlike setOnlineStatus, these two setters signal even when the value is the same.
        QCOMPARE(log.take(), (QStringList { "status", "status" }));
        model->setUserStatus();
        QVERIFY(_connector->sent.last().messagePredefined());
        QCOMPARE(_connector->sent.last().id(), QStringLiteral("meeting"));

        // A changed message makes it custom, keeping id and clear time.
        model->setUserStatusMessage(QStringLiteral("In two meetings"));
        model->setUserStatus();
        const UserStatus custom = _connector->sent.last();
        QVERIFY(!custom.messagePredefined());
        QCOMPARE(custom.message(), QStringLiteral("In two meetings"));
        QCOMPARE(custom.id(), QStringLiteral("meeting"));
        QCOMPARE(custom.clearAt()->_period, 3600);
        QCOMPARE(custom.state(), OnlineStatus::Invisible);

        // Taking a predefined status without an icon takes the empty icon too.
        model->setPredefinedStatus(1);
        // With the message untouched, a different emoji alone is enough to make the status custom.
        model->setUserStatusEmoji(QStringLiteral("\U0001F912"));
        model->setUserStatus();
        QVERIFY(!_connector->sent.last().messagePredefined());
        QCOMPARE(_connector->sent.last().icon(), QStringLiteral("\U0001F912"));
    }

    void badIndexesDoNothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("negative") << -1;
        // The list holds two entries, so 2 is the first index past its end.
        QTest::newRow("one past") << 2;
        QTest::newRow("far") << 1000;
    }
    void badIndexesDoNothing()
    {
        UserStatusSelectorModel *model = connected();
        givePredefined();
        // Moves the clear time off its default, so that a bad index which reset it to "Don't
        // clear" would be noticed as well.
        model->setClearAt(1);
        SignalLog log(model);
        QFETCH(int, index);
        QCOMPARE(model->predefinedStatus(index).id(), QString());
        QCOMPARE(model->predefinedStatusClearAt(index), QString());
        model->setPredefinedStatus(index);
        // There are six clear choices but only two statuses, so a non-negative index is shifted to
        // lie past the longer list too: 2 becomes 8 and 1000 becomes 1006, while -1 stays as it
        // is.
        model->setClearAt(index < 0 ? index : index + 6);
        QCOMPARE(log.take(), QStringList());
        QCOMPARE(model->clearAt(), QStringLiteral("30 minutes"));
        QCOMPARE(model->userStatusMessage(), QString());
    }

    void predefinedTexts()
    {
        UserStatusSelectorModel *model = connected();
        // The second entry differs from the first only in the capital letter of its end. The
        // comparison with "day" is case sensitive, so "Day" gets the text of the week.
        emit _connector->predefinedStatusesFetched({
            predefined(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("x"), endOf(QStringLiteral("day"))),
            predefined(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("x"), endOf(QStringLiteral("Day"))),
            predefined(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("x"), period(3600)),
            predefined(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("x"), period(45)),
            predefined(QStringLiteral("e"), QStringLiteral("E"), QStringLiteral("x"), {}),
        });
        QCOMPARE(model->predefinedStatusesCount(), 5);
        QStringList texts;
        for (int i = 0; i < 5; ++i)
            texts.append(model->predefinedStatusClearAt(i));
        // The period of 45 seconds is under a minute and has no number in its text, and an entry
        // without a clear time reads like the first clear choice.
        QCOMPARE(texts, (QStringList { "Today", "This week", "1 hour", "Less than a minute", "Don't clear" }));
        QCOMPARE(model->predefinedStatus(2).message(), QStringLiteral("C"));
    }

    void clearChoices_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // The clear type is carried as an int so that one column can also say that there is none.
        QTest::addColumn<int>("type"); // -1: no clear time
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endOf");
        QTest::newRow("don't clear") << 0 << "Don't clear" << -1 << 0 << "";
        QTest::newRow("half hour") << 1 << "30 minutes" << int(ClearAtType::Period) << 1800 << "";
        QTest::newRow("hour") << 2 << "1 hour" << int(ClearAtType::Period) << 3600 << "";
        QTest::newRow("four hours") << 3 << "4 hours" << int(ClearAtType::Period) << 14400 << "";
        QTest::newRow("today") << 4 << "Today" << int(ClearAtType::EndOf) << 0 << "day";
        QTest::newRow("week") << 5 << "This week" << int(ClearAtType::EndOf) << 0 << "week";
    }
    void clearChoices()
    {
        UserStatusSelectorModel *model = connected();
        // Gives the model a clear time first. Otherwise the "don't clear" row would pass even if
        // choosing index 0 failed to remove an existing one.
        emit _connector->userStatusFetched(UserStatus(QStringLiteral("x"), QStringLiteral("m"), QString(), OnlineStatus::Online, false, timestamp(99)));
        QSignalSpy changed(model, &UserStatusSelectorModel::clearAtChanged);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endOf);
        model->setClearAt(index);
        // The same choice made twice must signal twice, as the count of 2 below checks.
        model->setClearAt(index);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(model->clearAt(), text);
        QCOMPARE(model->clearAtValues().at(index), text);
        model->setUserStatus();
        const Optional<ClearAt> sent = _connector->sent.last().clearAt();
        QCOMPARE(sent.isValid(), type >= 0);
        // There is no clear time to look into in this row, so the checks that dereference it have
        // to be skipped.
        if (type < 0)
            return;
        QCOMPARE(int(sent->_type), type);
        // Only the field that belongs to the type is compared: the seconds for a period, the name
        // of the end otherwise.
        if (sent->_type == ClearAtType::Period)
            QCOMPARE(sent->_period, period);
        else
            QCOMPARE(sent->_endof, endOf);
    }

    void timeTexts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        // The unit is picked from the raw seconds and the count is then rounded up, so the edges
        // look odd but are intended: 3541 is below 3600 and stays in minutes, and 3541 / 60 =
        // 59.02 gives "60 minutes" rather than "1 hour". Likewise 86399 gives "24 hours". Negative
        // spans count as less than a minute, down to the smallest int.
        const QList<QPair<int, QString>> rows {
            { -600, "Less than a minute" }, { 0, "Less than a minute" }, { 59, "Less than a minute" },
            { 60, "1 minute" }, { 61, "2 minutes" }, { 90, "2 minutes" }, { 1800, "30 minutes" },
            { 3540, "59 minutes" }, { 3541, "60 minutes" }, { 3599, "60 minutes" },
            { 3600, "1 hour" }, { 3601, "2 hours" }, { 5400, "2 hours" }, { 14400, "4 hours" }, { 86399, "24 hours" },
            { 86400, "1 day" }, { 86401, "2 days" }, { 604800, "7 days" },
            { std::numeric_limits<int>::max(), "24856 days" }, { std::numeric_limits<int>::min(), "Less than a minute" },
        };
        // Names each row after its seconds, so a failure shows the input directly.
        for (const auto &row : rows)
            QTest::addRow("%d", row.first) << row.first << row.second;
    }
    void timeTexts()
    {
        UserStatusSelectorModel model;
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(model.timeDifferenceToString(seconds), text);
    }

    void timestampTexts_data()
    {
        // Unsigned 64 bit seconds, as timestamps are. The rows add to or subtract from this same
        // fixed moment, which the model's clock also shows.
        const quint64 t = quint64(now.toSecsSinceEpoch());
        QTest::addColumn<quint64>("clearAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("T+5400") << t + 5400 << "2 hours";
        QTest::newRow("T+30") << t + 30 << "Less than a minute";
        QTest::newRow("T-600") << t - 600 << "Less than a minute";
        QTest::newRow("T+86400") << t + 86400 << "1 day";
        // 90000 seconds are 1.04 days, rounded up to two.
        QTest::newRow("T+90000") << t + 90000 << "2 days";
        QTest::newRow("epoch") << quint64(0) << "Less than a minute";
        // Far times stay far instead of wrapping into a short span.
        QTest::newRow("T+2^32") << t + (quint64(1) << 32) << "24856 days";
        // Read as a signed number this would be -1, a moment in the past, so it checks that the
        // difference is not taken with a wrapped sign.
        QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "24856 days";
    }
    void timestampTexts()
    {
        QFETCH(quint64, clearAt);
        QFETCH(QString, text);
        // The text depends on the clock, so the model gets the fixed one. No connector is needed
        // to format a time.
        UserStatusSelectorModel model(UserStatus(), std::make_unique<FixedClock>(now));
        QCOMPARE(model.clearAtReadable(timestamp(clearAt)), text);
    }

    // The tray reuses one dialog for every account: loading another account
    // starts from a clean status, with no list or error of the previous one.
    void loadForgetsThePreviousAccount()
    {
        UserStatusSelectorModel *model = connected();
        givePredefined();
        // This and the next steps move the message, clear time, state and error off their
        // defaults, so that each reset below is a visible change.
        model->setPredefinedStatus(0);
        model->setOnlineStatus(OnlineStatus::Away);
        emit _connector->error(UserStatusConnector::Error::CouldNotSetUserStatus);
        SignalLog log(model);
        model->load(7); // no such tray user
        // One load announces every part it resets, in this order and once each, so that a view
        // bound to any of them is refreshed.
        QCOMPARE(log.take(), (QStringList { "status", "online", "clearAt", "predefined", "error" }));
        QCOMPARE(model->predefinedStatusesCount(), 0);
        QCOMPARE(model->errorMessage(), QString());
        QCOMPARE(model->userStatusMessage(), QString());
        QCOMPARE(model->userStatusEmoji(), grinning);
        QCOMPARE(model->onlineStatus(), OnlineStatus::Online);
        QCOMPARE(model->clearAt(), QStringLiteral("Don't clear"));
        // The old connector no longer reaches the model, and nothing goes to it.
        emit _connector->userStatusFetched(UserStatus(QStringLiteral("x"), QStringLiteral("old"), QString(), OnlineStatus::Away, false));
        // The test still holds the old connector, so it can go on emitting after the model has let
        // go of it. A late success must not be reported as "finished" for the new account.
        emit _connector->userStatusSet();
        QCOMPARE(log.take(), QStringList());
        const int calls = _connector->calls.size();
        model->setUserStatus();
        // Compares the count of calls, as the old connector already holds those made before the
        // load.
        QCOMPARE(_connector->calls.size(), calls);
    }

    void constructorStatusKeepsItsIcon_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("shown");
        QTest::newRow("own icon") << "\U0001F334" << "\U0001F334";
        QTest::newRow("no icon") << "" << grinning;
    }
    void constructorStatusKeepsItsIcon()
    {
        QFETCH(QString, icon);
        QFETCH(QString, shown);
        const UserStatus status(QStringLiteral("id"), QStringLiteral("Away"), icon, OnlineStatus::Away, false);
        // Both constructors that take a status are covered, with and without a given clock,
        // because each has to apply the fallback for an empty icon.
        UserStatusSelectorModel withClock(status, std::make_unique<FixedClock>(now));
        UserStatusSelectorModel plain(status);
        QCOMPARE(withClock.userStatusEmoji(), shown);
        QCOMPARE(plain.userStatusEmoji(), shown);
        QCOMPARE(plain.onlineStatus(), OnlineStatus::Away);
    }
};

// Supplies main with an application object and runs the private slots as tests. The class is
// declared in this source file, so its moc output has to be included here as well.
QTEST_MAIN(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
