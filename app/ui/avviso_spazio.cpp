/*
 * Turns a storage reading into a warning banner and keeps that reading shared by the whole
 * process. The plain functions at the top derive texts, percentages and figures from a reading or
 * from the state's spaces. LetturaSpazio fetches the reading, stores it in AvvisoSpazio::cache()
 * under the key of its account and emits cambiato; each banner answers by asking info() again and
 * redrawing or hiding itself. A state must have been given to LetturaSpazio::segui, as the
 * banner's constructor does, before its later changes lead to new readings.
 */
#include "app/ui/avviso_spazio.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/stato.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

std::optional<AspettoAvvisoSpazio> aspettoAvvisoSpazio(const std::optional<InfoSpazio> &info)
{
    // The service's flag decides; the 90 % rule lives where the reading is made.
    if (!info || !info->quasiPieno)
        return std::nullopt;
    AspettoAvvisoSpazio a;
    // With 95 of 100 bytes used the texts stay in the nearly full case and the bar gets 0.95; with
    // 130 of 100 the texts switch to the full case and the bar stops at 1.
    a.pieno = info->percentuale >= 100;
    a.titolo = a.pieno ? QStringLiteral("Spazio esaurito") : QStringLiteral("Spazio quasi pieno");
    a.riga = peso(info->usato) + QStringLiteral(" di ") + peso(info->quota) + QStringLiteral(" (")
             + QString::number(static_cast<qint64>(std::round(info->percentuale))) + QStringLiteral("%). ")
             + (a.pieno ? QStringLiteral("Non si possono caricare altri file: libera spazio o chiedi più spazio a Ombrivex.")
                        : QStringLiteral("Libera spazio svuotando il cestino o chiedi più spazio a Ombrivex."));
    a.valore = std::clamp(info->percentuale / 100.0, 0.0, 1.0);
    // std::clamp lets a NaN through, because both of its comparisons are false, so it is replaced
    // after the clamp.
    if (std::isnan(a.valore))
        a.valore = 0;
    return a;
}

std::optional<QString> chiaveAccountSpazio(const StatoApp &app)
{
    // Two absent keys compare equal, so LetturaSpazio::info and controllaAccount also test that a
    // stored key is there.
    if (!app.utente)
        return std::nullopt;
    return app.proprietario();
}

std::optional<InfoSpazio> infoDaSpazi(const QList<Spazio> &spazi)
{
    for (const Spazio &s : spazi) {
        // Without a quota there is nothing to divide by, and an unknown use gives no percentage:
        // such a space is passed over and the next one is tried.
        if (!s.quota || *s.quota < 1 || !s.usato)
            continue;
        InfoSpazio i;
        i.usato = *s.usato;
        i.quota = *s.quota;
        // Converted to double before multiplying, so large byte counts do not overflow qint64. 450
        // of 500 bytes gives 90 and sets quasiPieno; 449 gives 89.8 and does not.
        i.percentuale = static_cast<double>(i.usato) * 100.0 / static_cast<double>(i.quota);
        i.quasiPieno = i.percentuale >= 90;
        return i;
    }
    return std::nullopt;
}

std::optional<UsoSpazio> usoAccount(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi)
{
    // A reading whose quota is below one byte counts as no reading here.
    if (lettura && lettura->quota >= 1)
        return UsoSpazio{lettura->usato, lettura->quota};
    for (const Spazio &s : spazi)
        if (s.quota)
            return UsoSpazio{s.usato.value_or(0), *s.quota};
    return std::nullopt;
}

QList<UsoSpazio> usiSpazi(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi)
{
    QList<UsoSpazio> r;
    for (const Spazio &s : spazi) {
        if (!s.quota)
            continue;
        // The dereference holds because this very space has a quota, so usoAccount finds at least
        // it. With a reading of 40 of 100 and spaces of 30 of 100 and 5 of 50, the result is 40 of
        // 100, then 5 of 50.
        if (r.isEmpty())
            r.append(*usoAccount(lettura, spazi));
        else
            r.append(UsoSpazio{s.usato.value_or(0), *s.quota});
    }
    return r;
}

// ---- the banner --------------------------------------------------------------------------------

namespace {

// The cloud at the left: crossed out when the space is full, the outlined cloud otherwise.
class IconaAvviso : public QWidget
{
public:
    // Refers to the banner's own flag instead of copying it: once mostra() has changed the flag,
    // an update() is enough to redraw in the new colour.
    explicit IconaAvviso(const bool &pieno) : _pieno(pieno) { setFixedSize(26, 26); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QString asset = _pieno ? QStringLiteral("assets/simboli/nuvola_barrata.svg")
                                     : QStringLiteral("assets/simboli/nuvola_contorno.svg");
        const QColor colore = _pieno ? OmColori::rossoTesto(this) : OmColori::ambraTesto(this);
        p.drawPixmap(0, 0, immagineAsset(asset, size(), devicePixelRatioF(), colore));
    }

private:
    const bool &_pieno;
};

// The bar: the text colour over the same colour at 18 %, pill-shaped ends.
class BarraAvviso5 : public QWidget
{
public:
    BarraAvviso5(const bool &pieno, const double &valore) : _pieno(pieno), _valore(valore) { setFixedHeight(5); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colore = _pieno ? OmColori::rossoTesto(this) : OmColori::ambraTesto(this);
        QColor fondo = colore;
        fondo.setAlphaF(0.18);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(fondo);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        if (_valore > 0) {
            QRectF pieno = r;
            // The fill is at least as wide as it is high, so a small share keeps both round ends:
            // in a bar 200 pixels wide, 0.01 would give 2 pixels and is drawn as 5.
            pieno.setWidth(std::max(r.height(), r.width() * _valore));
            p.setBrush(colore);
            p.drawRoundedRect(pieno, r.height() / 2, r.height() / 2);
        }
    }

private:
    const bool &_pieno;
    const double &_valore;
};

} // namespace

AvvisoSpazio::Cache &AvvisoSpazio::cache()
{
    static Cache c;
    return c;
}

namespace {

// The used bytes and quotas of `nuovi` given to the spaces of `spazi` they name (spaces opened by
// hand keep theirs); whether anything changed.
bool aggiornaUso(QList<Spazio> &spazi, const QList<Spazio> &nuovi)
{
    // The result tells rileggi whether to announce a change of the state, so equal figures cause
    // no signal.
    bool cambiato = false;
    for (Spazio &s : spazi) {
        for (const Spazio &n : nuovi) {
            if (n.clienteId != s.clienteId)
                continue;
            if (n.usato != s.usato || n.quota != s.quota) {
                s.usato = n.usato;
                s.quota = n.quota;
                cambiato = true;
            }
            break;
        }
    }
    return cambiato;
}

} // namespace

LetturaSpazio &LetturaSpazio::comune()
{
    static LetturaSpazio l;
    return l;
}

std::optional<InfoSpazio> LetturaSpazio::info(const StatoApp &app) const
{
    const AvvisoSpazio::Cache &c = AvvisoSpazio::cache();
    // With nobody signed in both keys are absent and would match, hence the first test. A reading
    // cached for another account is withheld even before the cache is cleared.
    if (!c.account || c.account != chiaveAccountSpazio(app))
        return std::nullopt;
    return c.info;
}

void LetturaSpazio::segui(StatoApp &app)
{
    if (_app == &app)
        return;
    // One state is followed at a time. The counter then starts from the new state's present value,
    // so changes it counted earlier trigger nothing.
    if (_app)
        disconnect(_app, nullptr, this, nullptr);
    _app = &app;
    _modifiche = app.modificheSpazio;
    connect(&app, &StatoApp::cambiato, this, [this] {
        if (!_app || _app->modificheSpazio == _modifiche)
            return;
        // Stored before rileggi starts: rileggi may make the state emit cambiato, which comes back
        // here, and the equal counter stops a second round.
        _modifiche = _app->modificheSpazio;
        if (chiaveAccountSpazio(*_app))
            avvia(rileggi(_app));
    });
}

QCoro::Task<> LetturaSpazio::rileggi(QPointer<StatoApp> app)
{
    // The spaces' own figures first: where the reading fails they stand in for it, and the
    // settings panel lists them beside it.
    if (!app)
        co_return;
    if (app->tipo != QLatin1String("sodalis") && app->api.token) {
        // Compared again after the wait, so figures asked for in one session are not written into
        // the state of another.
        const quint64 sessione = app->api.sessione;
        try {
            const Profilo profilo = co_await app->api.io();
            if (app && app->api.sessione == sessione && aggiornaUso(app->spazi, profilo.spazi))
                emit app->cambiato();
        } catch (...) {
            // Silent: the figures shown stay until the next reading.
        }
    }
    co_await carica(app);
}

QCoro::Task<> LetturaSpazio::carica(QPointer<StatoApp> app)
{
    if (!app)
        co_return;
    // Noted before the request, for the comparison after it. Staff ask without a client id, other
    // users with their own.
    const std::optional<QString> account = chiaveAccountSpazio(*app);
    std::optional<qint64> cliente;
    if (!app->staff() && app->utente)
        cliente = app->utente->id;
    std::optional<InfoSpazio> info;
    try {
        info = co_await ApiExtra::spazio(app->api, cliente);
    } catch (...) {
        // Silent: the spaces of the state stand in for it.
    }
    if (!app)
        co_return;
    if (!info)
        info = infoDaSpazi(app->spazi);
    // A reading made for an account that is no longer signed in is dropped.
    if (chiaveAccountSpazio(*app) != account)
        co_return;
    // A result without figures is stored too, with its time, so new banners for this account do
    // not ask again until validitaMs has passed.
    AvvisoSpazio::cache() = AvvisoSpazio::Cache{.info = info, .salvataIl = app->ora(), .account = account};
    emit comune().cambiato();
}

AvvisoSpazio::AvvisoSpazio(StatoApp &app, bool inCima, QWidget *parent)
    : QWidget(parent)
    , _app(app)
    , _inCima(inCima)
{
    setObjectName(QStringLiteral("avvisoSpazio"));
    auto *fuori = new QVBoxLayout(this);
    fuori->setContentsMargins(0, inCima ? 0 : 12, 0, inCima ? 12 : 0);
    _scatola = new QWidget;
    fuori->addWidget(_scatola);
    auto *riga = new QHBoxLayout(_scatola);
    riga->setContentsMargins(16, 14, 16, 14);
    riga->setSpacing(14);
    _icona = new IconaAvviso(_pieno);
    riga->addWidget(_icona, 0, Qt::AlignTop);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(4);
    _titolo = new EtichettaOm(QString(), Ruolo::ambraTesto, fontOm(14, 700));
    _titolo->setObjectName(QStringLiteral("titoloAvvisoSpazio"));
    _riga = new EtichettaOm(QString(), Ruolo::ambraTesto, fontOm(12.5));
    _riga->setObjectName(QStringLiteral("rigaAvvisoSpazio"));
    _riga->setWordWrap(true);
    _barra = new BarraAvviso5(_pieno, _valore);
    testi->addWidget(_titolo);
    testi->addWidget(_riga);
    testi->addSpacing(4);
    testi->addWidget(_barra);
    riga->addLayout(testi, 1);
    hide();

    connect(&app, &StatoApp::cambiato, this, &AvvisoSpazio::controllaAccount);
    connect(&LetturaSpazio::comune(), &LetturaSpazio::cambiato, this, [this] { mostra(LetturaSpazio::comune().info(_app)); });
    LetturaSpazio::comune().segui(app);
    Cache &c = cache();
    const std::optional<QString> account = chiaveAccountSpazio(app);
    if (c.account != account) {
        // The key stays until the next reading is stored.
        c.info.reset();
        c.salvataIl.reset();
    }
    // An old reading is shown at once and replaced when the next one arrives through cambiato. A
    // visibilitaCambiata emitted here comes before the creator can connect to it.
    mostra(c.info);
    if (!account)
        return;
    // A reading 9 minutes old is used as it is; one 11 minutes old is shown while carica fetches
    // another.
    if (c.salvataIl && c.salvataIl->msecsTo(app.ora()) <= validitaMs)
        return;
    avvia(LetturaSpazio::carica(&app));
}

void AvvisoSpazio::controllaAccount()
{
    Cache &c = cache();
    const std::optional<QString> account = chiaveAccountSpazio(_app);
    // The first banner that sees the account change empties the cache and asks for the new
    // reading; the others then find no key, or already the new one, and stop here.
    if (!c.account || c.account == account)
        return;
    c = Cache{};
    // Sent with the cache already empty, so the banners drop the previous account's figures before
    // the new ones are requested.
    emit LetturaSpazio::comune().cambiato();
    if (account)
        avvia(LetturaSpazio::carica(&_app));
}

void AvvisoSpazio::mostra(const std::optional<InfoSpazio> &info)
{
    _info = info;
    const auto a = aspettoAvvisoSpazio(info);
    if (!a) {
        // isHidden() tells whether this widget itself was hidden, whatever its parents do, so the
        // signal follows changes of the banner alone.
        if (!isHidden()) {
            hide();
            emit visibilitaCambiata(false);
        }
        return;
    }
    _pieno = a->pieno;
    _valore = a->valore;
    const Ruolo ruolo = a->pieno ? Ruolo::rossoTesto : Ruolo::ambraTesto;
    _titolo->setRuolo(ruolo);
    _titolo->setText(a->titolo);
    _riga->setRuolo(ruolo);
    _riga->setText(a->riga);
    _scatola->update();
    _icona->update();
    _barra->update();
    update();
    if (isHidden()) {
        show();
        emit visibilitaCambiata(true);
    }
}

void AvvisoSpazio::paintEvent(QPaintEvent *)
{
    if (!_info)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The background follows _scatola, which leaves the banner's 12-pixel outer margin unpainted.
    forma.addRoundedRect(QRectF(_scatola->geometry()), 16, 16);
    p.fillPath(forma, _pieno ? OmColori::rossoFondo(this) : OmColori::ambraFondo(this));
}

} // namespace om
