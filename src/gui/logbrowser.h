#pragma once

#include <QDialog>

namespace FHC {

/// The log window; its contents join when the settings subsystem grows.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
};

} // namespace FHC
