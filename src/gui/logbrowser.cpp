/*
 * Sets up the log window as a dialog with a title.
 */
#include "logbrowser.h"

namespace FHC {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Log Output"));
}

} // namespace FHC
