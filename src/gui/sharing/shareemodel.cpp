/*
 * Turns the server's recipient search replies into list rows. fetch stores the exclusion list and
 * starts a job; shareesFetched parses its reply, drops the excluded recipients, lets setNewSharees
 * swap the rows and then emits shareesReady. A job error is passed on as displayErrorMessage and
 * leaves the rows alone. Rows are shared pointers, so a recipient handed out by getSharee or data
 * outlives the swap that removes it.
 */
#include "sharing/shareemodel.h"

#include "sharing/ocsshareejob.h"

#include <QJsonArray>
#include <QJsonObject>

namespace FHC {

namespace {
    const char *const groupKeys[] = { "users", "groups", "emails", "remotes", "circles", "rooms" };

    // With the label Ann and the extra info Sales the name becomes "Ann (Sales)". A missing
    // shareType reads as 0, which is Sharee::User.
    QSharedPointer<Sharee> parseSharee(const QJsonObject &element)
    {
        QString displayName = element.value(QStringLiteral("label")).toString();
        const QJsonObject value = element.value(QStringLiteral("value")).toObject();
        const QString additionalInfo = value.value(QStringLiteral("shareWithAdditionalInfo")).toString();
        if (!additionalInfo.isEmpty()) {
            //: sharee (shareWithAdditionalInfo)
            displayName = ShareeModel::tr("%1 (%2)").arg(displayName, additionalInfo);
        }
        return QSharedPointer<Sharee>::create(value.value(QStringLiteral("shareWith")).toString(), displayName,
            Sharee::Type(value.value(QStringLiteral("shareType")).toInt()));
    }

    void appendGroups(const QJsonObject &groups, ShareeModel::ShareeSet &out)
    {
        for (const char *key : groupKeys) {
            const QJsonArray elements = groups.value(QLatin1String(key)).toArray();
            for (const QJsonValue &element : elements)
                out.append(parseSharee(element.toObject()));
        }
    }
}

ShareeModel::ShareeModel(AccountPtr account, const QString &itemType, QObject *parent)
    : QAbstractListModel(parent)
    , _account(std::move(account))
    , _itemType(itemType)
{
    qRegisterMetaType<QSharedPointer<Sharee>>("QSharedPointer<FHC::Sharee>");
}

void ShareeModel::fetch(const QString &search, const ShareeSet &blacklist, LookupMode lookupMode)
{
    // Read only when a reply arrives, so a late reply to an older search is filtered with the
    // newest list.
    _shareeBlacklist = blacklist;
    auto job = new OcsShareeJob(_account);
    connect(job, &OcsShareeJob::shareeJobFinished, this, &ShareeModel::shareesFetched);
    connect(job, &OcsJob::ocsError, this, &ShareeModel::displayErrorMessage);
    job->getSharees(search, _itemType, 1, 50, lookupMode == GlobalSearch);
}

void ShareeModel::shareesFetched(const QJsonDocument &reply)
{
    // Absent or mistyped keys read as empty objects and arrays, so a reply without data ends as an
    // empty list. The groups under "exact" have the same shape and are added after the others.
    const QJsonObject data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    ShareeSet found;
    appendGroups(data, found);
    appendGroups(data.value(QStringLiteral("exact")).toObject(), found);

    ShareeSet offered;
    for (const auto &sharee : qAsConst(found)) {
        if (!isBlacklisted(*sharee))
            offered.append(sharee);
    }
    setNewSharees(offered);
    emit shareesReady();
}

bool ShareeModel::isBlacklisted(const Sharee &sharee) const
{
    for (const auto &excluded : _shareeBlacklist) {
        if (excluded && excluded->type() == sharee.type() && excluded->shareWith() == sharee.shareWith())
            return true;
    }
    return false;
}

void ShareeModel::setNewSharees(const ShareeSet &newSharees)
{
    emit layoutAboutToBeChanged();
    // Persistent indexes hold only row numbers, so their recipients must be looked up before
    // _sharees is replaced.
    const QModelIndexList oldIndexes = persistentIndexList();
    ShareeSet oldSharees;
    for (const QModelIndex &index : oldIndexes)
        oldSharees.append(getSharee(index.row()));

    _sharees = newSharees;

    // An index stays on its recipient: the same type and id.
    QModelIndexList newIndexes;
    // Each old index gets exactly one entry, because changePersistentIndexList pairs the two lists
    // by position. A recipient that moved from row 3 to row 0 keeps its index, now at 0; one that
    // is gone gets an invalid index.
    for (const auto &old : qAsConst(oldSharees)) {
        int row = -1;
        for (int i = 0; old && i < _sharees.size(); ++i) {
            if (_sharees.at(i)->type() == old->type() && _sharees.at(i)->shareWith() == old->shareWith()) {
                row = i;
                break;
            }
        }
        newIndexes.append(row < 0 ? QModelIndex() : index(row));
    }
    changePersistentIndexList(oldIndexes, newIndexes);
    emit layoutChanged();
}

int ShareeModel::rowCount(const QModelIndex &) const
{
    return _sharees.size();
}

QVariant ShareeModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which getSharee returns null.
    const auto sharee = getSharee(index.row());
    if (!sharee)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return sharee->format();
    case Qt::EditRole:
        return QStringLiteral("%1 (%2)").arg(sharee->displayName(), sharee->shareWith());
    case Qt::UserRole:
        return QVariant::fromValue(sharee);
    default:
        return QVariant();
    }
}

QSharedPointer<Sharee> ShareeModel::getSharee(int row) const
{
    if (row < 0 || row >= _sharees.size())
        return QSharedPointer<Sharee>();
    return _sharees.at(row);
}

} // namespace FHC
