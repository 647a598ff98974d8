/*
 * Asks for the local directory of a new sync folder and lets the folder manager judge it. The
 * constructor builds the form by hand and fills in a proposed path. From then on isComplete() does
 * the work: the wizard asks it again when the path changes and enables its button by the answer.
 * The file dialog writes into the same line edit, so typed and chosen paths go through one check.
 */
#include "settings/folderwizardlocalpath.h"

#include "common/utility.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/formbuilder.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"

#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace FHC {

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _account(account)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(423, 174);
    auto grid = makeNamed<QGridLayout>("gridLayout_2", this);
    auto groupBox = makeNamed<QGroupBox>("groupBox", tr("Pick a local folder on your computer to sync"), this);
    auto innerGrid = makeNamed<QGridLayout>("gridLayout", groupBox);
    auto row = makeNamed<QHBoxLayout>("horizontalLayout_2");
    _ui.localFolderLineEdit = makeNamed<QLineEdit>("localFolderLineEdit", groupBox);
    _ui.localFolderChooseBtn = makeNamed<QPushButton>("localFolderChooseBtn", tr("&Choose …"), groupBox);
    row->addWidget(_ui.localFolderLineEdit);
    row->addWidget(_ui.localFolderChooseBtn);
    innerGrid->addLayout(row, 0, 0);
    grid->addWidget(groupBox, 0, 0);
    _ui.warnLabel = makeNamed<QLabel>("warnLabel", this);
    _ui.warnLabel->setMargin(3);
    _ui.warnLabel->setFrameShape(QFrame::StyledPanel);
    _ui.warnLabel->setAutoFillBackground(true);
    _ui.warnLabel->setPalette(warningPalette(_ui.warnLabel->palette(), QColor(255, 255, 192)));
    grid->addWidget(_ui.warnLabel, 1, 0);
    grid->addItem(new QSpacerItem(349, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // The asterisk makes the field mandatory, and QWizard then watches the line edit and asks
    // isComplete() again when its text changes. Without it, typing would not refresh the warning
    // or the button. The selective sync page reads the field by this name.
    registerField(QStringLiteral("sourceFolder*"), _ui.localFolderLineEdit);
    connect(_ui.localFolderChooseBtn, &QPushButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _ui.localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));

    const QString proposal = QDir::homePath() + QLatin1Char('/') + Theme::instance()->appName();
    const QString goodPath = FolderMan::instance()->findGoodPathForNewSyncFolder(proposal, serverUrl());
    _ui.localFolderLineEdit->setText(QDir::toNativeSeparators(goodPath));
    _ui.localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));

    _ui.warnLabel->setTextFormat(Qt::RichText);
    _ui.warnLabel->hide();
}

QUrl FolderWizardLocalPath::serverUrl() const
{
    QUrl url = _account->url();
    if (_account->credentials())
        url.setUserName(_account->credentials()->user());
    return url;
}

void FolderWizardLocalPath::initializePage()
{
    _ui.warnLabel->hide();
}

// QWizardPage::cleanupPage() would reset the field to its earlier value; it is not called here, so
// the entered path stays.
void FolderWizardLocalPath::cleanupPage()
{
    _ui.warnLabel->hide();
}

// Although const, this also drives the warning label. An empty text from the folder manager
// accepts the path; other text is shown and keeps the wizard on this page.
bool FolderWizardLocalPath::isComplete() const
{
    const QString errorText = FolderMan::instance()->checkPathValidityForNewFolder(
        QDir::fromNativeSeparators(_ui.localFolderLineEdit->text()), serverUrl());
    _ui.warnLabel->setWordWrap(true);
    if (errorText.isEmpty()) {
        _ui.warnLabel->hide();
        _ui.warnLabel->clear();
        return true;
    }
    _ui.warnLabel->show();
    // The text names local paths: shown as typed, never as markup.
    _ui.warnLabel->setText(formatWarnings({ Utility::escape(errorText) }));
    return false;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    // The dialog opens in the first subdirectory of the home directory by name, say Desktop when
    // there are Desktop and Documents, or in the home directory itself when it has none.
    QString start = QDir::homePath();
    const QStringList dirs = QDir(start).entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    if (!dirs.isEmpty())
        start += QLatin1Char('/') + dirs.first();

    Prompter::OpenFileRequest request;
    request.caption = tr("Select the source folder");
    request.directory = start;
    request.directoriesOnly = true;
    Prompter::instance()->askOpenFile(request, this, [this](const QString &chosen) {
        if (!chosen.isEmpty())
            _ui.localFolderLineEdit->setText(QDir::toNativeSeparators(chosen));
        // Makes the wizard ask isComplete() again, after an empty choice too, which leaves the old
        // path in place.
        emit completeChanged();
    });
}

} // namespace FHC
