#include "piattaforma/domini_finti.h"

#include "piattaforma/sistema_finto.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <algorithm>
#include <chrono>

namespace om::piattaforma {

namespace {

// The system answers on a later turn of the event loop, never inside the call.
QCoro::Task<> piuTardi()
{
    // Even a zero wait suspends the coroutine until the timer fires, so callers meet the same
    // ordering as with a real asynchronous answer.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QString nome(const fp::Dominio &d) { return d.identificatore; }

} // namespace

GestoreDominiFinto::GestoreDominiFinto() = default;
GestoreDominiFinto::~GestoreDominiFinto() = default;

void GestoreDominiFinto::assestaCambiamenti()
{
    // Cleared before the signal, so that a waiter which asks again on resuming finds nothing
    // pending.
    cambiamentiInSospeso = false;
    emit cambiamentiAssestati();
}

void GestoreDominiFinto::togliDominio(const fp::Dominio &dominio)
{
    // Compares identifiers only, so a domain passed with another visible name still removes the
    // registered one.
    registrati.removeIf([&](const fp::Dominio &d) { return d.identificatore == dominio.identificatore; });
    if (_sistema) {
        _sistema->rimuoviDominio();
        _sistema.reset();
    }
}

QCoro::Task<> GestoreDominiFinto::aggiungi(fp::Dominio dominio)
{
    // Written before the first suspension, so the list keeps the order in which the operations
    // started, refused ones included.
    chiamate.append(QStringLiteral("aggiungi ") + nome(dominio) + QLatin1Char(' ') + dominio.nomeVisibile);
    co_await piuTardi();
    if (rifiutaAggiunta)
        throw ErroreDomini(*rifiutaAggiunta);
    // Adding an identifier already present keeps the stored entry: a second "drive" with a new
    // visible name leaves one entry with the old name.
    const bool gia = std::any_of(registrati.begin(), registrati.end(),
                                 [&](const fp::Dominio &d) { return d.identificatore == dominio.identificatore; });
    if (!gia)
        registrati.append(dominio);
    if (!_sistema && nuovoSistema)
        _sistema = nuovoSistema();
}

QCoro::Task<> GestoreDominiFinto::rimuovi(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("rimuovi ") + nome(dominio));
    co_await piuTardi();
    if (rifiutaRimozione)
        throw ErroreDomini(*rifiutaRimozione);
    togliDominio(dominio);
}

QCoro::Task<std::optional<QString>> GestoreDominiFinto::rimuoviConservando(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("rimuoviConservando ") + nome(dominio));
    co_await piuTardi();
    if (rifiutaRimozione)
        throw ErroreDomini(*rifiutaRimozione);
    togliDominio(dominio);
    co_return cartellaConservata;
}

QCoro::Task<QList<DominioRegistrato>> GestoreDominiFinto::elenca()
{
    chiamate.append(QStringLiteral("elenca"));
    co_await piuTardi();
    if (elencoFallisce)
        throw ErroreDomini(QStringLiteral("Elenco dei domini non disponibile."));
    QList<DominioRegistrato> r;
    // The single `abilitato` setting is reported for every registered domain.
    for (const auto &d : std::as_const(registrati))
        r.append({d, abilitato});
    co_return r;
}

QCoro::Task<> GestoreDominiFinto::segnala(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("segnala ") + nome(dominio));
    co_await piuTardi();
    if (_sistema) {
        _sistema->segnalaInsiemeDiLavoro();
        ++cambiamentiSeguiti;
    }
}

QCoro::Task<> GestoreDominiFinto::reimporta(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("reimporta ") + nome(dominio));
    co_await piuTardi();
    if (_sistema) {
        _sistema->reimporta();
        ++reimportazioni;
    }
}

QCoro::Task<> GestoreDominiFinto::erroreRisolto(fp::Dominio dominio, fp::Errore errore)
{
    chiamate.append(QStringLiteral("erroreRisolto ") + nome(dominio) + QLatin1Char(' ') + QString::number(errore.codice));
    co_await piuTardi();
    if (!_sistema)
        co_return;
    // Each repeated operation leaves one line, its name followed by the text of its new error or
    // by "ok".
    for (const auto &r : _sistema->erroreRisolto(errore))
        ripetute.append(r.operazione + QStringLiteral(": ") + (r.errore ? fp::testo(*r.errore) : QStringLiteral("ok")));
}

QCoro::Task<> GestoreDominiFinto::attendiCambiamenti(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("attendiCambiamenti ") + nome(dominio));
    // The flag is read at once, before any wait. When it is set, the task ends only with the
    // signal from assestaCambiamenti(); otherwise it ends on a later turn.
    if (cambiamentiInSospeso)
        co_await qCoro(this, &GestoreDominiFinto::cambiamentiAssestati);
    else
        co_await piuTardi();
}

QCoro::Task<std::optional<QString>> GestoreDominiFinto::cartellaVisibile(fp::Dominio dominio)
{
    chiamate.append(QStringLiteral("cartellaVisibile ") + nome(dominio));
    co_await piuTardi();
    co_return cartella;
}

} // namespace om::piattaforma
