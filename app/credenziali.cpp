/*
 * Keeps named secrets through QtKeychain jobs wrapped as coroutines, beside a map-backed store
 * with the same interface. Each keychain operation builds a job with `nuovo`, awaits it in
 * `esegui` and then reads its error, which `erroreArchivio` turns into an ErroreApi. The
 * process-wide store sits in one static slot shared by the last two functions.
 */
#include "app/credenziali.h"

#include "app/errori.h"

#include "piattaforma/info_applicazione.h"

#include <QCoroSignal>

#include <QTimer>

#include <qt6keychain/keychain.h>

namespace om {

namespace {

ErroreApi erroreArchivio(const QKeychain::Job &job)
{
    // Known causes get their own sentence; for the rest the job's text is added in brackets,
    // unless it is blank after trimming.
    if (job.error() == QKeychain::NoBackendAvailable)
        return ErroreApi(QStringLiteral("Il portachiavi del sistema non è disponibile: non posso custodire l'accesso."));
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        return ErroreApi(QStringLiteral("Il portachiavi del sistema ha negato l'accesso."));
    const QString dettaglio = job.errorString().trimmed();
    return ErroreApi(dettaglio.isEmpty() ? QStringLiteral("Il portachiavi del sistema non risponde.")
                                         : QStringLiteral("Il portachiavi del sistema non risponde (%1).").arg(dettaglio));
}

// Runs a job to its end. The job is ours (no auto-delete) and is released after the coroutine has
// read it. The plain-text fallback stays off: a store that is missing is a failure, not a file.
template<typename J>
QCoro::Task<std::unique_ptr<J, void (*)(J *)>> esegui(std::unique_ptr<J, void (*)(J *)> job)
{
    // With auto-delete on, the job would delete itself after finishing while the unique_ptr still
    // owns it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Started from the event loop, so the wait below is in place before the job can finish.
    QTimer::singleShot(0, job.get(), &QKeychain::Job::start);
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return std::move(job);
}

// The deleter is deleteLater because the coroutine may resume inside the job's own `finished`
// signal, where a direct delete would destroy the sender during its emission.
template<typename J>
std::unique_ptr<J, void (*)(J *)> nuovo(const QString &servizio, const QString &nome)
{
    std::unique_ptr<J, void (*)(J *)> job(new J(servizio), [](J *j) { j->deleteLater(); });
    job->setKey(nome);
    return job;
}

// Returned by reference, so reading and replacing act on the same slot; it is empty until first
// use.
std::shared_ptr<ArchivioCredenziali> &predefinito()
{
    static std::shared_ptr<ArchivioCredenziali> archivio;
    return archivio;
}

} // namespace

ArchivioPortachiavi::ArchivioPortachiavi(QString s) : servizio(std::move(s)) {}

QCoro::Task<std::optional<QString>> ArchivioPortachiavi::leggi(QString nome)
{
    const auto job = co_await esegui(nuovo<QKeychain::ReadPasswordJob>(servizio, nome));
    // Tested before the general error: a missing entry is an answer, not a failure.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw erroreArchivio(*job);
    co_return job->textData();
}

QCoro::Task<> ArchivioPortachiavi::scrivi(QString nome, QString valore)
{
    auto job = nuovo<QKeychain::WritePasswordJob>(servizio, nome);
    job->setTextData(valore);
    // The job is handed over for the wait and comes back finished, its error ready to read.
    job = co_await esegui(std::move(job));
    if (job->error() != QKeychain::NoError)
        throw erroreArchivio(*job);
}

QCoro::Task<> ArchivioPortachiavi::cancella(QString nome)
{
    const auto job = co_await esegui(nuovo<QKeychain::DeletePasswordJob>(servizio, nome));
    // EntryNotFound passes, so deleting the same name twice succeeds both times.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw erroreArchivio(*job);
}

QCoro::Task<std::optional<QString>> ArchivioInMemoria::leggi(QString nome)
{
    if (guasto)
        throw ErroreApi(*guasto);
    const auto it = voci.constFind(nome);
    // An entry holding empty text still gives a value; only a missing name gives none.
    co_return it == voci.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> ArchivioInMemoria::scrivi(QString nome, QString valore)
{
    if (guasto)
        throw ErroreApi(*guasto);
    voci.insert(nome, valore);
    // Makes this function a coroutine although it waits for nothing, so a throw above reaches the
    // caller through the task when awaited.
    co_return;
}

QCoro::Task<> ArchivioInMemoria::cancella(QString nome)
{
    if (guasto)
        throw ErroreApi(*guasto);
    voci.remove(nome);
    co_return;
}

std::shared_ptr<ArchivioCredenziali> archivioCredenziali()
{
    auto &a = predefinito();
    // Built at the first request, and again after the slot has been set to null.
    if (!a)
        a = std::make_shared<ArchivioPortachiavi>(piattaforma::infoApplicazione().identificatore);
    return a;
}

std::shared_ptr<ArchivioCredenziali> impostaArchivioCredenziali(std::shared_ptr<ArchivioCredenziali> nuovo)
{
    // May be null when no store was requested or set before; passing that null back later restores
    // the default.
    auto precedente = std::move(predefinito());
    predefinito() = std::move(nuovo);
    return precedente;
}

} // namespace om
