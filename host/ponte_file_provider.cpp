/*
 * Serves the channel's calls: those that must wait for the system run as coroutines, each carrying
 * its own copy of the answer object, and the others answer directly. The configuration lives in
 * two places, a token entry and a JSON file, so writing and removing it both pass through one
 * process-wide queue of turns. Switching the domain off always goes on to remove the
 * configuration, even when the system refused to remove the domain. The queue has no lock, so its
 * users must share one thread.
 */
#include "host/ponte_file_provider.h"

#include "app/asincrono.h"
#include "app/errori.h"
#include "app/file_privati.h"
#include "app/json.h"
#include "piattaforma/domini.h"
#include "piattaforma/file_provider/contenitore.h"
#include "piattaforma/file_provider/portachiavi.h"
#include "piattaforma/info_applicazione.h"

#include <QCoroFuture>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTimer>

#include <deque>
#include <memory>

namespace om {

namespace fp = piattaforma::fp;
using piattaforma::Chiamata;
using piattaforma::Rispondi;

namespace {

const QString nomeFile = QStringLiteral("drive.json");

// The channel's values as JSON: integers stay integers, reals stay reals.
Json daValore(const QVariant &v)
{
    // An invalid variant has no usable type to switch on, so it becomes JSON null here, together
    // with an explicit null pointer.
    if (!v.isValid() || v.metaType().id() == QMetaType::Nullptr)
        return nullptr;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        // A plain int is widened, so both integer kinds reach JSON as 64-bit numbers.
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString:
        return ss(v.toString());
    case QMetaType::QVariantList: {
        // Created as an array up front, so that an empty list is written as [] and not as null.
        Json l = Json::array();
        for (const auto &x : v.toList())
            l.push_back(daValore(x));
        return l;
    }
    case QMetaType::QVariantMap: {
        // An object from the start, for the same reason: an empty map gives {}.
        Json m = Json::object();
        const auto sorgente = v.toMap();
        for (auto it = sorgente.cbegin(); it != sorgente.cend(); ++it)
            m[ss(it.key())] = daValore(it.value());
        return m;
    }
    default:
        // The messenger lets only the kinds above through.
        return nullptr;
    }
}

QString messaggioDi(const std::exception &e)
{
    // The file error carries its text in two parts. "M" with system text "S" gives "M: S.";
    // without system text it gives "M.", so the full stop is added in both cases.
    if (const auto *f = dynamic_cast<const ErroreFile *>(&e)) {
        QString m = f->messaggio;
        if (!f->sistema.isEmpty())
            m += QStringLiteral(": ") + f->sistema;
        return m + QLatin1Char('.');
    }
    if (const auto *d = dynamic_cast<const piattaforma::ErroreDomini *>(&e))
        return d->messaggio;
    return QString::fromUtf8(e.what());
}

// Writes and removals of the configuration, one at a time: the token entry and the file are two
// steps with a wait in between, and two configurations (or a configuration and a switch-off)
// interleaved would leave one's token beside the other's file.
struct Turno {
    // True from the first taking of a turn until a release that finds nobody waiting; a handover
    // leaves it true.
    bool occupato = false;
    // Waiters in order of arrival. Each promise is finished by whoever releases the turn before
    // it.
    std::deque<std::shared_ptr<QPromise<void>>> inAttesa;
};

Turno &turno()
{
    static Turno t;
    return t;
}

QCoro::Task<> prendiTurno()
{
    // There is no suspension between the test and the assignment, so two coroutines on one thread
    // cannot both find the turn free.
    if (!turno().occupato) {
        turno().occupato = true;
        co_return;
    }
    auto promessa = std::make_shared<QPromise<void>>();
    promessa->start();
    // Queued before suspending, so that a release during the wait finds this caller.
    turno().inAttesa.push_back(promessa);
    QFuture<void> futuro = promessa->future();
    // The turn is handed over directly: it stays taken.
    co_await futuro;
}

// Passes the turn on, or frees it. With A holding and B and C waiting, A's release wakes B while
// `occupato` stays true, B's wakes C, and C's finds the queue empty and clears the flag. A
// newcomer in between therefore queues behind C instead of overtaking.
void lasciaTurno()
{
    if (turno().inAttesa.empty()) {
        turno().occupato = false;
        return;
    }
    const auto prossimo = turno().inAttesa.front();
    // Removed before it is finished, so that the woken coroutine, whenever it resumes, sees only
    // the waiters after it.
    turno().inAttesa.pop_front();
    prossimo->finish();
}

// Releases the turn on every way out of the scope, an exception from the store or the file
// included; otherwise one failure would block all later configurations. It releases without
// checking, so it may be created only after prendiTurno() has completed.
struct TurnoPreso {
    ~TurnoPreso() { lasciaTurno(); }
};

// Work handed to the system whose outcome nobody waits for. The manager is kept alive until the
// work ends, also when a test replaces the process-wide one meanwhile.
QCoro::Task<> senzaEsito(std::shared_ptr<piattaforma::GestoreDomini> g, QCoro::Task<> lavoro)
{
    try {
        co_await std::move(lavoro);
    } catch (...) {
    }
    (void)g;
}

// ---- the methods that wait for the system ----

QCoro::Task<> configura(QVariant argomenti, Rispondi rispondi)
{
    // A failure answers and ends the call here, so the system is told that authentication is
    // resolved only once token and file are both in place.
    try {
        co_await PonteFileProvider::scriviConfigurazione(argomenti);
    } catch (const std::exception &e) {
        rispondi.errore(QStringLiteral("config"), messaggioDi(e));
        co_return;
    }
    const auto g = piattaforma::gestoreDomini();
    // The system repeats what the extension failed for lack of a token; its outcome is not ours.
    if (g->haGestore(PonteFileProvider::dominio()))
        om::avvia(senzaEsito(g, g->erroreRisolto(PonteFileProvider::dominio(),
                                                 fp::Errore::fileProvider(fp::codice::nonAutenticato))));
    // Sent without waiting for the work started above.
    rispondi.valore(true);
}

QCoro::Task<> attiva(Rispondi rispondi)
{
    const auto g = piattaforma::gestoreDomini();
    try {
        co_await g->aggiungi(PonteFileProvider::dominio());
    } catch (const std::exception &e) {
        rispondi.errore(QStringLiteral("dominio"), messaggioDi(e));
        co_return;
    }
    rispondi.valore(true);
}

// Answers false only when the system lists this domain and reports it as disabled. A failed
// listing, a domain that is not listed and an unknown state all answer true.
QCoro::Task<> abilitata(Rispondi rispondi)
{
    const auto g = piattaforma::gestoreDomini();
    QList<piattaforma::DominioRegistrato> registrati;
    try {
        registrati = co_await g->elenca();
    } catch (...) {
        // A failed listing lists nothing.
    }
    for (const auto &r : std::as_const(registrati)) {
        if (r.dominio.identificatore == PonteFileProvider::dominio().identificatore) {
            rispondi.valore(r.abilitato.value_or(true));
            co_return;
        }
    }
    rispondi.valore(true);
}

// Answers with the folder's path, or with a null value when there is no manager, the request fails
// or the system gives no path.
QCoro::Task<> cartella(Rispondi rispondi)
{
    const auto g = piattaforma::gestoreDomini();
    std::optional<QString> percorso;
    if (g->haGestore(PonteFileProvider::dominio())) {
        try {
            percorso = co_await g->cartellaVisibile(PonteFileProvider::dominio());
        } catch (...) {
            percorso.reset();
        }
    }
    rispondi.valore(percorso ? QVariant(*percorso) : QVariant());
}

QCoro::Task<> rimuoviConservando(std::shared_ptr<piattaforma::GestoreDomini> g, Rispondi rispondi)
{
    std::optional<QString> conservati;
    try {
        conservati = co_await g->rimuoviConservando(PonteFileProvider::dominio());
    } catch (...) {
        conservati.reset();
    }
    // Reached after a failed removal too, and finished before the answer, so the caller hears back
    // only when the configuration step is over.
    co_await PonteFileProvider::togliConfigurazione();
    // An empty path counts as nothing kept and is answered as null.
    rispondi.valore(conservati && !conservati->isEmpty() ? QVariant(*conservati) : QVariant());
}

// Runs `passo` whether the wait ends well or throws, so a failed wait goes straight on to the
// removal instead of idling until the time limit.
QCoro::Task<> attendiPoi(std::shared_ptr<piattaforma::GestoreDomini> g, std::function<void()> passo)
{
    try {
        co_await g->attendiCambiamenti(PonteFileProvider::dominio());
    } catch (...) {
    }
    passo();
}

void disattivaConservando(const Rispondi &rispondi)
{
    const auto g = piattaforma::gestoreDomini();
    // The removal runs once per call, whichever comes first: the end of the pending changes or
    // the time limit.
    auto fatto = std::make_shared<bool>(false);
    // The flag sits behind a shared pointer because the closure is copied into both the coroutine
    // and the timer; a bool captured by value would let each copy run the removal once and answer
    // twice.
    const std::function<void()> passo = [g, fatto, rispondi] {
        if (*fatto)
            return;
        *fatto = true;
        om::avvia(rimuoviConservando(g, rispondi));
    };
    // Without a manager there are no changes to wait for, so the removal starts at once.
    if (!g->haGestore(PonteFileProvider::dominio())) {
        passo();
        return;
    }
    om::avvia(attendiPoi(g, passo));
    // Never cancelled: if the changes end first, the timer still fires, finds the flag set and
    // returns. Tied to the application object, it cannot fire after that is destroyed.
    QTimer::singleShot(PonteFileProvider::attesaMassima, QCoreApplication::instance(), passo);
}

QCoro::Task<> disattiva(Rispondi rispondi)
{
    const auto g = piattaforma::gestoreDomini();
    try {
        co_await g->rimuovi(PonteFileProvider::dominio());
    } catch (...) {
        // Whatever the system says, the extension loses its configuration.
    }
    co_await PonteFileProvider::togliConfigurazione();
    rispondi.valore(true);
}

} // namespace

QString PonteFileProvider::nomeCanale()
{
    return piattaforma::infoApplicazione().identificatore + QStringLiteral("/fileprovider");
}

void PonteFileProvider::installa(piattaforma::Messaggero &m)
{
    piattaforma::CanaleMetodi(nomeCanale(), piattaforma::Lato::ospite, &m).impostaGestore(&PonteFileProvider::gestisci);
}

fp::Dominio PonteFileProvider::dominio()
{
    return fp::Dominio{QStringLiteral("drive"), QStringLiteral("Ombrivex Drive")};
}

QString PonteFileProvider::cartellaGruppo()
{
    if (const auto contenitore = fp::contenitoreGruppo())
        return *contenitore;
    return QDir::homePath() + QStringLiteral("/Library/Group Containers/") + fp::gruppoCondiviso();
}

void PonteFileProvider::scriviFileConfigurazione(const QString &cartella, QVariantMap mappa)
{
    // Keeps the token out of the file. The map is a by-value parameter, so the caller's own still
    // has it.
    mappa.remove(QStringLiteral("token"));
    creaCartellaPrivata(cartella);
    scriviFilePrivato(cartella + QLatin1Char('/') + nomeFile, testoJson(daValore(mappa)));
}

QCoro::Task<> PonteFileProvider::scriviConfigurazione(QVariant argomenti)
{
    const QVariantMap mappa = argomenti.metaType().id() == QMetaType::QVariantMap ? argomenti.toMap() : QVariantMap{};
    co_await prendiTurno();
    const TurnoPreso preso;
    const QString cartella = cartellaGruppo();
    // Done before the token is touched, so that a failure to create the folder leaves the stored
    // token as it was.
    creaCartellaPrivata(cartella);
    const QVariant token = mappa.value(QStringLiteral("token"));
    if (token.metaType().id() == QMetaType::QString && !token.toString().isEmpty())
        co_await fp::scriviTokenCondiviso(token.toString());
    else
        co_await fp::cancellaTokenCondiviso();
    scriviFileConfigurazione(cartella, mappa);
}

QCoro::Task<> PonteFileProvider::togliConfigurazione()
{
    co_await prendiTurno();
    const TurnoPreso preso;
    // The result is ignored, so the token's deletion is attempted even when there was no file.
    QFile::remove(cartellaGruppo() + QLatin1Char('/') + nomeFile);
    try {
        co_await fp::cancellaTokenCondiviso();
    } catch (...) {
    }
}

void PonteFileProvider::gestisci(const Chiamata &chiamata, const Rispondi &rispondi)
{
    const QString &m = chiamata.metodo;
    const auto g = piattaforma::gestoreDomini();
    if (m == QLatin1String("configura")) {
        om::avvia(configura(chiamata.argomenti, rispondi));
    } else if (m == QLatin1String("attiva")) {
        om::avvia(attiva(rispondi));
    } else if (m == QLatin1String("segnala")) {
        // The signal is only started; the answer below is true whatever comes of it, and also when
        // there is no manager.
        if (g->haGestore(dominio()))
            om::avvia(senzaEsito(g, g->segnala(dominio())));
        rispondi.valore(true);
    } else if (m == QLatin1String("reimporta")) {
        if (g->haGestore(dominio()))
            om::avvia(senzaEsito(g, g->reimporta(dominio())));
        rispondi.valore(true);
    } else if (m == QLatin1String("abilitata")) {
        om::avvia(abilitata(rispondi));
    } else if (m == QLatin1String("impostazioni")) {
        const QUrl indirizzo(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
        if (apriIndirizzo)
            apriIndirizzo(indirizzo);
        else
            QDesktopServices::openUrl(indirizzo);
        rispondi.valore(true);
    } else if (m == QLatin1String("cartella")) {
        om::avvia(cartella(rispondi));
    } else if (m == QLatin1String("disattivaConservando")) {
        disattivaConservando(rispondi);
    } else if (m == QLatin1String("disattiva")) {
        om::avvia(disattiva(rispondi));
    } else {
        rispondi.nonImplementata();
    }
}

} // namespace om
