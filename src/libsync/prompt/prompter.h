#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>

#include <functional>

namespace FHC {

/**
 * Questions to the user, asked without blocking the caller: the answer comes
 * later, through a callback. The program shows dialogs; tests install their
 * own prompter and answer from a script.
 */
class QUAYSTONESYNC_EXPORT Prompter
{
public:
    struct TextRequest
    {
        QString title;
        QString label; // rich text: parts from outside must be HTML-escaped
        QString text; // what the field holds when it opens
    };
    /// `accepted` false: the user cancelled; `text` is then empty.
    using TextAnswer = std::function<void(bool accepted, const QString &text)>;

    virtual ~Prompter();

    /**
     * Asks for one line of text. `answer` runs exactly once, after this call
     * returned, unless `context` is destroyed first.
     */
    virtual void askText(const TextRequest &request, QObject *context, TextAnswer answer) = 0;

    /// The prompter in use; a dialog prompter unless one was set.
    static Prompter *instance();
    /// Replaces the prompter in use (taking ownership); null restores the dialogs.
    static void setInstance(Prompter *prompter);
};

} // namespace FHC
