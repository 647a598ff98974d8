#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace FHC {

class IgnoreListTableWidget;

/**
 * Edits the user's global exclude list beside the three built-in patterns,
 * and the switch for hidden files. Nothing is stored before OK.
 */
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    bool ignoreHiddenFiles() const;
    IgnoreListTableWidget *table() const;

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupTableReadOnlyItems();

    struct Form;
    QString _systemEntryToolTip;
    Form *_form;
};

} // namespace FHC
