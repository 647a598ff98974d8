#pragma once

#include "engine/syncfileitem.h"
#include "quaystonesyncexport.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace FHC {

class FarhavenPropagator;

/**
 * Common base of the deletes inside end-to-end-encrypted folders. start()
 * runs the whole removal; `finished` is emitted once at the end. The first
 * network error and the first error text recorded decide how the item fails.
 */
class QUAYSTONESYNC_EXPORT AbstractPropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    AbstractPropagateRemoteDeleteEncrypted(FarhavenPropagator *propagator, const SyncFileItemPtr &item, QObject *parent);

    virtual void start() = 0;

    QNetworkReply::NetworkError networkError() const { return _networkError; }
    QString errorString() const { return _errorString; }

signals:
    void finished(bool success);

protected:
    /// Keeps only the first error, which is the cause of the later ones.
    void storeFirstError(QNetworkReply::NetworkError error);
    void storeFirstErrorString(const QString &errorString);

    FarhavenPropagator *_propagator;
    SyncFileItemPtr _item;

private:
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
};

} // namespace FHC
