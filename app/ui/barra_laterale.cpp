/*
 * Draws the sidebar column and the dialog that picks a client. Plain functions first turn the
 * application state into sections, entries, quota and sync pictures, without touching a widget;
 * `BarraLaterale` then shows the result and works it out again at each `cambiato`, either moving
 * the marks on the existing buttons or rebuilding them. A click on an entry opens its view through
 * the state, while the "Nuovo" menu and the sync row go through the home screen's hooks. Work that
 * waits for an answer runs in coroutines that hold guarded pointers and look at them again after
 * each wait.
 */
#include "app/ui/menu_sicuro.h"
#include "app/ui/barra_laterale.h"
#include "app/ui/avviso_spazio.h"

#include "app/aggiornamento.h"
#include "app/asincrono.h"
#include "app/ui/componenti.h"
#include "app/ui/contenuto.h"
#include "app/ui/home.h"
#include "app/ui/home_barra.h"
#include "app/ui/scheda_aggiornamento.h"

#include <QAction>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace om {

namespace {

QString simbolo(const char *nome) { return QStringLiteral("assets/simboli/%1.svg").arg(QLatin1String(nome)); }

// Sets the type alone and leaves the other fields at their defaults; callers that need a folder
// path or a cloud id add it to the returned copy.
Vista vistaDi(const QString &tipo)
{
    Vista v;
    v.tipo = tipo;
    return v;
}

} // namespace

// ---- decisions ---------------------------------------------------------------------------------

QString sottotitoloLaterale(const StatoApp &app)
{
    // Without a signed-in user the name is empty: a client then gets an empty subtitle, while the
    // others still get their label and the dot.
    const QString nome = app.utente ? app.utente->nome : QString();
    if (app.tipo == QLatin1String("cliente"))
        return nome;
    return (app.tipo == QLatin1String("sodalis") ? QStringLiteral("Sodalis") : QStringLiteral("Console"))
           + QStringLiteral(" · ") + nome;
}

// The two levels answer two questions. An empty outer value means the current view is not a
// folder; an outer value holding nothing is matched by the staff's own space entry, and one
// holding an id by that client's entry. Callers must test the outer level before reading the inner
// one.
std::optional<std::optional<qint64>> spazioDellaVista(const StatoApp &app)
{
    if (app.vista.tipo != QLatin1String("cartella"))
        return std::nullopt;
    return spazioDellaCartella(app);
}

// Leaves `scelta` out on purpose: `BarraLaterale::aggiorna` relies on this to tell a moved mark,
// which only needs repainting, from a changed entry, which needs new buttons. A new field that
// alters how an entry looks or what it opens has to be compared here, or the old button stays.
bool VoceLaterale::stessaVoce(const VoceLaterale &altra) const
{
    return etichetta == altra.etichetta && icona == altra.icona && punto == altra.punto && togli == altra.togli
           && apre.stessa(altra.apre);
}

// The whole name must match, in any letter case: "PDF" gives the pdf symbol, while "Pdf 2024"
// falls through to the plain folder.
QString iconaCartellaWord(const QString &nome)
{
    const QString n = nome.toLower();
    if (n == QLatin1String("word"))
        return simbolo("documento");
    if (n == QLatin1String("excel"))
        return simbolo("tabella");
    if (n == QLatin1String("pdf"))
        return simbolo("pdf");
    if (n == QLatin1String("video"))
        return simbolo("film");
    return simbolo("cartella");
}

// Builds the column's content in display order: the untitled first section, the assigned folders,
// the other clouds, the clients. The first section is always present, the others only under their
// own conditions. It reads the state and changes nothing, so it can run at every refresh.
QList<SezioneLaterale> sezioniLaterali(const StatoApp &app)
{
    const Vista &v = app.vista;
    const auto spazio = spazioDellaVista(app);
    const bool sodalis = app.tipo == QLatin1String("sodalis");
    QList<SezioneLaterale> r;

    SezioneLaterale prima;
    if (sodalis) {
        // Marked only while no folder is chosen; once `cartellaWord` is set the mark passes to
        // that folder's entry below.
        prima.voci.append({QStringLiteral("I miei lavori"), simbolo("valigetta"), std::nullopt,
                           v.tipo == QLatin1String("word") && !v.cartellaWord, vistaDi(QStringLiteral("word")), std::nullopt});
    } else if (app.staff()) {
        // The first test asks whether a folder is on screen at all, the second whether it belongs
        // to no client. With client 7's folder open, `*spazio` holds 7 and this entry stays
        // unmarked.
        prima.voci.append({QStringLiteral("Spazio di Ombrivex"), simbolo("nuvola_contorno"), std::nullopt,
                           spazio && !*spazio, Vista{}, std::nullopt});
    } else {
        Vista propria;
        propria.clienteId = app.utente ? std::optional<qint64>(app.utente->id) : std::nullopt;
        // The middle test matters when there is no user: `propria.clienteId` is then empty, and an
        // empty space would compare equal to it and mark the entry.
        prima.voci.append({QStringLiteral("I miei file"), simbolo("nuvola_contorno"), std::nullopt,
                           spazio && *spazio && *spazio == propria.clienteId, propria, std::nullopt});
    }
    if (!sodalis) {
        // `tipo` is used both to compare with the current view and to build the view the entry
        // opens, so the two cannot drift apart.
        struct Fissa {
            const char *tipo;
            QString etichetta;
            const char *icona;
        };
        const Fissa fisse[] = {
            {"condivisi", app.staff() ? QStringLiteral("Condivisi") : QStringLiteral("Condivisi con me"), "persone"},
            {"recenti", QStringLiteral("Recenti"), "orologio"},
            {"preferiti", QStringLiteral("Preferiti"), "stella"},
            {"cestino", QStringLiteral("Cestino"), "cestino"},
        };
        for (const Fissa &f : fisse) {
            const QString tipo = QString::fromLatin1(f.tipo);
            prima.voci.append({f.etichetta, simbolo(f.icona), std::nullopt, v.tipo == tipo, vistaDi(tipo), std::nullopt});
        }
    }
    r.append(prima);

    if (!app.cartelleWord.isEmpty()) {
        SezioneLaterale word;
        word.titolo = sodalis ? QStringLiteral("CARTELLE ASSEGNATE") : QStringLiteral("WORD, PDF, EXCEL");
        const bool inWord = v.tipo == QLatin1String("word");
        for (const Nodo &c : app.cartelleWord) {
            const std::optional<QString> percorso = c.percorso;
            // The path has to exist before the comparison: with no folder chosen, `v.cartellaWord`
            // is empty too, and two empty optionals are equal, which would mark a folder that has
            // no path.
            bool scelta = inWord && percorso && v.cartellaWord == percorso;
            // Inside the folder's subfolders the entry stays marked.
            if (inWord && percorso && !scelta && app.elenco)
                scelta = std::any_of(app.elenco->antenati.begin(), app.elenco->antenati.end(),
                                     [&](const Briciola &b) { return b.percorso == percorso; });
            Vista apre = vistaDi(QStringLiteral("word"));
            apre.cartellaWord = percorso;
            word.voci.append({c.nome, iconaCartellaWord(c.nome), std::nullopt, scelta, apre, std::nullopt});
        }
        r.append(word);
    }

    SezioneLaterale altri;
    altri.titolo = QStringLiteral("ALTRI CLOUD");
    for (const CloudCollegato &c : app.cloud) {
        // Inactive accounts get no entry. If that leaves the section empty and there is no load
        // error either, the whole section is dropped below, heading included.
        if (!c.attivo())
            continue;
        Vista apre = vistaDi(QStringLiteral("cloud"));
        apre.cloudId = c.id;
        altri.voci.append({c.nome, aspettoCloud(c.tipo).icona, std::nullopt,
                           v.tipo == QLatin1String("cloud") && v.cloudId == c.id, apre, std::nullopt});
    }
    // An account whose list could not be loaded says so, in place of entries it does not have.
    if (altri.voci.isEmpty() && app.erroreCloud)
        altri.vuota = *app.erroreCloud;
    if (!altri.voci.isEmpty() || !altri.vuota.isEmpty())
        r.append(altri);

    // This section is added even without a single client, because its heading carries the plus
    // that opens the picker; `vuota` then fills the place of the entries.
    if (app.utente && app.utente->staff()) {
        SezioneLaterale clienti;
        clienti.titolo = QStringLiteral("CLIENTI");
        clienti.apriCliente = true;
        clienti.vuota = QStringLiteral("Con + apri lo spazio di un cliente.");
        for (const Spazio &s : app.spazi) {
            // A space without a client id has no place among the clients; past this point
            // `s.clienteId` holds a value, so comparing it with `*spazio` cannot match on two
            // empty ones.
            if (!s.clienteId)
                continue;
            Vista apre;
            apre.clienteId = s.clienteId;
            // A use that is not known counts as 0, so such a space is offered for removal as well.
            // The button is only an offer: `togliSpazioCliente` gives the final answer, and
            // `togliSpazio` reports a refusal.
            const bool vuoto = s.usato.value_or(0) < 1;
            // The empty icon makes `PulsanteVoce` paint the coloured dot instead of a symbol.
            // Setting `togli` is what gives the entry its remove button, and since `stessaVoce`
            // compares it, a space that receives its first byte gets a new button without the
            // cross.
            clienti.voci.append({s.nome, QString(), coloreDaNome(s.nome), spazio && *spazio == s.clienteId, apre,
                                 vuoto ? s.clienteId : std::nullopt});
        }
        r.append(clienti);
    }
    return r;
}

// Returns nothing when `usoAccount` finds no figures; `RiquadroSpazio::aggiorna` then hides the
// whole quota block.
std::optional<QuotaLaterale> quotaLaterale(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi)
{
    const auto figura = [](qint64 usato, qint64 quota) {
        // A quota below 1 gives 0, which avoids dividing by zero and leaves the bar unfilled.
        // Otherwise the share is held between 0.01 and 1: 0 of 1000 gives 0.01, 250 of 1000 gives
        // 0.25, and 1200 of 1000 gives 1.
        const qreal frazione = quota >= 1 ? std::clamp(qreal(usato) / qreal(quota), qreal(0.01), qreal(1)) : 0;
        return QuotaLaterale{frazione, peso(usato) + QStringLiteral(" di ") + peso(quota)};
    };
    if (const auto uso = usoAccount(lettura, spazi))
        return figura(uso->usato, uso->quota);
    return std::nullopt;
}

// A stopped engine and a syncing one share the last picture. The switch has no default, so that a
// compiler can point out a state added later; `coloreStato` groups the states in the same way and
// should change together with this.
QString figuraStato(StatoSync stato)
{
    switch (stato) {
    case StatoSync::inPausa:
        return QStringLiteral("assets/stati/in_pausa.png");
    case StatoSync::aggiornato:
        return QStringLiteral("assets/stati/sincronizzato.png");
    case StatoSync::errore:
        return QStringLiteral("assets/stati/errore.png");
    case StatoSync::fermo:
    case StatoSync::sincronizza:
        break;
    }
    return QStringLiteral("assets/stati/in_sincronizzazione.png");
}

QColor coloreStato(StatoSync stato, bool scuro)
{
    switch (stato) {
    case StatoSync::inPausa:
        return OmColori::colore(Ruolo::ambraTesto, scuro);
    case StatoSync::aggiornato:
        return OmColori::colore(Ruolo::verdeTesto, scuro);
    case StatoSync::errore:
        return OmColori::colore(Ruolo::rossoTesto, scuro);
    case StatoSync::fermo:
    case StatoSync::sincronizza:
        break;
    }
    // The brand blue is used in both themes, unlike the three roles above, which are looked up for
    // the light or dark one.
    return marca::blu;
}

// ---- small controls ----------------------------------------------------------------------------

namespace {

// A small symbol that is a button: the clients' plus and an entry's remove button.
class Pulsantino : public QAbstractButton
{
public:
    // `lato` is the size of the symbol; the button adds 4 pixels on each side, which is why
    // painting starts at (4, 4). A 16 pixel symbol makes a 24 pixel button.
    Pulsantino(const QString &icona, int lato, const QString &suggerimento)
        : _icona(icona)
        , _lato(lato)
    {
        setToolTip(suggerimento);
        setAccessibleName(suggerimento);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Asks Qt for a repaint when the pointer enters or leaves; the veil in `paintEvent`
        // depends on it, as it is drawn from `underMouse()`.
        setAttribute(Qt::WA_Hover);
        setFixedSize(lato + 8, lato + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            QColor velo = OmColori::testo(this);
            velo.setAlphaF(isDown() ? 0.14 : 0.07);
            p.setPen(Qt::NoPen);
            p.setBrush(velo);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        p.drawPixmap(4, 4, immagineAsset(_icona, QSize(_lato, _lato), devicePixelRatioF(), OmColori::tenue(this)));
    }

private:
    QString _icona;
    int _lato;
};

// One entry of the sidebar.
class PulsanteVoce : public QAbstractButton
{
public:
    // Keeps its own copy of the entry, so the button does not depend on the list it was built
    // from, which the next refresh replaces.
    explicit PulsanteVoce(const VoceLaterale &voce)
        : _voce(voce)
    {
        setObjectName(QStringLiteral("voce"));
        setText(voce.etichetta);
        setAccessibleName(voce.etichetta);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(38);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (voce.togli) {
            // The cross is a child button and takes its own clicks, so removing a space does not
            // also open it. It exists exactly when the entry has `togli`, a fact `costruisciVoci`
            // uses.
            _togli = new Pulsantino(simbolo("chiudi"), 16, QStringLiteral("Togli dall'elenco"));
            _togli->setObjectName(QStringLiteral("togli"));
            _togli->setParent(this);
        }
    }
    const VoceLaterale &voce() const { return _voce; }
    QAbstractButton *togli() const { return _togli; }
    void setScelta(bool scelta)
    {
        if (scelta == _voce.scelta)
            return;
        _voce.scelta = scelta;
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The cross follows the right edge, 6 pixels in: at a width of 232 a 24 pixel button sits
        // at x = 202.
        if (_togli)
            _togli->move(width() - _togli->width() - 6, (height() - _togli->height()) / 2);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool scelta = _voce.scelta;
        if (scelta || underMouse()) {
            QColor fondo = OmColori::selezione(this);
            // The selection colour wins over the hover veil, so a marked entry looks the same with
            // the pointer on it.
            if (!scelta) {
                fondo = OmColori::testo(this);
                fondo.setAlphaF(0.05);
            }
            p.setPen(Qt::NoPen);
            p.setBrush(fondo);
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        int x = 12;
        if (!_voce.icona.isEmpty()) {
            const QColor tinta = scelta ? marca::blu : OmColori::tenue(this);
            p.drawPixmap(x, (height() - 19) / 2, immagineAsset(_voce.icona, QSize(19, 19), devicePixelRatioF(), tinta));
            x += 19 + 12;
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(_voce.punto.value_or(OmColori::tenue(this)));
            // The 10 pixel square sits in the middle of the 19 pixels a symbol would take (4.5 +
            // 10 + 4.5). Both branches then advance x by the same 31, so every label starts at 43.
            p.drawRoundedRect(QRectF(x + 4.5, (height() - 10) / 2.0, 10, 10), 3, 3);
            x += 19 + 12;
        }
        const QFont f = fontOm(14, scelta ? 600 : 500);
        p.setFont(f);
        p.setPen(scelta ? OmColori::accentoTesto(this) : OmColori::testo2(this));
        // Room kept free on the right: 34 pixels with the 24 pixel cross, which begins 30 pixels
        // from the edge, so a shortened name ends 4 pixels before it.
        const int destra = _togli ? _togli->width() + 10 : 10;
        const QRect dove(x, 0, width() - x - destra, height());
        p.drawText(dove, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(f).elidedText(_voce.etichetta, Qt::ElideRight, dove.width()));
    }

private:
    VoceLaterale _voce;
    Pulsantino *_togli = nullptr;
};

// The row is returned without a parent; inserting it into the layout of the entries gives it one.
// `apriCliente` is used only if the section asks for the plus.
QWidget *intestazioneSezione(const SezioneLaterale &s, std::function<void()> apriCliente)
{
    auto *riga = new QWidget;
    riga->setObjectName(QStringLiteral("sezione"));
    auto *h = new QHBoxLayout(riga);
    h->setContentsMargins(12, 18, 4, 6);
    h->setSpacing(4);
    QFont f = fontOm(11.5, 700);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    auto *titolo = new EtichettaOm(s.titolo, Ruolo::tenue2, f);
    titolo->setObjectName(QStringLiteral("titoloSezione"));
    h->addWidget(titolo, 1);
    if (s.apriCliente) {
        auto *piu = new Pulsantino(simbolo("piu"), 18, QStringLiteral("Apri lo spazio di un cliente"));
        piu->setObjectName(QStringLiteral("apriCliente"));
        // The button itself is the context of the connection, so the callback goes away with the
        // button when the entries are rebuilt.
        QObject::connect(piu, &QAbstractButton::clicked, piu, std::move(apriCliente));
        h->addWidget(piu);
    }
    return riga;
}

// The share of a bar filled in green on the input-field colour.
class BarraUso : public QWidget
{
public:
    BarraUso() { setFixedHeight(6); }
    void setFrazione(qreal f)
    {
        _frazione = f;
        update();
    }
    qreal frazione() const { return _frazione; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::campo(this));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        if (_frazione > 0) {
            p.setBrush(marca::verde);
            // The fill is never narrower than the bar is high, so its rounded ends keep their
            // shape: 1% of 200 pixels would be 2, and 6 are drawn.
            p.drawRoundedRect(QRectF(0, 0, std::max<qreal>(height(), width() * _frazione), height()), 3, 3);
        }
    }

private:
    qreal _frazione = 0;
};

// The sync state's row: its picture and the engine's sentence, in the colour of the state.
class RigaSync : public QAbstractButton
{
public:
    RigaSync()
    {
        setObjectName(QStringLiteral("rigaSync"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(24);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The message is stored as the button's text, from which `paintEvent` draws it shortened to
    // the width; the tooltip keeps the full sentence readable.
    void imposta(StatoSync stato, const QString &messaggio)
    {
        _stato = stato;
        setText(messaggio);
        setToolTip(messaggio);
        update();
    }
    StatoSync stato() const { return _stato; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(0, (height() - 18) / 2, immagineAsset(figuraStato(_stato), QSize(18, 18), devicePixelRatioF()));
        const QFont f = fontOm(12.5, 600);
        p.setFont(f);
        p.setPen(coloreStato(_stato, OmColori::scuro(this)));
        const QRect dove(18 + 8, 0, width() - 26, height());
        p.drawText(dove, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, dove.width()));
    }

private:
    StatoSync _stato = StatoSync::fermo;
};

} // namespace

// The "Nuovo" button: blue, with a soft blue shadow.
class PulsanteNuovo : public QAbstractButton
{
public:
    PulsanteNuovo()
    {
        setObjectName(QStringLiteral("nuovo"));
        setText(QStringLiteral("Nuovo"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(44);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *ombra = new QGraphicsDropShadowEffect(this);
        QColor c = marca::blu;
        c.setAlphaF(0.35);
        ombra->setColor(c);
        ombra->setBlurRadius(18);
        ombra->setOffset(0, 5);
        // The widget takes ownership of the effect and replaces any earlier one, so a button can
        // carry only this one.
        setGraphicsEffect(ombra);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), 12, 12);
        QColor fondo = marca::blu;
        // Pressed is tested before hover because the pointer is normally over a button being
        // pressed; the other order would hide the darker shade.
        if (isDown())
            fondo = fondo.darker(112);
        else if (underMouse())
            fondo = fondo.lighter(106);
        p.fillPath(forma, fondo);
        const QFont f = fontOm(15, 600);
        const int testo = QFontMetrics(f).horizontalAdvance(text());
        // Centres the symbol, the gap and the text as one block: with a width of 200 and a text of
        // 50, x is (200 - 78) / 2 = 61 and the text starts at 89.
        const int x = (width() - (20 + 8 + testo)) / 2;
        p.drawPixmap(x, (height() - 20) / 2, immagineAsset(simbolo("piu"), QSize(20, 20), devicePixelRatioF(), Qt::white));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(x + 28, 0, testo + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// The storage and sync box at the bottom of the column.
class RiquadroSpazio : public Riquadro
{
public:
    RiquadroSpazio()
        : Riquadro(Ruolo::card, Ruolo::bordo, 14)
    {
        setObjectName(QStringLiteral("riquadroSpazio"));
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(14, 14, 14, 14);
        v->setSpacing(12);
        // The title, bar and figures share one container, so hiding it removes all three together
        // with their spacing.
        _quota = new QWidget;
        auto *q = new QVBoxLayout(_quota);
        q->setContentsMargins(0, 0, 0, 0);
        q->setSpacing(8);
        q->addWidget(new EtichettaOm(QStringLiteral("Spazio usato"), Ruolo::testo, fontOm(12.5, 700)));
        _barra = new BarraUso;
        _barra->setObjectName(QStringLiteral("barraSpazio"));
        q->addWidget(_barra);
        _testo = new EtichettaOm(QString(), Ruolo::tenue, fontOm(12));
        _testo->setObjectName(QStringLiteral("testoSpazio"));
        q->addWidget(_testo);
        v->addWidget(_quota);
        _sync = new RigaSync;
        v->addWidget(_sync);
        setMinimumHeight(28);
    }
    RigaSync *sync() const { return _sync; }

    // Runs both when the application state changes and when the shared space reading does, so it
    // takes everything afresh from its sources and keeps no figures of its own.
    void aggiorna(const StatoApp &app)
    {
        const auto quota = quotaLaterale(LetturaSpazio::comune().info(app), app.spazi);
        _quota->setVisible(quota.has_value());
        if (quota) {
            _barra->setFrazione(quota->frazione);
            _testo->setText(quota->testo);
        }
        // In Finder mode there is no engine, and no row.
        _sync->setVisible(bool(app.motore));
        if (app.motore)
            _sync->imposta(app.motore->stato, app.motore->messaggio);
    }

private:
    QWidget *_quota;
    BarraUso *_barra;
    EtichettaOm *_testo;
    RigaSync *_sync;
};

// ---- the client picker -------------------------------------------------------------------------

void ModelloClienti::imposta(const QList<ClienteBreve> &clienti)
{
    // The reset tells the list that its old indexes are void before the clients change; replacing
    // them without it would leave the view working with rows that may no longer exist.
    beginResetModel();
    _clienti = clienti;
    endResetModel();
}

// A flat list: a valid parent is a client, and clients have no children.
int ModelloClienti::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_clienti.size()); }

QVariant ModelloClienti::data(const QModelIndex &indice, int ruolo) const
{
    // The row is checked against the current list as well, so an index beyond its end yields an
    // empty value instead of reading outside it.
    if (!indice.isValid() || indice.row() >= _clienti.size())
        return {};
    const ClienteBreve &c = _clienti[indice.row()];
    if (ruolo == Qt::DisplayRole || ruolo == Qt::AccessibleTextRole)
        return c.nome;
    if (ruolo == Qt::ToolTipRole)
        return c.email;
    return {};
}

namespace {

// A client of the picker: the initials' badge, the name and, under it, the e-mail.
class DelegatoCliente : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &indice) const override
    {
        // The delegate reads the client straight from the model instead of through roles. With a
        // proxy model in between the cast gives null and the row stays blank.
        const auto *m = qobject_cast<const ModelloClienti *>(indice.model());
        if (!m || indice.row() >= m->clienti().size())
            return;
        const ClienteBreve &c = m->clienti()[indice.row()];
        const QWidget *w = o.widget;
        // The view hands the same painter to row after row; without the save and its restore,
        // fonts and colours would leak into the next one.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = o.rect;
        if (o.state & QStyle::State_MouseOver) {
            QColor velo = OmColori::testo(w);
            velo.setAlphaF(0.05);
            p->setPen(Qt::NoPen);
            p->setBrush(velo);
            p->drawRoundedRect(QRectF(r).adjusted(0, 1, 0, -1), 10, 10);
        }
        const QRectF cerchio(r.left() + 8, r.center().y() - 17, 34, 34);
        p->setPen(Qt::NoPen);
        p->setBrush(coloreDaNome(c.nome));
        p->drawEllipse(cerchio);
        p->setPen(Qt::white);
        p->setFont(fontOm(13, 700));
        p->drawText(cerchio, Qt::AlignCenter, inizialiBadge(c.nome));
        // For a row starting at 0 the badge spans 8 to 42, so the texts begin at 54; `larga` then
        // leaves 8 pixels free on the right.
        const int x = int(cerchio.right()) + 12;
        const int larga = r.right() - 8 - x;
        const QFont fNome = fontOm(14, 600);
        const QFont fMail = fontOm(12.5);
        const int hNome = QFontMetrics(fNome).height();
        // Name and e-mail are centred as one block, hence the sum of both line heights.
        const int y = r.center().y() - (hNome + QFontMetrics(fMail).height()) / 2;
        p->setFont(fNome);
        p->setPen(OmColori::testo(w));
        p->drawText(QRect(x, y, larga, hNome), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(fNome).elidedText(c.nome, Qt::ElideRight, larga));
        p->setFont(fMail);
        p->setPen(OmColori::tenue(w));
        p->drawText(QRect(x, y + hNome, larga, QFontMetrics(fMail).height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(fMail).elidedText(c.email, Qt::ElideRight, larga));
        p->restore();
    }
    // The list stretches its rows to its own width, so only the height counts. It must stay the
    // same for all rows, because the list is told that item sizes are uniform.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, 52}; }
};

} // namespace

SceltaSpazioCliente::SceltaSpazioCliente(QWidget *contesto, StatoApp &app)
    : DialogoOm(contesto, 480)
    , _app(&app)
{
    setObjectName(QStringLiteral("sceltaCliente"));
    carta()->setMaximumHeight(560);
    corpo()->setSpacing(12);
    corpo()->addWidget(new EtichettaOm(QStringLiteral("Apri lo spazio di un cliente"), Ruolo::testo, fontOm(18, 700)));
    auto *riga = new EtichettaOm(QStringLiteral("Ogni cliente ha il suo spazio: lo vede anche lui da Drive e dal portale."),
                                 Ruolo::tenue, fontOm(13));
    riga->setWordWrap(true);
    corpo()->addWidget(riga);

    auto *campo = new QLineEdit;
    campo->setObjectName(QStringLiteral("cercaCliente"));
    campo->setFont(fontOm(14));
    campo->setPlaceholderText(QStringLiteral("Nome, ragione sociale o email"));
    auto *lente = campo->addAction(QIcon(), QLineEdit::LeadingPosition);
    // The lens is a pixmap tinted with the colour of the moment, so it has to be made again
    // whenever the palette changes.
    const auto disegna = [campo, lente] {
        lente->setIcon(QIcon(immagineAsset(simbolo("lente"), QSize(18, 18), campo->devicePixelRatioF(), OmColori::tenue(campo))));
    };
    disegna();
    connect(this, &DialogoOm::paletteCambiata, campo, disegna);
    connect(campo, &QLineEdit::textChanged, this, &SceltaSpazioCliente::cerca);
    setPrimoFuoco(campo);
    auto *blocco = new QVBoxLayout;
    blocco->setSpacing(4);
    blocco->addWidget(campo);
    _barra = new BarraCaricamento(2);
    _barra->setObjectName(QStringLiteral("cercandoClienti"));
    // Its room stays while hidden, so the list does not jump as searches come and go.
    QSizePolicy sp = _barra->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    _barra->setSizePolicy(sp);
    _barra->hide();
    blocco->addWidget(_barra);
    corpo()->addLayout(blocco);

    _modello = new ModelloClienti(this);
    _elenco = new QListView;
    _elenco->setObjectName(QStringLiteral("risultatiClienti"));
    _elenco->setModel(_modello);
    _elenco->setItemDelegate(new DelegatoCliente(_elenco));
    _elenco->setFrameShape(QFrame::NoFrame);
    // The list never takes the focus, so the keyboard stays with the search field while results
    // are clicked.
    _elenco->setFocusPolicy(Qt::NoFocus);
    _elenco->setSelectionMode(QAbstractItemView::NoSelection);
    _elenco->setUniformItemSizes(true);
    _elenco->setMouseTracking(true);
    _elenco->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _elenco->viewport()->setAutoFillBackground(false);
    _elenco->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    _elenco->setMinimumHeight(260);
    connect(_elenco, &QListView::clicked, this, [this](const QModelIndex &i) {
        if (!i.isValid() || i.row() >= _modello->clienti().size())
            return;
        // The choice is copied before `accept()`, since `scegli` reads `_scelto` once the dialog
        // reports that it was accepted.
        _scelto = _modello->clienti()[i.row()];
        accept();
    });
    corpo()->addWidget(_elenco, 1);
    azioni()->addWidget(new PulsanteOm(QStringLiteral("Annulla"), QStringLiteral("normale"), [this] { reject(); }));

    // `cerca` starts this timer, so it has to exist before the first search at the end of the
    // constructor.
    _orologio = new QTimer(this);
    _orologio->setSingleShot(true);
    _orologio->setInterval(250);
    connect(_orologio, &QTimer::timeout, this, &SceltaSpazioCliente::avviaRicerca);
    // Once closed, nothing more is searched: a search whose answer nobody would see is not sent.
    connect(this, &QDialog::finished, this, [this] {
        // Clearing the flag also makes `esegui` drop an answer that arrives after the close but
        // before the dialog is deleted.
        _aperto = false;
        _orologio->stop();
        impostaCercando(false);
    });
    // The first search, for every client, as for an empty field.
    cerca(QString());
}

void SceltaSpazioCliente::cerca(const QString &testo)
{
    if (!_aperto)
        return;
    _testo = testo;
    // Starting a running timer begins its wait anew, so fast typing sends one search: three
    // letters 100 ms apart lead to a single request, 250 ms after the last.
    _orologio->start();
}

// Each search takes the next number, and `esegui` compares its own with the latest when the answer
// comes. The coroutine gets guarded pointers and a copy of the text, because the dialog may be
// gone before the answer arrives.
void SceltaSpazioCliente::avviaRicerca()
{
    if (!_aperto || !_app)
        return;
    impostaCercando(true);
    om::avvia(esegui(QPointer<SceltaSpazioCliente>(this), _app, _testo, ++_numero));
}

void SceltaSpazioCliente::impostaCercando(bool cercando)
{
    _cercando = cercando;
    _barra->setVisible(cercando);
}

// The parameters are taken by value so that they live as long as the coroutine; a reference to the
// caller's text could be dangling after the wait.
QCoro::Task<> SceltaSpazioCliente::esegui(QPointer<SceltaSpazioCliente> dialogo, QPointer<StatoApp> app, QString testo,
                                          quint64 numero)
{
    if (!app)
        co_return;
    // Stays empty only when the request fails, which keeps a failure apart from a search that
    // found nobody: the latter holds an empty list and clears the results.
    std::optional<QList<ClienteBreve>> trovati;
    try {
        trovati = co_await app->api.clienti(testo);
    } catch (...) {
        // A failed search keeps the results on screen and says nothing.
    }
    // The dialog may have been closed or deleted during the wait, so it is looked at again before
    // any member is touched.
    if (!dialogo || !dialogo->_aperto)
        co_return;
    // A later search has been sent meanwhile: its answer, not this older one, is what counts.
    if (numero != dialogo->_numero)
        co_return;
    if (trovati)
        dialogo->_modello->imposta(*trovati);
    // Reached after a failure too, otherwise the loading bar would keep running. An older search
    // returns before this line and so leaves the bar to the newer one: if 3 answers while 4 is
    // pending, the bar stays.
    dialogo->impostaCercando(false);
}

// Gives the chosen client, or nothing when the dialog was cancelled, was deleted while waiting, or
// the application state is gone.
QCoro::Task<std::optional<ClienteBreve>> SceltaSpazioCliente::scegli(QWidget *contesto, QPointer<StatoApp> app)
{
    if (!app)
        co_return std::nullopt;
    // Guarded because whatever owns the dialog can delete it during the wait; the result is read
    // only if it is still there, and copied out before its deletion is requested.
    QPointer<SceltaSpazioCliente> d = new SceltaSpazioCliente(contesto, *app);
    const int esito = co_await DialogoOm::attendi(d);
    std::optional<ClienteBreve> r;
    if (d) {
        if (esito == QDialog::Accepted)
            r = d->_scelto;
        d->deleteLater();
    }
    co_return r;
}

// ---- the column --------------------------------------------------------------------------------

namespace {

// A free function with guarded pointers, so it can outlive the column: the picker may stay open
// long after the click, and both objects are checked again before the space is opened.
QCoro::Task<> apriClienteScelto(QPointer<QWidget> barra, QPointer<StatoApp> app)
{
    const std::optional<ClienteBreve> cliente = co_await SceltaSpazioCliente::scegli(barra, app);
    if (!cliente || !barra || !app)
        co_return;
    co_await app->apriSpazioCliente(*cliente);
}

// Only a refusal is reported here, and only if the column still exists to show it. `nome` is a
// copy because the entry it came from may have been rebuilt in the meantime.
QCoro::Task<> togliSpazio(QPointer<QWidget> barra, QPointer<StatoApp> app, qint64 cliente, QString nome)
{
    if (!app)
        co_return;
    const bool tolto = co_await app->togliSpazioCliente(cliente);
    if (!tolto && barra)
        avviso(barra, nome + QStringLiteral(" ha già dei file: lo spazio resta in elenco."), {.errore = true});
}

} // namespace

BarraLaterale::BarraLaterale(StatoApp &app, AzioniHome &azioni, QWidget *parent)
    : Superficie(Ruolo::sidebar, parent)
    , _app(app)
    , _azioni(azioni)
{
    setObjectName(QStringLiteral("barraLaterale"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(14, 44, 14, 14);
    colonna->setSpacing(0);

    auto *testata = new QHBoxLayout;
    testata->setContentsMargins(4, 0, 0, 0);
    testata->setSpacing(10);
    testata->addWidget(new Figura(QStringLiteral("assets/logo.png"), 40), 0, Qt::AlignVCenter);
    auto *nomi = new QVBoxLayout;
    nomi->setSpacing(1);
    nomi->addWidget(new EtichettaOm(QStringLiteral("Ombrivex Drive"), Ruolo::testo, fontOm(15.5, 700)));
    _chi = new EtichettaOm(QString(), Ruolo::tenue, fontOm(12));
    _chi->setObjectName(QStringLiteral("chi"));
    _chi->setElidi(true);
    nomi->addWidget(_chi);
    testata->addLayout(nomi, 1);
    colonna->addLayout(testata);
    colonna->addSpacing(18);

    _nuovo = new PulsanteNuovo;
    connect(_nuovo, &QAbstractButton::clicked, this, [this] {
        // Made anew at each click, so its symbols take the colours of the current theme, and
        // deleted when it closes.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("menuNuovo"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setMinimumWidth(_nuovo->width());
        // `valore` is the key that travels through the action's data to `nuovo`, which must know
        // the same three words; an unknown one does nothing there.
        const struct {
            const char *valore;
            const char *etichetta;
            const char *icona;
        } voci[] = {{"cartella", "Nuova cartella", "nuova_cartella"},
                    {"file", "Carica file", "carica_file"},
                    {"caricacartella", "Carica cartella", "carica_cartella"}};
        for (const auto &v : voci) {
            const QString valore = QString::fromLatin1(v.valore);
            QAction *a = menu->addAction(
                QIcon(immagineAsset(simbolo(v.icona), QSize(18, 18), devicePixelRatioF(), OmColori::testo2(this))),
                QString::fromUtf8(v.etichetta));
            a->setObjectName(valore);
            a->setData(valore);
        }
        // The callback may run after the column has been deleted, hence the guarded pointer
        // instead of a bare `this`.
        const QPointer<BarraLaterale> io(this);
        om::apriMenu(menu, _nuovo->mapToGlobal(QPoint(0, _nuovo->height() + 6)), [io](const QVariant &scelta) {
            if (io)
                io->nuovo(scelta.toString());
        });
    });
    colonna->addWidget(_nuovo);
    colonna->addSpacing(14);

    auto *scorri = new QScrollArea;
    scorri->setObjectName(QStringLiteral("vociLaterali"));
    scorri->setFrameShape(QFrame::NoFrame);
    scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scorri->setWidgetResizable(true);
    scorri->setFocusPolicy(Qt::NoFocus);
    scorri->viewport()->setAutoFillBackground(false);
    scorri->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _voci = new QWidget;
    _voci->setAutoFillBackground(false);
    _colonnaVoci = new QVBoxLayout(_voci);
    _colonnaVoci->setContentsMargins(0, 0, 0, 0);
    _colonnaVoci->setSpacing(2);
    // The stretch pushes the entries to the top and has to remain the last item: `costruisciVoci`
    // clears everything before it and inserts in front of it.
    _colonnaVoci->addStretch(1);
    scorri->setWidget(_voci);
    _voci->setAutoFillBackground(false); // setWidget switched it on
    // The slim bar of the other lists, over the entries' right edge, only while they overflow.
    BarraScorrimento::sovrapponi(scorri);
    colonna->addWidget(scorri, 1);

    // The update card shows and hides its slot with itself, so that a hidden card takes no room.
    _slotAggiornamento = new QWidget;
    _slotAggiornamento->setObjectName(QStringLiteral("slotAggiornamento"));
    auto *slot = new QVBoxLayout(_slotAggiornamento);
    slot->setContentsMargins(0, 10, 0, 0);
    _slotAggiornamento->hide();
    colonna->addWidget(_slotAggiornamento);
    auto *scheda = new SchedaAggiornamento(_app, Aggiornamento::comune());
    slot->addWidget(scheda);
    scheda->aggiorna();

    colonna->addSpacing(12);
    _riquadro = new RiquadroSpazio;
    // The hook is read from `_azioni` at each click instead of being captured here, so one that is
    // filled in after this constructor still works.
    connect(_riquadro->sync(), &QAbstractButton::clicked, this,
            [this] { chiamaAzione(this, _azioni.mostraImpostazioni, QStringLiteral("Impostazioni")); });
    colonna->addWidget(_riquadro);

    connect(&_app, &StatoApp::cambiato, this, &BarraLaterale::aggiorna);
    // The same reading as the quota banner, followed as it is made again.
    LetturaSpazio::comune().segui(_app);
    // A new reading changes only the figures in the box, so the entries are left alone.
    connect(&LetturaSpazio::comune(), &LetturaSpazio::cambiato, this, [this] { _riquadro->aggiorna(_app); });
    // The first fill comes last because it uses the subtitle, the entries' layout and the box, all
    // of which must already exist.
    aggiorna();
}

// Compares the new sections with those on screen by heading, number of entries and entry content.
// The first call always builds, as there is at least one section and none is shown yet.
void BarraLaterale::aggiorna()
{
    _chi->setText(sottotitoloLaterale(_app));
    const QList<SezioneLaterale> sezioni = sezioniLaterali(_app);
    bool stesse = sezioni.size() == _sezioni.size();
    for (qsizetype s = 0; stesse && s < sezioni.size(); ++s) {
        stesse = sezioni[s].titolo == _sezioni[s].titolo && sezioni[s].voci.size() == _sezioni[s].voci.size();
        for (qsizetype k = 0; stesse && k < sezioni[s].voci.size(); ++k)
            stesse = sezioni[s].voci[k].stessaVoce(_sezioni[s].voci[k]);
    }
    // Stored before the choice, because both branches read `_sezioni`: one for the marks, the
    // other for the new buttons.
    _sezioni = sezioni;
    if (stesse) {
        // Only the marks moved: the entries stay, so a pressed one is not pulled away.
        const QList<PulsanteVoce *> pulsanti = _voci->findChildren<PulsanteVoce *>(Qt::FindDirectChildrenOnly);
        // Buttons and entries are paired by position, which works because the buttons were created
        // in the order of the sections. The plus of a heading sits inside its own row, so it is
        // not among the direct children and does not shift the count.
        qsizetype k = 0;
        for (const SezioneLaterale &s : std::as_const(_sezioni))
            for (const VoceLaterale &v : s.voci)
                if (k < pulsanti.size())
                    pulsanti[k++]->setScelta(v.scelta);
    } else {
        costruisciVoci();
    }
    _riquadro->aggiorna(_app);
}

void BarraLaterale::costruisciVoci()
{
    // Stops at one item, the stretch at the end.
    while (_colonnaVoci->count() > 1) {
        QLayoutItem *item = _colonnaVoci->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            // Takes the old button out of `_voci` at once. Its deletion comes later, and until
            // then the search in `aggiorna` would still find it and give the marks to the wrong
            // buttons.
            w->setParent(nullptr);
            // Deferred because a rebuild can follow from a click on one of these very buttons,
            // whose signal may still be running.
            w->deleteLater();
        }
        // Frees only the layout's wrapper, which `takeAt` handed over; the widget has its own end
        // above.
        delete item;
    }
    int posto = 0;
    for (const SezioneLaterale &s : std::as_const(_sezioni)) {
        // The first section has no title and therefore gets no heading row.
        if (!s.titolo.isEmpty())
            _colonnaVoci->insertWidget(posto++, intestazioneSezione(s, [this] { apriCliente(); }));
        for (const VoceLaterale &v : s.voci) {
            auto *b = new PulsanteVoce(v);
            // Copied for the click handler: `v` refers into `_sezioni`, which the next refresh
            // replaces.
            const Vista apre = v.apre;
            connect(b, &QAbstractButton::clicked, this, [this, apre] { om::avvia(_app.apri(apre)); });
            if (QAbstractButton *togli = b->togli()) {
                // Holds a value here, since the button exists only for entries with `togli` set.
                const qint64 cliente = *v.togli;
                const QString nome = v.etichetta;
                connect(togli, &QAbstractButton::clicked, this, [this, cliente, nome] {
                    om::avvia(togliSpazio(QPointer<QWidget>(this), QPointer<StatoApp>(&_app), cliente, nome));
                });
            }
            _colonnaVoci->insertWidget(posto++, b);
        }
        if (s.voci.isEmpty() && !s.vuota.isEmpty()) {
            auto *vuota = new EtichettaOm(s.vuota, Ruolo::tenue, fontOm(12.5));
            vuota->setObjectName(QStringLiteral("sezioneVuota"));
            vuota->setContentsMargins(12, 2, 0, 0);
            vuota->setWordWrap(true);
            _colonnaVoci->insertWidget(posto++, vuota);
        }
    }
}

// Files and folders share one hook, and the last argument tells it to pick a folder. Any other
// value, such as the empty text of an invalid choice, does nothing.
void BarraLaterale::nuovo(const QString &valore)
{
    if (valore == QLatin1String("cartella"))
        chiamaAzione(this, _azioni.nuovaCartella, QStringLiteral("Nuova cartella"));
    else if (valore == QLatin1String("file"))
        chiamaAzione(this, _azioni.scegliECarica, QStringLiteral("Carica file"), false);
    else if (valore == QLatin1String("caricacartella"))
        chiamaAzione(this, _azioni.scegliECarica, QStringLiteral("Carica cartella"), true);
}

void BarraLaterale::apriCliente()
{
    om::avvia(apriClienteScelto(QPointer<QWidget>(this), QPointer<StatoApp>(&_app)));
}

} // namespace om
