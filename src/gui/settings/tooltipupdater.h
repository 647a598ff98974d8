#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QVector>

class QTreeView;

namespace FHC {

/**
 * Keeps an open tooltip of a tree view current while the model changes
 * under the mouse. The view must have its model before the updater is made.
 */
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

    /**
     * Refreshes the tooltip after a change of topLeft..bottomRight, for the
     * row under `globalPos`. The model's signal uses the cursor's position.
     */
    void refresh(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles,
        const QPoint &globalPos);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

private:
    QTreeView *_view;
    QPoint _lastToolTipPos;
};

} // namespace FHC
