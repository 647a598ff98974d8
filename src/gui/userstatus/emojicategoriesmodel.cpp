/*
 * Presents the static categories list as a read-only list model, one row per category, with the
 * button's emoji and the label as roles. The list is constant, so no change signals are needed.
 */
#include "userstatus/emojicategoriesmodel.h"

namespace FHC {

int EmojiCategoriesModel::rowCount(const QModelIndex &) const
{
    return static_cast<int>(categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    // Checked before the cast below, where a negative row would become a huge index.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Category &category = categories.at(static_cast<size_t>(index.row()));
    switch (role) {
    case EmojiRole:
        return category.emoji;
    case LabelRole:
        return category.label;
    }
    return QVariant();
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return { { EmojiRole, "emoji" }, { LabelRole, "label" } };
}

} // namespace FHC
