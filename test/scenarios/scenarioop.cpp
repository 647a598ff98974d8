/*
 * Puts operations into words for the operation log and builds the mixes that scenarios draw from.
 * describe() assembles its line from the name functions and adds target, content, pair and outcome
 * only where they apply. all() starts from withoutUploads() and widens it, so a change to the
 * server list there reaches both mixes.
 */
#include "scenarios/scenarioop.h"

namespace Scenarios {

QString kindName(OpKind kind)
{
    // Indexed by the enum's value, so the order must follow OpKind: Move is 6 and gives "move". A
    // kind added without a name here shifts the later ones or reads past the end.
    static const char *const names[] = { "create-file", "change", "change-same-size", "touch-mtime", "delete", "rename", "move", "mkdir",
        "file-to-folder", "folder-to-file" };
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

QString pairName(PairKind kind)
{
    static const char *const names[] = { "same-new-name", "same-new-folder", "edit-both", "delete-vs-edit", "rename-vs-edit",
        "delete-tree-vs-add" };
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

QString sideName(Side side)
{
    return side == Side::Local ? QStringLiteral("local") : QStringLiteral("server");
}

QString momentName(Moment moment)
{
    switch (moment) {
    case Moment::BeforeRun:
        return QStringLiteral("before-run");
    case Moment::BeforePropagation:
        return QStringLiteral("before-propagation");
    case Moment::DuringTransfer:
        return QStringLiteral("during-transfer");
    }
    return QString();
}

QString describe(const Op &op)
{
    // The four strings go in with a single arg() call, so a "%1" inside a path stays text and is
    // not filled by a later argument.
    QString text = QStringLiteral("#%1 r%2 %3 %4 %5 \"%6\"")
                       .arg(op.index)
                       .arg(op.round)
                       .arg(momentName(op.moment), sideName(op.side), kindName(op.kind), op.path);
    if (!op.target.isEmpty())
        text += QStringLiteral(" -> \"%1\"").arg(op.target);
    // For content made by ScenarioRandom::content(), ten bytes are enough to show the version tag:
    // "v12|abcdefgh" is logged as "v12|abcdef".
    if (op.kind == OpKind::CreateFile || op.kind == OpKind::ChangeContent || op.kind == OpKind::ChangeContentSameSize
        || op.kind == OpKind::ReplaceFolderByFile)
        text += QStringLiteral(" (%1 bytes %2)").arg(op.content.size()).arg(QString::fromLatin1(op.content.left(10)));
    if (!op.pair.isEmpty())
        text += QStringLiteral(" [pair %1]").arg(op.pair);
    if (!op.outcome.isEmpty())
        text += QStringLiteral(": ") + op.outcome;
    return text;
}

OpMix OpMix::withoutUploads()
{
    OpMix mix;
    mix.server = { OpKind::CreateFile, OpKind::ChangeContent, OpKind::ChangeContentSameSize, OpKind::TouchMtime, OpKind::Delete,
        OpKind::Rename, OpKind::Move, OpKind::MakeDirectory, OpKind::ReplaceFileByFolder, OpKind::ReplaceFolderByFile };
    mix.local = { OpKind::Delete, OpKind::Rename, OpKind::Move, OpKind::MakeDirectory };
    // The local side only deletes or makes a folder in these pairs, so any file content comes from
    // the server.
    mix.pairs = { { PairKind::DeleteWhileOtherEdits, Side::Local }, { PairKind::DeleteTreeWhileOtherAdds, Side::Local },
        { PairKind::CreateSameFolderBothSides, Side::Local } };
    // UPLOADS-OFF: use OpMix::all() once local content can be uploaded. A
    // rename against an edit is left out too: the engine keeps both, the
    // renamed copy going up as a new file.
    return mix;
}

OpMix OpMix::all()
{
    OpMix mix = withoutUploads();
    mix.uploads = true;
    mix.local = mix.server;
    // Emptied first because the loop adds the inherited pairs again: 2 sides times 6 kinds give 12
    // entries, each once.
    mix.pairs = {};
    for (Side side : { Side::Local, Side::Server }) {
        for (PairKind kind : { PairKind::CreateSameNameBothSides, PairKind::CreateSameFolderBothSides, PairKind::EditBothSides,
                 PairKind::DeleteWhileOtherEdits, PairKind::RenameWhileOtherEdits, PairKind::DeleteTreeWhileOtherAdds })
            mix.pairs.append({ kind, side });
    }
    return mix;
}

} // namespace Scenarios
