#pragma once

// What the service client's files share about replies: how one is dropped, what its transport
// failure is, and waiting until it has something to give.

#include "finderlink/errori.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace om::rete {

struct CancellaReply {
    void operator()(QNetworkReply *r) const
    {
        if (!r)
            return;
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    }
};

// Aborts a reply when nothing has moved for its limit, counted from the start and again from
// each `riparti`. The timer lives apart from the coroutine that owns the guard: an abort may end
// that coroutine from inside the timer's own signal.
class Guardia
{
public:
    Guardia(QNetworkReply *risposta, std::chrono::milliseconds limite);
    ~Guardia();
    Guardia(const Guardia &) = delete;
    Guardia &operator=(const Guardia &) = delete;

    void riparti();
    // Every sign of movement of the reply (bytes sent or received, headers) starts the limit again.
    void seguiMovimenti();
    void ferma();
    // The reply was aborted for lack of movement.
    bool scaduta() const { return *_scaduta; }

private:
    struct CancellaDopo {
        void operator()(QTimer *t) const;
    };
    QNetworkReply *_risposta;
    std::chrono::milliseconds _limite;
    std::shared_ptr<bool> _scaduta;
    std::unique_ptr<QTimer, CancellaDopo> _timer;
};

// The failure of a reply that ended without an answer, or whose body broke off.
ErroreUrl guasto(const QNetworkReply &r);

// A reply error that is the transport's, not an HTTP status that Qt also reports as an error.
bool guastoDiTrasporto(QNetworkReply::NetworkError e);

// Awaits the moment the reply has bytes to read or has finished (with `intestazioni`, also the
// moment its status and headers are in). Resumes at once when that is already so.
class AttesaRisposta
{
public:
    explicit AttesaRisposta(QNetworkReply *risposta, bool intestazioni = false);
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

} // namespace om::rete
