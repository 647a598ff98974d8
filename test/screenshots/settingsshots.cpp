// The settings window, its pages and dialogs as a person sees them, in a
// light and a dark palette.

#include "screenshots/settingsshots.h"

#include "app/farhavengui.h"
#include "config/configfile.h"
#include "screenshots/shooter.h"
#include "server/testserver.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"
#include "settings/selectivesyncdialog.h"
#include "settings/selectivesyncwidget.h"
#include "settings/settingsdialog.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QStyleFactory>
#include <QToolBar>
#include <QTreeWidget>

using namespace FHC;

namespace {


// Stores a proxy with a login and both bandwidth limits, so the Network page has filled fields to
// show. It has to run before shootSettings builds its first SettingsDialog.
void configureNetwork()
{
    ConfigFile cfg;
    cfg.setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, true, QStringLiteral("ann"),
        QStringLiteral("not-a-real-password"));
    cfg.setUseDownloadLimit(1);
    cfg.setDownloadLimit(500);
    cfg.setUseUploadLimit(1);
    cfg.setUploadLimit(120);
    // Back to no proxy for the program itself: the shots must not route through it.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// Puts a small folder tree on the server for alice. No folder is created separately, so the
// folders rely on createFile making the parents of each path. The contents are one repeated byte,
// as only names and sizes matter: beach.jpg is 3 * 1024 * 1024 = 3145728 bytes.
void seedTree(TestServer::Server &server)
{
    const QString user = QStringLiteral("alice");
    server.createFile(user, QStringLiteral("/Photos/2023/beach.jpg"), QByteArray(3 * 1024 * 1024, 'p'));
    server.createFile(user, QStringLiteral("/Photos/2024/snow.jpg"), QByteArray(5 * 1024 * 1024, 'p'));
    server.createFile(user, QStringLiteral("/Photos/Raw/img001.raw"), QByteArray(12 * 1024 * 1024, 'r'));
    server.createFile(user, QStringLiteral("/Documents/Taxes/2023.pdf"), QByteArray(400 * 1024, 'd'));
    server.createFile(user, QStringLiteral("/Documents/Letters/thanks.odt"), QByteArray(40 * 1024, 'd'));
    server.createFile(user, QStringLiteral("/Music/Album/track01.ogg"), QByteArray(7 * 1024 * 1024, 'm'));
    server.createFile(user, QStringLiteral("/Projects/quaystone/notes.md"), QByteArray(900, 'n'));
}

// Looks through the direct children only and compares the text of column 0 exactly, including
// case. A null parent ends the loop at once and gives null, so a caller can pass topLevelItem(0)
// of a tree that is still empty.
QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
{
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == name)
            return parent->child(i);
    }
    return nullptr;
}

} // namespace

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x30), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
    // setColor without a colour group sets the role for the active, inactive and disabled groups
    // alike.
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6c, 0xb4, 0xff));
    p.setColor(QPalette::Dark, QColor(0x12, 0x12, 0x12));
    p.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    // Has to come after the calls above: they also write the disabled group, and would turn this
    // grey back into the normal text colour.
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

// Takes six shots per palette, twelve in all. The returned names carry no palette suffix, so a
// shot that fails in both palettes is listed twice.
QStringList shootSettings(Shooter &shooter, TestServer::Server &server, const AccountPtr &account)
{
    QStringList failed;
    // SettingsDialog gets a pointer to this object, so it lives for the whole function, longer
    // than the dialogs.
    farHavenGui gui(nullptr);
    configureNetwork();
    seedTree(server);

    for (const bool dark : { false, true }) {
        // Set before the windows of this round are built, so they are created with these colours.
        // The light round uses the style's own palette.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");

        for (const QString &page : { QStringLiteral("General"), QStringLiteral("Network") }) {
            // The file name is put together from page and palette: "General" in the dark round
            // gives settings-general-dark.png.
            if (!shooter.shoot<SettingsDialog>(QStringLiteral("settings-") + page.toLower() + suffix, [&] {
                    auto dialog = new SettingsDialog(&gui);
                    // shoot() closes the window but never deletes it; with this attribute closing
                    // also frees it.
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    for (QAction *action : dialog->toolBar()->actions()) {
                        // The page name has to equal the action's text. The trigger runs from the
                        // event loop, so the page is switched after show() below, not while the
                        // dialog is still being set up.
                        if (action->text() == page)
                            QTimer::singleShot(5, action, &QAction::trigger);
                    }
                    if (auto password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit")))
                        password->setText(QStringLiteral("not-a-real-password"));
                    dialog->show();
                }, [](SettingsDialog *dialog) { dialog->close(); }))
                failed.append(QStringLiteral("settings-") + page.toLower());
        }

        // This window is ended with reject(); QDialog::reject() goes through done(), which honours
        // WA_DeleteOnClose just as close() does.
        if (!shooter.shoot<IgnoreListEditor>(QStringLiteral("ignore-list-editor") + suffix, [] {
                auto editor = new IgnoreListEditor;
                editor->setAttribute(Qt::WA_DeleteOnClose);
                editor->show();
            }, [](IgnoreListEditor *editor) { editor->reject(); }))
            failed.append(QStringLiteral("ignore-list-editor"));

        if (!shooter.shoot<LegalNotice>(QStringLiteral("legal-notice") + suffix, [] {
                auto notice = new LegalNotice;
                notice->setAttribute(Qt::WA_DeleteOnClose);
                notice->show();
            }, [](LegalNotice *notice) { notice->reject(); }))
            failed.append(QStringLiteral("legal-notice"));

        if (!shooter.shoot<LogBrowser>(QStringLiteral("log-window") + suffix, [] {
                auto window = new LogBrowser;
                window->setAttribute(Qt::WA_DeleteOnClose);
                window->show();
            }, [](LogBrowser *window) { window->close(); }))
            failed.append(QStringLiteral("log-window"));

        if (!shooter.shoot<SelectiveSyncDialog>(QStringLiteral("selective-sync") + suffix, [&] {
                // Both paths name folders made by seedTree. Raw is one of three folders in Photos,
                // beside 2023 and 2024, which gives Photos a mixed state, while Music is named as
                // a whole.
                auto dialog = new SelectiveSyncDialog(account, QStringLiteral("/"), { QStringLiteral("Music/"), QStringLiteral("Photos/Raw/") });
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->show();
                // Open Photos once the first listing is in, so its partly checked children show.
                QTreeWidget *tree = dialog->widget()->tree();
                // The handler must disconnect itself, but its connection exists only once
                // connect() has returned. The shared holder is filled then, and the handler's copy
                // keeps it alive after this function ends.
                auto expand = std::make_shared<QMetaObject::Connection>();
                *expand = QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, tree, [tree, expand] {
                    // Rows can arrive in several steps. While the top item or its Photos child is
                    // missing, child() gives null and the handler stays connected for the next
                    // insertion.
                    if (QTreeWidgetItem *photos = child(tree->topLevelItem(0), QStringLiteral("Photos"))) {
                        // Disconnected first, so rows added later, such as those below Photos, do
                        // not start another expansion.
                        QObject::disconnect(*expand);
                        // rowsInserted is emitted in the middle of filling the tree, so expanding
                        // waits for the next turn of the event loop. With tree as context, the
                        // call is dropped if the tree is gone by then.
                        QTimer::singleShot(0, tree, [tree, photos] { tree->expandItem(photos); });
                    }
                });
            }, [](SelectiveSyncDialog *dialog) { dialog->reject(); }))
            failed.append(QStringLiteral("selective-sync"));
    }
    // The palette belongs to the whole application; without this, windows opened later would still
    // be dark.
    QApplication::setPalette(QApplication::style()->standardPalette());
    return failed;
}
