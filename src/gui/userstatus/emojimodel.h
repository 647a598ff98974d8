#pragma once

#include "userstatus/emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace FHC {

/**
 * The emoji picker's model: the emoji of the current category, the usage
 * history (kept in the application's settings and shared by every model)
 * and the fixed catalogue lists.
 */
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ peopleList CONSTANT)
    Q_PROPERTY(QVariantList nature READ natureList CONSTANT)
    Q_PROPERTY(QVariantList food READ foodList CONSTANT)
    Q_PROPERTY(QVariantList activity READ activityList CONSTANT)
    Q_PROPERTY(QVariantList travel READ travelList CONSTANT)
    Q_PROPERTY(QVariantList objects READ objectsList CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbolsList CONSTANT)
    Q_PROPERTY(QVariantList flags READ flagsList CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();
    QVariantList peopleList() const { return people; }
    QVariantList natureList() const { return nature; }
    QVariantList foodList() const { return food; }
    QVariantList activityList() const { return activity; }
    QVariantList travelList() const { return travel; }
    QVariantList objectsList() const { return objects; }
    QVariantList symbolsList() const { return symbols; }
    QVariantList flagsList() const { return flags; }


    // The catalogue, in display order; filled before main and never changed.
    static const QVariantList people;
    static const QVariantList nature;
    static const QVariantList food;
    static const QVariantList activity;
    static const QVariantList travel;
    static const QVariantList objects;
    static const QVariantList symbols;
    static const QVariantList flags;

signals:
    void historyChanged();
    void modelChanged();

private:
    /// The catalogue list the current category names; null for the history.
    const QVariantList *catalogueList() const;

    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace FHC
