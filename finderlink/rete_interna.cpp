/*
 * Watches over a network reply: a timer aborts it when it stalls, an awaiter suspends a coroutine
 * until it has data or has ended, and two functions sort its errors. An abort makes the reply emit
 * finished, which wakes a coroutine suspended on it; the guard's flag then tells a stall from
 * other endings.
 */
#include "finderlink/rete_interna.h"

namespace om::rete {

void Guardia::CancellaDopo::operator()(QTimer *t) const
{
    if (!t)
        return;
    // Deletion waits for the event loop, so stopping first keeps the timer from firing in between.
    t->stop();
    t->deleteLater();
}

Guardia::Guardia(QNetworkReply *r, std::chrono::milliseconds limite)
    : _risposta(r), _limite(limite), _scaduta(std::make_shared<bool>(false)), _timer(new QTimer)
{
    _timer->setSingleShot(true);
    // The flag is set before abort(), which can emit finished synchronously: a coroutine woken by
    // it already reads true. That coroutine may destroy the guard, so the slot holds its own share
    // of the flag.
    QObject::connect(_timer.get(), &QTimer::timeout, r, [r, s = _scaduta] {
        *s = true;
        r->abort();
    });
    _timer->start(_limite);
}

Guardia::~Guardia() = default;

void Guardia::riparti() { _timer->start(_limite); }

void Guardia::seguiMovimenti()
{
    QTimer *t = _timer.get();
    const auto riparti = [t, l = _limite] { t->start(l); };
    QObject::connect(_risposta, &QNetworkReply::uploadProgress, t, riparti);
    QObject::connect(_risposta, &QNetworkReply::downloadProgress, t, riparti);
    QObject::connect(_risposta, &QNetworkReply::metaDataChanged, t, riparti);
}

void Guardia::ferma() { _timer->stop(); }

ErroreUrl guasto(const QNetworkReply &r)
{
    switch (r.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return ErroreUrl(ErroreUrl::Tipo::senzaConnessione, r.errorString());
    case QNetworkReply::TimeoutError:
        return ErroreUrl(ErroreUrl::Tipo::tempo, r.errorString());
    case QNetworkReply::SslHandshakeFailedError:
        return ErroreUrl(ErroreUrl::Tipo::sicurezza, r.errorString());
    default:
        return ErroreUrl(ErroreUrl::Tipo::interrotta, r.errorString());
    }
}

bool guastoDiTrasporto(QNetworkReply::NetworkError e)
{
    // Relies on the order of Qt's enum: network and proxy errors come before ContentAccessDenied
    // (201), so HostNotFoundError (3) passes and ContentNotFoundError (203) does not.
    return (e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied) || e == QNetworkReply::ProtocolFailure;
}

AttesaRisposta::AttesaRisposta(QNetworkReply *r, bool intestazioni) : _risposta(r), _intestazioni(intestazioni) {}

AttesaRisposta::~AttesaRisposta() { stacca(); }

void AttesaRisposta::stacca()
{
    for (auto &c : _connessioni)
        QObject::disconnect(c);
}

bool AttesaRisposta::await_ready() const
{
    return _risposta->isFinished() || _risposta->bytesAvailable() > 0
        || (_intestazioni && _risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

void AttesaRisposta::await_suspend(std::coroutine_handle<> chi)
{
    // Qt keeps a slot alive while it runs, so disconnecting and resuming from inside it is safe;
    // the awaiter may be gone once resume() returns, so nothing touches it afterwards.
    auto riprendi = [this, chi] {
        // Every connection goes first: finished can follow readyRead, and a second resume() would
        // reach a coroutine that has moved on.
        stacca();
        chi.resume();
    };
    _connessioni[0] = QObject::connect(_risposta, &QIODevice::readyRead, _risposta, riprendi);
    _connessioni[1] = QObject::connect(_risposta, &QNetworkReply::finished, _risposta, riprendi);
    if (_intestazioni)
        _connessioni[2] = QObject::connect(_risposta, &QNetworkReply::metaDataChanged, _risposta, riprendi);
}

} // namespace om::rete
