/*
 * Answers the system's requests by running coroutines over static operations that report failure
 * by throwing. An entry point copies its arguments into a lambda for `lavoro`, which queues the
 * work and hands back the progress; a `rispondi...` coroutine then awaits the operation, catches
 * what it throws, has `errore` translate it and calls the request's callback. A lookup tries the
 * virtual containers first, which need the configuration alone, then the map of linked clouds, and
 * last the service's nodes.
 */
#include "finderlink/estensione.h"

#include "finderlink/api_drive.h"
#include "finderlink/elencatore.h"
#include "finderlink/errori.h"
#include "finderlink/identificatori.h"
#include "finderlink/lavoro.h"
#include "finderlink/mappa_cloud.h"

namespace om {

namespace {

// The fields left out keep their defaults, so a container named "Foto" has the contents version
// "0" and the metadata version "0|Foto": a new name changes just the metadata version. Being
// virtual, it can at most be read and written, never deleted.
ElementoFl contenitore(QString id, QString nome, bool modificabile)
{
    return std::make_shared<const Elemento>(DatiElemento{
        .id = id,
        .genitore = fp::radice(),
        .nome = std::move(nome),
        .cartella = true,
        .modificabile = modificabile,
        .virtuale = true,
    });
}

QCoro::Task<> rispondiElemento(fp::Identificatore id, fp::FattoElemento fatto)
{
    ElementoFl trovato;
    // Holds the failure until the try block is over: a callback that threw inside it would be
    // caught and called a second time.
    std::optional<fp::Errore> errore;
    try {
        trovato = co_await FileProviderExtension::cerca(id);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    if (errore)
        fatto(nullptr, errore);
    else
        fatto(trovato, std::nullopt);
}

QCoro::Task<> rispondiContenuto(fp::Identificatore id, fp::ProgressoPtr progresso, fp::FattoContenuto fatto)
{
    FileProviderExtension::Contenuto c;
    std::optional<fp::Errore> errore;
    try {
        c = co_await FileProviderExtension::contenuto(id);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    // Completed before the callback and on failure too, so whoever is called back finds the
    // progress finished; `corri` later sets the same total again.
    progresso->impostaCompletati(progresso->totale());
    if (errore)
        fatto(std::nullopt, nullptr, errore);
    else
        fatto(c.file, c.elemento, std::nullopt);
}

// Creating and modifying answer the same way: the item, no fields left to send, nothing to fetch.
QCoro::Task<> rispondiScrittura(QCoro::Task<fp::ElementoPtr> operazione, fp::FattoScrittura fatto)
{
    fp::ElementoPtr elemento;
    std::optional<fp::Errore> errore;
    try {
        // A failure inside the operation is kept in its task and rethrown by this await, so it is
        // caught here although the caller made the task outside the try.
        elemento = co_await std::move(operazione);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    if (errore)
        fatto(nullptr, {}, false, errore);
    else
        fatto(elemento, {}, false, std::nullopt);
}

// `modifica` gives an `ElementoFl`, while `rispondiScrittura` takes a task of the platform's
// pointer type; awaiting and returning converts the result.
QCoro::Task<fp::ElementoPtr> modificaComeElemento(fp::ElementoPtr elemento, fp::Campi cambiati, std::optional<QString> contenuto)
{
    co_return co_await FileProviderExtension::modifica(elemento, cambiati, contenuto);
}

QCoro::Task<> rispondiEliminazione(fp::Identificatore id, fp::FattoEliminazione fatto)
{
    std::optional<fp::Errore> errore;
    try {
        co_await FileProviderExtension::elimina(id);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    // An empty `errore` tells the system that the deletion succeeded.
    fatto(errore);
}

// `corpo` is taken by value so that the function and all it captured stay in this coroutine's
// frame until the awaited body has ended.
QCoro::Task<> corri(std::function<QCoro::Task<>(fp::ProgressoPtr)> corpo, fp::ProgressoPtr progresso, qint64 totale)
{
    co_await corpo(progresso);
    progresso->impostaCompletati(totale);
}

} // namespace

FileProviderExtension::FileProviderExtension(fp::Dominio d) : dominio(std::move(d)) {}

fp::ProgressoPtr FileProviderExtension::lavoro(qint64 unita, std::function<QCoro::Task<>(fp::ProgressoPtr)> corpo)
{
    // Shared between the caller and the queued task, so it outlives whichever of them lets go
    // first.
    auto progresso = std::make_shared<fp::Progresso>(unita);
    piuTardi([corpo = std::move(corpo), progresso, unita] { return corri(corpo, progresso, unita); });
    return progresso;
}

fp::ProgressoPtr FileProviderExtension::elemento(const fp::Identificatore &id, const fp::Richiesta &, fp::FattoElemento fatto)
{
    return lavoro(1, [id, fatto](fp::ProgressoPtr) { return rispondiElemento(id, fatto); });
}

fp::ProgressoPtr FileProviderExtension::recuperaContenuto(const fp::Identificatore &id, std::optional<fp::VersioneElemento>,
                                                          const fp::Richiesta &, fp::FattoContenuto fatto)
{
    // The version asked for does not matter: only the current contents can be fetched.
    return lavoro(100, [id, fatto](fp::ProgressoPtr progresso) { return rispondiContenuto(id, progresso, fatto); });
}

fp::ProgressoPtr FileProviderExtension::creaElemento(fp::ElementoPtr modello, fp::Campi, std::optional<QString> contenuto,
                                                     fp::OpzioniCreazione, const fp::Richiesta &, fp::FattoScrittura fatto)
{
    return lavoro(1, [modello, contenuto, fatto](fp::ProgressoPtr) { return rispondiScrittura(crea(modello, contenuto), fatto); });
}

fp::ProgressoPtr FileProviderExtension::modificaElemento(fp::ElementoPtr elemento, fp::VersioneElemento, fp::Campi cambiati,
                                                         std::optional<QString> contenuto, fp::OpzioniModifica,
                                                         const fp::Richiesta &, fp::FattoScrittura fatto)
{
    return lavoro(1, [elemento, cambiati, contenuto, fatto](fp::ProgressoPtr) {
        return rispondiScrittura(modificaComeElemento(elemento, cambiati, contenuto), fatto);
    });
}

fp::ProgressoPtr FileProviderExtension::eliminaElemento(const fp::Identificatore &id, fp::VersioneElemento, fp::OpzioniEliminazione,
                                                        const fp::Richiesta &, fp::FattoEliminazione fatto)
{
    return lavoro(1, [id, fatto](fp::ProgressoPtr) { return rispondiEliminazione(id, fatto); });
}

std::shared_ptr<fp::Elencatore> FileProviderExtension::elencatore(const fp::Identificatore &contenitore, const fp::Richiesta &,
                                                                  std::optional<fp::Errore> &)
{
    // An unknown container is not refused here: the failure comes when it is listed, from
    // `Elencatore::elenco`.
    return std::make_shared<Elencatore>(contenitore);
}

// Null means that the identifier is not virtual, and `cerca` then goes on to the map and the
// nodes.
ElementoFl FileProviderExtension::virtuale(const fp::Identificatore &id, const Configurazione &cfg)
{
    // The root is its own parent. For staff it is read only; a client may add items to it.
    if (id == fp::radice()) {
        return std::make_shared<const Elemento>(DatiElemento{
            .id = id,
            .genitore = id,
            .nome = QStringLiteral("Ombrivex Drive"),
            .cartella = true,
            .modificabile = !cfg.staff(),
            .virtuale = true,
        });
    }
    if (id == idCondivisi())
        return contenitore(id, QStringLiteral("Condivisi con me"), false);
    if (id == idTeam())
        return contenitore(id, QStringLiteral("Spazio di Ombrivex"), true);
    if (const auto c = numeroDopo(id, QLatin1StringView("c-"))) {
        for (const auto &cloud : cfg.cloud())
            if (cloud.id == *c)
                return contenitore(id, cloud.nome, cloud.modificabile);
        // A cloud that is no longer configured has no root, unlike a client space, which gets a
        // substitute name below.
        return nullptr;
    }
    if (const auto c = numeroDopo(id, QLatin1StringView("s-"))) {
        for (const auto &spazio : cfg.spazi())
            if (spazio.id == *c)
                return contenitore(id, spazio.nome, true);
        // A space missing from the configured list still resolves: "s-12" becomes "Cliente 12".
        return contenitore(id, QStringLiteral("Cliente ") + QString::number(*c), true);
    }
    return nullptr;
}

// Each entry is made by `virtuale`, so a listing and a lookup describe a container alike. No entry
// may be null: the working set's upkeep dereferences them all.
fp::Elementi FileProviderExtension::contenitoriRadice(const Configurazione &cfg)
{
    fp::Elementi r;
    if (cfg.staff()) {
        r.append(virtuale(idTeam(), cfg));
        for (const auto &spazio : cfg.spazi())
            if (spazio.id)
                r.append(virtuale(idSpazio(*spazio.id), cfg));
    } else {
        r.append(virtuale(idCondivisi(), cfg));
    }
    for (const auto &cloud : cfg.cloud())
        r.append(virtuale(idCloud(cloud.id), cfg));
    return r;
}

fp::Errore FileProviderExtension::errore(std::exception_ptr guasto)
{
    // `guasto` must hold an exception, as rethrowing a null pointer is undefined. The extension's
    // own types are caught before `std::exception`, their base, which would otherwise take them
    // and lose the status and the kind of failure.
    try {
        std::rethrow_exception(guasto);
    } catch (const fp::EccezioneFp &e) {
        return e.errore;
    } catch (const ErroreDrive &e) {
        // Only 404 means that the item is gone; any other status, 0 included, shows the user the
        // message as a failed write.
        if (e.stato == 404)
            return fp::Errore::fileProvider(fp::codice::elementoInesistente);
        return fp::Errore::cocoa(fp::codice::scritturaNonRiuscita, e.messaggio);
    } catch (const ErroreUrl &) {
        return fp::Errore::fileProvider(fp::codice::serverIrraggiungibile);
    } catch (const std::exception &e) {
        return {fp::DominioErrore::altro, 0, QString::fromUtf8(e.what())};
    } catch (...) {
    }
    // Reached only by something thrown that is no `std::exception` and so has no text to show.
    return {fp::DominioErrore::altro, 0, QStringLiteral("Errore sconosciuto.")};
}

QCoro::Task<ElementoFl> FileProviderExtension::cerca(fp::Identificatore id)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    if (auto v = virtuale(id, cfg))
        co_return v;
    if (const auto dove = MappaCloud::comune().posizione(id)) {
        ApiDrive api(cfg);
        // `api` lives in this frame, so the call is awaited here rather than its task being
        // returned.
        co_return co_await cfg.infoCloud(api, dove->cloud, dove->percorso);
    }
    if (const auto n = idNodo(id)) {
        ApiDrive api(cfg);
        const Json corpo{{"id", *n}};
        const Json nodo = co_await api.chiama(QStringLiteral("drive/nodo"), corpo);
        // The Finder never shows view-only files.
        if (soloVisione(nodo))
            throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
        co_return cfg.elemento(nodo, std::nullopt);
    }
    // The same answer that `errore` gives for a 404, so an identifier matching nothing and a node
    // the service lacks look alike to the system.
    throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
}

} // namespace om
