/*
 * Supplies the toolbar button for a page action, bound to it so that text, icon, checked state and
 * clicks stay in step.
 */
#include "settings/toolbuttonaction.h"

#include <QToolBar>
#include <QToolButton>

namespace FHC {

// Returns null for a parent that is not a toolbar, so no custom button is made there.
QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar)
        return nullptr;
    auto button = new QToolButton(toolbar);
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    return button;
}

} // namespace FHC
