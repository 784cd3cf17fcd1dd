#pragma once

// The operating system's manager of file-provider domains, as the host uses it: register and
// remove the place the file manager shows, list the registered ones, and, through the domain's
// own manager, signal changes, ask for a re-import, report an error resolved, wait for pending
// changes and read the folder the user sees. Linux has no such framework: its backend says so,
// and the application runs folder sync. Tests use the fake (domini_finti.h).
//
// Every operation that waits is a task on the UI thread's event loop; failures are thrown as
// ErroreDomini with a finished Italian sentence.

#include "piattaforma/file_provider/errore.h"
#include "piattaforma/file_provider/estensione.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace om::piattaforma {

class ErroreDomini : public std::runtime_error
{
public:
    explicit ErroreDomini(const QString &messaggio);
    QString messaggio;
};

// One registered domain as the system lists it. `abilitato` is whether the user left the
// extension switched on in the system settings; none on systems that do not report it.
struct DominioRegistrato {
    fp::Dominio dominio;
    std::optional<bool> abilitato;
};

class GestoreDomini
{
public:
    virtual ~GestoreDomini() = default;

    // Whether the framework, and the extension for this application, are there at all.
    virtual bool disponibile() const = 0;

    // ---- the system's manager of domains ----
    virtual QCoro::Task<> aggiungi(fp::Dominio dominio) = 0;
    virtual QCoro::Task<> rimuovi(fp::Dominio dominio) = 0;
    // Removes the domain keeping the files changed on the computer and not yet uploaded; gives
    // the folder where the system put them, none when it kept nothing.
    virtual QCoro::Task<std::optional<QString>> rimuoviConservando(fp::Dominio dominio) = 0;
    virtual QCoro::Task<QList<DominioRegistrato>> elenca() = 0;

    // ---- the domain's own manager ----
    // False when the system gives the domain no manager; the operations below then do nothing.
    virtual bool haGestore(const fp::Dominio &dominio) const = 0;
    // The working set has changes: the system asks the extension for them.
    virtual QCoro::Task<> segnala(fp::Dominio dominio) = 0;
    // Everything below the root is listed again.
    virtual QCoro::Task<> reimporta(fp::Dominio dominio) = 0;
    // The work the extension failed with this kind of error is repeated.
    virtual QCoro::Task<> erroreRisolto(fp::Dominio dominio, fp::Errore errore) = 0;
    // Ends when no change below the root is pending any more (also when it fails).
    virtual QCoro::Task<> attendiCambiamenti(fp::Dominio dominio) = 0;
    // The local path under which the user sees the domain's root; none when the system has none.
    virtual QCoro::Task<std::optional<QString>> cartellaVisibile(fp::Dominio dominio) = 0;
};

// Linux: no file-provider framework. Nothing is available, nothing is registered; adding a domain
// fails, the rest does nothing.
class GestoreDominiAssente : public GestoreDomini
{
public:
    bool disponibile() const override { return false; }
    QCoro::Task<> aggiungi(fp::Dominio dominio) override;
    QCoro::Task<> rimuovi(fp::Dominio dominio) override;
    QCoro::Task<std::optional<QString>> rimuoviConservando(fp::Dominio dominio) override;
    QCoro::Task<QList<DominioRegistrato>> elenca() override;
    bool haGestore(const fp::Dominio &) const override { return false; }
    QCoro::Task<> segnala(fp::Dominio dominio) override;
    QCoro::Task<> reimporta(fp::Dominio dominio) override;
    QCoro::Task<> erroreRisolto(fp::Dominio dominio, fp::Errore errore) override;
    QCoro::Task<> attendiCambiamenti(fp::Dominio dominio) override;
    QCoro::Task<std::optional<QString>> cartellaVisibile(fp::Dominio dominio) override;
};

// The process-wide manager (the Linux one unless a test replaced it). Returns the previous one.
std::shared_ptr<GestoreDomini> gestoreDomini();
std::shared_ptr<GestoreDomini> impostaGestoreDomini(std::shared_ptr<GestoreDomini> nuovo);

} // namespace om::piattaforma
