#include "finderlink/errori.h"

namespace om {

ErroreDrive::ErroreDrive(QString m, int s) : messaggio(std::move(m)), stato(s), _utf8(messaggio.toUtf8()) {}

ErroreUrl::ErroreUrl(Tipo t, QString d) : tipo(t), dettaglio(std::move(d)), _utf8(dettaglio.toUtf8()) {}

void nonAncoraDisponibile()
{
    throw ErroreDrive(QStringLiteral("Questa operazione non è ancora disponibile nel Finder: usa l'app Ombrivex Drive."), 0);
}

} // namespace om
