/*
 * Turns user-status calls into OCS requests on the account, and the JSON answers into UserStatus
 * values and signals. A fetch or set checks the support flag, builds a job through makeJob and
 * returns; the result arrives later in a handler, which emits it or an error. The job pointers of
 * fetches and sets double as busy flags: they are tested before a request and cleared first thing
 * in its handler. Setting a status sends two separate PUTs, one for the online state and one for
 * the message, and a successful message answer starts a new fetch to refresh the cached status.
 */
#include "network/services/ocsuserstatusconnector.h"

#include "network/account.h"
#include "network/datetimeprovider.h"
#include "network/jobs/jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <limits>

// The threshold is info, so the debug lines, including the full JSON answers written by
// logResponse, stay silent unless this category is enabled for debug.
Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "tidewell.gui.ocsuserstatusconnector", QtInfoMsg)

namespace FHC {

namespace {

    const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    // Built from baseUrl during static initialisation, which runs top to bottom within one source
    // file, so baseUrl has to stay above this line.
    const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

    // Looks the server's word up without regard to case, so "DND" is lowered to "dnd" and gives
    // DoNotDisturb. An empty or unknown word counts as Online.
    UserStatus::OnlineStatus stringToUserOnlineStatus(const QString &status)
    {
        static const QHash<QString, UserStatus::OnlineStatus> table = {
            { QStringLiteral("online"), UserStatus::OnlineStatus::Online },
            { QStringLiteral("dnd"), UserStatus::OnlineStatus::DoNotDisturb },
            { QStringLiteral("away"), UserStatus::OnlineStatus::Away },
            { QStringLiteral("offline"), UserStatus::OnlineStatus::Offline },
            { QStringLiteral("invisible"), UserStatus::OnlineStatus::Invisible },
        };
        return table.value(status.toLower(), UserStatus::OnlineStatus::Online);
    }

    // The inverse of stringToUserOnlineStatus for the request body. A new enumerator needs an
    // entry in both, otherwise it is sent and read back as "online".
    QString onlineStatusToString(UserStatus::OnlineStatus status)
    {
        switch (status) {
        case UserStatus::OnlineStatus::Online:
            return QStringLiteral("online");
        case UserStatus::OnlineStatus::DoNotDisturb:
            return QStringLiteral("dnd");
        case UserStatus::OnlineStatus::Away:
            return QStringLiteral("away");
        case UserStatus::OnlineStatus::Offline:
            return QStringLiteral("offline");
        case UserStatus::OnlineStatus::Invisible:
            return QStringLiteral("invisible");
        }
        // Reached only by a value outside the listed enumerators, for instance one cast from an
        // integer.
        return QStringLiteral("online");
    }

    /** A JSON number as seconds since the epoch: 0 when it is none or negative. */
    quint64 jsonToTimestamp(const QJsonValue &value)
    {
        if (!value.isDouble())
            return 0;
        const double seconds = value.toDouble();
        // Written as a negated comparison so that NaN, which compares false with everything, also
        // ends up as 0.
        if (!(seconds > 0))
            return 0;
        // Half the qint64 range, about 4.6e18, leaves room for the rounding to double and keeps
        // the later cast to qint64 in clearAtToJson from overflowing. Converting an out-of-range
        // double to an integer would be undefined behaviour. Fractions are cut off: 12.9 becomes
        // 12.
        constexpr double largest = static_cast<double>(std::numeric_limits<qint64>::max() / 2);
        return static_cast<quint64>(seconds < largest ? seconds : largest);
    }

    // Reads the clearAt of a fetched status, which is an absolute time in seconds; jsonToClearAt
    // handles the relative form used by predefined statuses. A missing or null key gives an empty
    // Optional, meaning the message has no clear time, which differs from a present time of 0.
    Optional<ClearAt> jsonExtractClearAt(const QJsonObject &jsonObject)
    {
        Optional<ClearAt> clearAt;
        if (jsonObject.contains(QLatin1String("clearAt")) && !jsonObject.value(QLatin1String("clearAt")).isNull()) {
            ClearAt clearAtValue;
            clearAtValue._type = ClearAtType::Timestamp;
            clearAtValue._timestamp = jsonToTimestamp(jsonObject.value(QLatin1String("clearAt")));
            clearAt = clearAtValue;
        }
        return clearAt;
    }

    // Every missing or wrongly typed field falls back to an empty string, false or Online, so a
    // partial answer still gives a usable status. The id comes from "messageId" here, whereas
    // predefined statuses carry it as "id".
    UserStatus jsonExtractUserStatus(const QJsonObject &json)
    {
        const auto clearAt = jsonExtractClearAt(json);
        return UserStatus(json.value(QLatin1String("messageId")).toString(),
            json.value(QLatin1String("message")).toString().trimmed(),
            json.value(QLatin1String("icon")).toString().trimmed(),
            stringToUserOnlineStatus(json.value(QLatin1String("status")).toString()),
            json.value(QLatin1String("messageIsPredefined")).toBool(), clearAt);
    }

    // Handles the answer to a status fetch. Absent levels of ocs/data read as empty objects, so a
    // malformed document reaches the isObject test below instead of failing earlier, and then
    // yields an online status without message or icon.
    UserStatus jsonToUserStatus(const QJsonDocument &json)
    {
        const QJsonObject defaultValues {
            { QStringLiteral("icon"), QString() },
            { QStringLiteral("message"), QString() },
            { QStringLiteral("status"), QStringLiteral("online") },
            { QStringLiteral("messageIsPredefined"), QStringLiteral("false") },
            { QStringLiteral("statusIsUserDefined"), QStringLiteral("false") },
        };
        const QJsonValue data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
        return jsonExtractUserStatus(data.isObject() ? data.toObject() : defaultValues);
    }

    // Reads the relative clear time of a predefined status: type "period" with time 1800 means
    // 1800 seconds after setting, type "end-of" with time "day" means the coming midnight. It
    // stays relative here and is turned into a timestamp only when the status is sent, so the age
    // of the list does not matter.
    Optional<ClearAt> jsonToClearAt(const QJsonObject &jsonObject)
    {
        Optional<ClearAt> clearAt;
        const QJsonValue clearAtValue = jsonObject.value(QLatin1String("clearAt"));
        if (!clearAtValue.isObject())
            return clearAt;

        const QJsonObject clearAtObject = clearAtValue.toObject();
        // An object without a type is taken as a period, whose time then defaults to 0 seconds.
        const QString type = clearAtObject.value(QLatin1String("type")).toString(QStringLiteral("period"));
        ClearAt result;
        if (type == QLatin1String("period")) {
            result._type = ClearAtType::Period;
            result._period = clearAtObject.value(QLatin1String("time")).toInt(0);
        } else if (type == QLatin1String("end-of")) {
            result._type = ClearAtType::EndOf;
            result._endof = clearAtObject.value(QLatin1String("time")).toString(QStringLiteral("day"));
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        clearAt = result;
        return clearAt;
    }

    // Builds one entry of the predefined list, not the user's own status. Such an entry has no
    // online state of its own, so Online is filled in, and the predefined flag is true so that
    // setUserStatusMessage later sends it by id.
    UserStatus jsonToUserStatus(const QJsonObject &jsonObject)
    {
        return UserStatus(jsonObject.value(QLatin1String("id")).toString(QStringLiteral("no-id")),
            jsonObject.value(QLatin1String("message")).toString(QStringLiteral("No message")),
            jsonObject.value(QLatin1String("icon")).toString(QStringLiteral("no-icon")),
            UserStatus::OnlineStatus::Online, true, jsonToClearAt(jsonObject));
    }

    // Keeps the server's order and skips entries that are not objects, so the result can be
    // shorter than the array.
    std::vector<UserStatus> jsonToPredefinedStatuses(const QJsonArray &jsonDataArray)
    {
        std::vector<UserStatus> statuses;
        for (const QJsonValue &jsonEntry : jsonDataArray) {
            if (!jsonEntry.isObject())
                continue;
            statuses.push_back(jsonToUserStatus(jsonEntry.toObject()));
        }
        return statuses;
    }

} // namespace

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    // With a null account both flags keep their false defaults, and later fetch and set calls
    // answer with UserStatusNotSupported.
    if (account) {
        _userStatusSupported = account->capabilities().userStatus();
        _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
    }
}

// Defined here and not in the header because unique_ptr needs the complete DateTimeProvider to
// delete it, and the header only forward-declares that class.
OcsUserStatusConnector::~OcsUserStatusConnector() = default;

void OcsUserStatusConnector::setDateTimeProvider(std::unique_ptr<DateTimeProvider> dateTimeProvider)
{
    // A null clock is ignored, so the pointer stays valid for clearAtToJson, which dereferences it
    // without a check.
    if (dateTimeProvider)
        _dateTimeProvider = std::move(dateTimeProvider);
}

// Resolves each kind of clear time against the given moment, so the result depends only on the
// arguments and the local time zone. Days and weeks end at local midnight, which is why the moment
// is converted first.
quint64 OcsUserStatusConnector::clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now)
{
    const QDateTime localNow = now.toLocalTime();
    // Adds calendar days and takes the start of that date, rather than adding 86400 seconds, so
    // days with a clock change still end at midnight.
    const auto atMidnightIn = [&localNow](qint64 days) {
        return static_cast<quint64>(QDateTime(localNow.date().addDays(days), QTime(0, 0)).toSecsSinceEpoch());
    };

    switch (clearAt._type) {
    case ClearAtType::Timestamp:
        return clearAt._timestamp;
    case ClearAtType::Period: {
        // The sum is made in 64 bits, so a moment of 1000 with a period of 1800 gives 2800. A sum
        // below zero is cut to 0, as the unsigned return type would otherwise wrap.
        const qint64 at = localNow.toSecsSinceEpoch() + clearAt._period;
        return at > 0 ? static_cast<quint64>(at) : 0;
    }
    case ClearAtType::EndOf:
        if (clearAt._endof == QLatin1String("day"))
            return atMidnightIn(1);
        // The week ends when Monday starts. dayOfWeek runs from 1 for Monday to 7 for Sunday:
        // Wednesday gives 8 - 3 = 5 days ahead, Sunday 1, and Monday 7, the next Monday and not
        // today.
        if (clearAt._endof == QLatin1String("week"))
            return atMidnightIn(8 - localNow.date().dayOfWeek());
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt._endof;
        break;
    }
    // Fallback for an unknown end-of word: the given moment itself, at least 0.
    return static_cast<quint64>(qMax<qint64>(0, localNow.toSecsSinceEpoch()));
}

QJsonValue OcsUserStatusConnector::clearAtToJson(const Optional<ClearAt> &clearAt) const
{
    // An unset clear time is sent as JSON null, not left out of the body and not sent as 0.
    if (!clearAt)
        return QJsonValue();
    return QJsonValue(static_cast<qint64>(clearAtToTimestamp(*clearAt, _dateTimeProvider->currentDateTime())));
}

// Takes a strong reference for the duration of the call, since the member is weak and the account
// may already be destroyed. Callers must test the result for null before using it.
JsonApiJob *OcsUserStatusConnector::makeJob(const QString &path, QObject *parent)
{
    const AccountPtr account = _account.toStrongRef();
    if (!account) {
        qCDebug(lcOcsUserStatusConnector) << "Account is gone, not sending" << path;
        return nullptr;
    }
    return new JsonApiJob(account, path, parent);
}

// Shared by the online-state and message requests, which differ only in path, body and handler.
// The caller keeps the returned pointer as its busy flag, and the handler is connected before the
// job starts.
JsonApiJob *OcsUserStatusConnector::startPut(const QString &path, const QJsonObject &body, AnswerSlot onAnswer)
{
    const auto job = makeJob(path, this);
    if (!job)
        return nullptr;
    job->setVerb(JsonApiJob::Verb::Put);
    job->setBody(QJsonDocument(body));
    connect(job, &JsonApiJob::jsonReceived, this, onAnswer);
    job->start();
    return job;
}

void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << json;
}

// --- fetch ---

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";

    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }

    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // The QPointer turns null when the handler clears it or when the job object is destroyed, so a
    // job deleted without an answer does not block later fetches.
    if (_getUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }

    _getUserStatusJob = makeJob(userStatusBaseUrl, this);
    if (!_getUserStatusJob)
        return;
    connect(_getUserStatusJob.data(), &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onUserStatusFetched);
    _getUserStatusJob->start();
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    _getUserStatusJob.clear(); // answered: a new request of this kind may start, also from a handler
    logResponse(QStringLiteral("user status fetched"), json, statusCode);

    // On failure the cached status is left as it was, so userStatus() goes on returning the last
    // one known.
    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        emit error(Error::CouldNotFetchUserStatus);
        return;
    }

    // Stored before the signal, so a handler that calls userStatus() already gets the new value.
    _userStatus = jsonToUserStatus(json);
    emit userStatusFetched(_userStatus);
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_getPredefinedStausesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }

    _getPredefinedStausesJob = makeJob(baseUrl + QStringLiteral("/predefined_statuses"), this);
    if (!_getPredefinedStausesJob)
        return;
    connect(_getPredefinedStausesJob.data(), &JsonApiJob::jsonReceived, this,
        &OcsUserStatusConnector::onPredefinedStatusesFetched);
    _getPredefinedStausesJob->start();
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    _getPredefinedStausesJob.clear(); // answered: a new request of this kind may start, also from a handler
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);

    if (statusCode != 200) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        emit error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }

    const QJsonValue jsonData = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
    // Data of another type emits neither the list nor an error, whereas an empty array is reported
    // as an empty list.
    if (!jsonData.isArray())
        return;

    emit predefinedStatusesFetched(jsonToPredefinedStatuses(jsonData.toArray()));
}

// --- set ---

void OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }

    // Checks both pointers because one call fills both. If either request is still open the whole
    // new status is dropped, not queued, and no signal is emitted.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return;
    }

    // The second request does not wait for the first, so one can fail while the other succeeds;
    // each handler reports its own error.
    setUserStatusOnlineStatus(userStatus.state());
    setUserStatusMessage(userStatus);
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    const QJsonObject body { { QStringLiteral("statusType"), onlineStatusToString(onlineStatus) } };
    _setOnlineStatusJob = startPut(userStatusBaseUrl + QStringLiteral("/status"), body,
        &OcsUserStatusConnector::onUserStatusOnlineStatusSet);
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined())
        setUserStatusMessagePredefined(userStatus);
    else
        setUserStatusMessageCustom(userStatus);
}

// Only the id and the clear time travel; the text and icon of a predefined message are not part of
// the request.
void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    const QJsonObject body {
        { QStringLiteral("messageId"), userStatus.id() },
        { QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()) },
    };
    _setMessageJob = startPut(userStatusBaseUrl + QStringLiteral("/message/predefined"), body,
        &OcsUserStatusConnector::onUserStatusMessageSet);
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    // The online state has already been sent when this check runs, so only the message part is
    // given up here.
    if (!_userStatusEmojisSupported) {
        emit error(Error::EmojisNotSupported);
        return;
    }

    const QJsonObject body {
        { QStringLiteral("statusIcon"), userStatus.icon() },
        { QStringLiteral("message"), userStatus.message() },
        { QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt()) },
    };
    _setMessageJob = startPut(userStatusBaseUrl + QStringLiteral("/message/custom"), body,
        &OcsUserStatusConnector::onUserStatusMessageSet);
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    _setOnlineStatusJob.clear(); // answered: a new request of this kind may start, also from a handler
    logResponse(QStringLiteral("Online status set"), json, statusCode);

    // Success is silent at this point: userStatusSet is emitted by the message handler alone.
    if (statusCode != 200)
        emit error(Error::CouldNotSetUserStatus);
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    _setMessageJob.clear(); // answered: a new request of this kind may start, also from a handler
    logResponse(QStringLiteral("Message set"), json, statusCode);

    if (statusCode != 200) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }

    // The server's answer is what counts; fetch it.
    fetchUserStatus();
    // The fetch above only starts here, so receivers of this signal may still read the old status;
    // the refreshed one is announced by userStatusFetched.
    emit userStatusSet();
}

// --- clear ---

void OcsUserStatusConnector::clearMessage()
{
    // Uses makeJob directly because startPut is tied to the PUT verb and a JSON body, while this
    // is a DELETE with neither.
    _clearMessageJob = makeJob(userStatusBaseUrl + QStringLiteral("/message"), nullptr);
    if (!_clearMessageJob)
        return;
    _clearMessageJob->setVerb(JsonApiJob::Verb::Delete);
    connect(_clearMessageJob.data(), &JsonApiJob::jsonReceived, this, &OcsUserStatusConnector::onMessageCleared);
    _clearMessageJob->start();
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);

    if (statusCode != 200) {
        emit error(Error::CouldNotClearMessage);
        return;
    }

    _userStatus = {};
    emit messageCleared();
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

} // namespace FHC
