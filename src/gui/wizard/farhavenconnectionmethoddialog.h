#pragma once

#include <QDialog>

#include <memory>

class QUrl;

namespace FHC {

/**
 * Asks what to do after the secure address failed: another address, the
 * same address without TLS, or a client certificate. The choice is the
 * dialog's result code.
 */
class FarhavenConnectionMethodDialog : public QDialog
{
    Q_OBJECT
public:
    enum Choice {
        Dismissed = 0,
        NoTLS,
        ClientSideTLS,
        Back,
    };
    Q_ENUM(Choice)

    explicit FarhavenConnectionMethodDialog(QWidget *parent = nullptr);
    ~FarhavenConnectionMethodDialog() override;

    /// Names the address that failed.
    void setUrl(const QUrl &url);

public slots:
    void returnNoTLS();
    void returnClientSideTLS();
    void returnBack();

private:
    struct Form;
    std::unique_ptr<Form> _ui;
};

} // namespace FHC
