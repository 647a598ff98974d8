#pragma once

#include <QLabel>
#include <QUrl>

namespace FHC {

/// A label that acts as a hyperlink: underlined under the mouse, opens its URL when clicked.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    void setFontUnderline(bool value);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QUrl _url;
};

} // namespace FHC
