/*
 * Shows ignore patterns in a two-column table and converts them from and to the lines of an
 * exclude file. Rows come from readIgnoreFile(), from the Add prompt or from a direct addPattern()
 * call, and all pass through addPattern(), which gives every row an item in both columns. Whether
 * a row is read-only is kept nowhere but in the enabled flag of its items, which saving, removing
 * and the button states all consult. Edits live in the table until slotWriteIgnoreFile() is
 * called.
 */
#include "settings/ignorelisttablewidget.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"

#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSpacerItem>
#include <QTableWidget>

namespace FHC {

namespace {
    enum Column {
        PatternColumn = 0,
        DeletableColumn = 1,
    };
}

// Pointers to the child widgets, set by setupUi() and owned by their Qt parents.
struct IgnoreListTableWidget::Form
{
    QTableWidget *tableWidget;
    QPushButton *addPushButton;
    QPushButton *removePushButton;
    QPushButton *removeAllPushButton;
    QLabel *descriptionLabel;

    void setupUi(QWidget *widget)
    {
        if (widget->objectName().isEmpty())
            widget->setObjectName(QStringLiteral("FHC__IgnoreListTableWidget"));
        widget->resize(342, 378);
        widget->setWindowTitle(QStringLiteral("IgnoreListTableWidget"));
        auto grid = new QGridLayout(widget);
        grid->setObjectName(QStringLiteral("gridLayout_2"));

        tableWidget = new QTableWidget(widget);
        tableWidget->setObjectName(QStringLiteral("tableWidget"));
        tableWidget->setColumnCount(2);
        tableWidget->setHorizontalHeaderLabels({ IgnoreListTableWidget::tr("Pattern"), IgnoreListTableWidget::tr("Allow Deletion") });
        tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Spans the three button rows and the spacer row beside them, so the table gets the full
        // height while the buttons stay at the top.
        grid->addWidget(tableWidget, 0, 0, 4, 1);

        addPushButton = new QPushButton(IgnoreListTableWidget::tr("Add"), widget);
        addPushButton->setObjectName(QStringLiteral("addPushButton"));
        grid->addWidget(addPushButton, 0, 1);
        removePushButton = new QPushButton(IgnoreListTableWidget::tr("Remove"), widget);
        removePushButton->setObjectName(QStringLiteral("removePushButton"));
        grid->addWidget(removePushButton, 1, 1);
        removeAllPushButton = new QPushButton(IgnoreListTableWidget::tr("Remove all"), widget);
        removeAllPushButton->setObjectName(QStringLiteral("removeAllPushButton"));
        grid->addWidget(removeAllPushButton, 2, 1);
        grid->addItem(new QSpacerItem(20, 322, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

        descriptionLabel = new QLabel(widget);
        descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
        descriptionLabel->setTextFormat(Qt::PlainText);
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        grid->addWidget(descriptionLabel, 4, 0, 1, 2);
    }
};

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , _form(new Form)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _form->setupUi(this);

    _form->descriptionLabel->setText(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                        "Items where deletion is allowed will be deleted if they prevent a "
                                        "directory from being removed. This is useful for meta data."));
    _form->removePushButton->setEnabled(false);
    connect(_form->tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_form->removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_form->addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_form->removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _form->tableWidget->resizeColumnsToContents();
    // The pattern column takes the remaining width; the deletion column keeps the width just
    // fitted to its heading.
    _form->tableWidget->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::Stretch);
    _form->tableWidget->verticalHeader()->setVisible(false);
    updateRemoveAllButton();
}

IgnoreListTableWidget::~IgnoreListTableWidget()
{
    delete _form;
}

QTableWidget *IgnoreListTableWidget::table() const
{
    return _form->tableWidget;
}

// Appends a row and returns its index; with three rows present, the new one is row 3. The same
// pattern may be added twice and then has two rows.
int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly)
{
    QTableWidget *table = _form->tableWidget;
    const int newRow = table->rowCount();
    // The row must exist before setItem(), which does nothing for a cell outside the table.
    table->setRowCount(newRow + 1);

    auto patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    table->setItem(newRow, PatternColumn, patternItem);

    auto deletableItem = new QTableWidgetItem;
    // Setting the flags outright leaves out editing and selecting, so this cell offers nothing but
    // its check box.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    table->setItem(newRow, DeletableColumn, deletableItem);

    if (readOnly) {
        // Both items have the enabled flag at this point, so the XOR clears it; on an item without
        // the flag it would set it instead. Clearing it is what makes the row read-only for the
        // rest of the class.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(_systemEntryToolTip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }

    // Called only once the items are in place, because it reads the pattern item of every row
    // without a null check.
    updateRemoveAllButton();
    return newRow;
}

void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly))
        return;
    while (!ignores.atEnd()) {
        QString line = QString::fromUtf8(ignores.readLine());
        // The last line may lack its newline; its pattern stays whole.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // The comment test comes before the "]" is taken off. A line "]#tmp" is therefore no
        // comment but the pattern "#tmp" with deletion allowed, which is just how
        // slotWriteIgnoreFile() writes such a row.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool deletable = false;
        // A leading "]" stands for "Allow Deletion": "]*.tmp" becomes the pattern "*.tmp" with its
        // box checked.
        if (line.startsWith(QLatin1Char(']'))) {
            deletable = true;
            line = line.mid(1);
        }
        addPattern(line, deletable, readOnly);
    }
}

bool IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    QByteArray content;
    QTableWidget *table = _form->tableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *patternItem = table->item(row, PatternColumn);
        const QTableWidgetItem *deletableItem = table->item(row, DeletableColumn);
        // Read-only rows are skipped, so the built-in patterns do not get into the user's file and
        // come back as editable rows.
        if (!(patternItem->flags() & Qt::ItemIsEnabled))
            continue;
        // The prefix mirrors what readIgnoreFile() expects. An unchecked "#tmp" is written as
        // "\#tmp", since it would otherwise be read as a comment. It is read back with the
        // backslash, no longer starts with "#", and so gets no second one on the next save. A
        // checked row needs no backslash, as "]" already comes first.
        QByteArray prepend;
        if (deletableItem->checkState() == Qt::Checked)
            prepend = "]";
        else if (patternItem->text().startsWith(QLatin1Char('#')))
            prepend = "\\";
        content += prepend + patternItem->text().toUtf8() + '\n';
    }

    // Written beside and renamed over: a failure leaves the old list whole.
    QSaveFile ignores(file);
    // The steps stop at the first failure, and without commit() QSaveFile discards what it wrote.
    // write() returns -1 on error, so comparing with the size catches errors and short writes
    // alike; an empty table gives 0 on both sides and leaves an empty file.
    const bool written = ignores.open(QIODevice::WriteOnly) && ignores.write(content) == content.size() && ignores.commit();
    if (!written) {
        Prompter::instance()->askChoice(Prompter::warning(tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file)),
            this, [](int) { });
    }

    // Items no longer excluded are found only by listing the whole remote tree again.
    if (FolderMan *folderMan = FolderMan::instance()) {
        for (Folder *folder : folderMan->map()) {
            // The journal is marked before the folder is scheduled, so that the sync being
            // requested already finds the mark.
            folder->journal()->forceRemoteDiscoveryNextSync();
            folderMan->scheduleFolder(folder);
        }
    }
    return written;
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Removing the rows also deletes their items. With no row left, the update below turns the
    // "Remove all" button off.
    _form->tableWidget->setRowCount(0);
    updateRemoveAllButton();
}

// The current item may be null, and it may lie in either column; both items of a row share the
// same enabled state, so the answer does not depend on the column.
void IgnoreListTableWidget::slotItemSelectionChanged()
{
    QTableWidgetItem *item = _form->tableWidget->currentItem();
    _form->removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    // The Remove button is enabled only for an editable current row. Should there be no current
    // row, the index is -1 and removeRow() does nothing.
    _form->tableWidget->removeRow(_form->tableWidget->currentRow());
    updateRemoveAllButton();
}

void IgnoreListTableWidget::slotAddPattern()
{
    Prompter::TextRequest request;
    request.title = tr("Add Ignore Pattern");
    request.label = tr("Add a new ignore pattern:");
    Prompter::instance()->askText(request, this, [this](bool accepted, const QString &pattern) {
        // An empty pattern would be saved as a blank line, which readIgnoreFile() skips, so it is
        // refused here.
        if (!accepted || pattern.isEmpty())
            return;
        addPattern(pattern, false, false);
        // New rows go to the end of the table, so scrolling down brings the added one into view.
        _form->tableWidget->scrollToBottom();
    });
}

// Has to run after every change to the rows. Three built-in rows alone leave the button disabled;
// one user pattern beside them enables it, and the loop stops at the first such row.
void IgnoreListTableWidget::updateRemoveAllButton()
{
    // Read-only rows cannot be removed, so they do not count.
    QTableWidget *table = _form->tableWidget;
    bool editable = false;
    for (int row = 0; row < table->rowCount() && !editable; ++row)
        editable = table->item(row, PatternColumn)->flags() & Qt::ItemIsEnabled;
    _form->removeAllPushButton->setEnabled(editable);
}

} // namespace FHC
