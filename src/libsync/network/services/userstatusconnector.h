#pragma once

#include "quaystonesyncexport.h"
#include "common/result.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace FHC {

enum class ClearAtType : int32_t {
    Period, // after a number of seconds
    EndOf, // at the end of the day or week
    Timestamp, // at a fixed time
};

/** When a status message is cleared. Times are 64-bit: no wrap in 2038. */
struct QUAYSTONESYNC_EXPORT ClearAt
{
    ClearAtType _type = ClearAtType::Period;
    quint64 _timestamp = 0; // seconds since the epoch, for Timestamp
    int32_t _period = 0; // seconds, for Period
    QString _endof; // "day" or "week", for EndOf
};

/** A user's online state and status message. */
class QUAYSTONESYNC_EXPORT UserStatus
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString message MEMBER _message)
    Q_PROPERTY(QString icon MEMBER _icon)
    Q_PROPERTY(OnlineStatus state MEMBER _state)

public:
    enum class OnlineStatus : quint8 {
        Online,
        DoNotDisturb,
        Away,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool value) { _messagePredefined = value; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    /** The theme image of the online state. */
    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

/**
 * Reads and changes the user's online status on the server. Results and
 * failures arrive as signals; see the implementation for when.
 */
class QUAYSTONESYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT
public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    virtual void setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;

signals:
    void userStatusFetched(const FHC::UserStatus &userStatus);
    void predefinedStatusesFetched(const std::vector<FHC::UserStatus> &statuses);
    void userStatusSet();
    void messageCleared();
    void error(FHC::UserStatusConnector::Error error);
};

} // namespace FHC

Q_DECLARE_METATYPE(FHC::UserStatus)
Q_DECLARE_METATYPE(std::vector<FHC::UserStatus>)
