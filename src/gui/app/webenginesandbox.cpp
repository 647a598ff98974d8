/*
 * Works out whether the web engine has to go without its sandbox, records that in the process
 * environment and prints the notice about it. The variable only helps if it is set before the
 * engine reads it.
 */
#include "app/webenginesandbox.h"

#include "common/version.h"

#include <QList>

#include <cstdio>
#include <unistd.h>

namespace FHC {

bool webEngineNeedsNoSandbox(bool asRoot, bool disableSandboxSet, const QByteArray &chromiumFlags)
{
    if (!asRoot || disableSandboxSet)
        return false;
    // Matches a whole word once whitespace is collapsed: "--a  --no-sandbox" counts,
    // "--no-sandbox=1" does not.
    return !chromiumFlags.simplified().split(' ').contains("--no-sandbox");
}

bool disableWebEngineSandboxForRoot()
{
    // The engine tests the real uid, a setuid start the effective one.
    const bool asRoot = getuid() == 0 || geteuid() == 0;
    if (!webEngineNeedsNoSandbox(asRoot, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"),
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")))
        return false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

void reportWebEngineWithoutSandbox()
{
    std::fprintf(stderr, "%s: running as root: the embedded web view runs without its sandbox.\n", QUAYSTONE_APPLICATION_NAME);
    std::fflush(stderr);
}

} // namespace FHC
