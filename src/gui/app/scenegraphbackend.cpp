#include "app/scenegraphbackend.h"

#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    // The platform's word is not enough: the offscreen platform claims OpenGL
    // and then fails to make a context when no X display is there.
    bool openGLContextAvailable()
    {
        QOffscreenSurface surface;
        surface.create();
        if (!surface.isValid())
            return false;
        QOpenGLContext context;
        if (!context.create() || !context.makeCurrent(&surface))
            return false;
        context.doneCurrent();
        return true;
    }
}

bool useSoftwareSceneGraphWithoutOpenGL()
{
    if (!QQuickWindow::sceneGraphBackend().isEmpty() || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return false;
    if (openGLContextAvailable())
        return false;
    qCInfo(lcApplication) << "No OpenGL context can be made: Qt Quick draws in software";
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    return true;
}

} // namespace FHC
