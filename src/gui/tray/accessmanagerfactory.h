#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace FHC {

/// Sends what the tray window's QML loads from the network through the client's own access manager.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace FHC
