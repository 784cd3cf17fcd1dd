#pragma once

// Reading the body of an HTTP answer as it arrives, with an inactivity watchdog. Downloads and
// the raw downloads share it; each picks its own limit.

#include "app/errori.h"

#include <QCoroTask>

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace om {

using namespace std::chrono_literals;

// The watchdog stopped a body: nothing arrived for `limite`. A time-out, which erroreRete shows
// as a stalled transfer; "Nessun dato ricevuto" is for logs only.
class ErroreInattivita : public ErroreRete
{
public:
    explicit ErroreInattivita(std::chrono::milliseconds limite);
    std::chrono::milliseconds limite;
};

// Awaits the moment the reply has bytes to read, has finished, or (with `intestazioni`) has its
// status and headers. Resumes at once when that is already so.
class AttesaRisposta
{
public:
    AttesaRisposta(QNetworkReply *risposta, bool intestazioni = false);
    ~AttesaRisposta();
    AttesaRisposta(AttesaRisposta &&) = default;
    AttesaRisposta(const AttesaRisposta &) = delete;
    AttesaRisposta &operator=(const AttesaRisposta &) = delete;

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> chi);
    void await_resume() const {}

private:
    void stacca();
    QNetworkReply *_risposta;
    bool _intestazioni;
    QMetaObject::Connection _connessioni[3];
};

struct CancellaDopo {
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};

// The body of an answer passed on chunk by chunk, unchanged. Whenever the limit passes without a
// chunk (counted from the first wait for one and again from each chunk) the answer is aborted and the stream
// fails with ErroreInattivita. The reply must outlive the stream's use.
class FlussoSorvegliato
{
public:
    FlussoSorvegliato(QNetworkReply *sorgente, std::chrono::milliseconds inattivita);
    FlussoSorvegliato(FlussoSorvegliato &&) = default;
    FlussoSorvegliato &operator=(FlussoSorvegliato &&) = default;
    ~FlussoSorvegliato();

    // The next chunk, at most `massimo` bytes; none at the end of the body. A transport failure
    // comes out as the ErroreRete of the reply.
    QCoro::Task<std::optional<QByteArray>> prossimo(qint64 massimo = 1 << 20);

private:
    void sorveglia();

    QPointer<QNetworkReply> _sorgente;
    std::chrono::milliseconds _limite;
    std::shared_ptr<bool> _scaduto;
    std::unique_ptr<QTimer, CancellaDopo> _guardia;
};

// Puts the watchdog on the body of `flusso` (60 s by default; the raw downloads use 120 s).
FlussoSorvegliato conInattivita(QNetworkReply *flusso, std::chrono::milliseconds inattivita = 60s);

} // namespace om
