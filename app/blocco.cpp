/*
 * Holds the lock's state and the rules that change it. The idle timer, the life-cycle moments and
 * the screens' requests set public fields, then `cambiato` makes the screens read them again.
 * `carica` comes first: it reads the settings, begins to follow the windows and starts the timer.
 * Unlocking and switching the lock on both wait in `_verifica`, which runs one authentication at a
 * time and publishes its questions and messages through the same fields. A secret typed early
 * waits in `_anticipata` until a hidden question takes it or it is wiped.
 */
#include "app/blocco.h"

#include "app/asincrono.h"
#include "app/blocco_schermo.h"
#include "app/preferenze.h"

#include "piattaforma/autenticazione.h"

#include <QCoroSignal>

#include <QGuiApplication>
#include <QTimer>

#include <time.h>

namespace om {

using namespace std::chrono;

CicloVita cicloDa(bool finestraVisibile, Qt::ApplicationState stato)
{
    // Visibility wins over Qt's state: with every window minimised the result is `nascosta` even
    // if Qt still reports the application as active.
    if (!finestraVisibile || stato == Qt::ApplicationHidden)
        return CicloVita::nascosta;
    switch (stato) {
    case Qt::ApplicationActive:
        return CicloVita::ripresa;
    case Qt::ApplicationSuspended:
        return CicloVita::sospesa;
    default:
        return CicloVita::inattiva;
    }
}

microseconds oraConSonno()
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return duration_cast<microseconds>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec));
}

qint64 minutiInteri(microseconds da, microseconds a)
{
    // The readings are in microseconds. With a limit of 5, 299 seconds give 4 and do not lock; 300
    // seconds give 5 and do.
    return (a - da).count() / 60000000;
}

Velo veloPer(bool bloccata, bool coperta, bool attivo)
{
    // The lock screen takes precedence over the cover, so a locked application in the background
    // shows the lock screen.
    if (bloccata)
        return Velo::blocco;
    if (coperta && attivo)
        return Velo::copertura;
    return Velo::nessuno;
}

BloccoApp &BloccoApp::comune()
{
    static BloccoApp *unico = new BloccoApp();
    return *unico;
}

BloccoApp::BloccoApp(QObject *genitore) : QObject(genitore), _orologio(new QTimer(this))
{
    ultimaAttivita = ora();
    connect(_orologio, &QTimer::timeout, this, &BloccoApp::controllaInattivita);
}

void BloccoApp::controllaInattivita()
{
    // Without the first test a limit of 0 would lock at once, since 0 >= 0. The check runs on a
    // timer, so a limit of 5 minutes takes effect up to one `periodo` late.
    if (minuti > 0 && minutiInteri(ultimaAttivita, ora()) >= minuti)
        blocca();
}

bool BloccoApp::controlloAttivo() const { return _orologio->isActive(); }

BloccoApp::~BloccoApp()
{
    piattaforma::cancellaSegreto(_anticipata);
    if (_corrente)
        delete _corrente.data();
}

QCoro::Task<> BloccoApp::carica()
{
    auto p = preferenze();
    attivo = p.value(QStringLiteral("blocco_attivo"), false).toBool();
    bool numero = false;
    const int letti = p.value(QStringLiteral("blocco_minuti"), 5).toInt(&numero);
    // A stored value that is negative or not a number becomes 5, while 0 is kept because it has a
    // meaning of its own.
    minuti = numero && letti >= 0 ? letti : 5;
    bloccata = attivo;
    // A second `carica` must not follow the windows twice: each call to `_osserva` creates another
    // guard with its own event filter.
    if (!osserva) {
        _osserva();
        osserva = true;
    }
    _avviaOrologio();
    emit cambiato();
    co_return;
}

void BloccoApp::_osserva()
{
    dettaglio::seguiFinestre(*this);
}

void BloccoApp::_avviaOrologio()
{
    _orologio->stop();
    if (attivo && minuti != 0)
        _orologio->start(periodo);
}

void BloccoApp::blocca()
{
    if (attivo && !bloccata) {
        bloccata = true;
        emit cambiato();
    }
}

void BloccoApp::attivita() { ultimaAttivita = ora(); }

QCoro::Task<> BloccoApp::imposta(ImpostazioniBlocco impostazioni)
{
    QPointer<BloccoApp> io(this);
    if (impostazioni.attivo) {
        if (*impostazioni.attivo) {
            // A refusal returns before anything is written, so minutes passed in the same call are
            // dropped too.
            const bool confermato = co_await _verifica(QStringLiteral("attivare il blocco di Ombrivex Drive"), true);
            if (!io || !confermato)
                co_return;
        }
        attivo = *impostazioni.attivo;
        auto p = preferenze();
        p.setValue(QStringLiteral("blocco_attivo"), attivo);
    }
    if (impostazioni.minuti) {
        minuti = qMax(0, *impostazioni.minuti);
        auto p = preferenze();
        p.setValue(QStringLiteral("blocco_minuti"), minuti);
    }
    // The idle count starts afresh, so time already spent idle is not measured against a new,
    // shorter limit.
    ultimaAttivita = ora();
    _avviaOrologio();
    emit cambiato();
}

QCoro::Task<> BloccoApp::sblocca()
{
    QPointer<BloccoApp> io(this);
    const bool riuscita = co_await _verifica(QStringLiteral("sbloccare Ombrivex Drive"), false);
    if (!io || !riuscita)
        co_return;
    bloccata = false;
    // A fingerprint may unlock without any key or pointer event; with the old reading kept, the
    // next idle check would lock again.
    ultimaAttivita = ora();
    emit cambiato();
}

void BloccoApp::cicloDiVita(CicloVita momento)
{
    if (!attivo) {
        if (coperta) {
            coperta = false;
            emit cambiato();
        }
        return;
    }
    switch (momento) {
    case CicloVita::nascosta:
    case CicloVita::sospesa:
        // Only the first moment of an absence is kept. Hidden at minute 0, suspended at 4 and back
        // at 6 counts as 6 minutes away, not 2.
        if (!assenteDa)
            assenteDa = ora();
        if (!coperta) {
            coperta = true;
            emit cambiato();
        }
        break;
    case CicloVita::ripresa: {
        const std::optional<microseconds> via = assenteDa;
        assenteDa.reset();
        const microseconds adesso = ora();
        // Either measure is enough, time away or time without input. `bloccata` is set before the
        // cover is lifted and both go out in one signal, so the window passes from cover to lock
        // screen without showing its content.
        if (minuti > 0
            && ((via && minutiInteri(*via, adesso) >= minuti) || minutiInteri(ultimaAttivita, adesso) >= minuti))
            bloccata = true;
        coperta = false;
        emit cambiato();
        break;
    }
    // Being visible without the focus changes nothing: a cover already up stays until `ripresa`.
    case CicloVita::inattiva:
    case CicloVita::staccata:
        break;
    }
}

void BloccoApp::invia(QByteArray &risposta)
{
    if (inVerifica && domanda && _corrente) {
        // Cleared before answering, so a new question raised during `rispondi` is not erased and
        // one question gets one answer.
        domanda.reset();
        _corrente->rispondi(risposta);
        emit cambiato();
        return;
    }
    if (inVerifica) {
        piattaforma::cancellaSegreto(risposta);
        return;
    }
    piattaforma::cancellaSegreto(_anticipata);
    // A deep copy, because a plain assignment would share the buffer that is wiped just below.
    _anticipata = QByteArray(risposta.constData(), risposta.size());
    piattaforma::cancellaSegreto(risposta);
    avvia(sblocca());
}

void BloccoApp::annullaVerifica()
{
    piattaforma::cancellaSegreto(_anticipata);
    if (_corrente)
        _corrente->annulla();
}

QCoro::Task<bool> BloccoApp::_verifica(QString perche, bool conRichiesta)
{
    // One authentication at a time: the automatic prompt and a click on "Sblocca" never open two.
    if (inVerifica) {
        piattaforma::cancellaSegreto(_anticipata);
        co_return false;
    }
    inVerifica = true;
    motivo = perche;
    domanda.reset();
    domandaVisibile = false;
    avviso.clear();
    avvisoErrore = false;

    QPointer<BloccoApp> io(this);
    piattaforma::Verifica *v = piattaforma::autenticazione()->avvia(perche).release();
    _corrente = v;
    connect(v, &piattaforma::Verifica::domanda, this, [this](const QString &testo, bool visibile) {
        // Only a hidden question takes the early secret; a question whose answer is shown goes to
        // the screen instead.
        if (!visibile && !_anticipata.isEmpty()) {
            // Typed before the system asked: that is the answer.
            if (_corrente)
                _corrente->rispondi(_anticipata);
            piattaforma::cancellaSegreto(_anticipata);
            return;
        }
        domanda = testo;
        domandaVisibile = visibile;
        emit cambiato();
    });
    connect(v, &piattaforma::Verifica::messaggio, this, [this](const QString &testo, bool errore) {
        avviso = testo;
        avvisoErrore = errore;
        emit cambiato();
    });
    // Opened after `motivo` and `inVerifica` are set: the prompt quotes the first and closes
    // itself when the second is false.
    if (conRichiesta)
        dettaglio::apriRichiestaVerifica(*this, contestoVerifica);
    emit cambiato();

    QPointer<piattaforma::Verifica> questa(v);
    const auto fine = co_await qCoro(v, &piattaforma::Verifica::conclusa);
    // Deleted later because this code may be resuming inside the object's own signal, and before
    // the check on `io` so that it is released even if the lock is gone.
    if (questa)
        questa->deleteLater();
    if (!io)
        co_return false;
    piattaforma::cancellaSegreto(_anticipata);
    const bool riuscita = fine.riuscita;
    inVerifica = false;
    domanda.reset();
    if (riuscita) {
        avviso.clear();
        avvisoErrore = false;
    } else {
        avviso = !fine.messaggio.isEmpty() ? fine.messaggio : QStringLiteral("Verifica non riuscita: riprova.");
        avvisoErrore = true;
    }
    // After a successful unlock `bloccata` is still true here; `sblocca` clears it next and
    // signals again.
    emit cambiato();
    co_return riuscita;
}

} // namespace om
