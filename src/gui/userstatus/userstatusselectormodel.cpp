/*
 * Holds the status being edited in the dialog and passes it to and from one account's connector.
 * load drops the previous connector, resets the fields and calls init, which connects and fetches;
 * the answers fill _userStatus and the predefined list. The setters change only this local copy
 * until setUserStatus sends it. The connector's confirmation then leads to finished, while a
 * failure becomes an error text. Without a connector the model still works locally, but sends
 * nothing.
 */
#include "userstatus/userstatusselectormodel.h"

#include "config/theme.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "tidewell.gui.userstatusdialogmodel", QtInfoMsg)

namespace {
    QString defaultEmoji()
    {
        // This character lies beyond 16 bits, so the string holds two QChars; its size is 2, not
        // 1.
        return QStringLiteral("\U0001F600");
    }
}

// Starts without a connector, so nothing is fetched until load is called.
UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : UserStatusSelectorModel(UserStatus(), std::make_unique<DateTimeProvider>(), parent)
{
}

// Starts fetching at once; the values set here show until the server's status arrives.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(QStringLiteral("no-id"), QString(), defaultEmoji(), UserStatus::OnlineStatus::Online, false)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    init();
}

UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    // Set before init, because a fetched status without an icon keeps the one already here.
    _userStatus.setIcon(defaultEmoji());
    init();
}

// Takes a ready status and no connector, so init is not called and the sending methods do nothing
// until load.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(std::move(dateTimeProvider))
{
    // A status given here keeps its own emoji; only a status without one gets the default.
    if (_userStatus.icon().isEmpty())
        _userStatus.setIcon(defaultEmoji());
}

UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : UserStatusSelectorModel(userStatus, std::make_unique<DateTimeProvider>(), parent)
{
}

UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// Switches the model to the user at this row of the user model. The old connector is dropped
// first, so that a late answer for the previous account cannot fill the emptied fields.
void UserStatusSelectorModel::load(int id)
{
    reset();
    // The tray reuses one dialog for every account: nothing of the previous
    // account may stay behind to be sent to this one.
    resetEditedStatus();
    // Null when the row does not exist. init then returns at once, and the dialog shows the
    // emptied status.
    _userStatusConnector = UserModel::instance()->userStatusConnector(id);
    init();
}

// Emits every change signal without comparing values, so that each bound field is reread after the
// switch.
void UserStatusSelectorModel::resetEditedStatus()
{
    _userStatus = UserStatus();
    _userStatus.setIcon(defaultEmoji());
    _predefinedStatuses.clear();
    _errorMessage.clear();
    emit userStatusChanged();
    emit onlineStatusChanged();
    emit clearAtChanged();
    emit predefinedStatusesChanged();
    emit errorMessageChanged();
}

void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector)
        return;
    UserStatusConnector *connector = _userStatusConnector.get();
    // Connected before the fetches below, so that an answer given straight away is not missed.
    // Calling init twice on one connector would run each handler twice, which is why load goes
    // through reset.
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this, &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared);
    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
}

void UserStatusSelectorModel::reset()
{
    // Letting go of the pointer is not enough: the connector is shared, and another owner may keep
    // it alive and emitting.
    if (_userStatusConnector)
        disconnect(_userStatusConnector.get(), nullptr, this, nullptr);
    _userStatusConnector.reset();
}

// Copies field by field instead of assigning the whole status, because two fields have conditions:
// an Offline state and an empty icon leave what is shown. A status fetched as Offline with the
// message Lunch and no icon changes the message, but neither state nor emoji.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    // Offline is no state the user can pick; the shown state stays.
    if (userStatus.state() != UserStatus::OnlineStatus::Offline)
        _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    if (!userStatus.icon().isEmpty())
        _userStatus.setIcon(userStatus.icon());

    emit userStatusChanged();
    emit onlineStatusChanged();
    emit clearAtChanged();
}

// Replaces the whole list, so indexes taken from the earlier one no longer apply.
void UserStatusSelectorModel::onPredefinedStatusesFetched(const std::vector<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

// Turns the connector's error into a text for the user. The text stays until the next error, the
// next load, or a new attempt to set or clear the status; finished is not emitted.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << error;

    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        setError(tr("Could not fetch user status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setError(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        setError(tr("User status feature is not supported. You will not be able to set your user status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setError(tr("Emojis feature is not supported. Some user status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        setError(tr("Could not set user status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setError(tr("Could not clear user status message. Make sure you are connected to the server."));
        return;
    }
}

// Reached only when the connector reports success, so finished means the status was set, not
// merely sent.
void UserStatusSelectorModel::onUserStatusSet()
{
    emit finished();
}

void UserStatusSelectorModel::onMessageCleared()
{
    emit finished();
}

void UserStatusSelectorModel::setError(const QString &reason)
{
    _errorMessage = reason;
    emit errorMessageChanged();
}

void UserStatusSelectorModel::clearError()
{
    setError(QString());
}

void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    // Picking the state already shown emits nothing.
    if (status == _userStatus.state())
        return;
    _userStatus.setState(status);
    emit onlineStatusChanged();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    // An untouched field leaves a predefined status predefined.
    if (message != _userStatus.message()) {
        _userStatus.setMessage(message);
        // Text typed by the user is no longer the predefined one. Changing a predefined Lunch to
        // Lunch until two makes it a custom message; entering Lunch again over Lunch does not.
        _userStatus.setMessagePredefined(false);
    }
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    // Same rule as for the message: only a different emoji ends the predefined status, while the
    // signal is sent either way.
    if (emoji != _userStatus.icon()) {
        _userStatus.setIcon(emoji);
        _userStatus.setMessagePredefined(false);
    }
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusConnector)
        return;
    // Removes the text of an earlier failure, so that an error seen afterwards belongs to this
    // attempt.
    clearError();
    // Sends the edited status as a whole: state, message, emoji and clearing time together. The
    // result comes back through onUserStatusSet or onError.
    _userStatusConnector->setUserStatus(_userStatus);
}

// Asks the server to clear the message and leaves the local copy alone; onMessageCleared reports
// the end.
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusConnector)
        return;
    clearError();
    _userStatusConnector->clearMessage();
}

// Guards the unchecked vector access in both callers. With three statuses 0 to 2 pass, while -1
// and 3 are logged under the caller's name and refused.
bool UserStatusSelectorModel::isPredefinedIndex(int index, const char *caller) const
{
    if (index >= 0 && index < predefinedStatusesCount())
        return true;
    qCWarning(lcUserStatusDialogModel) << caller << "called with index" << index << "outside the"
                                       << predefinedStatusesCount() << "predefined statuses";
    return false;
}

UserStatus UserStatusSelectorModel::predefinedStatus(int index) const
{
    // A bad index gives a default status instead of an error, so the caller always gets a value.
    if (!isPredefinedIndex(index, "predefinedStatus"))
        return UserStatus();
    return _predefinedStatuses[static_cast<size_t>(index)];
}

// Takes over a predefined status as the edited one, without sending it. The online state is left
// out on purpose of the copy: id, message, emoji and clearing time change, but someone shown as
// away stays away, so onlineStatusChanged is not emitted.
void UserStatusSelectorModel::setPredefinedStatus(int index)
{
    if (!isPredefinedIndex(index, "setPredefinedStatus"))
        return;
    _userStatus.setMessagePredefined(true);
    const UserStatus predefined = _predefinedStatuses[static_cast<size_t>(index)];
    _userStatus.setId(predefined.id());
    _userStatus.setMessage(predefined.message());
    _userStatus.setIcon(predefined.icon());
    _userStatus.setClearAt(predefined.clearAt());
    emit userStatusChanged();
    emit clearAtChanged();
}

QString UserStatusSelectorModel::userStatusMessage() const
{
    return _userStatus.message();
}

QString UserStatusSelectorModel::userStatusEmoji() const
{
    return _userStatus.icon();
}

UserStatus::OnlineStatus UserStatusSelectorModel::onlineStatus() const
{
    return _userStatus.state();
}

int UserStatusSelectorModel::predefinedStatusesCount() const
{
    // Cast to int so that isPredefinedIndex compares signed values; against an unsigned size a
    // negative index would turn into a large number.
    return static_cast<int>(_predefinedStatuses.size());
}

QString UserStatusSelectorModel::errorMessage() const
{
    return _errorMessage;
}

// Like the three getters after it, this asks the theme and not the edited status, so the icons are
// available without a connector.
QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

} // namespace FHC
