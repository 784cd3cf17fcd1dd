#include "aiuti.h"

#include <QTimer>
#include <QEventLoop>

namespace om::prova {

namespace dettaglio {

void ciclo(bool &fatto)
{
    if (fatto)
        return;
    QEventLoop loop;
    QTimer controllo;
    QObject::connect(&controllo, &QTimer::timeout, &loop, [&] {
        if (fatto)
            loop.quit();
    });
    controllo.start(2);
    QTimer guardia;
    guardia.setSingleShot(true);
    QObject::connect(&guardia, &QTimer::timeout, [] { qFatal("un compito del test non è finito in due minuti"); });
    guardia.start(120000);
    loop.exec();
}

QCoro::Task<> guidaVuoto(QCoro::Task<> compito, std::exception_ptr *errore, bool *fatto)
{
    try {
        co_await std::move(compito);
    } catch (...) {
        *errore = std::current_exception();
    }
    *fatto = true;
}

} // namespace dettaglio

ServizioDiProva::ServizioDiProva(bool esempio) : _s(std::make_unique<Servizio>())
{
    if (esempio)
        seminaEsempio(*_s);
    _s->avvia();
    qputenv("OMBRIVEX_CONSOLE_URL", QByteArray::fromStdString(_s->indirizzo()));
    qputenv("OMBRIVEX_DRIVE_WEB_URL", QByteArray::fromStdString(_s->indirizzo()));
    qputenv("OMBRIVEX_ACCOUNT_URL", QByteArray::fromStdString(_s->indirizzo()));
}

ServizioDiProva::~ServizioDiProva() { _s->ferma(); }

QString ServizioDiProva::indirizzo() const { return QString::fromStdString(_s->indirizzo()); }

} // namespace om::prova
