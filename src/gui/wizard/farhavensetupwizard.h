#pragma once

#include <QObject>

namespace FHC {

/// Account setup. Until the wizard exists, every run is rejected at once.
class FarhavenSetupWizard
{
public:
    /// Calls `amember` of `obj` with the result (0: rejected, 1: accepted), after this call returned.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    static bool bringWizardToFrontIfVisible() { return false; }
};

} // namespace FHC
