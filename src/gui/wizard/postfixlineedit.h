#pragma once

#include <QLineEdit>

namespace FHC {

/// A line edit that shows a fixed, greyed suffix after what the user types; the suffix is not part of text().
class PostfixLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit PostfixLineEdit(QWidget *parent = nullptr);

    /// Each call makes room for the postfix on top of the room already made.
    void setPostfix(const QString &postfix);
    QString postfix() const;

    /// The typed text followed by the postfix.
    QString fullText() const;
    /// Takes a full address; a trailing postfix is split off again.
    void setFullText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int postfixWidth() const;

    QString _postfix;
};

} // namespace FHC
