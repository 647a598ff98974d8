/*
 * Lays out the form in code and hands out what was typed. The widgets are children of the dialog
 * and go with it. The same dialog can serve several questions: reset() empties the fields and
 * setProxyAddress() names the proxy before it is shown again, and the typed texts stay readable
 * after it closes, until the next reset().
 */
#include "creds/proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace FHC {

namespace {
    // The object name identifies the widget in the tree of children, for style sheets and
    // findChild(); the caller still has to place the label in the grid.
    QLabel *label(const QString &name, const QString &text, QWidget *parent)
    {
        auto label = new QLabel(text, parent);
        label->setObjectName(name);
        return label;
    }
}

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Proxy authentication required"));
    resize(351, 141);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Spans both columns, as does the button box; the rows between hold a caption on the left and
    // its value on the right.
    grid->addWidget(label(QStringLiteral("label"), tr("The proxy server needs a username and password."), this), 0, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("label_4"), tr("Proxy:"), this), 2, 0);
    _proxyAddress = label(QStringLiteral("proxyAddress"), QStringLiteral("TextLabel"), this);
    // The address is the proxy's own text, never markup.
    _proxyAddress->setTextFormat(Qt::PlainText);
    grid->addWidget(_proxyAddress, 2, 1);
    grid->addWidget(label(QStringLiteral("label_2"), tr("Username:"), this), 3, 0);
    _usernameEdit = new QLineEdit(this);
    _usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
    grid->addWidget(_usernameEdit, 3, 1);
    grid->addWidget(label(QStringLiteral("label_3"), tr("Password:"), this), 4, 0);
    _passwordEdit = new QLineEdit(this);
    _passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    _passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(_passwordEdit, 4, 1);
    auto buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttonBox, 5, 0, 1, 2);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    // Focus is set on each reset because it would otherwise stay where the last question left it.
    // The proxy address is not touched here.
    _usernameEdit->setFocus(Qt::OtherFocusReason);
    _usernameEdit->clear();
    _passwordEdit->clear();
}

} // namespace FHC
