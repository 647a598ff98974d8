#pragma once

#include <QDialog>

namespace FHC {

class farHavenGui;

/// The settings window; its pages join when the settings subsystem grows.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(farHavenGui *gui, QWidget *parent = nullptr);

signals:
    void activated();
    void styleChanged();

protected:
    void changeEvent(QEvent *event) override;
};

} // namespace FHC
