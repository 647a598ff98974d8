/*
 * Lets the user edit one exclude file and the hidden-files switch, and applies both only when the
 * dialog is accepted. The constructor fills an IgnoreListTableWidget with read-only built-in rows
 * followed by the rows of the user's file; accepting writes the table back to that same file and
 * passes the switch on to FolderMan. Restoring the defaults merely refills the table, so Cancel
 * still discards it.
 */
#include "settings/ignorelisteditor.h"

#include "config/configfile.h"
#include "folders/folderman.h"
#include "settings/ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>

namespace FHC {

struct IgnoreListEditor::Form
{
    QCheckBox *syncHiddenFilesCheckBox;
    IgnoreListTableWidget *ignoreTableWidget;
    QDialogButtonBox *buttonBox;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("FHC__IgnoreListEditor"));
        dialog->resize(555, 609);
        dialog->setWindowTitle(IgnoreListEditor::tr("Ignored Files Editor"));
        auto grid = new QGridLayout(dialog);
        grid->setObjectName(QStringLiteral("gridLayout_3"));

        auto groupBox = new QGroupBox(IgnoreListEditor::tr("Global Ignore Settings"), dialog);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        auto inner = new QGridLayout(groupBox);
        inner->setObjectName(QStringLiteral("gridLayout_2"));
        syncHiddenFilesCheckBox = new QCheckBox(IgnoreListEditor::tr("Sync hidden files"), groupBox);
        syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
        inner->addWidget(syncHiddenFilesCheckBox, 0, 0);
        grid->addWidget(groupBox, 0, 0);

        auto groupBox2 = new QGroupBox(IgnoreListEditor::tr("Files Ignored by Patterns"), dialog);
        groupBox2->setObjectName(QStringLiteral("groupBox_2"));
        auto inner2 = new QGridLayout(groupBox2);
        inner2->setObjectName(QStringLiteral("gridLayout"));
        ignoreTableWidget = new IgnoreListTableWidget(groupBox2);
        ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
        inner2->addWidget(ignoreTableWidget, 0, 0);
        grid->addWidget(groupBox2, 1, 0);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        // RestoreDefaults has the reset role, so it emits neither accepted nor rejected, and the
        // dialog stays open after it is pressed.
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults);
        grid->addWidget(buttonBox, 4, 0);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
};

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , _form(new Form)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _form->setupUi(this);

    const ConfigFile cfgFile;
    _systemEntryToolTip = tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
                              .arg(QDir::toNativeSeparators(cfgFile.excludeFile(ConfigFile::SystemScope)));
    // Must come before the read-only rows are added: addPattern() puts the tool tip on a row when
    // it creates it, and rows that already exist are not updated.
    _form->ignoreTableWidget->setSystemEntryToolTip(_systemEntryToolTip);

    setupTableReadOnlyItems();
    const QString userConfig = cfgFile.excludeFile(ConfigFile::UserScope);
    _form->ignoreTableWidget->readIgnoreFile(userConfig, false);

    // Runs on OK only. The path is captured by value, so the file written is the one that was read
    // above, even though cfgFile is gone by then.
    connect(this, &QDialog::accepted, this, [this, userConfig] {
        _form->ignoreTableWidget->slotWriteIgnoreFile(userConfig);
        if (FolderMan::instance())
            FolderMan::instance()->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    connect(_form->buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    // The box says "sync" while FolderMan stores "ignore", hence the negation. Without a FolderMan
    // the box starts checked.
    _form->syncHiddenFilesCheckBox->setChecked(!FolderMan::instance() || !FolderMan::instance()->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor()
{
    delete _form;
}

IgnoreListTableWidget *IgnoreListEditor::table() const
{
    return _form->ignoreTableWidget;
}

// Appends the built-in patterns as read-only rows that do not allow deletion. Nothing checks for
// duplicates, so the table must not hold them already when this is called.
void IgnoreListEditor::setupTableReadOnlyItems()
{
    for (const char *pattern : { ".treelay_journal.db*", "._sync_*.db*", ".sync_*.db*" })
        _form->ignoreTableWidget->addPattern(QLatin1String(pattern), false, true);
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_form->syncHiddenFilesCheckBox->isChecked();
}

// Connected to the clicks of all buttons, so OK and Cancel arrive here too and are sorted out by
// their role.
void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    if (_form->buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    // Clearing also takes the built-in rows away, so they are put back before the system list is
    // read. The system's patterns come in as editable rows and therefore end up in the user's file
    // on OK. If the system list cannot be opened, only the built-in rows remain.
    _form->ignoreTableWidget->slotRemoveAllItems();
    setupTableReadOnlyItems();
    _form->ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace FHC
