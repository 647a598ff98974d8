/*
 * Uploads a folder's metadata with a single PUT and turns the reply's HTTP status into a success
 * or error signal, each carrying the file id. start() puts the token in both the URL and the body.
 * Since a network error text can quote that URL, finished() logs the text through errorString(),
 * which blanks the token first.
 */
#include "e2e/updatemetadataapijob.h"

#include "e2e/e2eapirequest.h"
#include "e2e/encryptionhelper.h"
#include "network/formbody.h"

namespace FHC {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata, const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl() + QStringLiteral("meta-data/") + QString::fromLatin1(fileId), parent)
    , _fileId(fileId)
    , _metadata(metadata)
    , _token(token)
{
}

void UpdateMetadataApiJob::start()
{
    QUrlQuery query = E2eApiRequest::jsonFormat();
    // Encoded by hand because QUrlQuery leaves a "+" as it is, which form decoding reads as a
    // space; here it goes out as "%2B".
    query.addQueryItem(QStringLiteral("e2e-token"), QString::fromUtf8(_token.toPercentEncoding()));
    const QByteArray body = FormBody()
                                .add(QStringLiteral("metaData"), E2eApiRequest::textUpToNul(_metadata))
                                .add(QStringLiteral("e2e-token"), _token)
                                .toByteArray();
    qCInfo(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest("PUT", E2eApiRequest::url(account(), path(), query), E2eApiRequest::request(true), body);
    AbstractNetworkJob::start();
}

QString UpdateMetadataApiJob::errorString() const
{
    QString text = AbstractNetworkJob::errorString();
    // QString::replace() with an empty search string would insert the marker around each
    // character.
    if (!_token.isEmpty()) {
        text.replace(QString::fromUtf8(_token), QStringLiteral("[redacted]"));
        // The URL holds the encoded form: a token "a/b" appears there as "a%2Fb", which the first
        // replacement misses.
        text.replace(QString::fromUtf8(_token.toPercentEncoding()), QStringLiteral("[redacted]"));
    }
    return text;
}

bool UpdateMetadataApiJob::finished()
{
    const int status = E2eApiRequest::httpStatus(reply());
    // Other success codes, such as 204, count as errors too.
    if (status != 200) {
        qCInfo(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        emit error(_fileId, status);
        return true;
    }
    qCInfo(lcCseJob) << "Metadata submited to the server successfully";
    emit success(_fileId);
    return true;
}

} // namespace FHC
