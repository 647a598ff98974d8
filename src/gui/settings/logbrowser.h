#pragma once

#include <QDialog>

namespace FHC {

/**
 * The "Log Output" window: switches the logger's temporary-folder logging
 * and opens that folder. It shows no log lines itself.
 */
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

protected slots:
    void togglePermanentLogging(bool enabled);
};

} // namespace FHC
