/*
 * Holds the name, link, id and icon of one navigation entry. The values are set on construction
 * and only read afterwards, so a changed entry needs a new object.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace FHC {

/** One app of the server's navigation bar. */
class AccountApp : public QObject
{
    Q_OBJECT
public:
    AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent = nullptr);

    QString name() const { return _name; }
    QUrl url() const { return _url; }
    QString id() const { return _id; }
    QUrl iconUrl() const { return _iconUrl; }

private:
    QString _name;
    QUrl _url;
    QString _id;
    QUrl _iconUrl;
};

} // namespace FHC
