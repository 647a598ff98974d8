#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>
#include <QStringList>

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

    struct ChoiceRequest
    {
        QString title;
        QString text; // plain text
        QStringList buttons; // in the order shown
        int acceptButton = -1; // the button that Enter presses; -1: none
        bool warning = false;
    };
    /// The index of the chosen button, or -1 when the question was closed without one.
    using ChoiceAnswer = std::function<void(int button)>;

    virtual ~Prompter();

    /**
     * Asks for one line of text. `answer` runs exactly once, after this call
     * returned, unless `context` is destroyed first.
     */
    virtual void askText(const TextRequest &request, QObject *context, TextAnswer answer) = 0;

    /**
     * Asks the user to choose one of a few buttons; the same promise as
     * askText. A prompter that shows no choices closes every one (-1).
     */
    virtual void askChoice(const ChoiceRequest &request, QObject *context, ChoiceAnswer answer);

    /// The prompter in use; a dialog prompter unless one was set.
    static Prompter *instance();
    /// Replaces the prompter in use (taking ownership); null restores the dialogs.
    static void setInstance(Prompter *prompter);
};

} // namespace FHC
