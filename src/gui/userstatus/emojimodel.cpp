/*
 * Supplies the picker with either a fixed catalogue list or the usage history, depending on the
 * category name. setCategory stores the name, catalogueList maps it to a list, and model falls
 * back to the history when there is none. The history is read from the settings on each request,
 * and emojiUsed writes it back with the newest emoji first.
 */
#include "userstatus/emojimodel.h"

#include "userstatus/emoji.h"

namespace FHC {

namespace {
    // Stored histories are found under this key; changing it would leave them behind.
    const QString historyKey = QStringLiteral("Editor/emojis");
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
    registerEmojiMetaType(); // the stored history can only be read with the type's stream operators
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category)
        return;
    _category = category;
    emit modelChanged();
}

const QVariantList *EmojiModel::catalogueList() const
{
    // Holds pointers to the static lists, so the table is built once and copies no emoji.
    static const std::pair<QString, const QVariantList *> lists[] = {
        { QStringLiteral("people"), &people },
        { QStringLiteral("nature"), &nature },
        { QStringLiteral("food"), &food },
        { QStringLiteral("activity"), &activity },
        { QStringLiteral("travel"), &travel },
        { QStringLiteral("objects"), &objects },
        { QStringLiteral("symbols"), &symbols },
        { QStringLiteral("flags"), &flags },
    };
    for (const auto &list : lists) {
        if (list.first == _category)
            return list.second;
    }
    return nullptr; // "history", and any label that names no list
}

QVariantList EmojiModel::model() const
{
    const QVariantList *list = catalogueList();
    return list ? *list : history();
}

// Moves the used emoji to the front: with A, B, C stored, using C gives C, A, B. Entries count as
// equal by their unicode text, even if their short names differ.
void EmojiModel::emojiUsed(const QVariant &modelData)
{
    const QString used = modelData.value<Emoji>().unicode;
    QVariantList list = history();
    for (auto it = list.begin(); it != list.end();) {
        if (it->value<Emoji>().unicode == used)
            it = list.erase(it);
        else
            ++it;
    }
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    // Writes the history out now instead of leaving it to a later automatic save.
    _settings.sync();
    emit historyChanged();
    // A grid that shows the history must not keep showing the old one.
    if (!catalogueList())
        emit modelChanged();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

} // namespace FHC
