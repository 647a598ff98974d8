#pragma once

#include <QLabel>

namespace FHC {

/// A label that shortens its text with an ellipsis to fit its width, at each resize.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    /// Shows the text in full; it is shortened again at the next resize.
    void setText(const QString &text);
    /// The whole text, however it is shown.
    const QString &fullText() const { return _text; }

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return _elideMode; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace FHC
