/*
 * Shows the linked clouds as cards and runs what the user picks from a card's menu. Free functions
 * turn a cloud's record into its pill, its line and its menu entries, and the section rebuilds its
 * cards from the state's list when the state signals a change. A choice travels from the menu to
 * `azione`, and the operations that call the service go on through `fai`, which marks the cloud as
 * busy, runs the call, has the list reloaded and clears the mark. The coroutines hold guarded
 * pointers to the section and the state, since either may be gone when a wait ends.
 */
#include "app/ui/menu_sicuro.h"
#include "app/ui/cloud_collegati.h"

#include "app/asincrono.h"
#include "app/stato.h"
#include "app/ui/cloud_modulo.h"
#include "app/ui/componenti.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

bool cloudConOauth(const QString &tipo)
{
    // The match is exact, case included. Another kind, such as "webdav", gets a card menu without
    // the browser entry.
    return tipo == QLatin1String("google") || tipo == QLatin1String("onedrive") || tipo == QLatin1String("dropbox");
}

CartaCloud cartaCloud(const CloudCollegato &c)
{
    CartaCloud r;
    // A state other than the two words tested here, an empty one included, falls to the amber "Da
    // collegare", so an unknown word reads as not linked rather than as a failure.
    if (c.stato == QLatin1String("attivo"))
        r = {QStringLiteral("Collegato"), Ruolo::verdeFondo, Ruolo::verdeTesto, {}, false};
    else if (c.stato == QLatin1String("errore"))
        r = {QStringLiteral("Errore"), Ruolo::rossoFondo, Ruolo::rossoTesto, {}, true};
    else
        r = {QStringLiteral("Da collegare"), Ruolo::ambraFondo, Ruolo::ambraTesto, {}, false};
    // The error text takes the line only in the error state and only when it is not empty. An
    // error state without a text keeps the red colour but shows the usual line; for a label "MEGA"
    // and 3 clients that is "MEGA · 3 clienti". An error text on a cloud in another state is not
    // shown.
    if (r.rigaRossa && c.errore && !c.errore->isEmpty())
        r.riga = *c.errore;
    else
        r.riga = c.etichetta + QStringLiteral(" · ")
                 + (c.clienti == 0 ? QStringLiteral("nessun cliente") : QString::number(c.clienti) + QStringLiteral(" clienti"));
    return r;
}

QList<std::pair<QString, QString>> vociMenuCloud(const CloudCollegato &c)
{
    // The first string of each pair is the word `azione` compares with. A value changed here alone
    // would match no branch there, and the choice would do nothing but a rebuild.
    QList<std::pair<QString, QString>> r;
    if (cloudConOauth(c.tipo))
        r.append({QStringLiteral("oauth"), QStringLiteral("Collega l'account")});
    r.append({QStringLiteral("prova"), QStringLiteral("Prova il collegamento")});
    r.append({QStringLiteral("clienti"), QStringLiteral("Clienti che lo vedono")});
    r.append({QStringLiteral("modifica"), QStringLiteral("Modifica")});
    r.append({QStringLiteral("togli"), QStringLiteral("Togli il collegamento")});
    return r;
}

// ---- the section -------------------------------------------------------------------------------

namespace {

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

class CartaBordata : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        // The half-pixel inset puts the middle of the one-pixel stroke on pixel centres, so the
        // straight sides are sharp and the outline is not cut at the widget's edge.
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }
};

// The operations of the menu, as named coroutines (a coroutine lambda must not capture).
QCoro::Task<std::optional<QString>> oauthOp(DriveApi *api, qint64 id)
{
    // `apriNelBrowser` throws when it refuses the address or the browser does not open, so the
    // message below is returned only after the browser has been asked to open the page.
    const QString url = co_await api->cloudOauth(id);
    apriNelBrowser(url);
    co_return QStringLiteral("Autorizza l'accesso nel browser, poi torna qui: il collegamento diventa «Collegato».");
}

QCoro::Task<std::optional<QString>> provaOp(DriveApi *api, qint64 id)
{
    const qint64 n = co_await api->cloudProva(id);
    co_return QStringLiteral("Funziona: ") + QString::number(n) + QStringLiteral(" elementi nella cartella principale.");
}

QCoro::Task<std::optional<QString>> togliOp(DriveApi *api, qint64 id)
{
    co_await api->cloudTogli(id);
    co_return QStringLiteral("Collegamento tolto.");
}

// The operation, then the clouds reloaded; a failure skips the reload.
QCoro::Task<std::optional<QString>> eRicarica(QPointer<StatoApp> app, Operazione operazione)
{
    // The parameters are taken by value, so the coroutine's frame owns the callable while it is
    // suspended. The message is kept and handed back after the reload has ended.
    std::optional<QString> messaggio = co_await operazione();
    if (app)
        co_await app->caricaCloud();
    co_return messaggio;
}

// Flattens what the cards depend on into one text, so that `ricostruisci` can tell a real change
// from a signal about something else. The permission is part of it although no card shows it: each
// card's menu keeps a copy of the record, and that copy has to be renewed too.
QString firma(const QList<CloudCollegato> &cloud, const std::optional<QString> &occupato)
{
    // The busy id comes first because the progress bar is drawn on that cloud's card. "-" stands
    // for no operation and cannot be mistaken for an id, which is a number.
    QStringList r{occupato.value_or(QStringLiteral("-"))};
    for (const CloudCollegato &c : cloud)
        r << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                 .arg(c.id)
                 .arg(c.tipo, c.etichetta, c.nome, c.stato, c.errore.value_or(QStringLiteral("\x01")))
                 .arg(c.clienti)
                 .arg(c.permesso);
    return r.join(QChar(0x1e));
}

} // namespace

SezioneCloud::SezioneCloud(StatoApp &app, QWidget *parent)
    : QWidget(parent)
    , _app(app)
{
    setObjectName(QStringLiteral("sezioneCloud"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *intro = new EtichettaOm(QStringLiteral("Google Drive, OneDrive, Dropbox, MEGA, Backblaze B2 e altri: li vedi in Drive e "
                                                 "decidi quali clienti possono aprirli."),
                                  Ruolo::tenue, fontOm(13));
    intro->setWordWrap(true);
    col->addWidget(intro);

    auto *carte = new QWidget;
    // The cards have a container and a layout of their own, so emptying this layout leaves the
    // introduction and the buttons in place.
    _carte = new QVBoxLayout(carte);
    _carte->setContentsMargins(0, 0, 0, 0);
    _carte->setSpacing(10);
    col->addWidget(carte);

    auto *bottoni = new QWidget;
    auto *flusso = new FlussoLayout(bottoni, 10);
    // `this->` is needed in the lambda: the local variable `aggiungi` hides the method of the same
    // name.
    auto *aggiungi = new PulsanteOm(QStringLiteral("Aggiungi un cloud"), QStringLiteral("prim"),
                                    [this] { avvia(this->aggiungi(false)); });
    aggiungi->setObjectName(QStringLiteral("aggiungiCloud"));
    aggiungi->setIcona(simbolo("piu"));
    flusso->addWidget(aggiungi);
    auto *nas = new PulsanteOm(QStringLiteral("NAS Synology di casa"), QStringLiteral("normale"),
                               [this] { avvia(this->aggiungi(true)); });
    nas->setObjectName(QStringLiteral("aggiungiNas"));
    nas->setIcona(simbolo("server"));
    flusso->addWidget(nas);
    col->addWidget(bottoni);

    connect(&app, &StatoApp::cambiato, this, &SezioneCloud::ricostruisci);
    // Draws the clouds the state already holds. `_firma` is still empty and `firma` gives at least
    // "-", so this first call goes through even with no clouds.
    ricostruisci();
}

void SezioneCloud::ricostruisci()
{
    // Not under an open menu: its card stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { ricostruisci(); }))
        return;
    // Read after the menu check, so a postponed call compares the list as it is when it finally
    // runs.
    const QString nuova = firma(_app.cloud, _occupato);
    if (nuova == _firma)
        return;
    _firma = nuova;
    // Set up before the old cards are removed and used again once the new ones stand, because the
    // widget that held the focus may be among those removed.
    FuocoRicostruito fuoco(this);
    svuotaLayout(_carte);
    for (const CloudCollegato &c : _app.cloud)
        _carte->addWidget(carta(c));
    fuoco.restituisci(this);
}

void SezioneCloud::changeEvent(QEvent *evento)
{
    QWidget::changeEvent(evento);
    // The pills hold resolved colours: a new theme builds the cards again.
    if (evento->type() == QEvent::PaletteChange) {
        // The clouds are the same, so their text would be too, and `ricostruisci` would return
        // early. Clearing it forces the rebuild, also when an open menu postpones it.
        _firma.clear();
        ricostruisci();
    }
}

QWidget *SezioneCloud::carta(const CloudCollegato &c)
{
    const CartaCloud d = cartaCloud(c);
    auto *w = new CartaBordata;
    w->setObjectName(QStringLiteral("cartaCloud"));
    w->setProperty("cloudId", c.id);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(14, 12, 8, 12);
    l->setSpacing(12);
    l->addWidget(new IconaCloud(c.tipo, 36), 0, Qt::AlignTop);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(3);
    auto *riga1 = new QHBoxLayout;
    riga1->setSpacing(8);
    auto *nome = new EtichettaOm(c.nome, Ruolo::testo, fontOm(14.5, 700));
    nome->setElidi(true);
    nome->setObjectName(QStringLiteral("nomeCloud"));
    riga1->addWidget(nome, 0);
    auto *pastiglia = new Pastiglia(d.pastiglia, OmColori::colore(d.fondo, this), OmColori::colore(d.testo, this));
    pastiglia->setObjectName(QStringLiteral("statoCloud"));
    riga1->addWidget(pastiglia);
    // The stretch takes the spare width, which keeps the pill right beside the name instead of at
    // the far edge.
    riga1->addStretch(1);
    testi->addLayout(riga1);
    auto *sotto = new EtichettaOm(d.riga, d.rigaRossa ? Ruolo::rossoTesto : Ruolo::tenue, fontOm(12.5));
    sotto->setObjectName(QStringLiteral("rigaCloud"));
    sotto->setWordWrap(true);
    // Room for two lines: with a line spacing of 16 the limit is 34 pixels, so a long error text
    // cannot make the card grow.
    sotto->setMaximumHeight(QFontMetrics(sotto->font()).lineSpacing() * 2 + 2);
    testi->addWidget(sotto);
    l->addLayout(testi, 1);
    if (_occupato == QString::number(c.id)) {
        auto *b = new QProgressBar;
        b->setObjectName(QStringLiteral("occupato"));
        // A range from 0 to 0 makes Qt show a moving bar without a percentage, as the length of
        // the operation is not known.
        b->setRange(0, 0);
        b->setTextVisible(false);
        b->setFixedSize(28, 4);
        l->addWidget(b, 0, Qt::AlignVCenter);
    }
    auto *menu = new PulsanteIcona(simbolo("tre_punti"), QStringLiteral("Azioni"));
    menu->setObjectName(QStringLiteral("azioniCloud"));
    // The record is captured by value: `c` refers to an item of the state's list, which a reload
    // can replace while the button still exists.
    menu->setAzione([this, menu, c] { apriMenu(menu, c); });
    l->addWidget(menu, 0, Qt::AlignTop);
    return w;
}

void SezioneCloud::apriMenu(QWidget *pulsante, const CloudCollegato &c)
{
    auto *m = new QMenu(pulsante);
    m->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SezioneCloud> io(this);
    for (const auto &[valore, testo] : vociMenuCloud(c))
        m->addAction(testo)->setData(valore);
    // `om::` reaches the free function, which the method of the same name hides. The menu opens at
    // the button's lower left corner, and the callback checks `io` because the section may be gone
    // by the time a choice arrives.
    om::apriMenu(m, pulsante->mapToGlobal(QPoint(0, pulsante->height())), [io, c](const QVariant &scelta) {
        if (io)
            avvia(io->azione(c, scelta.toString()));
    });
}

QCoro::Task<> SezioneCloud::fai(qint64 id, Operazione operazione)
{
    QPointer<SezioneCloud> io(this);
    QPointer<StatoApp> app(&_app);
    // The mark is set before the first wait and is part of the signature, so the bar appears at
    // once.
    _occupato = QString::number(id);
    ricostruisci();
    // This lambda is no coroutine itself: it passes its captures as arguments to `eRicarica`,
    // whose frame keeps its own copies.
    const Operazione conRicarica = [app, operazione] { return eRicarica(app, operazione); };
    co_await conAvviso(this, conRicarica);
    // From here on `this` may no longer exist, so the members are reached through `io`.
    if (!io)
        co_return;
    io->_occupato.reset();
    io->ricostruisci();
}

QCoro::Task<> SezioneCloud::azione(CloudCollegato cloud, QString valore)
{
    // What is needed after a wait is copied to locals now, because the section's members cannot be
    // read once it has been destroyed.
    QPointer<SezioneCloud> io(this);
    QPointer<StatoApp> app(&_app);
    DriveApi *api = &_app.api;
    const qint64 id = cloud.id;
    if (valore == QLatin1String("oauth")) {
        const Operazione op = [api, id] { return oauthOp(api, id); };
        co_await fai(id, op);
    } else if (valore == QLatin1String("prova")) {
        const Operazione op = [api, id] { return provaOp(api, id); };
        co_await fai(id, op);
    } else if (valore == QLatin1String("clienti")) {
        // This dialog and the form below bypass `fai`, so the reload is done here. It also brings
        // the new number of clients to the card.
        co_await mostraClientiCloud(this, _app, cloud);
        if (app)
            co_await app->caricaCloud();
    } else if (valore == QLatin1String("modifica")) {
        const OpzioniNuovoCloud opzioni{.esistente = cloud, .nasCasa = false};
        co_await mostraNuovoCloud(this, _app, opzioni);
        // Whatever the form did, the list is read again.
        if (app)
            co_await app->caricaCloud();
    } else if (valore == QLatin1String("togli")) {
        const QString etichetta = QStringLiteral("Togli");
        const QString messaggio = QStringLiteral("Drive smette di mostrarlo, anche ai clienti. I file nel cloud non si toccano.");
        const QString titolo = QStringLiteral("Togliere «") + cloud.nome + QStringLiteral("»?");
        const OpzioniConferma pericolo{.pericolo = true};
        const bool si = co_await conferma(this, etichetta, messaggio, titolo, pericolo);
        const Operazione op = [api, id] { return togliOp(api, id); };
        if (si && io)
            co_await io->fai(id, op);
    }
    if (io)
        io->ricostruisci();
}

QCoro::Task<> SezioneCloud::aggiungi(bool nasCasa)
{
    QPointer<SezioneCloud> io(this);
    QPointer<StatoApp> app(&_app);
    const OpzioniNuovoCloud opzioni{.esistente = std::nullopt, .nasCasa = nasCasa};
    const std::optional<qint64> id = co_await mostraNuovoCloud(this, _app, opzioni);
    // There is an id whenever something was saved, even if the authorisation or the test failed
    // afterwards and the user then closed the form. Without one there is nothing to reload.
    if (id && app)
        co_await app->caricaCloud();
    if (io)
        io->ricostruisci();
}

QWidget *creaSezioneCloudCollegati(StatoApp &app, QWidget *genitore) { return new SezioneCloud(app, genitore); }

} // namespace om
