#pragma once

#include "prompt/prompter.h"

namespace FHC {

/**
 * The program's prompter: a window-modal input dialog, opened without a
 * nested event loop. Without a widget application (a console or a test run)
 * every question counts as cancelled.
 */
class QUAYSTONESYNC_EXPORT DialogPrompter : public Prompter
{
public:
    void askText(const TextRequest &request, QObject *context, TextAnswer answer) override;
    void askChoice(const ChoiceRequest &request, QObject *context, ChoiceAnswer answer) override;
    void askSaveFile(const SaveFileRequest &request, QObject *context, SaveFileAnswer answer) override;
    void askOpenFile(const OpenFileRequest &request, QObject *context, OpenFileAnswer answer) override;
    void askDialog(QDialog *dialog, QObject *context, DialogAnswer answer) override;
    void askMenu(QMenu *menu, const QPoint &globalPos, QObject *context, MenuAnswer answer) override;
};

} // namespace FHC
