#pragma once

#include <QWidgetAction>

namespace FHC {

/// A page button of the settings window's toolbar: text under icon, named after its text.
class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT
public:
    using QWidgetAction::QWidgetAction;

protected:
    QWidget *createWidget(QWidget *parent) override;
};

} // namespace FHC
