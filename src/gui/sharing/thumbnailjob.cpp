#include "sharing/thumbnailjob.h"

namespace FHC {

namespace {
    QString requestPath(QString path)
    {
        // The server path follows the fixed prefix; each of its segments is encoded when the URL is made.
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return QStringLiteral("index.php/apps/files/api/v1/thumbnail/150/150/") + path;
    }
}

ThumbnailJob::ThumbnailJob(const QString &path, AccountPtr account, QObject *parent)
    : AbstractNetworkJob(std::move(account), requestPath(path), parent)
{
    setIgnoreCredentialFailure(true);
}

void ThumbnailJob::start()
{
    sendRequest("GET", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool ThumbnailJob::finished()
{
    emit jobFinished(reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply()->readAll());
    return true;
}

} // namespace FHC
