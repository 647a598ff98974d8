#pragma once

#include <QDialog>

class QLabel;

namespace FHC {

/// The theme's version, build and legal details under the heading "Legal notice".
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QDialog *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    QLabel *_notice;
};

} // namespace FHC
