#pragma once

namespace FHC {

/**
 * Qt Quick ends the whole process when a window of it cannot get an OpenGL
 * context: on a display without OpenGL, or on the offscreen platform without
 * one. Called before the first Qt Quick window exists: unless a backend was
 * already chosen (in code, or by `QT_QUICK_BACKEND` or `QMLSCENE_DEVICE`),
 * Qt Quick draws in software when no OpenGL context can be made current.
 * Whether it switched.
 */
bool useSoftwareSceneGraphWithoutOpenGL();

} // namespace FHC
