#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace FHC {

class AccountState;
class JsonApiJob;

/**
 * Fetches the signed-in user's id, display name, quota and, when asked to,
 * avatar; stores them on the account and repeats while active.
 */
class UserInfo : public QObject
{
    Q_OBJECT
public:
    /// Milliseconds; changeable so tests take seconds.
    struct Intervals
    {
        int fetch = 30000; // after each applied reply
        int retry = 5000; // after a failed request
        int requestTimeout = 20000; // user request and avatar download
    };
    static Intervals intervals();
    static void setIntervals(const Intervals &intervals);

    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent = nullptr);

    qint64 lastQuotaTotalBytes() const { return _lastQuotaTotalBytes; }
    qint64 lastQuotaUsedBytes() const { return _lastQuotaUsedBytes; }

    void setActive(bool active);
    bool canGetInfo() const;

public slots:
    void slotFetchInfo();

private slots:
    void slotAccountStateChanged();
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

signals:
    void quotaUpdated(qint64 total, qint64 used);
    void fetchedLastInfo(FHC::UserInfo *userInfo);

private:
    void finishFetch();

    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    QTimer _jobRestartTimer;
    QDateTime _lastInfoReceived;
    bool _active = false;
    bool _requestFailed = false;
    QPointer<JsonApiJob> _job;
};

} // namespace FHC
