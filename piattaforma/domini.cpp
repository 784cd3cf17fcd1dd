/*
 * Answers for a system without file-provider domains and holds the one manager the process shares.
 * Adding a domain and both removals fail with the same sentence; the other operations finish at
 * once with an empty result.
 */
#include "piattaforma/domini.h"

#include <mutex>

namespace om::piattaforma {

namespace {

const QString nonDisponibile = QStringLiteral("Il File Provider non è disponibile su questo sistema.");

std::mutex &chiave()
{
    static std::mutex m;
    return m;
}

// Call it only with chiave() locked, since callers read and replace the pointer through this
// reference.
std::shared_ptr<GestoreDomini> &attuale()
{
    static std::shared_ptr<GestoreDomini> g = std::make_shared<GestoreDominiAssente>();
    return g;
}

} // namespace

ErroreDomini::ErroreDomini(const QString &m) : std::runtime_error(m.toStdString()), messaggio(m) {}

QCoro::Task<> GestoreDominiAssente::aggiungi(fp::Dominio)
{
    // The unreachable co_return makes this function a coroutine, so the exception is kept in the
    // task and surfaces at co_await instead of leaving the call itself.
    throw ErroreDomini(nonDisponibile);
    co_return;
}

QCoro::Task<> GestoreDominiAssente::rimuovi(fp::Dominio)
{
    throw ErroreDomini(nonDisponibile);
    co_return;
}

QCoro::Task<std::optional<QString>> GestoreDominiAssente::rimuoviConservando(fp::Dominio)
{
    throw ErroreDomini(nonDisponibile);
    co_return std::nullopt;
}

QCoro::Task<QList<DominioRegistrato>> GestoreDominiAssente::elenca() { co_return QList<DominioRegistrato>{}; }

QCoro::Task<> GestoreDominiAssente::segnala(fp::Dominio) { co_return; }

QCoro::Task<> GestoreDominiAssente::reimporta(fp::Dominio) { co_return; }

QCoro::Task<> GestoreDominiAssente::erroreRisolto(fp::Dominio, fp::Errore) { co_return; }

QCoro::Task<> GestoreDominiAssente::attendiCambiamenti(fp::Dominio) { co_return; }

QCoro::Task<std::optional<QString>> GestoreDominiAssente::cartellaVisibile(fp::Dominio) { co_return std::nullopt; }

std::shared_ptr<GestoreDomini> gestoreDomini()
{
    // The lock covers only copying the pointer; a caller's copy keeps its manager alive after a
    // replacement.
    std::lock_guard blocco(chiave());
    return attuale();
}

std::shared_ptr<GestoreDomini> impostaGestoreDomini(std::shared_ptr<GestoreDomini> nuovo)
{
    std::lock_guard blocco(chiave());
    auto vecchio = std::move(attuale());
    attuale() = std::move(nuovo);
    return vecchio;
}

} // namespace om::piattaforma
