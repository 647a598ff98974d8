/*
 * Fetches the actions of a user's hovercard as JSON and afterwards an icon for each.
 * fetchHovercard() checks server version and user id and starts the request; onHovercardFetched()
 * replaces _currentHovercard, starts the icon jobs and emits hovercardFetched(). The icons arrive
 * later and in no fixed order, tied to their action by its index. Each is drawn from SVG into a
 * pixmap, put into the shared QPixmapCache and announced with iconLoaded().
 */
#include "network/services/ocsprofileconnector.h"

#include "network/account.h"
#include "network/jobs/iconjob.h"
#include "network/jobs/jsonapijob.h"
#include "config/theme.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "tidewell.gui.ocsprofileconnector", QtInfoMsg)

namespace FHC {

namespace {

    bool isWebUrl(const QUrl &url)
    {
        const QString scheme = url.scheme().toLower();
        return url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    }

    // Gives the placeholder "no-link" for a link that is missing, not a string, empty or not a web
    // address, so a "file:" or "javascript:" link from the server does not get into the card.
    QUrl linkFromServer(const QJsonObject &jsonObject)
    {
        const QUrl noLink(QStringLiteral("no-link"));
        const QJsonValue value = jsonObject.value(QLatin1String("hyperlink"));
        if (!value.isString())
            return noLink;
        const QUrl link(value.toString());
        if (value.toString().isEmpty())
            return noLink;
        if (!isWebUrl(link)) {
            qCWarning(lcOcsProfileConnector) << "Ignoring a hovercard link that is not http(s):" << link.scheme();
            return noLink;
        }
        return link;
    }

    HovercardAction jsonToAction(const QJsonObject &jsonActionObject)
    {
        // The default also applies when the value is there but is not a string.
        const QString iconUrl = jsonActionObject.value(QLatin1String("icon")).toString(QStringLiteral("no-icon"));
        QPixmap iconPixmap;
        HovercardAction hovercardAction {
            jsonActionObject.value(QLatin1String("title")).toString(QStringLiteral("No title")),
            QUrl(iconUrl),
            linkFromServer(jsonActionObject),
        };
        // An icon that setHovercardActionIcon() cached earlier can be shown at once, before its
        // job has finished.
        if (QPixmapCache::find(iconUrl, &iconPixmap))
            hovercardAction._icon = iconPixmap;
        return hovercardAction;
    }

    Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
    {
        Hovercard hovercard;
        hovercard._actions.reserve(static_cast<std::size_t>(jsonDataArray.size()));
        for (const QJsonValue &jsonEntry : jsonDataArray) {
            // Skipped entries leave no gap: from an object, a number and an object come two
            // actions with the indexes 0 and 1. Icon indexes therefore refer to _actions, not to
            // the JSON array.
            if (!jsonEntry.isObject())
                continue;
            hovercard._actions.push_back(jsonToAction(jsonEntry.toObject()));
        }
        return hovercard;
    }

    bool createPixmapFromSvgData(const QByteArray &iconData, QPixmap *pixmap)
    {
        // The data has to begin with the svg tag itself; a bitmap, or an SVG that opens with an
        // XML declaration, is refused.
        if (!iconData.startsWith("<svg"))
            return false;
        QSvgRenderer svgRenderer;
        if (!svgRenderer.load(iconData))
            return false;
        const int edge = Theme::isHidpi() ? 32 : 16;
        QImage scaledSvg(edge, edge, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, which would show wherever the drawing leaves the
        // background free.
        scaledSvg.fill(QColor(QStringLiteral("transparent")));
        QPainter svgPainter(&scaledSvg);
        svgRenderer.render(&svgPainter);
        // Painting has to end before the image is converted.
        svgPainter.end();
        *pixmap = QPixmap::fromImage(scaledSvg);
        return true;
    }

} // namespace

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // Lets an index of this type be passed through a queued signal connection.
    qRegisterMetaType<std::size_t>("std::size_t");
}

void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion()
                                      << "does not support profile page";
        // Emitted before fetchHovercard() returns, so the caller must have connected to error()
        // beforehand.
        emit error();
        return;
    }
    // The id comes from server data and goes in as one path segment: a "/" or a
    // dot segment would reach another endpoint with the account's credentials.
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')) || userId == QLatin1String(".") || userId == QLatin1String("..")) {
        qCWarning(lcOcsProfileConnector) << "Not a user id:" << userId;
        emit error();
        return;
    }
    // The id "u1" gives "/ocs/v2.php/hovercard/v1/u1".
    const QString url = QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId);
    const auto job = new JsonApiJob(_account, url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;

    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // A missing or mistyped level turns into an empty object or array, so an unexpected answer
    // ends as a card without actions.
    const QJsonValue jsonData = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("actions"));
    _currentHovercard = jsonToHovercard(jsonData.toArray());
    // Must follow the assignment above, since the jobs take address and index from the new card.
    fetchIcons();
    emit hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard._actions.size(); ++i)
        startFetchIconJob(i);
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const HovercardAction hovercardAction = _currentHovercard._actions[hovercardActionIndex];
    // The icon job fetches only http(s) addresses, and sends the account's
    // credentials only to the account's own origin.
    const auto iconJob = new IconJob(_account, hovercardAction._iconUrl, this);
    // Captures the index and not a reference to the action, because the vector may be replaced
    // before the icon arrives. With "this" as context, the callback is dropped once the connector
    // is gone.
    connect(iconJob, &IconJob::jobFinished, this, [this, hovercardActionIndex](QByteArray iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    // A failed icon is only logged; the action keeps the icon it has, if any, and the other jobs
    // go on.
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:"
                                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(errorType);
    });
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    if (hovercardActionIndex >= _currentHovercard._actions.size()) {
        return; // the hovercard was replaced by a shorter one meanwhile
    }
    QPixmap pixmap;
    if (createPixmapFromSvgData(iconData, &pixmap)) {
        setHovercardActionIcon(hovercardActionIndex, pixmap);
        return;
    }
    // Logs no more than the first 64 bytes, as the data may be large.
    qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData.left(64);
}

void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    auto &hovercardAction = _currentHovercard._actions[index];
    QPixmapCache::insert(hovercardAction._iconUrl.toString(), pixmap);
    // Stored before iconLoaded() is emitted, so that a slot reading hovercard() finds the new
    // icon.
    hovercardAction._icon = pixmap;
    emit iconLoaded(index);
}

// The reference follows the current card: the next successful fetch changes what it shows, so a
// caller who needs the old content must copy it.
const Hovercard &OcsProfileConnector::hovercard() const
{
    return _currentHovercard;
}

} // namespace FHC
