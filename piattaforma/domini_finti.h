#pragma once

// A domain manager for tests: it keeps the registered domains, writes down every call in order,
// refuses or answers as the test says, and, when given a way to make one, drives a stand-in
// system (sistema_finto.h) that loads the Finder extension while the domain is registered. So a
// test can go from the application through the channel and the host to the "system" and the
// extension.

#include "piattaforma/domini.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace om::piattaforma {

namespace fp {
class SistemaFinto;
}

class GestoreDominiFinto : public QObject, public GestoreDomini
{
    Q_OBJECT

public:
    GestoreDominiFinto();
    ~GestoreDominiFinto() override;

    bool disponibile() const override { return presente; }
    QCoro::Task<> aggiungi(fp::Dominio dominio) override;
    QCoro::Task<> rimuovi(fp::Dominio dominio) override;
    QCoro::Task<std::optional<QString>> rimuoviConservando(fp::Dominio dominio) override;
    QCoro::Task<QList<DominioRegistrato>> elenca() override;
    bool haGestore(const fp::Dominio &) const override { return conGestore; }
    QCoro::Task<> segnala(fp::Dominio dominio) override;
    QCoro::Task<> reimporta(fp::Dominio dominio) override;
    QCoro::Task<> erroreRisolto(fp::Dominio dominio, fp::Errore errore) override;
    QCoro::Task<> attendiCambiamenti(fp::Dominio dominio) override;
    QCoro::Task<std::optional<QString>> cartellaVisibile(fp::Dominio dominio) override;

    // ---- what the test sets ----
    bool presente = true;
    bool conGestore = true;
    std::optional<QString> rifiutaAggiunta;   // the system's message
    std::optional<QString> rifiutaRimozione;  // both kinds of removal
    bool elencoFallisce = false;
    std::optional<QString> cartellaConservata; // what a removal keeping files gives
    std::optional<QString> cartella;           // the folder the user sees
    // Whether the user switched the extension off: reported with the registered domain (none: a
    // system that does not report it).
    std::optional<bool> abilitato;
    // Changes below the root stay pending until `assestaCambiamenti`.
    bool cambiamentiInSospeso = false;
    void assestaCambiamenti();
    // Makes the stand-in system when a domain is registered; none: no system.
    std::function<std::unique_ptr<fp::SistemaFinto>()> nuovoSistema;

    // ---- what the test reads ----
    QStringList chiamate;  // "aggiungi drive Ombrivex Drive", "rimuovi drive", ...
    QList<fp::Dominio> registrati;
    fp::SistemaFinto *sistema() const { return _sistema.get(); }
    // What the system did on the host's behalf: operations repeated after an error resolved
    // ("operazione: errore" or "operazione: ok"), the working set's changes followed, containers
    // listed again.
    QStringList ripetute;
    int cambiamentiSeguiti = 0;
    int reimportazioni = 0;

signals:
    void cambiamentiAssestati();

private:
    void togliDominio(const fp::Dominio &dominio);
    std::unique_ptr<fp::SistemaFinto> _sistema;
};

} // namespace om::piattaforma
