#pragma once

#include <functional>

class QWidget;

namespace FHC {

/**
 * Asks the user to confirm switching a folder to virtual files where the
 * best available mode is experimental; `callback` gets the answer (true:
 * use virtual files). Answers come through the prompter, never after
 * `receiver` is gone.
 */
void askExperimentalVirtualFiles(QWidget *receiver, std::function<void(bool enable)> callback);

} // namespace FHC
