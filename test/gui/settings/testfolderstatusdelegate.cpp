// The folder list delegate and view: row heights, the rectangles the account
// page hit-tests (in both layout directions), the view's narrowed hit area of
// the add-folder row, the pressed add-folder button, and long error lines
// that keep the file they name and what went wrong.

#include "folderstatusfixture.h"
#include "fixtures/textrecorder.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

using namespace FolderStatusTest;

namespace {
/// The real model with message lists of the test's choosing on folder rows.
class MessagesModel : public FolderStatusModel
{
public:
    // These lists replace the real model's messages even when empty, because data() returns them
    // without falling back. Changing them emits no signal, so they are set before anything reads
    // the rows.
    QStringList conflicts;
    QStringList errors;
    QStringList infos;

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Other row kinds and all other roles still come from the real model, so the add-folder
        // row and subfolders behave as usual.
        if (classify(index) == FolderRow) {
            if (role == ConflictMessagesRole)
                return conflicts;
            if (role == ErrorMessagesRole)
                return errors;
            if (role == InfoMessagesRole)
                return infos;
        }
        return FolderStatusModel::data(index, role);
    }
};

// Builds the header font the expected heights are measured with: 13 points become 15. The font
// must be sized in points, since pointSize() is -1 for one sized in pixels.
QFont headerFont(const QFont &font)
{
    QFont f = font;
    f.setWeight(75);
    f.setPointSize(font.pointSize() + 2);
    return f;
}

// Works out the button size from the application style and the QPushButton font, taking just the
// text from the delegate. The delegate's geometry is thus compared with an independent result.
QSize pushButtonSize()
{
    QStyleOptionButton option;
    option.text = FolderStatusDelegate::addFolderText();
    const QSize text = QFontMetrics(QApplication::font("QPushButton")).size(Qt::TextSingleLine, option.text);
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &option, text).expandedTo(QApplication::globalStrut());
}
}

// Tests that need rows set up a single folder on /Docs, which puts the folder at row 0 and the
// add-folder row at row 1. The model gets its account state after its message lists are filled,
// and geometry is then asked from the delegate directly or through a view.
class TestFolderStatusDelegate : public QObject, public FolderStatusTest::Fixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(initSuite()); }
    void cleanup() { resetFolders(); }

    void rowHeights_data()
    {
        QTest::addColumn<QStringList>("conflicts");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("infos");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("lines");

        QTest::newRow("no messages") << QStringList() << QStringList() << QStringList() << 0 << 0;
        // A box stands for a kind of message that has entries, a line for a single message: two
        // errors and one conflict make 2 boxes and 3 lines.
        QTest::newRow("two errors, one conflict") << QStringList { "c" } << QStringList { "e1", "e2" } << QStringList() << 2 << 3;
        QTest::newRow("every kind") << QStringList { "c" } << QStringList { "e" } << QStringList { "i1", "i2" } << 3 << 4;
    }

    void rowHeights()
    {
        QFETCH(QStringList, conflicts);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, infos);
        QFETCH(int, boxes);
        QFETCH(int, lines);

        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        MessagesModel model;
        model.conflicts = conflicts;
        model.errors = errors;
        model.infos = infos;
        model.setAccountState(_state.data());
        FolderStatusDelegate delegate;

        QStyleOptionViewItem option;
        option.font = QFont(QStringLiteral("Sans"), 13);
        const QFontMetrics row(option.font);
        const QFontMetrics header(headerFont(option.font));
        const int base = FolderStatusDelegate::rootFolderHeightWithoutErrors(row, header);
        // The quarter-row margin is divided before it is multiplied, and the order matters for
        // rounding: a row height of 22 gives 3 * 5 = 15, not 16. With a header of 24 and a row of
        // 20 the base is 12 + 15 + 24 + 40 = 91.
        QCOMPARE(base, header.height() / 2 + 3 * (row.height() / 4) + header.height() + 2 * row.height());
        // Each box adds three margins and each message one row. With a row height of 20, two boxes
        // and three lines add 30 + 60 to the base. The width is 0, so the hint asks for no width
        // of its own.
        QCOMPARE(delegate.sizeHint(option, model.index(0)), QSize(0, base + boxes * 3 * (row.height() / 4) + lines * row.height()));

        const QSize button = pushButtonSize();
        // The add-folder row is taller than its button by one header height, and its hint does
        // carry a width.
        QCOMPARE(delegate.sizeHint(option, model.index(1)), QSize(button.width(), button.height() + header.height()));
    }

    void rectanglesForHitTests_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }

    void rectanglesForHitTests()
    {
        QFETCH(Qt::LayoutDirection, direction);
        // The rectangle starts away from the origin, so a result that forgot to add the offset of
        // the row fails.
        const QRect within(10, 20, 500, 300);
        const bool rtl = direction == Qt::RightToLeft;

        const QRect add = FolderStatusDelegate::addButtonRect(within, direction);
        QCOMPARE(add.size(), pushButtonSize());
        QCOMPARE(add.top(), within.top() + within.height() / 2 - add.height() / 2);
        // QRect::right() is left + width - 1, here 10 + 500 - 1 = 509, so both edges are inclusive
        // pixels.
        QCOMPARE(rtl ? add.right() : add.left(), rtl ? within.right() : within.left());

        const QFont font;
        const int h = FolderStatusDelegate::rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(headerFont(font)));
        const QRect options = FolderStatusDelegate::optionsButtonRect(within, direction);
        const int spacing = QApplication::style()->pixelMetric(QStyle::PM_DefaultLayoutSpacing);
        // The button is centred on the height without messages, not on the whole row, so it stays
        // in place when message boxes make the row grow.
        QCOMPARE(options.top(), within.top() + h / 2 - options.height() / 2);
        // The gap is the same on both sides: with a spacing of 6 the button ends at 502 from left
        // to right and starts at 17 from right to left, each 7 pixels inside the row.
        if (rtl)
            QCOMPARE(options.left(), within.left() + spacing + 1);
        else
            QCOMPARE(options.right(), within.right() - spacing - 1);
        QVERIFY(options.width() >= QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize));

        // The message area begins where the part without messages ends and runs to the bottom of
        // the row. It takes no direction, as it starts at the left edge in both layouts.
        const QRect errors = FolderStatusDelegate::errorsListRect(within);
        QCOMPARE(errors.top(), within.top() + h);
        QCOMPARE(errors.bottom(), within.bottom());
        QCOMPARE(errors.left(), within.left());
    }

    // Shares the two direction rows of the rectangle test.
    void viewHitsTheAddRowOnlyOnItsButton_data() { rectanglesForHitTests_data(); }

    void viewHitsTheAddRowOnlyOnItsButton()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        FolderStatusModel model;
        model.setAccountState(_state.data());
        FolderStatusDelegate delegate;
        FolderStatusView view;
        view.setLayoutDirection(direction);
        view.setHeaderHidden(true);
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QModelIndex add = model.index(1);
        const QRect button = view.visualRect(add);
        // The qualified call bypasses the view's own visualRect() and returns the full row, from
        // which the button rectangle is then derived.
        const QRect rowRect = view.QTreeView::visualRect(add);
        QCOMPARE(button, FolderStatusDelegate::addButtonRect(rowRect, direction));
        QCOMPARE(view.indexAt(button.center()), add);
        // The point lies 40 pixels past the button on the side where the row goes on, which is the
        // left one in a right-to-left layout.
        const QPoint beside = direction == Qt::LeftToRight ? QPoint(button.right() + 40, button.center().y())
                                                           : QPoint(button.left() - 40, button.center().y());
        // Without this check the invalid index below could simply mean that the point missed the
        // row.
        QVERIFY(rowRect.contains(beside));
        QVERIFY(!view.indexAt(beside).isValid());
        QCOMPARE(view.indexAt(view.visualRect(model.index(0)).center()), model.index(0));

        // Pressing the button marks it; moving off while held and releasing clear it.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, button.center());
        QCOMPARE(QModelIndex(delegate.indexUnderPress()), add);
        QStyleOptionViewItem option;
        option.widget = &view;
        // The move has no button of its own but reports the left one as held, as Qt does for a
        // drag. It goes straight to editorEvent(), so the result does not depend on which moves
        // the view forwards.
        QMouseEvent moveOff(QEvent::MouseMove, beside, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        delegate.editorEvent(&moveOff, &model, option, add);
        QVERIFY(!delegate.indexUnderPress().isValid());
        // The mark is not lost for good by leaving: coming back with the button still down sets it
        // again.
        QMouseEvent moveBack(QEvent::MouseMove, button.center(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        delegate.editorEvent(&moveBack, &model, option, add);
        QCOMPARE(QModelIndex(delegate.indexUnderPress()), add);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(!delegate.indexUnderPress().isValid());
    }

    void longErrorLinesKeepTheirStartAndEnd()
    {
        // "…sufficient Storage" on every line would hide which file each one is about.
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        MessagesModel model;
        // The line has 42 characters of file name, 60 of filler and 21 of reason. The filler in
        // the middle is what may be dropped.
        const QString line = QStringLiteral("Reports/2024/quarterly-summary-final.ods: ") + QString(60, QLatin1Char('x'))
            + QStringLiteral(" Insufficient Storage");
        model.errors = QStringList { line };
        model.setAccountState(_state.data());
        FolderStatusDelegate delegate;
        QStyleOptionViewItem option;
        option.font = QApplication::font();
        // The height comes from the size hint, which includes the error box; the width of 400 is
        // what forces the line to be shortened.
        option.rect = QRect(0, 0, 400, delegate.sizeHint(option, model.index(0)).height());
        TextRecorder device(option.rect.size());
        {
            // The painter lives in its own scope, so painting has ended before the recorded texts
            // are read.
            QPainter painter(&device);
            delegate.paint(&painter, option, model.index(0));
        }
        QStringList drawn;
        for (const QString &text : device.texts()) {
            // Matching either end finds the line even if it was cut at the wrong side, so a
            // failure shows the text that was drawn.
            if (text.contains(QStringLiteral("Storage")) || text.contains(QStringLiteral("Reports")))
                drawn.append(text);
        }
        QCOMPARE(drawn.size(), 1);
        QVERIFY2(drawn.first().startsWith(QStringLiteral("Reports/")), qPrintable(drawn.first()));
        QVERIFY2(drawn.first().endsWith(QStringLiteral("Insufficient Storage")), qPrintable(drawn.first()));
        // Proves that the line really was shortened; an undrawn cut would pass the two checks
        // above trivially.
        QVERIFY(drawn.first().size() < line.size());
    }

    void paintsEveryRowKind()
    {
        // Smoke over the painting paths: folder with progress and messages, subfolders, add row.
        QVERIFY(setUpFolders({ QStringLiteral("/Docs") }));
        _server->createDirectory(alice, QStringLiteral("/Docs/Sub"));
        MessagesModel model;
        model.errors = QStringList { QStringLiteral("An error that is long enough to be elided at its start, surely") };
        model.conflicts = QStringList { QStringLiteral("c") };
        model.setAccountState(_state.data());
        // The subfolder has to be listed first, or expandAll() would have no child row to paint.
        QVERIFY(list(model, model.index(0)));
        FolderStatusDelegate delegate;
        FolderStatusView view;
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.expandAll();
        view.resize(500, 500);
        // Both directions are rendered to run the mirrored geometry as well. grab() paints the
        // view without it being shown, and a non-null image is all that is checked.
        for (const Qt::LayoutDirection direction : { Qt::LeftToRight, Qt::RightToLeft }) {
            view.setLayoutDirection(direction);
            const QImage image = view.grab().toImage();
            QVERIFY(!image.isNull());
        }
    }
};

QTEST_MAIN(TestFolderStatusDelegate)
#include "testfolderstatusdelegate.moc"
