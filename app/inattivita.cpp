#include "app/inattivita.h"

#include "app/rete.h"

namespace om {

namespace {

// Qt also reports an HTTP error status as a reply error; only these end a body early.
bool guastoDiTrasporto(QNetworkReply::NetworkError e)
{
    return (e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied) || e == QNetworkReply::ProtocolFailure;
}

} // namespace

ErroreInattivita::ErroreInattivita(std::chrono::milliseconds l)
    : ErroreRete(ErroreRete::Tipo::tempo, QStringLiteral("Nessun dato ricevuto")), limite(l)
{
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
    // the awaiter itself may be gone once resume() returns, so nothing touches it afterwards.
    auto riprendi = [this, chi] {
        stacca();
        chi.resume();
    };
    _connessioni[0] = QObject::connect(_risposta, &QIODevice::readyRead, _risposta, riprendi);
    _connessioni[1] = QObject::connect(_risposta, &QNetworkReply::finished, _risposta, riprendi);
    if (_intestazioni)
        _connessioni[2] = QObject::connect(_risposta, &QNetworkReply::metaDataChanged, _risposta, riprendi);
}

FlussoSorvegliato::FlussoSorvegliato(QNetworkReply *sorgente, std::chrono::milliseconds inattivita)
    : _sorgente(sorgente), _limite(inattivita), _scaduto(std::make_shared<bool>(false))
{
}

void FlussoSorvegliato::sorveglia()
{
    // Made at the first wait: a body already there when it is read (a small file, a request sent
    // ahead) needs no watchdog.
    if (!_guardia) {
        _guardia.reset(new QTimer);
        _guardia->setSingleShot(true);
        QObject::connect(_guardia.get(), &QTimer::timeout, _sorgente.data(),
                         [r = _sorgente, s = _scaduto] {
                             *s = true;
                             if (r)
                                 r->abort();
                         });
    }
    if (!_guardia->isActive())
        _guardia->start(_limite);
}

FlussoSorvegliato::~FlussoSorvegliato()
{
    if (_guardia)
        _guardia->stop();
}

QCoro::Task<std::optional<QByteArray>> FlussoSorvegliato::prossimo(qint64 massimo)
{
    for (;;) {
        if (*_scaduto)
            throw ErroreInattivita(_limite);
        if (!_sorgente)
            throw ErroreRete(ErroreRete::Tipo::interrotta, QStringLiteral("risposta chiusa"));
        QNetworkReply *r = _sorgente.data();
        if (r->bytesAvailable() > 0) {
            QByteArray pezzo = r->read(massimo);
            if (!pezzo.isEmpty()) {
                if (_guardia)
                    _guardia->start(_limite);
                co_return pezzo;
            }
        }
        if (r->isFinished()) {
            if (_guardia)
                _guardia->stop();
            if (*_scaduto)
                throw ErroreInattivita(_limite);
            if (guastoDiTrasporto(r->error()))
                lanciaGuasto(r, false);
            co_return std::nullopt;
        }
        sorveglia();
        co_await AttesaRisposta(r);
    }
}

FlussoSorvegliato conInattivita(QNetworkReply *flusso, std::chrono::milliseconds inattivita)
{
    return FlussoSorvegliato(flusso, inattivita);
}

} // namespace om
