#include "app/ui/drive_app.h"

#include "app/blocco.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/accesso.h"
#include "app/ui/componenti.h"
#include "app/ui/home.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace om {

namespace {

// The band above the sign-in screen that tells why the user has to sign in again.
class FasciaAvviso : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), OmColori::ambraFondo(this));
    }
};

// A lock with a small clock, in amber.
QPixmap iconaLucchetto(int lato, qreal scala)
{
    QPixmap pm(QSize(lato, lato) * scala);
    pm.setDevicePixelRatio(scala);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ambra(0xF5, 0x9E, 0x0B);
    QPen penna(ambra, lato / 11.0);
    p.setPen(penna);
    p.setBrush(Qt::NoBrush);
    const qreal u = lato / 24.0;
    p.drawArc(QRectF(6 * u, 2 * u, 8 * u, 10 * u), 0, 180 * 16);
    p.drawLine(QPointF(6 * u, 7 * u), QPointF(6 * u, 10 * u));
    p.drawLine(QPointF(14 * u, 7 * u), QPointF(14 * u, 10 * u));
    p.setBrush(ambra);
    p.drawRoundedRect(QRectF(3 * u, 10 * u, 14 * u, 11 * u), 2 * u, 2 * u);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(13 * u, 12 * u, 10 * u, 10 * u));
    p.drawLine(QPointF(18 * u, 14.5 * u), QPointF(18 * u, 17 * u));
    p.drawLine(QPointF(18 * u, 17 * u), QPointF(20 * u, 18 * u));
    return pm;
}

} // namespace

DriveApp::DriveApp(StatoApp &app, QWidget *genitore) : QWidget(genitore), _app(app)
{
    setObjectName(QStringLiteral("driveApp"));
    // The window's cover under the app lock is the home screen's wrapper's to lay, and none over
    // the sign-in screen.
    setProperty(proprietaRadiceBlocco, true);
    _pila = new QStackedLayout(this);

    _paginaLogo = new QWidget(this);
    auto *logoLayout = new QVBoxLayout(_paginaLogo);
    auto *logo = new QLabel(_paginaLogo);
    logo->setObjectName(QStringLiteral("logo"));
    const QPixmap immagine(QStringLiteral(":/assets/logo.png"));
    logo->setPixmap(immagine.isNull() ? immagine
                                      : immagine.scaledToWidth(96 * devicePixelRatioF(), Qt::SmoothTransformation));
    if (!immagine.isNull())
        logo->setFixedWidth(96);
    logo->setScaledContents(true);
    logo->setFixedHeight(immagine.isNull() ? 96 : 96 * immagine.height() / qMax(1, immagine.width()));
    logoLayout->addWidget(logo, 0, Qt::AlignCenter);
    _pila->addWidget(_paginaLogo);
    _paginaLogo->installEventFilter(this);
    // A window that never gets to draw (covered, on another desktop) does not keep the logo.
    QTimer::singleShot(1000, this, [this] {
        _logoDisegnato = true;
        aggiorna();
    });

    _paginaAccesso = new QWidget(this);
    auto *accessoLayout = new QVBoxLayout(_paginaAccesso);
    accessoLayout->setContentsMargins(0, 0, 0, 0);
    accessoLayout->setSpacing(0);
    _fascia = new FasciaAvviso(_paginaAccesso);
    _fascia->setObjectName(QStringLiteral("fasciaAvviso"));
    auto *riga = new QHBoxLayout(_fascia);
    riga->setContentsMargins(16, 10, 10, 10);
    riga->setSpacing(10);
    auto *icona = new QLabel(_fascia);
    icona->setPixmap(iconaLucchetto(20, devicePixelRatioF()));
    riga->addWidget(icona, 0, Qt::AlignTop);
    _testoFascia = new QLabel(_fascia);
    _testoFascia->setObjectName(QStringLiteral("testoAvviso"));
    _testoFascia->setWordWrap(true);
    _testoFascia->setFont(fontOm(13.5, 600));
    riga->addWidget(_testoFascia, 1);
    auto *chiudi = new QToolButton(_fascia);
    chiudi->setObjectName(QStringLiteral("chiudiAvviso"));
    chiudi->setToolTip(QStringLiteral("Chiudi"));
    chiudi->setAutoRaise(true);
    chiudi->setText(QStringLiteral("✕"));
    connect(chiudi, &QToolButton::clicked, this, [this] { _app.chiudiAvvisoAccesso(); });
    riga->addWidget(chiudi, 0, Qt::AlignTop);
    accessoLayout->addWidget(_fascia);
    auto *accesso = new SchermataAccesso(_app, _paginaAccesso);
    accessoLayout->addWidget(accesso, 1);
    _pila->addWidget(_paginaAccesso);

    connect(&_app, &StatoApp::cambiato, this, &DriveApp::aggiorna);
    aggiorna();
}

DriveApp::Contenuto DriveApp::contenutoPer(const StatoApp &app)
{
    if (!app.pronto)
        return Contenuto::logo;
    if (!app.utente)
        return Contenuto::accesso;
    return Contenuto::home;
}

bool DriveApp::attendiIlLogo() const
{
    // Only a window on screen draws a frame; a hidden one (started at login) goes straight on.
    const QWidget *finestra = window();
    return _contenuto == Contenuto::logo && !_logoDisegnato && finestra->isVisible()
        && !(finestra->windowState() & Qt::WindowMinimized);
}

bool DriveApp::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _paginaLogo && evento->type() == QEvent::Paint && !_logoDisegnato) {
        _logoDisegnato = true;
        // The state may be ready already: the next screen comes after this frame.
        QTimer::singleShot(0, this, &DriveApp::aggiorna);
    }
    return QWidget::eventFilter(oggetto, evento);
}

void DriveApp::aggiorna()
{
    const Contenuto nuovo = contenutoPer(_app);
    // The state starts without waiting when there is no saved session: without this the first
    // frame would already be the sign-in screen and the logo would never be seen.
    if (nuovo != Contenuto::logo && attendiIlLogo())
        return;
    _fascia->setVisible(_app.avvisoAccesso.has_value());
    _testoFascia->setText(_app.avvisoAccesso.value_or(QString()));
    if (nuovo == _contenuto && (nuovo != Contenuto::home || _schermata))
        return;
    _contenuto = nuovo;
    switch (nuovo) {
    case Contenuto::logo:
        _pila->setCurrentWidget(_paginaLogo);
        break;
    case Contenuto::accesso:
        _pila->setCurrentWidget(_paginaAccesso);
        if (_schermata) {
            // Signed out: the next account gets a home screen of its own.
            _pila->removeWidget(_schermata);
            _schermata->deleteLater();
        }
        break;
    case Contenuto::home:
        if (!_schermata) {
            _schermata = new CoperturaBlocco(new SchermataHome(_app), this);
            _schermata->setObjectName(QStringLiteral("copertura"));
            _pila->addWidget(_schermata);
        }
        _pila->setCurrentWidget(_schermata);
        break;
    }
}

} // namespace om
