/*
 * Polls the server for the user's data with one timer and one user request at a time. A state
 * change or setActive() leads to slotAccountStateChanged(), which fetches at once or waits out the
 * rest of the interval; a reply goes through slotUpdateLastInfo(), which restarts the timer and
 * ends in finishFetch(). After a failed request _requestFailed tells these steps to leave the
 * account as it is. fetchedLastInfo comes last, after the avatar when one is fetched.
 */
#include "accounts/userinfo.h"

#include "accounts/accountstate.h"
#include "creds/abstractcredentials.h"
#include "network/account.h"
#include "network/jobs/avatarjob.h"
#include "network/jobs/jsonapijob.h"

#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUserInfo, "tidewell.gui.userinfo", QtInfoMsg)

namespace FHC {

namespace {
    UserInfo::Intervals &currentIntervals()
    {
        static UserInfo::Intervals intervals;
        return intervals;
    }
    const int userInfoAvatarSize = 128;
}

UserInfo::Intervals UserInfo::intervals()
{
    return currentIntervals();
}

void UserInfo::setIntervals(const Intervals &intervals)
{
    currentIntervals() = intervals;
}

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    connect(&_jobRestartTimer, &QTimer::timeout, this, &UserInfo::slotFetchInfo);
    _jobRestartTimer.setSingleShot(true);
}

void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    if (!_accountState || !_active)
        return false;
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState)
        return false;
    const AccountPtr account = _accountState->account();
    return account && account->credentials() && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer.stop();
        return;
    }
    // -1 stands for no reply so far. A reply 12000 ms ago with a fetch interval of 30000 leaves
    // the timer 18000 ms; a clock that was set back gives a negative value and so a fetch at once.
    const qint64 elapsed = _lastInfoReceived.isValid() ? _lastInfoReceived.msecsTo(QDateTime::currentDateTime()) : -1;
    if (elapsed < 0 || elapsed >= intervals().fetch)
        slotFetchInfo();
    else
        _jobRestartTimer.start(intervals().fetch - static_cast<int>(elapsed));
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo())
        return;

    if (_job) {
        // Its reply is lost; the new request replaces it.
        disconnect(_job, nullptr, this, nullptr);
        _job->deleteLater();
    }

    // Cleared for each request, or one failure would make the good replies after it be dropped.
    _requestFailed = false;
    _job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v1.php/cloud/user"), this);
    _job->setTimeout(intervals().requestTimeout);
    connect(_job, &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job, &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

// Sets the flag that slotUpdateLastInfo() reads when the empty document follows. Zeroing the quota
// makes the next good reply with nonzero figures emit quotaUpdated, even if they match those from
// before the failure.
void UserInfo::slotRequestFailed()
{
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _requestFailed = true;
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    // After a failure the job still delivers an empty document: nothing to
    // apply, the retry comes sooner, and whoever waits hears that the fetch ended.
    if (_requestFailed) {
        qCInfo(lcUserInfo) << "Fetching the user information failed; trying again later";
        _jobRestartTimer.start(intervals().retry);
        finishFetch();
        return;
    }

    const QJsonObject objData = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    if (!account)
        return;

    // A missing or empty id or display name leaves the account's present value alone.
    const QString user = objData.value(QStringLiteral("id")).toString();
    if (!user.isEmpty())
        account->setDavUser(user);
    const QString displayName = objData.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const QJsonObject objQuota = objData.value(QStringLiteral("quota")).toObject();
    // JSON numbers are read as doubles, exact for whole numbers up to 2^53; a missing figure reads
    // as 0.
    const auto used = static_cast<qint64>(objQuota.value(QStringLiteral("used")).toDouble());
    const auto total = static_cast<qint64>(objQuota.value(QStringLiteral("quota")).toDouble());

    // The first reply is announced even when both figures are 0 and equal the start values, so
    // _lastInfoReceived must be set after this test.
    if (!_lastInfoReceived.isValid() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        emit quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer.start(intervals().fetch);
    _lastInfoReceived = QDateTime::currentDateTime();
    finishFetch();
}

void UserInfo::finishFetch()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // The reply's user id is on the account by now. With an avatar to fetch, fetchedLastInfo is
    // left to slotAvatarImage(), so that listeners find the image in place.
    if (_fetchAvatarImage && account && !_requestFailed) {
        auto job = new AvatarJob(account, account->davUser(), userInfoAvatarSize, this);
        job->setTimeout(intervals().requestTimeout);
        connect(job, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
        job->start();
    } else {
        emit fetchedLastInfo(this);
    }
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    // The account may have gone during the download; the fetch is still reported as ended.
    if (_accountState && _accountState->account())
        _accountState->account()->setAvatar(img);
    emit fetchedLastInfo(this);
}

} // namespace FHC
