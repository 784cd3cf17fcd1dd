/*
 * Turns an error into readable text and carries it as an exception.
 */
#include "piattaforma/file_provider/errore.h"

namespace om::piattaforma::fp {

QString testo(const Errore &e)
{
    QString dominio;
    switch (e.dominio) {
    case DominioErrore::fileProvider:
        dominio = QStringLiteral("fileProvider");
        break;
    case DominioErrore::cocoa:
        dominio = QStringLiteral("cocoa");
        break;
    case DominioErrore::posix:
        dominio = QStringLiteral("posix");
        break;
    case DominioErrore::json:
        dominio = QStringLiteral("json");
        break;
    case DominioErrore::altro:
        dominio = QStringLiteral("altro");
        break;
    }
    QString t = dominio + QLatin1Char(' ') + QString::number(e.codice);
    // The description is added only when there is one: posix code 2 without it gives "posix 2".
    if (!e.descrizione.isEmpty())
        t += QStringLiteral(" «") + e.descrizione + QStringLiteral("»");
    return t;
}

// The text is built from the member, since `e` has already been moved from; this relies on
// `errore` being declared before `_utf8`.
EccezioneFp::EccezioneFp(Errore e) : errore(std::move(e)), _utf8(testo(errore).toUtf8()) {}

} // namespace om::piattaforma::fp
