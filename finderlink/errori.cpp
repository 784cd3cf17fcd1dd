/*
 * Builds both exceptions; `_utf8` is declared last, so it converts the text already stored.
 */
#include "finderlink/errori.h"

namespace om {

ErroreDrive::ErroreDrive(QString m, int s) : messaggio(std::move(m)), stato(s), _utf8(messaggio.toUtf8()) {}

ErroreUrl::ErroreUrl(Tipo t, QString d) : tipo(t), dettaglio(std::move(d)), _utf8(dettaglio.toUtf8()) {}

} // namespace om
