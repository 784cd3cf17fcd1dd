/*
 * Builds two dialogs, one for a single client's Drive settings and one for the permission rules of
 * staff operators, and the small label helpers they share. In both, the constructor lays out the
 * widgets and mostra() copies the fields into them, so a change goes to a field first and then
 * through mostra(). carica() fetches from the server after construction, and the fields stay empty
 * until it answers. Saves run as coroutines with a busy flag that disables the controls they would
 * conflict with. The user may close a dialog during a request, so after a wait its members are
 * touched only once a QPointer shows that it still exists.
 */
#include "app/ui/impostazioni_cliente.h"
#include "app/ui/menu_sicuro.h"

#include "app/api_extra.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/stato.h"
#include "app/ui/amm_comune.h"
#include "app/ui/attivita.h"
#include "app/ui/componenti.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace om {

using amm::etichetta;
using amm::simbolo;

// The order here is the order of the drop-down entries. The first string of each pair is stored as
// item data and sent to the server, the second is what the user reads, so the labels can change
// freely but the values cannot.
const QList<PermessoRuolo> &permessiRuolo()
{
    static const QList<PermessoRuolo> p = {
        {QStringLiteral("nessuno"), QStringLiteral("Nessun accesso")},
        {QStringLiteral("vedere"), QStringLiteral("Può vedere")},
        {QStringLiteral("modificare"), QStringLiteral("Può modificare")},
    };
    return p;
}

// Maps a permission to one that the drop-down surely holds: "modificare" comes back as it is,
// while an empty or unknown value becomes "vedere". Only the display is affected, the rule itself
// keeps its value.
QString permessoMostrato(const QString &permesso)
{
    for (const PermessoRuolo &p : permessiRuolo())
        if (p.valore == permesso)
            return permesso;
    return QStringLiteral("vedere");
}

// A rule without a client id applies to all clients. With an id but no name the id stands in, so
// 42 gives "Cliente 42".
QString clienteDiRuolo(const RuoloStaff &ruolo)
{
    if (!ruolo.clienteId)
        return QStringLiteral("Tutti i clienti");
    if (!ruolo.clienteNome.isEmpty())
        return ruolo.clienteNome;
    return QStringLiteral("Cliente %1").arg(*ruolo.clienteId);
}

namespace {

// Returns a drop-down without a parent, which the caller must put in a layout. Passing the value
// through permessoMostrato() means findData() finds an entry, for example index 2 for
// "modificare", and never leaves the box blank.
QComboBox *sceltaPermessi(const QString &valore)
{
    auto *c = new TendinaOm;
    c->setObjectName(QStringLiteral("permesso"));
    for (const PermessoRuolo &p : permessiRuolo())
        c->addItem(p.etichetta, p.valore);
    c->setCurrentIndex(c->findData(permessoMostrato(valore)));
    return c;
}

QWidget *divisore()
{
    auto *f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setFixedHeight(1);
    f->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    return f;
}

} // namespace

// ---- client settings ---------------------------------------------------------------------------

DialogoImpostazioniCliente::DialogoImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 clienteId, QString nome)
    : DialogoOm(contesto, 520), _app(app), _clienteId(clienteId), _nome(std::move(nome))
{
    setObjectName(QStringLiteral("impostazioniCliente"));
    auto *testata = new QHBoxLayout;
    testata->setSpacing(12);
    testata->addWidget(new Avatar(inizialiBadge(_nome), 40, coloreDaNome(_nome)));
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *titolo = etichetta(_nome, Ruolo::testo, 18, 700);
    titolo->setElidi(true);
    testi->addWidget(titolo);
    testi->addWidget(etichetta(QStringLiteral("Impostazioni Drive del cliente"), Ruolo::tenue, 13));
    testata->addLayout(testi, 1);
    testata->addWidget(amm::chiudi(this), 0, Qt::AlignTop);
    corpo()->addLayout(testata);

    _testoErrore = amm::paragrafo(QString(), Ruolo::rossoTesto, 13);
    _testoErrore->setObjectName(QStringLiteral("errore"));
    corpo()->addWidget(_testoErrore);
    _attesa = amm::attesa();
    corpo()->addWidget(_attesa);

    _interruttori = new QWidget;
    auto *col = new QVBoxLayout(_interruttori);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    // Adds one row to the column: title and explanation on the left, switch on the right. The
    // explanation comes in as a widget because the download one is kept and rewritten by mostra().
    const auto riga = [col](const QString &titolo, EtichettaOm *sotto, amm::Interruttore *s) {
        auto *r = new QHBoxLayout;
        r->setSpacing(12);
        auto *t = new QVBoxLayout;
        t->setSpacing(3);
        t->addWidget(etichetta(titolo, Ruolo::testo, 14, 600));
        t->addWidget(sotto);
        r->addLayout(t, 1);
        r->addWidget(s, 0, Qt::AlignVCenter);
        col->addLayout(r);
    };
    // Each switch passes only its own new value and leaves the other empty, and salva() fills the
    // gap from the stored settings. The initial false is a placeholder, hidden until the real
    // values arrive.
    _download = new amm::Interruttore(false, [this](bool v) { avvia(salva(v, std::nullopt)); });
    _download->setObjectName(QStringLiteral("scaricabile"));
    _sottoDownload = amm::paragrafo(QString(), Ruolo::tenue, 12.5);
    riga(QStringLiteral("Può scaricare i file"), _sottoDownload, _download);
    col->addWidget(divisore());
    _dueFattori = new amm::Interruttore(false, [this](bool v) { avvia(salva(std::nullopt, v)); });
    _dueFattori->setObjectName(QStringLiteral("doppioFattore"));
    riga(QStringLiteral("Verifica in due passaggi"),
         amm::paragrafo(QStringLiteral("All'accesso in Drive il cliente riceve un codice di 6 cifre via email, valido 10 minuti."),
                        Ruolo::tenue, 12.5),
         _dueFattori);
    corpo()->addWidget(_interruttori);

    auto *fatto = new PulsanteOm(QStringLiteral("Fatto"), QStringLiteral("prim"), [this] { accept(); });
    fatto->setObjectName(QStringLiteral("fatto"));
    azioni()->addWidget(fatto);
    mostra();
}

// Shows one of three situations: loading (neither settings nor error), a failed load (error text
// alone), or loaded (the switches). The switches are set from the stored values, not from the last
// click, so after a failed save they go back to what the server last confirmed.
void DialogoImpostazioniCliente::mostra()
{
    _testoErrore->setVisible(_errore.has_value());
    _testoErrore->setText(_errore.value_or(QString()));
    const bool caricate = _scaricabile.has_value() && _doppioFattore.has_value();
    _attesa->setVisible(!caricate && !_errore);
    _interruttori->setVisible(caricate);
    _download->setAcceso(_scaricabile.value_or(false));
    _dueFattori->setAcceso(_doppioFattore.value_or(false));
    _download->setEnabled(!_salvando);
    _dueFattori->setEnabled(!_salvando);
    _sottoDownload->setText(_scaricabile.value_or(false)
                                ? QStringLiteral("Il cliente può scaricare, aprire con altre app e condividere i file del suo spazio.")
                                : QStringLiteral("Il cliente vede i file nell'app ma non può scaricarli (salvo condivisioni con «Può scaricare»)."));
}

// Fetches both settings and shows them. A failure is turned into text inside the coroutine, which
// matters because the caller starts it without waiting for its result; a success clears any
// earlier error.
QCoro::Task<> DialogoImpostazioniCliente::carica()
{
    const QPointer<DialogoImpostazioniCliente> io(this);
    std::optional<OpzioniCliente> o;
    std::optional<QString> errore;
    try {
        o = co_await ApiExtra::impostazioniCliente(_app.api, _clienteId);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    // The dialog may have been destroyed during the request, so the results sit in locals until
    // this check has passed.
    if (!io)
        co_return;
    if (o) {
        _scaricabile = o->scaricabile;
        _doppioFattore = o->doppioFattore;
    }
    _errore = errore;
    mostra();
}

QCoro::Task<> DialogoImpostazioniCliente::salva(std::optional<bool> scaricabile, std::optional<bool> doppioFattore)
{
    // Nothing to save before the settings are known: the switches are not even shown.
    if (_salvando || !_scaricabile || !_doppioFattore)
        co_return;
    const QPointer<DialogoImpostazioniCliente> io(this);
    // The request carries both settings, so the one not being changed is taken from the stored
    // value. With downloads on and two-step verification off, turning the latter on calls
    // salva(nullopt, true) and sends true for both.
    const OpzioniCliente invio{.doppioFattore = doppioFattore.value_or(_doppioFattore.value_or(false)),
                               .scaricabile = scaricabile.value_or(_scaricabile.value_or(false))};
    // Set before the request starts, so a second click during the wait returns at the check above.
    // The following mostra() disables both switches and shows the old values until the answer
    // comes.
    _salvando = true;
    mostra();
    std::optional<QString> errore;
    try {
        co_await ApiExtra::salvaImpostazioniCliente(_app.api, _clienteId, invio);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    if (!io)
        co_return;
    if (errore) {
        avviso(this, *errore, {.errore = true});
    } else {
        // The stored values change only once the server has accepted them; on an error they stay,
        // and the mostra() at the end restores the switches from them.
        _scaricabile = invio.scaricabile;
        _doppioFattore = invio.doppioFattore;
        avviso(this, QStringLiteral("Impostazioni di ") + _nome + QStringLiteral(" salvate."));
    }
    _salvando = false;
    mostra();
}

// Loading is started without waiting for it, so the dialog opens at once with its waiting
// indicator. The pointer is a QPointer because the dialog may already be destroyed, for instance
// with its parent, when the wait ends.
QCoro::Task<> mostraImpostazioniCliente(QWidget *contesto, StatoApp &app, qint64 clienteId, QString nome)
{
    QPointer<DialogoImpostazioniCliente> d = new DialogoImpostazioniCliente(contesto, app, clienteId, std::move(nome));
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

// ---- staff roles -------------------------------------------------------------------------------

DialogoRuoliStaff::DialogoRuoliStaff(QWidget *contesto, StatoApp &app)
    : DialogoOm(contesto, 640), _app(app)
{
    setObjectName(QStringLiteral("ruoliStaff"));
    // The height is fixed from the window's and worked out again on each resize. The rule list,
    // added last with a stretch of 1, takes the space that the rows above leave and scrolls inside
    // it.
    carta()->setFixedHeight(amm::altezzaDialogo(contesto, 720));
    connect(this, &DialogoOm::finestraRidimensionata, this,
            [this] { carta()->setFixedHeight(amm::altezzaDialogo(finestra(), 720)); });
    corpo()->setSpacing(12);
    auto *testata = new QHBoxLayout;
    testata->setSpacing(10);
    testata->addWidget(new amm::Simbolo(simbolo("scudo"), Ruolo::accentoTesto, 24));
    testata->addWidget(etichetta(QStringLiteral("Ruoli dello staff"), Ruolo::testo, 19, 700), 1);
    testata->addWidget(amm::chiudi(this));
    corpo()->addLayout(testata);
    corpo()->addWidget(amm::paragrafo(
        QStringLiteral("Senza regole un operatore lavora come oggi. Una regola su un cliente vale più di quella su tutti i clienti."),
        Ruolo::tenue, 13));

    auto *box = new amm::Scheda(14, Ruolo::card2);
    auto *flusso = new QWidget;
    auto *fl = new FlussoLayout(flusso, 8);
    _sceltaOperatore = new TendinaOm;
    _sceltaOperatore->setObjectName(QStringLiteral("operatore"));
    _sceltaOperatore->setPlaceholderText(QStringLiteral("Operatore"));
    _sceltaOperatore->setMinimumWidth(170);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex(), so
    // mostra() can set the index without calling back into setOperatore(). The item data is the
    // operator's id.
    connect(_sceltaOperatore, &QComboBox::activated, this, [this](int i) {
        setOperatore(i >= 0 ? std::optional(_sceltaOperatore->itemData(i).toLongLong()) : std::nullopt);
    });
    fl->addWidget(_sceltaOperatore);
    _chipCliente = new PulsanteOm(QStringLiteral("Tutti i clienti"), QStringLiteral("normale"), [this] { avvia(scegliClienteRegola()); });
    _chipCliente->setObjectName(QStringLiteral("clienteRegola"));
    _chipCliente->setIcona(simbolo("persone"));
    fl->addWidget(_chipCliente);
    _sceltaPermesso = sceltaPermessi(_permesso);
    connect(_sceltaPermesso, &QComboBox::activated, this, [this](int i) { setPermesso(_sceltaPermesso->itemData(i).toString()); });
    fl->addWidget(_sceltaPermesso);
    // Created without an action: mostra() gives it one when an operator is chosen and nothing is
    // being saved, and takes it away otherwise.
    _aggiungi = new PulsanteOm(QStringLiteral("Aggiungi"), QStringLiteral("prim"));
    _aggiungi->setObjectName(QStringLiteral("aggiungi"));
    _aggiungi->setIcona(simbolo("piu"));
    fl->addWidget(_aggiungi);
    box->colonna()->addWidget(flusso);
    corpo()->addWidget(box);

    _senzaOperatori = amm::paragrafo(QStringLiteral("Il server non ha mandato l'elenco degli operatori."), Ruolo::tenue, 12.5);
    corpo()->addWidget(_senzaOperatori);
    _testoErrore = amm::paragrafo(QString(), Ruolo::rossoTesto, 13);
    _testoErrore->setObjectName(QStringLiteral("errore"));
    corpo()->addWidget(_testoErrore);

    auto *contenuto = new QWidget;
    _regole = new QVBoxLayout(contenuto);
    _regole->setContentsMargins(0, 0, 0, 0);
    _regole->setSpacing(8);
    auto *area = new QScrollArea;
    area->setFocusPolicy(Qt::NoFocus); // Tab goes to the rules it holds
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(contenuto);
    area->viewport()->setAutoFillBackground(false);
    contenuto->setAutoFillBackground(false);
    BarraScorrimento::sovrapponi(area);
    corpo()->addWidget(area, 1);
    mostra();
    mostraRegole();
}

void DialogoRuoliStaff::setOperatore(std::optional<qint64> id)
{
    _operatoreId = id;
    mostra();
}

// An empty permission falls back to "vedere", so a rule is not added with a blank value.
void DialogoRuoliStaff::setPermesso(const QString &permesso)
{
    _permesso = permesso.isEmpty() ? QStringLiteral("vedere") : permesso;
    mostra();
}

// No client means that the new rule covers all clients; the chip's text then says so.
void DialogoRuoliStaff::setCliente(std::optional<ClienteBreve> cliente)
{
    _cliente = std::move(cliente);
    mostra();
}

// Refreshes the form and the enabled state of the rule rows already on screen, without making the
// rows again; mostraRegole() does that. Callers that replace the rules need both.
void DialogoRuoliStaff::mostra()
{
    // Index -1 selects nothing, which makes the drop-down show its "Operatore" placeholder.
    _sceltaOperatore->setCurrentIndex(_operatoreId ? _sceltaOperatore->findData(*_operatoreId) : -1);
    _sceltaPermesso->setCurrentIndex(_sceltaPermesso->findData(_permesso));
    _chipCliente->setText(_cliente ? _cliente->nome : QStringLiteral("Tutti i clienti"));
    _chipCliente->setEnabled(!_occupato);
    if (_operatoreId && !_occupato)
        _aggiungi->setAzione([this] { avvia(aggiungi()); });
    else
        _aggiungi->setAzione({});
    // Waits for the rules to have loaded, since the operator list is also empty before the first
    // answer and the message would then be wrong.
    _senzaOperatori->setVisible(_ruoli.has_value() && _operatori.isEmpty());
    _testoErrore->setVisible(_errore.has_value());
    _testoErrore->setText(_errore.value_or(QString()));
    // The rows are found by the object name that mostraRegole() gives them, so renaming it there
    // would leave their controls enabled during a save.
    for (QWidget *w : findChildren<QWidget *>(QStringLiteral("regola")))
        for (QWidget *c : w->findChildren<QWidget *>())
            if (qobject_cast<QComboBox *>(c) || qobject_cast<PulsanteIcona *>(c))
                c->setEnabled(!_occupato);
}

// Makes the whole list again from _ruoli, which has three cases: not loaded yet (a waiting
// indicator, or nothing if the load failed), loaded but empty (a sentence saying so), and one card
// per rule. The closing stretch keeps the content at the top.
void DialogoRuoliStaff::mostraRegole()
{
    // Not under an open drop-down list: its rule stays until it has closed.
    if (rinviaSeMenuAperto(this, [this] { mostraRegole(); }))
        return;
    FuocoRicostruito fuoco(this, this);
    amm::svuota(_regole);
    if (!_ruoli) {
        if (!_errore)
            _regole->addWidget(amm::attesa());
        _regole->addStretch(1);
        return;
    }
    if (_ruoli->isEmpty()) {
        auto *e = amm::paragrafo(QStringLiteral("Nessuna regola: tutti gli operatori lavorano come oggi."), Ruolo::tenue, 13);
        e->setAlignment(Qt::AlignCenter);
        e->setObjectName(QStringLiteral("nessunaRegola"));
        _regole->addWidget(e);
        _regole->addStretch(1);
        return;
    }
    for (const RuoloStaff &r : *_ruoli) {
        auto *riga = new amm::Scheda(12);
        riga->setObjectName(QStringLiteral("regola"));
        auto *l = new QHBoxLayout;
        l->setSpacing(10);
        l->addWidget(new Avatar(inizialiBadge(r.adminNome), 34, coloreDaNome(r.adminNome)));
        auto *t = new QVBoxLayout;
        t->setSpacing(2);
        auto *nome = etichetta(r.adminNome, Ruolo::testo, 14, 600);
        nome->setElidi(true);
        t->addWidget(nome);
        auto *sotto = etichetta(clienteDiRuolo(r), Ruolo::tenue, 12.5);
        sotto->setObjectName(QStringLiteral("clienteRegola"));
        sotto->setElidi(true);
        t->addWidget(sotto);
        l->addLayout(t, 1);
        auto *scelta = sceltaPermessi(r.permesso);
        scelta->setObjectName(QStringLiteral("permessoRegola"));
        seguiTendina(scelta);
        // Needed here as well as in mostra(): after a save the list is reloaded while _occupato is
        // still true, so the new rows start disabled and the last mostra() in fai() enables them.
        scelta->setEnabled(!_occupato);
        // The rule is captured by value, because carica() replaces _ruoli and a reference into the
        // old list would then dangle.
        connect(scelta, &QComboBox::activated, this, [this, r, scelta](int i) {
            QString v = scelta->itemData(i).toString();
            if (v.isEmpty())
                v = r.permesso;
            avvia(cambia(r, v));
        });
        l->addWidget(scelta);
        // The explicit this-> is required: the local variable togli is already in scope in its own
        // initializer and hides the method of the same name.
        auto *togli = new PulsanteIcona(simbolo("chiudi"), QStringLiteral("Togli la regola"), [this, r] { avvia(this->togli(r)); });
        togli->setObjectName(QStringLiteral("togliRegola"));
        togli->setEnabled(!_occupato);
        l->addWidget(togli);
        riga->colonna()->setContentsMargins(12, 8, 8, 8);
        riga->colonna()->addLayout(l);
        _regole->addWidget(riga);
    }
    _regole->addStretch(1);
}

// Runs when the dialog opens and again after each successful rule change. If the request fails,
// the previous rules and operators stay on screen and only the error is set.
QCoro::Task<> DialogoRuoliStaff::carica()
{
    const QPointer<DialogoRuoliStaff> io(this);
    std::optional<ElencoRuoli> e;
    std::optional<QString> errore;
    try {
        e = co_await ApiExtra::ruoli(_app.api);
    } catch (...) {
        errore = messaggioErrore(std::current_exception());
    }
    if (!io)
        co_return;
    if (e) {
        _ruoli = e->ruoli;
        _operatori = e->operatori;
        // Clearing and refilling the drop-down can alter its selection; the mostra() below sets it
        // again from _operatoreId, so the chosen operator survives a reload.
        _sceltaOperatore->clear();
        for (const OperatoreStaff &o : _operatori)
            _sceltaOperatore->addItem(o.nome, o.id);
    }
    // A later successful load leaves an earlier error standing.
    if (errore)
        _errore = errore;
    mostra();
    mostraRegole();
}

namespace {
// Carries out a rule change, then reloads the list, then returns the text for the notice. If the
// change throws, the reload and the message are both skipped and the exception passes to whoever
// awaits. A failed reload does not hide the success, since carica() catches its own errors.
// Parameters are taken by value so that they live in the coroutine's frame.
QCoro::Task<std::optional<QString>> regolaOp(QCoro::Task<Json> operazione, QPointer<DialogoRuoliStaff> dialogo, QString messaggio)
{
    co_await std::move(operazione);
    if (dialogo)
        co_await dialogo->carica();
    co_return messaggio;
}
} // namespace

// The common path for adding, changing and removing a rule. It holds the busy state around the
// whole operation, including the reload inside regolaOp(), so the controls come back only when the
// list is up to date.
QCoro::Task<> DialogoRuoliStaff::fai(Operazione operazione)
{
    const QPointer<DialogoRuoliStaff> io(this);
    _occupato = true;
    mostra();
    co_await conAvviso(this, std::move(operazione));
    if (!io)
        co_return;
    _occupato = false;
    mostra();
}

QCoro::Task<> DialogoRuoliStaff::aggiungi()
{
    if (!_operatoreId || _occupato)
        co_return;
    // The operation uses copies and a pointer to the API instead of the dialog, so it can finish
    // after the dialog has closed, and later choices in the form do not alter it. With operator 7
    // and no client it saves 7, an empty client and the chosen permission. The form keeps its
    // choices afterwards.
    DriveApi *api = &_app.api;
    const qint64 admin = *_operatoreId;
    const std::optional<qint64> cliente = _cliente ? std::optional(_cliente->id) : std::nullopt;
    const QString permesso = _permesso;
    const QPointer<DialogoRuoliStaff> io(this);
    // Named first: a temporary inside a co_await expression is destroyed twice by this compiler.
    Operazione op = [api, admin, cliente, permesso, io] {
        return regolaOp(ApiExtra::salvaRuolo(*api, admin, cliente, permesso), io, QStringLiteral("Regola salvata."));
    };
    co_await fai(std::move(op));
}

// Saves through the same call as aggiungi(), identifying the rule by operator and client rather
// than by its own id.
QCoro::Task<> DialogoRuoliStaff::cambia(RuoloStaff ruolo, QString permesso)
{
    DriveApi *api = &_app.api;
    const QPointer<DialogoRuoliStaff> io(this);
    Operazione op = [api, ruolo, permesso, io] {
        return regolaOp(ApiExtra::salvaRuolo(*api, ruolo.adminId, ruolo.clienteId, permesso), io, QStringLiteral("Regola aggiornata."));
    };
    co_await fai(std::move(op));
}

// Takes the rule by value, since the reload that follows the removal replaces the list it came
// from.
QCoro::Task<> DialogoRuoliStaff::togli(RuoloStaff ruolo)
{
    DriveApi *api = &_app.api;
    const QPointer<DialogoRuoliStaff> io(this);
    Operazione op = [api, ruolo, io] {
        return regolaOp(ApiExtra::togliRuolo(*api, ruolo.adminId, ruolo.clienteId, ruolo.id), io, QStringLiteral("Regola tolta."));
    };
    co_await fai(std::move(op));
}

// The result is passed on as it is, so an empty one sets the new rule to all clients.
QCoro::Task<> DialogoRuoliStaff::scegliClienteRegola()
{
    const QPointer<DialogoRuoliStaff> io(this);
    const std::optional<ClienteBreve> c = co_await scegliCliente(this, _app);
    if (io)
        setCliente(c);
}

// Same order as mostraImpostazioniCliente(): start loading, wait for the dialog to close, then
// delete it if it still exists. deleteLater() leaves the deletion to the event loop, so events
// still being handled can finish first.
QCoro::Task<> mostraRuoliStaff(QWidget *contesto, StatoApp &app)
{
    QPointer<DialogoRuoliStaff> d = new DialogoRuoliStaff(contesto, app);
    avvia(d->carica());
    co_await DialogoOm::attendi(d);
    if (d)
        d->deleteLater();
}

} // namespace om
