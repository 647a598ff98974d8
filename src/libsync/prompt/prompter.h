#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;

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
        bool password = false; // the field hides what is typed
    };
    /// `accepted` false: the user cancelled; `text` is then empty.
    using TextAnswer = std::function<void(bool accepted, const QString &text)>;

    struct ChoiceRequest
    {
        QString title;
        QString text; // plain text, unless richText is set
        QStringList buttons; // in the order shown
        int acceptButton = -1; // the button that Enter presses; -1: none
        bool warning = false;
        bool information = false; // a notice rather than a question; `warning` wins
        bool richText = false; // parts from outside must then be HTML-escaped
    };
    /// The index of the chosen button, or -1 when the question was closed without one.
    using ChoiceAnswer = std::function<void(int button)>;

    struct SaveFileRequest
    {
        QString caption;
        QString proposal; // the directory and name the dialog opens on
        QString filter; // e.g. "Zip Archives (*.zip)"; empty: any file
    };
    /// The chosen absolute path; empty when the user cancelled. Choosing an
    /// existing file means the user agreed to replace it.
    using SaveFileAnswer = std::function<void(const QString &path)>;

    struct OpenFileRequest
    {
        QString caption;
        QString directory; // where the dialog opens; empty: the current one
        QString filter; // e.g. "Certificate files (*.p12 *.pfx)"
        bool directoriesOnly = false; // asks for an existing directory instead of a file
    };
    /// The chosen existing file (or directory); empty when the user cancelled.
    using OpenFileAnswer = std::function<void(const QString &path)>;
    /// How a dialog ended: QDialog::Accepted or QDialog::Rejected.
    using DialogAnswer = std::function<void(int result)>;
    /// The entry the user chose (inside a submenu too); null when the menu closed without one.
    using MenuAnswer = std::function<void(QAction *chosen)>;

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

    /**
     * Asks where to save a file; the same promise as askText. A prompter
     * that shows no file dialog cancels every one (empty path).
     */
    virtual void askSaveFile(const SaveFileRequest &request, QObject *context, SaveFileAnswer answer);

    /**
     * Asks for an existing file to open; the same promise as askText. A
     * prompter that shows no file dialog cancels every one (empty path).
     */
    virtual void askOpenFile(const OpenFileRequest &request, QObject *context, OpenFileAnswer answer);

    /**
     * Shows a dialog the caller built and keeps, without a nested event loop
     * (window-modal when it has a parent); the same promise as askText. The
     * answer comes once the dialog is finished: its fields then hold what the
     * user entered. A prompter that shows no dialogs rejects every one.
     */
    virtual void askDialog(QDialog *dialog, QObject *context, DialogAnswer answer);

    /**
     * Pops up a menu the caller built and keeps at `globalPos`, without a
     * nested event loop; the same promise as askText. The chosen action is
     * triggered as any menu triggers it, before the answer names it: the
     * caller must not trigger it again. A prompter that shows no menus
     * closes every one (null).
     */
    virtual void askMenu(QMenu *menu, const QPoint &globalPos, QObject *context, MenuAnswer answer);

    /**
     * Asks askChoice's question of the prompter in use and waits for the
     * answer in a local event loop, as a modal dialog does: the program keeps
     * serving its events meanwhile. -1 when the question was closed without
     * a button or the program quits while it is open.
     */
    static int askChoiceAndWait(const ChoiceRequest &request);

    /// A warning with a single OK button.
    static ChoiceRequest warning(const QString &title, const QString &text);
    /// A notice with a single OK button.
    static ChoiceRequest information(const QString &title, const QString &text);

    /// The prompter in use; a dialog prompter unless one was set.
    static Prompter *instance();
    /// Replaces the prompter in use (taking ownership); null restores the dialogs.
    static void setInstance(Prompter *prompter);
};

} // namespace FHC
