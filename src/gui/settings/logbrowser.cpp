/*
 * Offers a switch for logging to a temporary folder, a button to open that folder, and a window
 * that remembers its geometry. The switch stores its state in ConfigFile and applies it to the
 * running Logger in the same step. Geometry is restored at the end of the constructor and saved in
 * closeEvent().
 */
#include "settings/logbrowser.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "desktop/urlopener.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace FHC {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto mainLayout = new QVBoxLayout;

    auto label = new QLabel(tr("The client can write debug logs to a temporary folder. "
                               "These logs are very helpful for diagnosing problems.\n"
                               "Since log files can get large, the client will start a new one for each sync "
                               "run and compress older ones. It will also delete log files after a couple "
                               "of hours to avoid consuming too much disk space.\n"
                               "If enabled, logs will be written to %1")
                                .arg(Logger::instance()->temporaryFolderLogDirPath()));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(label);

    auto enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"));
    enableLoggingButton->setObjectName(QStringLiteral("enableLoggingButton"));
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    // Connected after the stored state is set, so that merely opening the window neither writes
    // the setting nor touches the logger.
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    mainLayout->addWidget(enableLoggingButton);

    label = new QLabel(tr("This setting persists across client restarts.\n"
                          "Note that using any logging command line options will override this setting."));
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(label);

    auto openFolderButton = new QPushButton(tr("Open folder"));
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, [] {
        Logger *logger = Logger::instance();
        // The folder may not exist yet while logging is off, so it is ensured first; if that
        // fails, nothing is opened.
        if (logger->ensureTemporaryFolderLogDir())
            UrlOpener::open(QUrl::fromLocalFile(logger->temporaryFolderLogDirPath()));
    });
    mainLayout->addWidget(openFolderButton);

    mainLayout->addStretch();
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Close);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox->button(QDialogButtonBox::Close), &QAbstractButton::clicked, this, &QWidget::close);
    mainLayout->addWidget(buttonBox);

    // The widgets were created without a parent; installing the layout makes them children of the
    // dialog, which then owns them.
    setLayout(mainLayout);
    setModal(false);

    // Lets F12 close the window while it has the focus. Both this action and the Close button go
    // through close(), and so through closeEvent(), where the geometry is saved.
    auto showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(Qt::Key_F12));
    connect(showLogWindow, &QAction::triggered, this, &QWidget::close);
    addAction(showLogWindow);

    ConfigFile().restoreGeometry(this);
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

// The choice is stored first, whatever the logger is doing. Switching off ends logging to the
// temporary folder at once.
void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    Logger *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // A log file already in use is left alone, and only the stored setting changes. Otherwise the
    // folder is set up before the next log file is entered, so that the file is started with the
    // new folder in place.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile();
    }
}

} // namespace FHC
