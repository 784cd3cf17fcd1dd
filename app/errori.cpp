/*
 * Builds the failure types that the rest of the application throws and turns a caught failure of
 * whatever type back into one sentence for the user.
 */
#include "app/errori.h"

namespace om {

// `_utf8` is converted from the member `messaggio`, which is declared first and so already filled;
// the parameter `m` has been moved from by then.
ErroreApi::ErroreApi(QString m, int s, std::optional<Json> c)
    : messaggio(std::move(m)), stato(s), corpo(std::move(c)), _utf8(messaggio.toUtf8())
{
}

ErroreTipo::ErroreTipo(const std::string &dettaglio)
    : std::runtime_error("Risposta del server in un formato inatteso (" + dettaglio + ").")
{
}

ErroreFile::ErroreFile(QString m, QString s)
    : std::runtime_error(m.toStdString()), messaggio(std::move(m)), sistema(std::move(s))
{
}

ErroreRete::ErroreRete(Tipo t, QString d) : std::runtime_error(d.toStdString()), tipo(t), dettaglio(std::move(d)) {}

QString testoCertificatoNonVerificato()
{
    return QStringLiteral("Non è stato possibile verificare l'identità del server: per sicurezza la connessione non è "
                          "stata stabilita e non è stato inviato nulla. Prova da un'altra rete e, se succede di nuovo, "
                          "avvisa Ombrivex.");
}

QString testoErrore(std::exception_ptr e)
{
    // An exception_ptr can only be inspected by rethrowing it, so `e` must not be null. ErroreApi
    // comes first because it is also a std::exception.
    try {
        std::rethrow_exception(e);
    } catch (const ErroreApi &a) {
        return a.messaggio;
    } catch (const std::exception &x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("Errore sconosciuto.");
    }
}

} // namespace om
