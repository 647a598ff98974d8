#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace FHC {

/// Asks for the user name and password of a proxy.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);

    void setProxyAddress(const QString &address);
    QString username() const;
    QString password() const;

    /// Empties both fields for a new question, the user name field focused.
    void reset();

private:
    QLabel *_proxyAddress;
    QLineEdit *_usernameEdit;
    QLineEdit *_passwordEdit;
};

} // namespace FHC
