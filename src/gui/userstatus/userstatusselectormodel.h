/*
 * Exposes one status under edit to Qt property bindings: invokable methods change it, and signals
 * tell the bound views to read again. A clear time passes through several forms on its way. A
 * position in the stage list gives a stage, the stage gives an optional ClearAt stored in the
 * edited status, and clearAtReadable turns that into text. Wording a timestamp needs the current
 * time from the date-time provider, so the provider must be set before such a text is asked for.
 */
#pragma once

#include "network/datetimeprovider.h"
#include "network/services/userstatusconnector.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace FHC {

/**
 * The model of the user-status dialog: the status being edited, the server's
 * predefined statuses and the current error, over one account's user-status
 * connector. Success ends in `finished`, failure in `errorMessage`.
 */
class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(FHC::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY onlineStatusChanged)
    Q_PROPERTY(int predefinedStatusesCount READ predefinedStatusesCount NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QStringList clearAtValues READ clearAtValues CONSTANT)
    Q_PROPERTY(QString clearAt READ clearAt NOTIFY clearAtChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    // These values name the choices; their place in the dialog comes from _clearStages, so an
    // index handed to setClearAt is a position in that list and not a value of this enum.
    enum class ClearStageType : int32_t {
        DontClear,
        HalfHour,
        OneHour,
        FourHour,
        Today,
        Week,
    };
    // Must follow the enum in the class body, as it registers the finished type with the
    // meta-object system.
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    explicit UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent = nullptr);
    // Takes ownership of the date-time provider, so a caller can pass one with a fixed time and
    // get predictable texts from clearAtReadable.
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
        std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    UserStatusSelectorModel(const UserStatus &userStatus, std::unique_ptr<DateTimeProvider> dateTimeProvider,
        QObject *parent = nullptr);
    explicit UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    Q_INVOKABLE void load(int id);
    // The type is spelled with its namespace, as in the Q_PROPERTY, because moc records type names
    // as written.
    Q_INVOKABLE void setOnlineStatus(FHC::UserStatus::OnlineStatus status);
    // The message property has no WRITE accessor, so a view changes the message through this call.
    Q_INVOKABLE void setUserStatusMessage(const QString &message);
    Q_INVOKABLE void setUserStatus();
    Q_INVOKABLE void clearUserStatus();
    Q_INVOKABLE FHC::UserStatus predefinedStatus(int index) const;
    Q_INVOKABLE QString predefinedStatusClearAt(int index) const;
    Q_INVOKABLE void setPredefinedStatus(int index);
    Q_INVOKABLE void setClearAt(int index);

    QString userStatusMessage() const;
    QString userStatusEmoji() const;
    void setUserStatusEmoji(const QString &emoji);
    UserStatus::OnlineStatus onlineStatus() const;
    int predefinedStatusesCount() const;
    QStringList clearAtValues() const;
    QString clearAt() const;
    QString errorMessage() const;
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl invisibleIcon() const;

    QString clearAtStageToString(ClearStageType stage) const;
    // An empty result stands for a status that is not cleared.
    Optional<ClearAt> clearStageTypeToDateTime(ClearStageType type) const;
    QString clearAtReadable(const Optional<ClearAt> &clearAt) const;
    QString timeDifferenceToString(int differenceSecs) const;

signals:
    void errorMessageChanged();
    void userStatusChanged();
    void onlineStatusChanged();
    void clearAtChanged();
    void predefinedStatusesChanged();
    void finished();

private:
    void init();
    void reset();
    void resetEditedStatus();
    void onUserStatusFetched(const UserStatus &userStatus);
    void onPredefinedStatusesFetched(const std::vector<UserStatus> &statuses);
    void onError(UserStatusConnector::Error error);
    void onUserStatusSet();
    void onMessageCleared();
    void setError(const QString &reason);
    void clearError();
    bool isPredefinedIndex(int index, const char *caller) const;

    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    std::vector<UserStatus> _predefinedStatuses;
    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    // The order here fixes both the order of clearAtValues and the meaning of the index in
    // setClearAt: 0 is DontClear, 5 is Week.
    const std::vector<ClearStageType> _clearStages { ClearStageType::DontClear, ClearStageType::HalfHour, ClearStageType::OneHour,
        ClearStageType::FourHour, ClearStageType::Today, ClearStageType::Week };
};

} // namespace FHC
