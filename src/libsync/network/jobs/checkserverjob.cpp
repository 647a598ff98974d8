/*
 * Requests "status.php", follows where it leads and reports either a base URL with the parsed
 * status object or that no instance was found. While the request runs, slots copy TLS details into
 * the account and slotRedirected() adjusts the base URL. finished() may start the job a second
 * time for the "tidewell" subdirectory before it gives a verdict. A timeout takes a separate path
 * through onTimedOut().
 */
#include "network/jobs/checkserverjob.h"

#include "network/account.h"
#include "common/utility.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QSslConfiguration>

Q_LOGGING_CATEGORY(lcCheckServerJob, "tidewell.sync.networkjob.checkserver", QtInfoMsg)

namespace FHC {

namespace {
    const QString statusphpC = QStringLiteral("status.php");
    const QString tidewellDirC = QStringLiteral("tidewell/");
}

CheckServerJob::CheckServerJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, statusphpC, parent)
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &CheckServerJob::slotRedirected);
}

void CheckServerJob::start()
{
    _foundServerUrl = account()->url();
    sendRequest("GET", Utility::concatUrlPath(_foundServerUrl, path()));
    // Each sendRequest() brings a new reply, so these connections are made on every start,
    // including the retry from finished().
    connect(reply(), &QNetworkReply::metaDataChanged, this, &CheckServerJob::metaDataChangedSlot);
    connect(reply(), &QNetworkReply::encrypted, this, &CheckServerJob::encryptedSlot);
    AbstractNetworkJob::start();
}

void CheckServerJob::onTimedOut()
{
    qCWarning(lcCheckServerJob) << "TIMEOUT";
    // The signal needs the URL of a reply that is still running; in the other cases the job only
    // goes away.
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCWarning(lcCheckServerJob) << "Timeout even there was no reply?";
    }
    deleteLater();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QLatin1String("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QLatin1String("versionstring")).toString();
}

// Only a JSON true counts: a missing key, a text such as "true" or a number reads as false.
bool CheckServerJob::installed(const QJsonObject &info)
{
    return info.value(QLatin1String("installed")).toBool();
}

void CheckServerJob::encryptedSlot()
{
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

void CheckServerJob::slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount)
{
    const QByteArray slashStatusPhp = QByteArrayLiteral("/status.php");

    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString path = targetUrl.path(QUrl::FullyDecoded);
    // The two counts stay equal only while every redirect so far was a permanent one that was
    // applied. Counting from 0, a 301 followed by a 302 leaves _permanentRedirectCount at 1, so a
    // later 301 with redirectCount 2 is ignored.
    if ((httpCode == 301 || httpCode == 308) // permanent redirection
        && redirectCount == _permanentRedirectCount // don't apply permanent redirects after a temporary one
        && path.endsWith(QLatin1String(slashStatusPhp))) {
        _foundServerUrl = targetUrl;
        path.chop(slashStatusPhp.size());
        _foundServerUrl.setPath(path, QUrl::DecodedMode);
        qCInfo(lcCheckServerJob) << "status.php was permanently redirected to" << targetUrl << "new server url is" << _foundServerUrl;
        ++_permanentRedirectCount;
    }
}

void CheckServerJob::metaDataChangedSlot()
{
    account()->setSslConfiguration(reply()->sslConfiguration());
    mergeSslConfigurationForSslButton(reply()->sslConfiguration());
}

// Runs several times per request. Empty values are skipped so that a later call with fewer details
// does not wipe what an earlier one stored.
void CheckServerJob::mergeSslConfigurationForSslButton(const QSslConfiguration &config)
{
    if (config.peerCertificateChain().length() > 0)
        account()->_peerCertificateChain = config.peerCertificateChain();
    if (!config.sessionCipher().isNull())
        account()->_sessionCipher = config.sessionCipher();
    if (config.sessionTicket().length() > 0)
        account()->_sessionTicket = config.sessionTicket();
}

bool CheckServerJob::finished()
{
    if (reply()->request().url().scheme() == QLatin1String("https") && reply()->error() == QNetworkReply::NoError
        && reply()->sslConfiguration().sessionTicket().isEmpty()) {
        qCWarning(lcCheckServerJob) << "No SSL session identifier / session ticket is used, this might impact sync performance negatively.";
    }

    mergeSslConfigurationForSslButton(reply()->sslConfiguration());

    // The server may live in a "tidewell" subdirectory.
    if (reply()->error() == QNetworkReply::ContentNotFoundError && !_triedSubdirectory) {
        // Set before the restart, so a second "not found" falls through to instanceNotFound
        // instead of looping.
        _triedSubdirectory = true;
        setPath(tidewellDirC + statusphpC);
        start();
        qCInfo(lcCheckServerJob) << "Retrying with" << reply()->url();
        return false;
    }

    // Peeking leaves the body in the reply for receivers of instanceNotFound. A body longer than
    // maxStatusSize is cut there and then fails to parse.
    const QByteArray body = reply()->peek(maxStatusSize);
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (body.isEmpty() || httpStatus != 200) {
        qCWarning(lcCheckServerJob) << "error: status.php replied " << httpStatus << body;
        emit instanceNotFound(reply());
    } else {
        QJsonParseError error;
        const auto status = QJsonDocument::fromJson(body, &error);
        if (status.isNull() || error.error != QJsonParseError::NoError) {
            qCWarning(lcCheckServerJob) << "status.php from server is not valid JSON!" << body << reply()->request().url()
                                        << error.errorString();
        }

        qCInfo(lcCheckServerJob) << "status.php returns: " << status << " " << reply()->error() << " Reply: " << reply();
        // After a parse error the object is empty, so broken JSON ends in instanceNotFound. Only
        // the key's presence is tested: {"installed": false} still counts as a found instance, and
        // receivers can ask installed() for the value.
        if (status.object().contains(QLatin1String("installed"))) {
            emit instanceFound(_foundServerUrl, status.object());
        } else {
            qCWarning(lcCheckServerJob) << "No proper answer on " << reply()->url();
            emit instanceNotFound(reply());
        }
    }
    return true;
}

} // namespace FHC
