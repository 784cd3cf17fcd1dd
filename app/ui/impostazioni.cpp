/*
 * Builds the settings dialog from the state of the app, the lock and the sync engine, and keeps it
 * current while it is open. The list of section titles drives everything: it is worked out from
 * the account's conditions, and the column is filled by matching those titles. A signature string
 * of the values shown is compared after change signals, and the content is made again when it
 * differs; the security section has its own signal and is replaced alone. Controls start
 * coroutines, which check that the panel still exists after waiting and before they touch it.
 */
#include "app/ui/impostazioni.h"
#include "app/ui/menu_sicuro.h"

#include "app/asincrono.h"
#include "app/avvio_automatico.h"
#include "app/blocco.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/sync/motore_sync.h"
#include "app/ui/amm_comune.h"
#include "app/ui/attivita.h"
#include "app/ui/avviso_spazio.h"
#include "app/ui/cloud_collegati.h"
#include "app/ui/componenti.h"
#include "app/ui/impostazioni_cliente.h"
#include "app/ui/nas_zip.h"
#include "app/ui/scelta_file.h"

#include <QCoroSignal>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#ifndef OM_DRIVE_WEB_HOST
#define OM_DRIVE_WEB_HOST "drive.ombrivex.it"
#endif

namespace om {

using amm::etichetta;
using amm::simbolo;

// ---- decisions ---------------------------------------------------------------------------------

QStringList sezioniImpostazioni(const CondizioniImpostazioni &c)
{
    const bool sodalis = c.tipo == QLatin1String("sodalis");
    QStringList r = {QStringLiteral("Account"), QStringLiteral("Sicurezza")};
    if (c.titolare)
        r << QStringLiteral("Cloud collegati");
    if (c.fileProvider)
        r << QStringLiteral("Cartella nel Finder");
    if (c.motore)
        r << QStringLiteral("Sincronizzazione");
    if (!sodalis)
        r << QStringLiteral("Attività");
    if (c.staff && !sodalis)
        r << QStringLiteral("Clienti");
    if (c.titolare && !sodalis)
        r << QStringLiteral("Ruoli dello staff");
    if (c.staff && !sodalis)
        r << QStringLiteral("NAS di casa");
    return r;
}

// The minutes are what the drop-down list stores and hands to the lock, the label is only shown.
// The entry with 0 is the choice without a delay, which is why it stands last and not in numeric
// order.
const QList<RitardoBlocco> &ritardiBlocco()
{
    static const QList<RitardoBlocco> r = {
        {1, QStringLiteral("Dopo 1 min")},   {5, QStringLiteral("Dopo 5 min")},   {15, QStringLiteral("Dopo 15 min")},
        {30, QStringLiteral("Dopo 30 min")}, {60, QStringLiteral("Dopo 1 ora")}, {0, QStringLiteral("Solo all'apertura")},
    };
    return r;
}

// An error replaces the whole line, so neither the message nor the time of the last check shows
// beside it. Without a last check the message stands alone.
QString lineaStatoSync(const std::optional<QString> &errore, const QString &messaggio, const std::optional<QDateTime> &ultima,
                       const QDateTime &ora)
{
    if (errore)
        return *errore;
    if (ultima)
        return messaggio + QStringLiteral(" · ultimo controllo ") + quando(ultima, ora);
    return messaggio;
}

// Any value other than the two tested, an empty one included, reads as Console.
QString etichettaTipoAccesso(const QString &tipo)
{
    if (tipo == QLatin1String("sodalis"))
        return QStringLiteral("Sodalis");
    if (tipo == QLatin1String("cliente"))
        return QStringLiteral("Cliente");
    return QStringLiteral("Console");
}

// Works on a copy, so the engine's own set stays as it is until the engine takes the new one. With
// {3, 7}, unticking 7 gives {3}; ticking 3 again gives the same set.
QSet<qint64> clientiDopo(const QSet<qint64> &attuali, qint64 clienteId, bool spunta)
{
    QSet<qint64> copia = attuali;
    if (spunta)
        copia.insert(clienteId);
    else
        copia.remove(clienteId);
    return copia;
}

QString lineaProdotto() { return QStringLiteral("Ombrivex Drive 1.0 · ") + QStringLiteral(OM_DRIVE_WEB_HOST); }

// ---- pieces ------------------------------------------------------------------------------------

namespace {

// A pill-shaped bar 6 high in green.
class BarraUso : public QWidget
{
public:
    // A value outside 0 to 1 is brought back to the nearest end, so a space over its quota shows a
    // full bar instead of one drawn past the widget.
    explicit BarraUso(double valore) : _valore(std::clamp(valore, 0.0, 1.0)) { setFixedHeight(6); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(OmColori::campo(this));
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        if (_valore > 0) {
            p.setBrush(QColor(0x10B981));
            // The filled part is a share of the current width, so it follows a resize: 0.25 on a
            // bar 200 wide fills 50.
            p.drawRoundedRect(QRectF(0, 0, width() * _valore, height()), 3, 3);
        }
    }

private:
    double _valore;
};

// One settings row: an optional picture, a title over a faint text of two lines at most, and the
// trailing control.
QWidget *riga(QWidget *immagine, const QString &titolo, const QString &testo, QWidget *azione)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(12);
    if (immagine)
        l->addWidget(immagine, 0, Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *t = etichetta(titolo, Ruolo::testo, 14, 600);
    t->setWordWrap(true); // a narrow window wraps it rather than cutting the row
    testi->addWidget(t);
    if (!testo.isEmpty()) {
        auto *t = amm::paragrafo(testo, Ruolo::tenue, 12.5);
        t->setObjectName(QStringLiteral("testoRiga"));
        testi->addWidget(t);
    }
    l->addLayout(testi, 1);
    if (azione) {
        // The texts have the stretch and can wrap, so they are what gives way in a narrow window;
        // the control never shrinks below its natural width.
        azione->setMinimumWidth(azione->sizeHint().width());
        l->addWidget(azione, 0, Qt::AlignVCenter);
    }
    return w;
}

// Tab goes from `primo` (the header's close button) down the column: the sections kept across
// rebuilds (the linked clouds, the NAS) were made before the others and would otherwise come
// first, and a section made again on its own would come last.
void tabDallAlto(QWidget *primo, QLayout *colonna)
{
    QWidget *prima = primo;
    for (int i = 0; i < colonna->count(); ++i) {
        QWidget *sezione = colonna->itemAt(i)->widget();
        // Spacers, such as the stretch at the end of the column, have no widget.
        if (!sezione)
            continue;
        for (QWidget *w : sezione->findChildren<QWidget *>()) {
            // isHidden() is also true for children just built and not shown yet, and those must
            // stay in the chain. The second flag singles out the ones that code has hidden on
            // purpose.
            if (!(w->focusPolicy() & Qt::TabFocus) || (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                continue;
            if (prima)
                QWidget::setTabOrder(prima, w);
            // Moves on even across sections, so the last control of one section leads to the first
            // of the next.
            prima = w;
        }
    }
}

QWidget *immagineCartella()
{
    auto *l = new QLabel;
    QPixmap px(QStringLiteral(":/assets/icone/cartella_drive.png"));
    if (!px.isNull())
        l->setPixmap(px.scaledToWidth(40, Qt::SmoothTransformation));
    // The width is fixed even when the picture could not be loaded, so the texts beside it start
    // at the same place.
    l->setFixedWidth(40);
    return l;
}

// An empty action may be passed and a real one given later with setAzione, as the Finder and sync
// rows do when the button has something to act on.
PulsanteOm *pulsante(const QString &testo, const char *nome, Azione azione, const char *icona = nullptr)
{
    auto *b = new PulsanteOm(testo, QStringLiteral("normale"), std::move(azione));
    b->setObjectName(QLatin1String(nome));
    if (icona)
        b->setIcona(simbolo(icona));
    return b;
}

// The same chooser as the uploads': it starts in the home folder or the last one the account used,
// and gives the window the keys back when it closes.
QCoro::Task<std::optional<QString>> sceltaCartellaDiSistema(QWidget *contesto, QString account)
{
    OpzioniSceltaFile opzioni{.titolo = QStringLiteral("Dove tenere la cartella Ombrivex Drive?"),
                              .modo = QFileDialog::Directory,
                              .account = account};
    const QStringList scelta = co_await sceltaFile(contesto, std::move(opzioni));
    // An empty list means nothing was chosen; callers get none and leave the folder as it was.
    if (scelta.isEmpty())
        co_return std::nullopt;
    co_return scelta.first();
}

} // namespace

// Both factories are replaceable and are tested before the call: an empty function leaves its part
// out of the panel.
std::function<QWidget *(StatoApp &, QWidget *)> PannelloImpostazioni::sezioneCloudCollegati = [](StatoApp &app, QWidget *parent) {
    return creaSezioneCloudCollegati(app, parent);
};
std::function<QWidget *(StatoApp &, QWidget *)> PannelloImpostazioni::avvisoSpazio = [](StatoApp &app, QWidget *parent) -> QWidget * {
    return new AvvisoSpazio(app, false, parent);
};

// ---- the panel ---------------------------------------------------------------------------------

PannelloImpostazioni::PannelloImpostazioni(QWidget *contesto, StatoApp &app)
    : DialogoOm(contesto, amm::larghezzaDialogo(contesto, 640)), _app(app)
{
    setObjectName(QStringLiteral("impostazioni"));
    carta()->setFixedHeight(amm::altezzaDialogo(contesto, 720));
    amm::comePagina(this, contesto);
    corpo()->setSpacing(12);
    auto *testata = new QHBoxLayout;
    testata->setSpacing(10);
    // A page on a narrow window has a large title and no symbol.
    const bool pagina = amm::stretto(contesto);
    if (!pagina)
        testata->addWidget(new amm::Simbolo(simbolo("ingranaggio"), Ruolo::testo2, 24));
    testata->addWidget(etichetta(QStringLiteral("Impostazioni"), Ruolo::testo, pagina ? 32 : 20, 700), 1);
    _chiudi = amm::chiudi(this);
    testata->addWidget(_chiudi);
    corpo()->addLayout(testata);

    _contenuto = new QWidget;
    _contenuto->setAutoFillBackground(false);
    _colonna = new QVBoxLayout(_contenuto);
    _colonna->setContentsMargins(0, 0, 6, 0);
    _colonna->setSpacing(18);
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(_contenuto);
    // Only a frame around the controls: Tab goes to them (and scrolls to show them), never to it.
    area->setFocusPolicy(Qt::NoFocus);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    BarraScorrimento::sovrapponi(area);
    corpo()->addWidget(area, 1);

    // Made once, here, and put back at the top of the column at each rebuild, so it keeps its own
    // state.
    if (avvisoSpazio)
        _avvisoSpazio = avvisoSpazio(_app, _contenuto);

    // Many notifications come in bursts (a transfer's progress): the content is looked at once
    // per burst, and made again only when something it shows has changed.
    connect(&_app, &StatoApp::cambiato, this, [this] {
        // Further signals are dropped while one look is pending. Twenty signals in a row before
        // the event loop runs again cost one comparison of signatures and at most one rebuild.
        if (_rimandato)
            return;
        _rimandato = true;
        // With the panel as context object the pending call is discarded if the panel is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            _rimandato = false;
            if (firma() != _firma)
                ricostruisci();
        });
    });
    // The lock's settings are not part of firma(), so a change to them would go unnoticed by the
    // comparison above; this signal rebuilds their section directly.
    connect(&BloccoApp::comune(), &BloccoApp::cambiato, this, &PannelloImpostazioni::ricostruisciSicurezza);
    // A new reading of the space used shows at once, as in the sidebar.
    LetturaSpazio::comune().segui(_app);
    connect(&LetturaSpazio::comune(), &LetturaSpazio::cambiato, this, [this] {
        if (firma() != _firma)
            ricostruisci();
    });
    // The first build runs before the autostart state is known. The answer to chiediAvvio()
    // changes the signature from "?" to 0 or 1, and that brings a second build with the switch in
    // its real position.
    ricostruisci();
    avvia(chiediAvvio());
}

QStringList PannelloImpostazioni::sezioni() const
{
    return sezioniImpostazioni({.tipo = _app.tipo,
                                .staff = _app.staff(),
                                .titolare = _app.titolare,
                                .fileProvider = _app.fileProviderAttivo,
                                .motore = _app.motore != nullptr});
}

// Joins the values the rebuilt sections show into one string. A value newly shown in such a
// section must be added here too, otherwise its change does not refresh the panel until something
// else does.
QString PannelloImpostazioni::firma() const
{
    QStringList f = sezioni();
    if (_app.utente)
        f << _app.utente->nome << _app.utente->email << _app.utente->iniziali() << QString::number(_app.utente->id);
    f << _app.tipo;
    // The -1 stands for a missing value, so that a space with no quota differs from one with a
    // quota of 0.
    for (const Spazio &s : _app.spazi)
        f << s.nome << QString::number(s.clienteId.value_or(-1)) << QString::number(s.usato.value_or(-1))
          << QString::number(s.quota.value_or(-1));
    for (const UsoSpazio &u : usiSpazi(LetturaSpazio::comune().info(_app), _app.spazi))
        f << QString::number(u.usato) << QString::number(u.quota);
    f << _app.cartellaComputer().value_or(QString());
    if (const auto &m = _app.motore) {
        f << m->radice << QString::number(m->pausa) << QString::number(int(m->stato)) << m->messaggio
          << m->errore.value_or(QStringLiteral("-")) << (m->ultimaSincronizzazione ? m->ultimaSincronizzazione->toString(Qt::ISODate) : QString())
          << QString::number(m->team);
        // A QSet has no stable order. Without sorting, the same clients could give different
        // strings and cause needless rebuilds.
        QList<qint64> c = m->clienti.values();
        std::sort(c.begin(), c.end());
        for (qint64 id : c)
            f << QString::number(id);
    }
    // Not known yet has a mark of its own, so that even the answer "off" counts as a change.
    f << (_avvio ? QString::number(*_avvio) : QStringLiteral("?"));
    // The separator is a control character not expected in names, which keeps neighbouring fields
    // apart: "ab", "c" and "a", "bc" do not join to the same string.
    return f.join(QChar(0x1f));
}

// The object name carries the title as given; only the visible label is in capitals. The box takes
// over `contenuto` as its child.
QWidget *PannelloImpostazioni::sezione(const QString &titolo, QWidget *contenuto)
{
    auto *box = new amm::Scheda(16);
    box->setObjectName(QStringLiteral("sezione:") + titolo);
    auto *t = etichetta(titolo.toUpper(), Ruolo::tenue, 11, 700);
    QFont f = t->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    t->setFont(f);
    box->colonna()->addWidget(t);
    box->colonna()->addWidget(contenuto);
    return box;
}

// Empties the column and fills it again in the order of sezioni(). The steps depend on each other:
// the kept sections leave the layout before it is emptied, and tab order and focus come last, when
// all the new controls are in place.
void PannelloImpostazioni::ricostruisci()
{
    if (rinviaSeMenuAperto(this, [this] { ricostruisci(); }))
        return;
    // Recorded for the state about to be built, so that later signals compare with what is on
    // screen.
    _firma = firma();
    // The control that has the keys goes with the old content: its namesake in the new one takes them.
    FuocoRicostruito fuoco(_contenuto, this);
    const QStringList mostrate = sezioni();
    // The sections that keep a state of their own stay; the rest is made again.
    if (_avvisoSpazio)
        _colonna->removeWidget(_avvisoSpazio);
    // removeWidget only takes a section out of the layout; it stays a child of _contenuto. Done
    // before the column is emptied, so that the section is not lost with the rest.
    if (_cloud)
        _colonna->removeWidget(_cloud);
    if (_nas)
        _colonna->removeWidget(_nas);
    // A kept section whose title is no longer listed would remain a child of _contenuto with no
    // place in the layout. It is deleted, and the null pointer lets it be made afresh if the title
    // comes back.
    if (_cloud && !mostrate.contains(QStringLiteral("Cloud collegati"))) {
        delete _cloud;
        _cloud = nullptr;
    }
    if (_nas && !mostrate.contains(QStringLiteral("NAS di casa"))) {
        delete _nas;
        _nas = nullptr;
    }
    // This section is made again each time, so the pointer is cleared before its widget goes; the
    // loop below sets the new one.
    _sicurezza = nullptr;
    amm::svuota(_colonna);

    if (_avvisoSpazio)
        _colonna->addWidget(_avvisoSpazio);
    for (const QString &s : mostrate) {
        if (s == QLatin1String("Account")) {
            _colonna->addWidget(sezione(s, account()));
        } else if (s == QLatin1String("Sicurezza")) {
            _sicurezza = sezione(s, sicurezza());
            _colonna->addWidget(_sicurezza);
        } else if (s == QLatin1String("Cloud collegati")) {
            // Created the first time it is listed and reused afterwards. A factory that returns
            // null adds no section, and is asked again at the next rebuild.
            if (!_cloud && sezioneCloudCollegati)
                if (QWidget *w = sezioneCloudCollegati(_app, nullptr))
                    _cloud = sezione(s, w);
            if (_cloud)
                _colonna->addWidget(_cloud);
        } else if (s == QLatin1String("Cartella nel Finder")) {
            _colonna->addWidget(sezione(s, cartellaFinder()));
        } else if (s == QLatin1String("Sincronizzazione")) {
            // The engine can be dereferenced here because this title is listed only when
            // _app.motore is set, and the list was taken in this same call.
            _colonna->addWidget(sezione(s, sincronizzazione(*_app.motore)));
        } else if (s == QStringLiteral("Attività")) {
            // The title is matched through QStringLiteral because of its accented letter, which
            // QLatin1String would read as separate bytes from a UTF-8 source.
            const bool staff = _app.staff();
            auto *apri = pulsante(QStringLiteral("Apri"), "apriAttivita", [this, staff] {
                std::optional<qint64> cliente;
                // Anyone who is not staff opens the log narrowed to their own id; staff open it
                // with no client chosen.
                if (!staff && _app.utente)
                    cliente = _app.utente->id;
                avvia(mostraAttivita(this, _app, cliente));
            });
            _colonna->addWidget(sezione(
                s, riga(new amm::Simbolo(simbolo("cronologia"), Ruolo::testo2, 22), QStringLiteral("Registro attività"),
                        staff ? QStringLiteral("Chi ha caricato, visto, scaricato e condiviso: per cliente, tipo e date")
                              : QStringLiteral("Cosa è successo ai tuoi file"),
                        apri)));
        } else if (s == QLatin1String("Clienti")) {
            _colonna->addWidget(sezione(
                s, riga(new amm::Simbolo(simbolo("persone"), Ruolo::testo2, 22), QStringLiteral("Download e verifica in due passaggi"),
                        QStringLiteral("Per ogni cliente: se può scaricare i file e se all'accesso serve il codice via email"),
                        pulsante(QStringLiteral("Scegli…"), "scegliCliente", [this] { avvia(scegliClienteImpostazioni()); }))));
        } else if (s == QLatin1String("Ruoli dello staff")) {
            _colonna->addWidget(sezione(
                s, riga(new amm::Simbolo(simbolo("scudo"), Ruolo::testo2, 22), QStringLiteral("Chi vede cosa"),
                        QStringLiteral("Per ogni operatore: nessun accesso, solo vedere o modificare, su tutti i clienti o su alcuni"),
                        pulsante(QStringLiteral("Gestisci"), "gestisciRuoli", [this] { avvia(mostraRuoliStaff(this, _app)); }))));
        } else if (s == QLatin1String("NAS di casa")) {
            // Kept like the linked clouds, so a rebuild caused by something else does not reset
            // what SezioneNas is doing.
            if (!_nas)
                _nas = sezione(s, new SezioneNas(_app));
            _colonna->addWidget(_nas);
        }
    }
    auto *prodotto = etichetta(lineaProdotto(), Ruolo::tenue, 12);
    prodotto->setObjectName(QStringLiteral("prodotto"));
    prodotto->setAlignment(Qt::AlignCenter);
    _colonna->addWidget(prodotto);
    // Takes the spare height, so that a short list of sections stays at the top instead of
    // spreading out.
    _colonna->addStretch(1);
    tabDallAlto(_chiudi, _colonna);
    // Goes last, because the control that takes the focus back is looked for in the finished
    // content.
    fuoco.restituisci(_contenuto);
}

QWidget *PannelloImpostazioni::account()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    auto *id = new QHBoxLayout;
    id->setSpacing(12);
    // The user may be missing: the avatar then shows "OM" and the name and address stay empty.
    const std::optional<Utente> &u = _app.utente;
    auto *avatar = new Avatar(u ? u->iniziali() : QStringLiteral("OM"), 42, QColor(0x1890D0));
    avatar->setObjectName(QStringLiteral("avatarUtente"));
    id->addWidget(avatar);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *nome = etichetta(u ? u->nome : QString(), Ruolo::testo, 15, 700);
    nome->setObjectName(QStringLiteral("nomeUtente"));
    nome->setElidi(true);
    testi->addWidget(nome);
    auto *sotto = etichetta((u ? u->email : QString()) + QStringLiteral(" · ") + etichettaTipoAccesso(_app.tipo), Ruolo::tenue, 12.5);
    sotto->setObjectName(QStringLiteral("emailUtente"));
    sotto->setElidi(true);
    testi->addWidget(sotto);
    id->addLayout(testi, 1);
    id->addWidget(pulsante(QStringLiteral("Esci"), "esci", [this] { avvia(esci()); }, "freccia_destra"));
    col->addLayout(id);

    // The account's own space reads the one figure the sidebar and the quota banner show.
    const QList<UsoSpazio> usi = usiSpazi(LetturaSpazio::comune().info(_app), _app.spazi);
    // The figures are matched by position with the spaces that have a quota, so k moves on only
    // past those. With quotas on the first and third space, the third reads entry 1, not 2.
    qsizetype k = 0;
    for (const Spazio &s : _app.spazi) {
        if (!s.quota)
            continue;
        // Past the end of the list, value() gives a default entry instead of failing.
        const UsoSpazio u = usi.value(k++);
        auto *r = new QHBoxLayout;
        auto *n = etichetta(s.nome, Ruolo::testo, 13, 600);
        n->setElidi(true);
        r->addWidget(n, 1);
        auto *uso = etichetta(peso(u.usato) + QStringLiteral(" di ") + peso(u.quota), Ruolo::tenue, 12.5);
        uso->setObjectName(QStringLiteral("uso"));
        r->addWidget(uso);
        col->addLayout(r);
        // A quota below 1 gives an empty bar and avoids dividing by zero. 5 GB used of 20 give
        // 0.25.
        col->addWidget(new BarraUso(u.quota < 1 ? 0.0 : double(u.usato) / double(u.quota)));
    }
    return w;
}

QWidget *PannelloImpostazioni::sicurezza()
{
    BloccoApp &b = BloccoApp::comune();
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *interruttore = new amm::Interruttore(b.attivo, [this](bool v) {
        // BloccoApp is shared by the whole app, so the context is pointed at this panel right
        // before the change is asked for, and not once at construction.
        BloccoApp::comune().contestoVerifica = this;
        avvia(BloccoApp::comune().imposta({.attivo = v}));
    });
    interruttore->setObjectName(QStringLiteral("blocco"));
    col->addWidget(riga(new amm::Simbolo(simbolo("lucchetto"), Ruolo::testo2, 22), QStringLiteral("Blocca l'app"),
                        QStringLiteral("Per riaprirla serve la password con cui accedi a questo computer"), interruttore));
    // The delay row exists only with the lock on. Turning the switch does not add it directly: the
    // lock's signal leads to ricostruisciSicurezza(), which builds the section again.
    if (b.attivo) {
        auto *scelta = new TendinaOm;
        scelta->setObjectName(QStringLiteral("minutiBlocco"));
        for (const RitardoBlocco &r : ritardiBlocco())
            scelta->addItem(r.etichetta, r.minuti);
        // A stored delay that is not in the list gives index -1, and the list then shows no
        // choice.
        scelta->setCurrentIndex(scelta->findData(b.minuti));
        seguiTendina(scelta);
        // activated comes from the user's choice alone, so selecting the stored value above does
        // not write it back.
        connect(scelta, &QComboBox::activated, this, [scelta](int i) {
            avvia(BloccoApp::comune().imposta({.minuti = scelta->itemData(i).toInt()}));
        });
        auto *vuoto = new QWidget;
        vuoto->setFixedWidth(28);
        col->addWidget(riga(vuoto, QStringLiteral("Quando bloccarla"), QStringLiteral("Sempre all'apertura, e dopo questo tempo senza usarla"),
                            scelta));
    }
    return w;
}

void PannelloImpostazioni::ricostruisciSicurezza()
{
    // Not under an open drop-down list: its row stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { ricostruisciSicurezza(); }))
        return;
    // There is nothing to replace until ricostruisci() has built the section, which then already
    // reads the current lock settings.
    if (!_sicurezza)
        return;
    const int i = _colonna->indexOf(_sicurezza);
    if (i < 0)
        return;
    FuocoRicostruito fuoco(_sicurezza, this);
    QWidget *nuova = sezione(QStringLiteral("Sicurezza"), sicurezza());
    // The new section goes in at the old one's index before the old one leaves, so it keeps its
    // place among the others.
    _colonna->insertWidget(i, nuova);
    _colonna->removeWidget(_sicurezza);
    // Deleted later, not at once: the change may have started from a switch or list inside this
    // section, whose handler could still be running.
    _sicurezza->deleteLater();
    _sicurezza = nuova;
    // The new controls were created last and would come last with Tab, so the whole chain is laid
    // again.
    tabDallAlto(_chiudi, _colonna);
    fuoco.restituisci(nuova);
}

// Used by both the Finder and the sync section, with a different text. The switch shows off until
// the first answer about autostart has come.
QWidget *PannelloImpostazioni::rigaAvvio(const QString &testo)
{
    auto *s = new amm::Interruttore(_avvio.value_or(false), [this](bool v) { avvia(impostaAvvio(v)); });
    s->setObjectName(QStringLiteral("avvioAutomatico"));
    return riga(nullptr, QStringLiteral("Apri all'accensione del computer"), testo, s);
}

QWidget *PannelloImpostazioni::cartellaFinder()
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    const std::optional<QString> cartella = _app.cartellaComputer();
    auto *apri = pulsante(QStringLiteral("Apri"), "apriFinder", {}, "cartella");
    // Without a known folder the button keeps its empty action. The path is copied into the
    // action, which therefore does not depend on this function's local.
    if (cartella)
        apri->setAzione([c = *cartella] { avvia(StatoApp::apriPercorso(c)); });
    col->addWidget(riga(immagineCartella(), QStringLiteral("Ombrivex Drive nel Finder"),
                        QStringLiteral("I file restano online e si scaricano quando li apri. Clic destro su un file o una cartella → "
                                       "«Scarica ora» per tenerli sempre sul Mac."),
                        apri));
    col->addWidget(rigaAvvio(QStringLiteral("Drive resta nella barra dei menu e avvisa delle novità")));
    return w;
}

QWidget *PannelloImpostazioni::sincronizzazione(MotoreSync &m)
{
    auto *w = new QWidget;
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    auto *radice = riga(immagineCartella(), QStringLiteral("Cartella Drive sul computer"), m.radice,
                        pulsante(QStringLiteral("Cambia…"), "cambiaCartella", [this] { avvia(cambiaCartella()); }));
    col->addWidget(radice);
    col->addWidget(rigaAvvio(QStringLiteral("Drive parte da solo, resta nella barra dei menu e sincronizza in sottofondo")));
    // The handlers below hold their own share of the engine, so it stays alive for them even if
    // the app lets go of it; `m` serves only while the rows are being built.
    const std::shared_ptr<MotoreSync> motore = _app.motore;
    auto *pausa = new amm::Interruttore(m.pausa, [motore](bool v) { avvia(motore->impostaPausa(v)); });
    pausa->setObjectName(QStringLiteral("pausa"));
    col->addWidget(riga(nullptr, QStringLiteral("Metti in pausa"), QStringLiteral("Niente caricamenti né download finché non riprendi"), pausa));
    auto *ora = pulsante(QStringLiteral("Sincronizza ora"), "sincronizzaOra", {}, "nuvola_sync");
    // During a sync the button gets no action. The engine's state is part of firma(), so the end
    // of the sync rebuilds the row with the action in place.
    if (m.stato != StatoSync::sincronizza)
        ora->setAzione([motore] { avvia(motore->sveglia()); });
    auto *stato = riga(nullptr, QStringLiteral("Stato"), lineaStatoSync(m.errore, m.messaggio, m.ultimaSincronizzazione, _app.ora()), ora);
    stato->setObjectName(QStringLiteral("statoSync"));
    col->addWidget(stato);
    if (_app.staff()) {
        col->addWidget(etichetta(QStringLiteral("Spazi da tenere sul computer"), Ruolo::testo2, 13, 600));
        auto *team = new QCheckBox(QStringLiteral("Spazio di Ombrivex"));
        team->setObjectName(QStringLiteral("spazioTeam"));
        team->setChecked(m.team);
        // clicked reports the user's clicks and not setChecked, so building the boxes changes
        // nothing in the engine. Only `team` is set in the options here.
        connect(team, &QCheckBox::clicked, this, [motore](bool v) { avvia(motore->impostaSpazi({.team = v})); });
        col->addWidget(team);
        for (const Spazio &s : _app.spazi) {
            // Spaces without a client id get no box in this list, since the boxes are named and
            // ticked by that id.
            if (!s.clienteId)
                continue;
            const qint64 id = *s.clienteId;
            auto *c = new QCheckBox(s.nome + QStringLiteral("  —  in «Clienti»"));
            c->setObjectName(QStringLiteral("spazio:%1").arg(id));
            c->setChecked(m.clienti.contains(id));
            connect(c, &QCheckBox::clicked, this, [motore, id](bool v) {
                // The whole set is sent, worked out from the engine's clients at the moment of the
                // click. A set captured while building could undo a change made since then.
                avvia(motore->impostaSpazi({.clienti = clientiDopo(motore->clienti, id, v)}));
            });
            col->addWidget(c);
        }
    }
    auto *apri = pulsante(QStringLiteral("Apri la cartella"), "apriCartella", [r = m.radice] { avvia(StatoApp::apriPercorso(r)); }, "cartella");
    col->addWidget(apri, 0, Qt::AlignLeft);
    return w;
}

QCoro::Task<> PannelloImpostazioni::chiediAvvio()
{
    // The panel can be closed while the answer is awaited; the pointer then turns null and no
    // member may be touched.
    const QPointer<PannelloImpostazioni> io(this);
    bool attivo = false;
    // A failed reading counts as off, so the switch still gets a definite state.
    try {
        attivo = co_await AvvioAutomatico::attivo();
    } catch (...) {
    }
    if (!io)
        co_return;
    _avvio = attivo;
    // An answer equal to the one already shown leaves the content, and the focus in it, alone.
    if (firma() != _firma)
        ricostruisci();
}

QCoro::Task<> PannelloImpostazioni::impostaAvvio(bool attivo)
{
    const QPointer<PannelloImpostazioni> io(this);
    try {
        co_await AvvioAutomatico::imposta(attivo);
    } catch (...) {
        // Not reported: the switch shows what the entry says on the next look.
    }
    if (!io)
        co_return;
    // Tells the rest of the app first, then reads the state again: _avvio comes from that reading
    // and not from the value asked for.
    emit _app.cambiato();
    co_await chiediAvvio();
}

QCoro::Task<> PannelloImpostazioni::cambiaCartella()
{
    const QPointer<PannelloImpostazioni> io(this);
    const std::optional<QString> c = co_await sceltaCartellaDiSistema(this, _app.proprietario());
    // Three things may have happened during the choice: the panel closed, nothing was chosen, or
    // the engine went away. The panel is tested first because _app is reached through it.
    if (!io || !c || !_app.motore)
        co_return;
    // An own share keeps the engine alive until the change is finished, even if the app replaces
    // it meanwhile.
    const std::shared_ptr<MotoreSync> motore = _app.motore;
    OpzioniSpazi scelta{.cartella = *c};
    co_await motore->impostaSpazi(std::move(scelta));
}

QCoro::Task<> PannelloImpostazioni::scegliClienteImpostazioni()
{
    const QPointer<PannelloImpostazioni> io(this);
    const std::optional<ClienteBreve> c = co_await scegliCliente(this, _app);
    // The second dialog needs this panel as its context, so it opens only if the panel outlived
    // the first one and a client was chosen.
    if (!io || !c)
        co_return;
    co_await mostraImpostazioniCliente(this, _app, c->id, c->nome);
}

QCoro::Task<> PannelloImpostazioni::esci()
{
    const QPointer<PannelloImpostazioni> io(this);
    bool si = false;
    // Unfinished uploads of this account bring a stronger question, marked as dangerous; otherwise
    // a plain one is asked. Both answers end in the same test below.
    if (_app.lavoroInSospesoProprio()) {
        const OpzioniConferma pericolo{.pericolo = true};
        si = co_await conferma(this, QStringLiteral("Esci lo stesso"),
                               QStringLiteral("Alcuni caricamenti sono in corso o in attesa di ripartire. Se esci adesso potrebbero non "
                                              "arrivare su Drive. Uscire lo stesso?"),
                               QStringLiteral("Ci sono file non ancora caricati"), pericolo);
    } else {
        si = co_await conferma(this, QStringLiteral("Esci"), QStringLiteral("I file già sincronizzati restano sul computer."),
                               QStringLiteral("Uscire da Drive?"));
    }
    if (!si || !io)
        co_return;
    // Taken before the dialog closes: after accept() the panel may be destroyed during the wait,
    // and _app could no longer be read through it.
    StatoApp *app = &_app;
    accept();
    co_await app->esci();
}

QCoro::Task<> mostraImpostazioni(QWidget *contesto, StatoApp &app)
{
    // The dialog may be destroyed during the wait, for instance together with its parent. The
    // guarded pointer is then null and is not deleted a second time.
    QPointer<PannelloImpostazioni> d = new PannelloImpostazioni(contesto, app);
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

} // namespace om
