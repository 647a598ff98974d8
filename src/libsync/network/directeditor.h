#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QObject>
#include <QString>

namespace FHC {

/** A web application on the server that edits certain file types in place. */
class QUAYSTONESYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    /** Exact, case-sensitive match of the type's name: no aliases, no parent types. */
    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

    QString id() const { return _id; }
    QString name() const { return _name; }
    QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace FHC
