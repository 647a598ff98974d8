#pragma once

#include <QWidget>

namespace FHC {

/**
 * The "Network" page: the proxy and the bandwidth limits. Every change is
 * stored at once and reaches the application, the running folders and the
 * accounts' next connection.
 */
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(QWidget *parent = nullptr);
    ~NetworkSettings() override;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

private:
    void loadProxySettings();
    void loadBWLimitSettings();

    struct Form;
    Form *_form;
};

} // namespace FHC
