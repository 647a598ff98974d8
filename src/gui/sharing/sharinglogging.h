#pragma once

#include <QLoggingCategory>

// "tidewell.gui.sharing", defined with the share manager.
Q_DECLARE_LOGGING_CATEGORY(lcSharing)
