#pragma once

#include "network/abstractnetworkjob.h"

#include <QMap>

namespace FHC {

/**
 * Sets properties of one path below the WebDAV root. Values are sent
 * XML-escaped; a property name that is not an XML name is refused without a
 * request.
 */
class QUAYSTONESYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    void start() override;

    /// Names as for PropfindJob, mapped to the value bytes.
    void setProperties(QMap<QByteArray, QByteArray> properties);
    QMap<QByteArray, QByteArray> properties() const;

    /// The PROPPATCH body; empty when a name is not a valid XML name.
    static QByteArray proppatchBody(const QMap<QByteArray, QByteArray> &properties);

signals:
    void success();
    void finishedWithError();

private:
    bool finished() override;

    QMap<QByteArray, QByteArray> _properties;
};

} // namespace FHC
