#include "app/barra_menu.h"

#include "app/asincrono.h"
#include "app/main.h"
#include "app/stato.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QWidget>

namespace om {

namespace {

QList<QPointer<BarraMenu>> &tutte()
{
    static QList<QPointer<BarraMenu>> elenco;
    return elenco;
}

// Whether Qt shows the item over D-Bus (a StatusNotifierItem): it does when the desktop's watcher
// says a host shows items, and decides once per process; so do we.
bool vassoioSulBus()
{
    static const bool sulBus = [] {
        const QString osservatore = QStringLiteral("org.kde.StatusNotifierWatcher");
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(osservatore))
            return false;
        QDBusMessage m = QDBusMessage::createMethodCall(osservatore, QStringLiteral("/StatusNotifierWatcher"),
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m << osservatore << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage r = bus.call(m, QDBus::Block, 5000);
        return r.type() == QDBusMessage::ReplyMessage
            && qvariant_cast<QDBusVariant>(r.arguments().value(0)).variant().toBool();
    }();
    return sulBus;
}

// A menu entry's text as Qt takes it: "&" would otherwise mark a shortcut letter. Over D-Bus Qt
// passes "_" on as it is, where the host reads it as that mark (a file name "a_b" would show as
// "ab"): the menu protocol's literal underscore is a doubled one.
QString testoVoce(const QString &t, bool sulBus)
{
    QString s = t;
    s.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (sulBus)
        s.replace(QLatin1Char('_'), QStringLiteral("__"));
    return s;
}

} // namespace

StatoBarra StatoBarra::da(const StatoApp &app)
{
    StatoBarra s;
    s.collegato = app.utente.has_value();
    if (const auto &m = app.motore) {
        s.conMotore = true;
        s.stato = m->stato;
        s.messaggio = m->messaggio;
        s.pausa = m->pausa;
        s.recenti = m->recenti;
    }
    s.cartella = app.cartellaComputer();
    return s;
}

QString iconaBarra(const StatoBarra &s)
{
    QString parte = QStringLiteral("normale");
    if (s.conMotore) {
        switch (s.stato) {
        case StatoSync::sincronizza:
            parte = QStringLiteral("sincronizza");
            break;
        case StatoSync::errore:
            parte = QStringLiteral("errore");
            break;
        case StatoSync::inPausa:
            parte = QStringLiteral("pausa");
            break;
        default:
            break;
        }
    }
    return QStringLiteral("assets/barra/barra_") + parte + QStringLiteral("@2x.png");
}

QString rigaStato(const StatoBarra &s)
{
    if (!s.collegato)
        return QStringLiteral("Non collegato");
    return s.conMotore ? s.messaggio : QStringLiteral("Collegato");
}

QString chiaveBarra(const StatoBarra &s)
{
    const QString nessuno = QStringLiteral("-");
    return QStringList{
        rigaStato(s),
        s.conMotore ? (s.pausa ? QStringLiteral("1") : QStringLiteral("0")) : nessuno,
        s.collegato ? QStringLiteral("1") : QStringLiteral("0"),
        s.conMotore ? s.recenti.mid(0, 3).join(QLatin1Char(',')) : nessuno,
        // "Apri la cartella Drive" comes and goes with the folder.
        s.cartella ? QStringLiteral("1") : QStringLiteral("0"),
    }
        .join(QLatin1Char('|'));
}

QList<VoceBarra> vociBarra(const StatoBarra &s)
{
    QList<VoceBarra> v;
    v.append(VoceBarra{.testo = rigaStato(s), .abilitata = false});
    if (s.conMotore && !s.recenti.isEmpty()) {
        v.append(VoceBarra{.separatore = true});
        for (const QString &riga : s.recenti.mid(0, 3))
            v.append(VoceBarra{.testo = riga, .abilitata = false});
    }
    v.append(VoceBarra{.separatore = true});
    v.append(VoceBarra{.testo = QStringLiteral("Apri Ombrivex Drive"), .comando = ComandoBarra::apri});
    if (s.cartella)
        v.append(VoceBarra{.testo = QStringLiteral("Apri la cartella Drive"), .comando = ComandoBarra::cartella});
    if (s.conMotore) {
        v.append(VoceBarra{.testo = QStringLiteral("Sincronizza ora"), .abilitata = !s.pausa, .comando = ComandoBarra::sincronizza});
        v.append(VoceBarra{.testo = s.pausa ? QStringLiteral("Riprendi la sincronizzazione") : QStringLiteral("Metti in pausa"),
                  .comando = ComandoBarra::pausa});
    }
    v.append(VoceBarra{.separatore = true});
    v.append(VoceBarra{.testo = QStringLiteral("Esci da Drive"), .comando = ComandoBarra::esci});
    return v;
}

QColor tintaBarra(Luminosita aspetto)
{
    return aspetto == Luminosita::scura ? QColor(0xF5, 0xF5, 0xF5) : QColor(0x22, 0x22, 0x22);
}

BarraMenu::BarraMenu(StatoApp &app, QWidget *finestra, QObject *genitore)
    : QObject(genitore), _app(app), _finestra(finestra), _aspetto(aspettoSistema())
{
    tutte().append(this);
    // From the start, not only once the item is up: a window closed before it quits rather than
    // vanish with nothing to bring it back.
    if (_finestra)
        _finestra->installEventFilter(this);
    auto *osservatore = new OsservatoreAspetto(this);
    connect(osservatore, &OsservatoreAspetto::cambiato, this, [this](Luminosita l) {
        _aspetto = l;
        if (_vassoio)
            _aggiorna();
    });
}

BarraMenu::~BarraMenu()
{
    tutte().removeAll(this);
    tutte().removeAll(nullptr);
    delete _menu.data();
}

QCoro::Task<> BarraMenu::avvia()
{
    if (!_vassoio) {
        _vassoio = new QSystemTrayIcon(this);
        // The system opens the menu on a right click; a left click opens it from here.
        connect(_vassoio, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger && _menu)
                _menu->popup(QCursor::pos());
        });
        connect(&_app, &StatoApp::cambiato, this, &BarraMenu::_aggiorna);
    }
    _aggiorna();
    co_return;
}

void BarraMenu::_aggiorna()
{
    if (!_vassoio)
        return;
    const StatoBarra s = StatoBarra::da(_app);

    const QString percorso = iconaBarra(s);
    const QString impostata = percorso + (_aspetto == Luminosita::scura ? QStringLiteral("#scura") : QStringLiteral("#chiara"));
    if (percorso != icona || impostata != _iconaImpostata) {
        icona = percorso;
        _iconaImpostata = impostata;
        QImage immagine(QStringLiteral(":/") + percorso);
        if (immagine.isNull()) {
            // The path is remembered: the same path does not try again.
            qWarning().noquote() << "Icona della barra non caricata:" << percorso;
            return;
        }
        // A template picture: its shape, in the colour that reads on the desktop's panel.
        immagine = immagine.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&immagine);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(immagine.rect(), tintaBarra(_aspetto));
        p.end();
        QPixmap pm = QPixmap::fromImage(immagine);
        pm.setDevicePixelRatio(2.0);
        _vassoio->setIcon(QIcon(pm));
        _vassoio->setToolTip(QStringLiteral("Ombrivex Drive"));
        _vassoio->show();
    }

    const QString nuova = chiaveBarra(s);
    if (nuova == chiave && _menu)
        return;
    chiave = nuova;

    auto *nuovo = new QMenu;
    nuovo->setObjectName(QStringLiteral("menuBarra"));
    for (const VoceBarra &v : vociBarra(s)) {
        if (v.separatore) {
            nuovo->addSeparator();
            continue;
        }
        QAction *a = nuovo->addAction(testoVoce(v.testo, vassoioSulBus()));
        a->setEnabled(v.abilitata);
        if (v.comando != ComandoBarra::nessuno)
            connect(a, &QAction::triggered, this, [this, c = v.comando] { _esegui(c); });
    }
    _vassoio->setContextMenu(nuovo);
    // The menu it replaces goes: nothing else holds it.
    if (_menu)
        _menu->deleteLater();
    _menu = nuovo;
    ++costruzioni;
}

void BarraMenu::_esegui(ComandoBarra comando)
{
    switch (comando) {
    case ComandoBarra::apri:
        om::avvia(mostraFinestra());
        break;
    case ComandoBarra::cartella:
        // The folder as it is now: a changed folder with the same menu opens the new one.
        if (const auto cartella = _app.cartellaComputer())
            om::avvia(StatoApp::apriPercorso(*cartella));
        break;
    case ComandoBarra::sincronizza:
        if (const auto m = _app.motore)
            om::avvia(m->sveglia());
        break;
    case ComandoBarra::pausa:
        if (const auto m = _app.motore)
            om::avvia(m->impostaPausa(!m->pausa));
        break;
    case ComandoBarra::esci:
        om::avvia(esci());
        break;
    case ComandoBarra::nessuno:
        break;
    }
}

QCoro::Task<> BarraMenu::esci()
{
    if (uscita)
        co_await uscita();
    else
        co_await esciDaDrive();
}

QCoro::Task<> BarraMenu::mostraFinestra()
{
    if (QWidget *f = _finestra) {
        if (f->isMinimized())
            f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
        f->show();
        f->raise();
        f->activateWindow();
    }
    co_return;
}

bool BarraMenu::nascondeAllaChiusura() const
{
    return _vassoio && _vassoio->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void BarraMenu::togli()
{
    if (_vassoio)
        _vassoio->hide();
}

void BarraMenu::togliTutte()
{
    for (const QPointer<BarraMenu> &b : std::as_const(tutte())) {
        if (b)
            b->togli();
    }
}

bool BarraMenu::eventFilter(QObject *oggetto, QEvent *evento)
{
    if (oggetto == _finestra && evento->type() == QEvent::Close && evento->isAccepted()) {
        if (nascondeAllaChiusura()) {
            // The application lives on in the tray; the item brings the window back.
            evento->ignore();
            _finestra->hide();
            return true;
        }
        om::avvia(esci());
    }
    return QObject::eventFilter(oggetto, evento);
}

} // namespace om
