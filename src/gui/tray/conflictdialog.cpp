/*
 * Builds the dialog in code and keeps it in step with a ConflictSolver, which holds both file
 * names and does the disk work. The name setters forward to the solver; its change signals come
 * back to updateWidgets(), which reads both files' details from disk and refills the two columns.
 * The check boxes drive the text and state of the OK button through updateButtonState(). Pressing
 * OK runs accept(), which turns the checked boxes into a solution and closes the dialog if the
 * solver reports success.
 */
#include "tray/conflictdialog.h"

#include "desktop/urlopener.h"
#include "tray/conflictsolver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace FHC {

namespace {
    QSpacerItem *verticalSpacer() { return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding); }
    QSpacerItem *horizontalSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

    // Falls back from the specific theme icon to the generic one, then to an image from Qt's own
    // resources. For text/plain the theme names tried are text-plain and text-x-generic.
    QIcon iconFor(const QFileInfo &info)
    {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
        if (icon.isNull())
            icon = QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));
        return icon;
    }

    /// Every byte but letters, digits, "-._~" and "/" percent-encoded: no quote of a name can end the attribute.
    QString encodedFileUrl(const QString &path)
    {
        return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    }

    void setBold(QLabel *label, bool bold)
    {
        QFont font = label->font();
        font.setBold(bold);
        label->setFont(font);
    }
}

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _solver(new ConflictSolver(this))
{
    setObjectName(QStringLiteral("FHC__ConflictDialog"));
    setWindowTitle(tr("Sync Conflict"));
    resize(504, 407);

    auto outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_7"));
    _conflictMessage = new QLabel(tr("Conflicting versions of %1."), this);
    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    // A file name containing < or & is shown as it is instead of being read as markup.
    _conflictMessage->setTextFormat(Qt::PlainText);
    QFont font = _conflictMessage->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _conflictMessage->setFont(font);
    outer->addWidget(_conflictMessage);

    auto body = new QVBoxLayout;
    body->setObjectName(QStringLiteral("verticalLayout_8"));
    body->setSpacing(16);
    auto question = new QLabel(tr("Which version of the file do you want to keep?<br/>If you select both versions, the local file will have a number added to its name."), this);
    question->setObjectName(QStringLiteral("label"));
    body->addWidget(question);
    auto columns = new QHBoxLayout;
    columns->setObjectName(QStringLiteral("horizontalLayout_3"));
    columns->setSpacing(16);
    body->addLayout(columns);
    outer->addLayout(body);

    auto localColumn = new QVBoxLayout;
    localColumn->setObjectName(QStringLiteral("verticalLayout_5"));
    columns->addLayout(localColumn);
    // The %1 stays unfilled here; updateColumn() replaces the whole link text once a file name
    // arrives.
    _local = buildColumn(QStringLiteral("local"), tr("Local version"), tr("<a href=\"%1\">Open local version</a>"));
    auto remoteColumn = new QVBoxLayout;
    remoteColumn->setObjectName(QStringLiteral("verticalLayout_6"));
    columns->addLayout(remoteColumn);
    _remote = buildColumn(QStringLiteral("remote"), tr("Server version"), tr("<a href=\"%1\">Open server version</a>"));

    // Both columns share this arrangement and differ in the object names passed in. The widgets
    // are taken as they are, so buildColumn() has to run for a column first.
    const auto fillColumn = [](QVBoxLayout *column, const Column &widgets, const QString &rowName, const QString &buttonName,
                                const QString &detailsName) {
        column->addWidget(widgets.radio);
        auto row = new QHBoxLayout;
        row->setObjectName(rowName);
        auto buttonBox = new QVBoxLayout;
        buttonBox->setObjectName(buttonName);
        buttonBox->addWidget(widgets.button);
        buttonBox->addItem(verticalSpacer());
        auto details = new QVBoxLayout;
        details->setObjectName(detailsName);
        details->setSpacing(0);
        details->addWidget(widgets.mtime);
        details->addWidget(widgets.size);
        details->addWidget(widgets.link);
        details->addItem(verticalSpacer());
        // Index 3 is the spacer after mtime, size and link, so extra height goes there and the
        // three labels stay together at the top.
        details->setStretch(3, 1);
        row->addLayout(buttonBox);
        row->addLayout(details);
        row->addItem(horizontalSpacer());
        column->addLayout(row);
    };
    fillColumn(localColumn, _local, QStringLiteral("horizontalLayout"), QStringLiteral("verticalLayout_4"), QStringLiteral("verticalLayout_2"));
    fillColumn(remoteColumn, _remote, QStringLiteral("horizontalLayout_2"), QStringLiteral("verticalLayout_3"), QStringLiteral("verticalLayout"));

    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ConflictDialog::reject);
    _okButton = buttons->button(QDialogButtonBox::Ok);
    // Nothing is checked yet; updateButtonState() enables the button with the first check.
    _okButton->setEnabled(false);
    _okButton->setText(tr("Keep selected version"));

    connect(_local.radio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_remote.radio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    // The name is read from the solver at click time, so a name set after construction is the one
    // opened.
    connect(_local.button, &QToolButton::clicked, this, [this] { openFile(_solver->localVersionFilename()); });
    connect(_remote.button, &QToolButton::clicked, this, [this] { openFile(_solver->remoteVersionFilename()); });
    // Setting both names runs updateWidgets() twice, the first time possibly with the other name
    // still empty.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

// Returns plain pointers to widgets owned by the dialog, valid as long as they live there. The
// texts for time and size are placeholders until updateColumn() fills them.
ConflictDialog::Column ConflictDialog::buildColumn(const QString &prefix, const QString &radioText, const QString &linkText)
{
    Column c;
    c.radio = new QCheckBox(radioText, this);
    c.radio->setObjectName(prefix + QStringLiteral("VersionRadio"));
    c.button = new QToolButton(this);
    c.button->setObjectName(prefix + QStringLiteral("VersionButton"));
    c.button->setToolTip(tr("Click to open the file"));
    c.button->setIconSize(QSize(64, 64));
    c.button->setAutoRaise(true);
    c.mtime = new QLabel(tr("today"), this);
    c.mtime->setObjectName(prefix + QStringLiteral("VersionMtime"));
    c.size = new QLabel(tr("0 byte"), this);
    c.size->setObjectName(prefix + QStringLiteral("VersionSize"));
    c.link = new QLabel(linkText, this);
    c.link->setObjectName(prefix + QStringLiteral("VersionLink"));
    // Qt opens a clicked link itself, so this route does not pass through openFile().
    c.link->setOpenExternalLinks(true);
    return c;
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

// The solver ignores an unchanged name and emits no signal, so setting the same path again does
// not reread the file.
void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

// Derives the button from both boxes afresh, so the order of clicks does not matter: local alone
// gives "Keep local version", adding remote gives "Keep both versions", and clearing both disables
// it.
void ConflictDialog::updateButtonState()
{
    const bool local = _local.radio->isChecked();
    const bool remote = _remote.radio->isChecked();
    _okButton->setEnabled(local || remote);
    if (local && remote)
        _okButton->setText(tr("Keep both versions"));
    else if (local)
        _okButton->setText(tr("Keep local version"));
    else if (remote)
        _okButton->setText(tr("Keep server version"));
    else
        _okButton->setText(tr("Keep selected version"));
}

void ConflictDialog::updateWidgets()
{
    // Each file is read once: the column and the comparison share its info.
    const QFileInfo local(_solver->localVersionFilename());
    const QFileInfo remote(_solver->remoteVersionFilename());
    updateColumn(_local, local, tr("Open local version"));
    updateColumn(_remote, remote, tr("Open server version"));
    // The comparison is strict: a local time of 10:05 against 10:00 makes the local one bold,
    // while equal times leave both plain.
    setBold(_local.mtime, local.lastModified() > remote.lastModified());
    setBold(_remote.mtime, remote.lastModified() > local.lastModified());
}

void ConflictDialog::updateColumn(const Column &column, const QFileInfo &info, const QString &openText)
{
    // Both values go into one arg() call. Chained calls would scan the inserted URL too, and an
    // encoded comma, %2C, would be taken for the marker %2.
    column.link->setText(QStringLiteral("<a href='%1'>%2</a>").arg(encodedFileUrl(info.filePath()), openText.toHtmlEscaped()));
    column.mtime->setText(info.lastModified().toString(Qt::TextDate));
    // Two decimals in the dialog's locale: 1536 bytes read 1.50 KiB in English.
    column.size->setText(locale().formattedDataSize(info.size(), 2));
    column.button->setIcon(iconFor(info));
}

void ConflictDialog::openFile(const QString &path)
{
    // The button can be clicked before a name is set; then nothing happens.
    if (!path.isEmpty())
        UrlOpener::open(QUrl::fromLocalFile(path));
}

void ConflictDialog::accept()
{
    const bool local = _local.radio->isChecked();
    const bool remote = _remote.radio->isChecked();
    // OK is disabled in this state, but accept() is a public slot and can be called directly.
    if (!local && !remote)
        return;
    const auto solution = local && remote ? ConflictSolver::KeepBothVersions
        : local                          ? ConflictSolver::KeepLocalVersion
                                         : ConflictSolver::KeepRemoteVersion;
    // False covers a declined confirmation as well as a failed move; the dialog then stays open
    // with the boxes as they were.
    if (_solver->exec(solution))
        QDialog::accept();
}

} // namespace FHC
