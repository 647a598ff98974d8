/*
 * Draws the rows of the folder list: sync folders with icon, texts, message boxes, progress and an
 * options button, and the row with the add button; other rows keep the standard look. sizeHint()
 * and paint() do the same sums separately, so a change of spacing in one has to be made in the
 * other. The static rectangle functions tell where the buttons and messages lie. Mouse events only
 * record the pressed index, which paint() uses to draw the add button sunken.
 */
#include "settings/folderstatusdelegate.h"

#include "config/theme.h"
#include "settings/folderstatusmodel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace FHC {

namespace {
    // Weight 75 is bold on Qt 5's scale. Measuring and drawing both take the header font from
    // here, so that they agree.
    QFont headerFontOf(const QFont &font)
    {
        QFont header = font;
        header.setWeight(75);
        header.setPointSize(font.pointSize() + 2);
        return header;
    }

    // Measures of the default font, as the account page's click tests use them.
    int defaultRootFolderHeight()
    {
        const QFont font;
        return FolderStatusDelegate::rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(headerFontOf(font)));
    }

    QSize addButtonSize()
    {
        // Measured with the push button font, which paint() also sets before drawing, so the text
        // fits the button.
        const QFontMetrics metrics(QApplication::font("QPushButton"));
        QStyleOptionButton option;
        option.text = FolderStatusDelegate::addFolderText();
        const QSize contents = metrics.size(Qt::TextSingleLine, option.text);
        return QApplication::style()
            ->sizeFromContents(QStyle::CT_PushButton, &option, contents)
            .expandedTo(QApplication::globalStrut());
    }

    int listHeight(int lines, const QFontMetrics &rowMetrics)
    {
        // One quarter-height margin above the lines, one below and one after the box. With a row
        // height of 16, two lines take 3 * 4 + 32 = 44 pixels.
        return 3 * (rowMetrics.height() / 4) + lines * rowMetrics.height();
    }
}

FolderStatusDelegate::FolderStatusDelegate()
{
    customizeStyle();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    // The icon is made once for the current colours and kept, so slotStyleChanged() has to run
    // after a style change to renew it.
    _optionsIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"));
}

int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &rowMetrics, const QFontMetrics &headerMetrics)
{
    // Half a header height on top, the header, two rows and three margins. With a header height of
    // 20 and a row height of 16 that is 10 + 12 + 20 + 32 = 74, which is where paint() starts the
    // first message box.
    return headerMetrics.height() / 2 + 3 * (rowMetrics.height() / 4) + headerMetrics.height() + 2 * rowMetrics.height();
}

QRect FolderStatusDelegate::addButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QSize size = addButtonSize();
    // At the leading edge and centred vertically; visualRect() moves it to the right edge in
    // right-to-left layouts.
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const int h = defaultRootFolderHeight();
    // Limits the area to the part above the messages, so the button stays level with the folder's
    // texts however many message boxes follow.
    within.setHeight(h);

    QStyleOptionToolButton option;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    const QSize size = QApplication::style()
                           ->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(e, e))
                           .expandedTo(QApplication::globalStrut());
    const int spacing = QApplication::style()->pixelMetric(QStyle::PM_DefaultLayoutSpacing);
    const QRect r(QPoint(within.right() - size.width() - spacing, within.top() + h / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    // The messages begin where the fixed part of the row ends; the rectangle keeps its bottom
    // edge.
    within.setTop(within.top() + defaultRootFolderHeight());
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics rowMetrics(option.font);
    const QFontMetrics headerMetrics(headerFontOf(option.font));

    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    // An index of another model is treated like a subfolder row and gets the standard size.
    const auto kind = model ? model->classify(index) : FolderStatusModel::SubfolderRow;
    switch (kind) {
    case FolderStatusModel::FolderRow: {
        int h = rootFolderHeightWithoutErrors(rowMetrics, headerMetrics);
        // One box for each kind of message, and none for an empty list, as in paint(). A new kind
        // needs its role here as well, or its box would run into the next row.
        for (const int role : { FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
                 FolderStatusModel::InfoMessagesRole }) {
            const QStringList lines = index.data(role).toStringList();
            if (!lines.isEmpty())
                h += listHeight(lines.size(), rowMetrics);
        }
        return { 0, h };
    }
    case FolderStatusModel::AddFolderRow: {
        const QSize button = addButtonSize();
        // The button is centred in the row, so the extra header height shows as half of it above
        // and half below.
        return { button.width(), button.height() + headerMetrics.height() };
    }
    default:
        return QStyledItemDelegate::sizeHint(option, index);
    }
}

void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool isAddButton = index.data(FolderStatusModel::AddFolderButtonRole).toBool();
    {
        QStyleOptionViewItem base = option;
        if (isAddButton)
            base.showDecorationSelected = false;
        QStyledItemDelegate::paint(painter, base, index);
    }

    if (isAddButton) {
        QStyleOptionButton button;
        // Assigns only the common QStyleOption part, such as state, direction and palette; the
        // text and the button's own rectangle follow below.
        static_cast<QStyleOption &>(button) = option;
        // Sunken only while the pointer is over the row and the press is recorded for it, so
        // dragging away raises the button again.
        if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && index == _indexUnderPress) {
            button.state |= QStyle::State_Sunken;
        } else {
            button.state |= QStyle::State_Raised;
        }
        button.text = addFolderText();
        button.rect = addButtonRect(option.rect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        return;
    }

    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::FolderRow)
        return;

    painter->save();

    const QFont rowFont = option.font;
    const QFont headerFont = headerFontOf(rowFont);
    QFont progressFont = rowFont;
    progressFont.setPointSize(rowFont.pointSize() - 2);
    const QFontMetrics rowMetrics(rowFont);
    const QFontMetrics headerMetrics(headerFont);
    const int headerGap = headerMetrics.height() / 2;
    const int margin = rowMetrics.height() / 4;

    const QIcon statusIcon = qvariant_cast<QIcon>(index.data(FolderStatusModel::StatusIconRole));
    const QString headerText = index.data(FolderStatusModel::RemoteDisplayRole).toString();
    const QString localPath = index.data(FolderStatusModel::LocalPathRole).toString();
    const QStringList conflicts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    const QStringList errors = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    const QStringList infos = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    const int overallPercent = index.data(FolderStatusModel::OverallPercentRole).toInt();
    const QString overallText = index.data(FolderStatusModel::OverallStatusTextRole).toString();
    const QString itemText = index.data(FolderStatusModel::ItemProgressTextRole).toString();
    const int warningCount = index.data(FolderStatusModel::WarningTotalRole).toInt();
    const bool running = index.data(FolderStatusModel::RunningRole).toBool();
    const bool connected = index.data(FolderStatusModel::ConnectedRole).toBool();
    const QString syncModeText = index.data(FolderStatusModel::SyncModeTextRole).toString();

    // From here the rectangles are laid out as for left-to-right and mirrored by visualRect() only
    // when drawn. With a header height of 20, a row height of 16 and the row at 0, the header line
    // runs from 10 to 30, the mode line from 34 to 50 and the path line from 54 to 70.
    QRect iconArea = option.rect;
    iconArea.setLeft(iconArea.left() + headerGap);
    iconArea.setTop(iconArea.top() + headerGap);

    QRect headerLine = option.rect;
    headerLine.setTop(headerLine.top() + headerGap);
    headerLine.setBottom(headerLine.top() + headerMetrics.height());
    headerLine.setRight(headerLine.right() - headerGap);

    QRect modeLine = headerLine;
    modeLine.setTop(headerLine.bottom() + margin);
    modeLine.setBottom(modeLine.top() + rowMetrics.height());

    QRect pathLine = modeLine;
    pathLine.setTop(modeLine.bottom() + margin);
    pathLine.setBottom(pathLine.top() + rowMetrics.height());

    // The icon spans all three lines and is square: from 10 to 70 is 61 pixels, as QRect counts
    // both edges.
    iconArea.setBottom(pathLine.bottom());
    iconArea.setWidth(iconArea.height());

    // With the icon's left edge at 10 its right edge is 70, so the texts start at 80.
    const int textLeft = iconArea.right() + headerGap;
    headerLine.setLeft(textLeft);
    modeLine.setLeft(textLeft);
    pathLine.setLeft(textLeft);

    // Already mirrored, unlike the other rectangles: it is drawn as it is, and only its width may
    // enter the sums below.
    const QRect optionsButton = optionsButtonRect(option.rect, option.direction);

    const QIcon::Mode iconMode = connected ? QIcon::Normal : QIcon::Disabled;
    const QPixmap iconPixmap = statusIcon.pixmap(iconArea.height(), iconArea.height(), iconMode);
    painter->drawPixmap(QStyle::visualRect(option.direction, option.rect, iconArea).left(), iconArea.top(), iconPixmap);

    if (warningCount > 0 && running) {
        // The resources hold no overlay image; the call keeps the place for one.
        const QRect overlay(iconArea.left(), iconArea.bottom() - 17, 16, 16);
        const QIcon warnIcon(QStringLiteral(":/client/theme/warning"));
        const QPixmap warnPixmap = warnIcon.pixmap(16, 16, iconMode);
        painter->drawPixmap(QStyle::visualRect(option.direction, option.rect, overlay), warnPixmap);
    }

    QPalette palette = option.palette;
    QPalette::ColorGroup group = QPalette::Disabled;
    // Text colours follow the row's state: disabled, in the active window, or in an inactive one.
    if (option.state & QStyle::State_Enabled)
        group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->setPen(palette.color(group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));

    painter->setFont(headerFont);
    painter->drawText(QStyle::visualRect(option.direction, option.rect, headerLine), Qt::AlignLeft,
        headerMetrics.elidedText(headerText, Qt::ElideRight, headerLine.width()));

    // Either text is enough to put the progress bar in place of the mode and path lines; the
    // header stays.
    const bool showProgress = !overallText.isEmpty() || !itemText.isEmpty();
    painter->setFont(rowFont);
    if (!showProgress) {
        painter->drawText(QStyle::visualRect(option.direction, option.rect, modeLine), Qt::AlignLeft,
            rowMetrics.elidedText(syncModeText, Qt::ElideRight, modeLine.width()));
        painter->drawText(QStyle::visualRect(option.direction, option.rect, pathLine), Qt::AlignLeft,
            rowMetrics.elidedText(localPath, Qt::ElideMiddle, pathLine.width()));
    }

    // The top of the next box. drawBox moves it on after each box, so the boxes stack without gaps
    // for kinds that have no messages.
    int y = iconArea.bottom() + margin;
    const auto drawBox = [&](const QStringList &lines, const QColor &color) {
        QRect box(QPoint(iconArea.left(), y), QPoint(option.rect.right() - margin, y));
        // Two margins belong to the box itself; the third one counted by listHeight() is the step
        // to the next box.
        box.setHeight(lines.size() * rowMetrics.height() + 2 * margin);

        painter->save();
        painter->setBrush(color);
        painter->setPen(QColor(170, 170, 170));
        painter->drawRoundedRect(QStyle::visualRect(option.direction, option.rect, box), 4, 4);
        painter->setPen(Qt::white);
        painter->setFont(rowFont);
        QRect line(box.left() + margin, box.top() + margin, box.width() - 2 * margin, rowMetrics.height());
        // Elided in the middle: a line starts with the file it is about and ends with what went wrong.
        for (const QString &text : lines) {
            painter->drawText(QStyle::visualRect(option.direction, option.rect, line), Qt::AlignLeft,
                rowMetrics.elidedText(text, Qt::ElideMiddle, line.width()));
            line.translate(0, rowMetrics.height());
        }
        painter->restore();
        y = box.bottom() + margin;
    };
    if (!conflicts.isEmpty())
        drawBox(conflicts, QColor(186, 186, 77));
    if (!errors.isEmpty())
        drawBox(errors, QColor(187, 77, 77));
    if (!infos.isEmpty())
        drawBox(infos, QColor(77, 77, 186));

    if (showProgress) {
        QRect bar(textLeft, modeLine.top(), 0, 7);
        // Leaves room for the options button. With a right edge of 399, a gap of 10, a button
        // width of 30, texts from 80 and a margin of 4, the bar is 399 - 10 - 30 - 80 - 8 = 271
        // wide.
        bar.setWidth((option.rect.right() - headerGap - optionsButton.width() - textLeft) - 2 * margin);

        QStyleOptionProgressBar barOption;
        barOption.state = option.state | QStyle::State_Horizontal;
        barOption.minimum = 0;
        barOption.maximum = 100;
        barOption.progress = overallPercent;
        barOption.orientation = Qt::Horizontal;
        barOption.rect = QStyle::visualRect(option.direction, option.rect, bar);
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &barOption, painter, option.widget);

        // Placed by the bar's lower edge: a bar from 34 to 40 puts the text at 44.
        const QRect textRect(bar.left(), bar.bottom() + margin, bar.width(), rowMetrics.boundingRect(QStringLiteral("File")).height());
        painter->setFont(progressFont);
        painter->drawText(QStyle::visualRect(option.direction, option.rect, textRect), Qt::AlignLeft | Qt::AlignVCenter, overallText);
    }

    painter->restore();

    QStyleOptionToolButton button;
    // Selection and focus belong to the row; without removing them the style could draw the button
    // itself as selected or focused.
    button.state = (option.state & ~(QStyle::State_Selected | QStyle::State_HasFocus)) | QStyle::State_Raised;
    button.arrowType = Qt::NoArrow;
    button.subControls = QStyle::SC_ToolButton;
    button.rect = optionsButton;
    button.icon = _optionsIcon;
    const int iconSize = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    button.iconSize = QSize(iconSize, iconSize);
    button.direction = option.direction;
    button.palette = option.palette;
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &button, painter, option.widget);
}

bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            const auto *me = static_cast<QMouseEvent *>(event);
            QModelIndex pressed;
            // With no button held, pressed stays invalid, so plain hovering clears a press left
            // over from before.
            if (me->buttons())
                pressed = view->indexAt(me->localPos().toPoint());
            // Repaints only when the index changes, since move events arrive in quick succession.
            if (pressed != _indexUnderPress) {
                _indexUnderPress = pressed;
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        // Ends the press wherever the button was released, so the add button is drawn raised at
        // the next repaint.
        _indexUnderPress = QModelIndex();
        break;
    default:
        break;
    }
    // The event is passed on in each case; recording the press does not consume it.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace FHC
