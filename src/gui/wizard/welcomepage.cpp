/*
 * Offers the first choice of the setup: log in to a server, create an account at a provider, or
 * follow a link about hosting one. Form builds the widgets and layouts, and the setup methods then
 * add texts, visibility and click handlers to them. Each of the two buttons stores the id of the
 * page to follow in _nextPage and then calls next() on the wizard, which asks nextId() for it. The
 * slides and arrow icons depend on the window colour, so they are rebuilt on every entry instead
 * of once in the constructor.
 */
#include "wizard/welcomepage.h"

#include "config/theme.h"
#include "creds/linklabel.h"
#include "desktop/formbuilder.h"
#include "wizard/farhavenwizard.h"
#include "wizard/slideshow.h"
#include "wizard/wizardcommon.h"

#include <QBoxLayout>
#include <QFile>
#include <QPushButton>
#include <QSpacerItem>

namespace FHC {

// Holds plain pointers to the widgets, which are unset until setupUi() has run. The widgets are
// created with the page as their parent, so Form itself deletes nothing.
struct WelcomePage::Form
{
    QPushButton *slideShowPreviousButton;
    SlideShow *slideShow;
    QPushButton *slideShowNextButton;
    QPushButton *loginButton;
    QPushButton *createAccountButton;
    LinkLabel *hostYourOwnServerLabel;

    void setupUi(QWizardPage *page)
    {
        page->setObjectName(QStringLiteral("FHC__WelcomePage"));
        page->setWindowTitle(WelcomePage::tr("Form"));
        page->resize(500, 500);
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

        auto verticalLayout2 = makeNamed<QVBoxLayout>("verticalLayout_2", page);
        verticalLayout2->addItem(new QSpacerItem(20, 80, QSizePolicy::Minimum, QSizePolicy::Expanding));

        auto horizontalLayout2 = makeNamed<QHBoxLayout>("horizontalLayout_2");
        // A margin of -1 counts as not set by hand and leaves that side to Qt; only the top is
        // pinned to 0 here.
        horizontalLayout2->setContentsMargins(-1, 0, -1, -1);
        slideShowPreviousButton = slideButton("slideShowPreviousButton", page);
        slideShow = makeNamed<SlideShow>("slideShow", page);
        // font() gives a copy, so the changes take effect only through setFont() below.
        QFont slideFont = slideShow->font();
        slideFont.setPointSize(12);
        slideFont.setBold(true);
        slideShow->setFont(slideFont);
        slideShowNextButton = slideButton("slideShowNextButton", page);
        horizontalLayout2->addWidget(slideShowPreviousButton);
        horizontalLayout2->addWidget(slideShow);
        horizontalLayout2->addWidget(slideShowNextButton);
        verticalLayout2->addLayout(horizontalLayout2);

        auto horizontalLayout = makeNamed<QHBoxLayout>("horizontalLayout");
        horizontalLayout->setContentsMargins(0, 0, -1, -1);
        // This expanding spacer and its twin after the column share the spare width, which keeps
        // the buttons centred.
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto verticalLayout = makeNamed<QVBoxLayout>("verticalLayout");
        verticalLayout->setContentsMargins(-1, 0, -1, -1);
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        // The "%1" stays in the text here; setupLoginButton() replaces the whole text with one
        // that carries the application's name.
        loginButton = makeNamed<QPushButton>("loginButton", WelcomePage::tr("Log in to your %1"), page);
        createAccountButton = makeNamed<QPushButton>("createAccountButton", WelcomePage::tr("Create account with Provider"), page);
        hostYourOwnServerLabel = makeNamed<LinkLabel>("hostYourOwnServerLabel", page);
        verticalLayout->addWidget(loginButton);
        verticalLayout->addWidget(createAccountButton);
        verticalLayout->addWidget(hostYourOwnServerLabel);
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout->addLayout(verticalLayout);
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout2->addLayout(horizontalLayout);
        verticalLayout2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        // After the texts, as the form sets them.
        slideShowPreviousButton->setDefault(false);
        slideShowNextButton->setDefault(false);
        loginButton->setAutoDefault(true);
        loginButton->setDefault(true);
        createAccountButton->setAutoDefault(true);
        createAccountButton->setDefault(false);
    }

private:
    // Builds one narrow, flat arrow button. With autoDefault off, an arrow that has the focus does
    // not become the button that Enter presses.
    static QPushButton *slideButton(const char *objectName, QWidget *parent)
    {
        auto button = makeNamed<QPushButton>(objectName, parent);
        button->setMaximumWidth(40);
        button->setAutoDefault(false);
        button->setFlat(true);
        return button;
    }
};

// The wizard pointer is kept without a null check and used by the button handlers, so it must be
// valid and outlive the page's use.
WelcomePage::WelcomePage(FarhavenWizard *wizard)
    : QWizardPage()
    , _ui(std::make_unique<Form>())
    , _wizard(wizard)
    , _nextPage(WizardCommon::PageServerAddress)
{
    setupUi();
}

// Defined here, where Form is a complete type; the unique_ptr in the header could not delete it
// there.
WelcomePage::~WelcomePage() = default;

void WelcomePage::setupUi()
{
    // Has to come first: the other setup methods use the widgets it creates.
    _ui->setupUi(this);
    setupSlideShow();
    setupLoginButton();
    setupCreateAccountButton();
    setupHostYourOwnServerLabel();
}

void WelcomePage::initializePage()
{
    styleSlideShow();
}

// Called by QWizard to find the following page. The answer is the one the last clicked button left
// behind, or the server address page before any click.
int WelcomePage::nextId() const
{
    return _nextPage;
}

// Makes Enter mean "log in". The focus is moved as well, because the account button is autoDefault
// and would take over the default role while it has the focus.
void WelcomePage::setLoginButtonDefault()
{
    _ui->loginButton->setDefault(true);
    _ui->loginButton->setFocus(Qt::OtherFocusReason);
}

void WelcomePage::setupSlideShow()
{
    connect(_ui->slideShow, &SlideShow::clicked, _ui->slideShow, &SlideShow::stopShow);
    connect(_ui->slideShowNextButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::nextSlide);
    connect(_ui->slideShowPreviousButton, &QPushButton::clicked, _ui->slideShow, &SlideShow::prevSlide);
}

void WelcomePage::setupLoginButton()
{
    _ui->loginButton->setText(tr("Log in to your %1").arg(Theme::instance()->appNameGUI()));
    connect(_ui->loginButton, &QPushButton::clicked, this, [this] {
        // Set before next(), which reads it through nextId().
        _nextPage = WizardCommon::PageServerAddress;
        _wizard->next();
    });
}

void WelcomePage::setupCreateAccountButton()
{
    // Without a try-out server there is no provider to create an account with.
    _ui->createAccountButton->setVisible(!Theme::instance()->registrationUrl().isEmpty());
    connect(_ui->createAccountButton, &QPushButton::clicked, this, [this] {
        // The flag must be set before the page change: WebViewPage::initializePage() reads it to
        // load the registration address instead of the login flow.
        _wizard->setRegistration(true);
        _nextPage = WizardCommon::PageWebViewLogin;
        _wizard->next();
    });
}

void WelcomePage::setupHostYourOwnServerLabel()
{
    _ui->hostYourOwnServerLabel->setText(tr("Host your own server"));
    _ui->hostYourOwnServerLabel->setAlignment(Qt::AlignCenter);
    _ui->hostYourOwnServerLabel->setUrl(QUrl(Theme::instance()->serverInstallationGuideUrl()));
}

// Fills the slide show and the arrow icons to suit the current window colour. The show is emptied
// first, as this runs on each entry: without that, a second visit would show eight slides instead
// of four.
void WelcomePage::styleSlideShow()
{
    const QColor background = palette().color(QPalette::Window);
    // Picks the file for one slide. A branded file is used only if it exists, so a theme may
    // supply some of the four pictures and get the coloured ones for the rest.
    const auto pictureFile = [&background](const QString &name) {
        // A branded theme may bring its own light and dark pictures; else the coloured one.
        if (Theme::instance()->isBranded()) {
            const QString branded = Theme::hidpiFileName(name, background);
            if (QFile::exists(branded))
                return branded;
        }
        return Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/") + name);
    };

    // Each entry re-styles from scratch.
    _ui->slideShow->reset();
    _ui->slideShow->addSlide(QPixmap(pictureFile(QStringLiteral("wizard-tidewell.png"))),
        tr("Keep your data secure and under your control"));
    _ui->slideShow->addSlide(QPixmap(pictureFile(QStringLiteral("wizard-files.png"))),
        tr("Secure collaboration & file exchange"));
    _ui->slideShow->addSlide(QPixmap(pictureFile(QStringLiteral("wizard-groupware.png"))),
        tr("Easy-to-use web mail, calendaring & contacts"));
    _ui->slideShow->addSlide(QPixmap(pictureFile(QStringLiteral("wizard-parlance.png"))),
        tr("Screensharing, online meetings & web conferences"));

    // The arrows follow the same background as the slides, so both change together.
    const bool dark = Theme::isDarkColor(background);
    _ui->slideShowNextButton->setIcon(Theme::instance()->uiThemeIcon(QStringLiteral("control-next.svg"), dark));
    _ui->slideShowPreviousButton->setIcon(Theme::instance()->uiThemeIcon(QStringLiteral("control-prev.svg"), dark));
}

} // namespace FHC
