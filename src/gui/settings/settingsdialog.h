#pragma once

#include <QDialog>
#include <QHash>

class QAction;
class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace FHC {

class Account;
class AccountState;
class farHavenGui;

/**
 * The settings window: a toolbar with one button per account (newest first),
 * then "General" and "Network", each showing its page. It follows the
 * accounts for as long as it lives and restyles itself with the palette.
 */
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage)
public:
    explicit SettingsDialog(farHavenGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    QWidget *currentPage() const;
    QToolBar *toolBar() const { return _pageBar; }

signals:
    void styleChanged();
    void onActivate();

public slots:
    void showFirstPage();
    void showIssuesList(FHC::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    void reject() override;
    void accept() override;
    void changeEvent(QEvent *event) override;

private slots:
    void accountAdded(FHC::AccountState *s);
    void accountRemoved(FHC::AccountState *s);

private:
    QAction *createColorAwareAction(const QString &iconName, const QString &fileName);
    QAction *createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath = QString());
    void customizeStyle();
    int iconTextWidth() const;

    QStackedWidget *_stack;
    QToolBar *_pageBar;
    QActionGroup *_pageActionGroup;
    QHash<QAction *, QWidget *> _pageForAction;
    QHash<Account *, QAction *> _accountActions;
    farHavenGui *_controller;
};

} // namespace FHC
