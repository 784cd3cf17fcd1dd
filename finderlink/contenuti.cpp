// Fetching the contents of a file for the system: from the service's own storage or, through the
// service, from a linked cloud, into a new file that the system takes over.

#include "finderlink/api_drive.h"
#include "finderlink/errori.h"
#include "finderlink/estensione.h"
#include "finderlink/file_temporanei.h"
#include "finderlink/identificatori.h"
#include "finderlink/mappa_cloud.h"

#include <QUuid>

namespace om {

namespace {

// A name of its own in the private temporary folder for every fetch: two fetches of one item at
// once never write into one file.
QString nuovoFile() { return cartellaTemporanea() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

QCoro::Task<FileProviderExtension::Contenuto> FileProviderExtension::contenuto(fp::Identificatore id)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    ApiDrive api(cfg);

    if (const auto dove = MappaCloud::comune().posizione(id); dove && !dove->percorso.isEmpty()) {
        // Described first: when the file changes meanwhile, the newer bytes go out with the older
        // version and the system fetches again later; the other way round it would keep older
        // bytes under the newer version for good.
        const ElementoFl elemento = co_await cfg.infoCloud(api, dove->cloud, dove->percorso);
        const QString verso = nuovoFile();
        co_await api.scaricaCloud(dove->cloud, dove->percorso, verso);
        co_return Contenuto{verso, elemento};
    }

    if (const auto n = idNodo(id)) {
        const Json corpo{{"id", *n}};
        const Json nodo = co_await api.chiama(QStringLiteral("drive/nodo"), corpo);
        // Checked before any byte is fetched: a view-only file never reaches the disk.
        if (soloVisione(nodo))
            throw ErroreDrive(messaggioSoloVisione(), 403);
        const QString verso = nuovoFile();
        co_await api.scarica(*n, verso);
        co_return Contenuto{verso, cfg.elemento(nodo, std::nullopt)};
    }

    // A cloud's root, a cloud item the map no longer knows, the root, the trash, the other
    // virtual containers and anything else: nothing to fetch.
    throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
}

} // namespace om
