#pragma once

#include <QAbstractListModel>

#include <vector>

namespace FHC {

/** The picker's categories: the usage history and the eight catalogue lists. */
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    struct Category
    {
        QString emoji; // shown on the category's button
        QString label; // the name EmojiModel::setCategory takes
    };

    enum Roles {
        EmojiRole = 0,
        LabelRole = 1,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static const std::vector<Category> categories;
};

} // namespace FHC
