// The office reader on Qt's thread pool.

#include "app/lettori/office.h"

#include <QCoroFuture>

#include <QtConcurrent>

#include <exception>

namespace om {

namespace {

struct EsitoLettura {
    DocumentoOffice documento;
    std::exception_ptr errore;
};

EsitoLettura leggiProtetto(const QString &percorso, const QString &estensione)
{
    try {
        return {leggiOfficeDaFile(percorso, estensione), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

} // namespace

QCoro::Task<DocumentoOffice> leggiOfficeInSottofondo(QString percorso, QString estensione)
{
    // The failure travels as a value: QFuture would wrap anything but a QException.
    EsitoLettura esito = co_await QtConcurrent::run(leggiProtetto, percorso, estensione);
    if (esito.errore)
        std::rethrow_exception(esito.errore);
    co_return std::move(esito.documento);
}

} // namespace om
