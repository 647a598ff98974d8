#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

namespace FHC {

/// One action of an activity row: a button or menu entry.
class ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString label MEMBER _label)
    Q_PROPERTY(QString link MEMBER _link)
    Q_PROPERTY(QByteArray verb MEMBER _verb)
    Q_PROPERTY(bool primary MEMBER _primary)

public:
    QString _label;
    QString _link;
    QByteArray _verb; // "WEB": open in the browser; else the HTTP verb that calls the link
    bool _primary = false;
};

/**
 * One row of an activity list: a server activity, a server notification, a
 * folder's sync error or the outcome of one synchronised file. A plain value.
 * Rows are the same row when kind, id and account agree.
 */
class Activity
{
public:
    using Identifier = QPair<qlonglong, QString>;

    enum Type {
        ActivityType,
        NotificationType,
        SyncResultType,
        SyncFileItemType,
    };

    struct RichSubjectParameter
    {
        QString type;
        QString id;
        QString name;
        QString path;
        QUrl link;
    };

    /// The id of the row that points to the web app for more activities.
    static constexpr qlonglong moreActivitiesId = -1;

    /**
     * A fresh id for a row the client makes itself: unique in the process,
     * negative and never moreActivitiesId, so it meets no server id either.
     */
    static qlonglong uniqueLocalId();

    Type _type = ActivityType;
    qlonglong _id = 0;
    QString _fileAction;
    QString _objectType;
    QString _subject;
    QString _subjectRich;
    QHash<QString, RichSubjectParameter> _subjectRichParameters;
    QString _subjectDisplay;
    QString _message;
    QString _folder;
    QString _file;
    QUrl _link;
    QDateTime _dateTime;
    qint64 _expireAtMsecs = -1;
    QString _accountName;
    QString _icon;
    int _status = 0;
    QVector<ActivityLink> _links;

    Identifier ident() const { return { _id, _accountName }; }
};

/// Same kind, id and account.
bool operator==(const Activity &a, const Activity &b);
/// Newer first: true when b is older than a.
bool operator<(const Activity &a, const Activity &b);

using ActivityList = QList<Activity>;

} // namespace FHC

Q_DECLARE_METATYPE(FHC::ActivityLink)
Q_DECLARE_METATYPE(FHC::Activity)
Q_DECLARE_METATYPE(FHC::ActivityList)
