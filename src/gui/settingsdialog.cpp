/*
 * A bare settings window that forwards F12, Ctrl+L and its own activation to the main GUI object.
 */
#include "settingsdialog.h"

#include "app/farhavengui.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>

namespace FHC {

SettingsDialog::SettingsDialog(farHavenGui *gui, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    for (const auto &keys : { QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL + Qt::Key_L) }) {
        auto shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, gui, &farHavenGui::slotToggleLogBrowser);
    }
    connect(this, &SettingsDialog::activated, gui, &farHavenGui::slotSettingsDialogActivated);
}

// The event comes on both gaining and losing activation; the isActiveWindow test lets only the
// gain through. The base class receives every event.
void SettingsDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        emit activated();
    QDialog::changeEvent(event);
}

} // namespace FHC
