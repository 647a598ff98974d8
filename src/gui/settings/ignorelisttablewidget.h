#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace FHC {

/**
 * A table of ignore patterns, each with its "Allow Deletion" flag, with the
 * buttons to add and remove them, reading and writing one exclude-list file.
 * Read-only rows (the built-in patterns) are shown but never written.
 */
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    /// Appends the file's patterns; a file that cannot be read adds nothing.
    void readIgnoreFile(const QString &file, bool readOnly = false);
    int addPattern(const QString &pattern, bool deletable, bool readOnly);
    void setSystemEntryToolTip(const QString &toolTip) { _systemEntryToolTip = toolTip; }

    QTableWidget *table() const;

public slots:
    /**
     * Writes the editable rows to `file`, replacing it whole or not at all;
     * warns when that failed. Every folder then rediscovers its remote tree.
     */
    bool slotWriteIgnoreFile(const QString &file);
    void slotRemoveAllItems();

private slots:
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    void updateRemoveAllButton();

    struct Form;
    QString _systemEntryToolTip;
    Form *_form;
};

} // namespace FHC
