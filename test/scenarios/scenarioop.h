#pragma once

// One step of a scenario: a change made on one side of the sync, as the
// operation log records it.

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

namespace Scenarios {

enum class Side { Local, Server };

inline Side otherSide(Side side) { return side == Side::Local ? Side::Server : Side::Local; }

/// What one side does to one item.
enum class OpKind {
    CreateFile,
    ChangeContent,
    ChangeContentSameSize,
    TouchMtime,
    Delete,
    Rename, // within the same folder
    Move, // into another folder, under the same or a new name
    MakeDirectory,
    ReplaceFileByFolder,
    ReplaceFolderByFile,
};

/// The same item changed on both sides before either change is synced. The
/// pair's side deletes, renames or creates; the other side edits or adds.
enum class PairKind {
    CreateSameNameBothSides,
    CreateSameFolderBothSides,
    EditBothSides,
    DeleteWhileOtherEdits,
    RenameWhileOtherEdits,
    DeleteTreeWhileOtherAdds,
};

/// When an operation is applied relative to the engine's runs.
enum class Moment { BeforeRun, BeforePropagation, DuringTransfer };

struct Op
{
    Side side = Side::Server;
    OpKind kind = OpKind::CreateFile;
    Moment moment = Moment::BeforeRun;
    QString path;
    QString target; // renames, moves
    QByteArray content; // writes
    qint64 mtime = 0;
    QString pair; // the pair this op belongs to, if any
    int round = 0;
    int index = 0; // position in the whole scenario; what a reproduction keeps or drops
    QString outcome; // "done", "dropped" or why it was skipped
};

QString kindName(OpKind kind);
QString pairName(PairKind kind);
QString sideName(Side side);
QString momentName(Moment moment);
QString describe(const Op &op);

/// The operations a scenario draws from.
struct OpMix
{
    QVector<OpKind> server;
    QVector<OpKind> local;
    QVector<QPair<PairKind, Side>> pairs;
    // Without uploads, a local change must not meet a server-side delete,
    // move or replacement of the same subtree in one round: its content
    // would have to go up.
    bool uploads = false;

    /// What can be synced without uploading file content.
    static OpMix withoutUploads();
    /// Everything the generator knows.
    static OpMix all();
};

} // namespace Scenarios
