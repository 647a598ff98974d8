#pragma once

#include <QPixmap>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace FHC {

/**
 * The header strip of wizard-style dialogs: a bold title on the left, a
 * logo on the right, an optional banner picture stretched behind them and
 * a two-pixel rule at the bottom.
 */
class HeaderBanner : public QWidget
{
    Q_OBJECT
public:
    explicit HeaderBanner(QWidget *parent = nullptr);

    /// Fills the banner; the widget must have a parent, whose style gives the margins.
    void setup(const QString &title, const QPixmap &logo, const QPixmap &banner, Qt::TextFormat titleFormat,
        const QString &styleSheet);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_titleLabel;
    QLabel *_logoLabel;
    QGridLayout *_layout;
    QPixmap _bannerPixmap;
};

} // namespace FHC
