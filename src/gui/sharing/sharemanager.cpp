#include "sharing/sharemanager.h"

#include "common/utility.h"
#include "sharing/ocssharejob.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcSharing, "tidewell.gui.sharing", QtInfoMsg)

namespace FHC {

namespace {
    QString text(const QJsonValue &value)
    {
        return value.isDouble() ? QString::number(value.toDouble(), 'f', 0) : value.toVariant().toString();
    }

    QDate expiration(const QJsonValue &value)
    {
        return value.isString() ? QDate::fromString(value.toString(), QStringLiteral("yyyy-MM-dd 00:00:00")) : QDate();
    }
}

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void ShareManager::fetchShares(const QString &path)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->getShares(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    job->createLinkShare(path, name, password);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    const QJsonArray data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << data.count() << "shares";

    QList<QSharedPointer<Share>> shares;
    for (const QJsonValue &element : data) {
        const QJsonObject object = element.toObject();
        if (object.value(QStringLiteral("share_type")).toInt() == Share::TypeLink)
            shares.append(parseLinkShare(object));
        else
            shares.append(parseShare(object));
    }
    qCDebug(lcSharing) << "Sending" << shares.count() << "shares";
    emit sharesFetched(shares);
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    emit linkShareCreated(parseLinkShare(reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()));
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

QSharedPointer<Share> ShareManager::parseShare(const QJsonObject &data) const
{
    return QSharedPointer<Share>::create(_account, text(data.value(QStringLiteral("id"))), text(data.value(QStringLiteral("uid_owner"))),
        text(data.value(QStringLiteral("displayname_owner"))), data.value(QStringLiteral("path")).toString(),
        Share::ShareType(data.value(QStringLiteral("share_type")).toInt()), !data.value(QStringLiteral("password")).toString().isEmpty(),
        data.value(QStringLiteral("permissions")).toInt());
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const QJsonValue note = data.value(QStringLiteral("note"));
    return QSharedPointer<LinkShare>::create(_account, text(data.value(QStringLiteral("id"))),
        data.value(QStringLiteral("uid_owner")).toString(), data.value(QStringLiteral("displayname_owner")).toString(),
        data.value(QStringLiteral("path")).toString(), data.value(QStringLiteral("name")).toString(),
        data.value(QStringLiteral("token")).toString(), data.value(QStringLiteral("permissions")).toInt(),
        data.value(QStringLiteral("share_with")).isString(), linkUrl(data), expiration(data.value(QStringLiteral("expiration"))),
        note.isString() ? note.toString() : QString(), data.value(QStringLiteral("label")).toString());
}

QUrl ShareManager::linkUrl(const QJsonObject &data) const
{
    if (data.contains(QStringLiteral("url")))
        return QUrl(data.value(QStringLiteral("url")).toString());
    const QString token = data.value(QStringLiteral("token")).toString();
    QUrl url;
    if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    } else {
        url = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token);
    }
    return QUrl(url.toString());
}

} // namespace FHC
