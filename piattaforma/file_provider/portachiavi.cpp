/*
 * Reads, writes and deletes one shared token through QtKeychain jobs wrapped in coroutines. Each
 * operation prepares a job with nuovo, awaits it in esegui and then turns the job's error into a
 * result or an exception. The jobs are started from the event loop, so one must be running.
 */
#include "piattaforma/file_provider/portachiavi.h"

#include <QCoroSignal>

#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace om::piattaforma::fp {

namespace {

template<typename J>
using JobPtr = std::unique_ptr<J, void (*)(J *)>;

template<typename J>
JobPtr<J> nuovo()
{
    // The coroutine may resume while the job is still emitting its signal, so deletion is left to
    // the event loop.
    JobPtr<J> job(new J(servizioTokenCondiviso()), [](J *j) { j->deleteLater(); });
    job->setKey(voceTokenCondiviso());
    // Never the plain-text fallback: a store that is missing is a failure, not a file.
    job->setInsecureFallback(false);
    // JobPtr is the sole owner; a job that deleted itself could be gone before its error and text
    // are read.
    job->setAutoDelete(false);
    return job;
}

template<typename J>
QCoro::Task<JobPtr<J>> esegui(JobPtr<J> job)
{
    // Started from the event loop, so that the wait below is in place before the job can end.
    QTimer::singleShot(0, job.get(), &QKeychain::Job::start);
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return std::move(job);
}

ErrorePortachiavi errore(const QKeychain::Job &job)
{
    if (job.error() == QKeychain::NoBackendAvailable)
        return ErrorePortachiavi(QStringLiteral("Il portachiavi del sistema non è disponibile."));
    if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser)
        return ErrorePortachiavi(QStringLiteral("Il portachiavi del sistema ha negato l'accesso."));
    return ErrorePortachiavi(QStringLiteral("Il portachiavi del sistema non risponde."));
}

} // namespace

ErrorePortachiavi::ErrorePortachiavi(const QString &messaggio) : std::runtime_error(messaggio.toStdString()) {}

QString servizioTokenCondiviso() { return QStringLiteral(OM_PORTACHIAVI_SERVIZIO); }
QString voceTokenCondiviso() { return QStringLiteral(OM_PORTACHIAVI_VOCE); }

QCoro::Task<std::optional<QString>> leggiTokenCondiviso()
{
    // A missing entry is an ordinary result here, kept apart from a store that fails.
    const auto job = co_await esegui(nuovo<QKeychain::ReadPasswordJob>());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw errore(*job);
    co_return job->textData();
}

QCoro::Task<> scriviTokenCondiviso(QString token)
{
    if (token.isEmpty()) {
        co_await cancellaTokenCondiviso();
        co_return;
    }
    auto job = nuovo<QKeychain::WritePasswordJob>();
    job->setTextData(token);
    // The job moves into the coroutine and comes back, so it stays owned during the wait and its
    // error is readable afterwards.
    job = co_await esegui(std::move(job));
    if (job->error() != QKeychain::NoError)
        throw errore(*job);
}

QCoro::Task<> cancellaTokenCondiviso()
{
    const auto job = co_await esegui(nuovo<QKeychain::DeletePasswordJob>());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw errore(*job);
}

} // namespace om::piattaforma::fp
