#include "aiuti.h"

namespace om::prova {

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
