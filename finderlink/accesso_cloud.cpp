// The linked clouds as the extension sees them: the service talks to each cloud, and the
// extension lists a cloud folder and reads one cloud item through two of its actions, turning
// every entry into an item whose identifier comes from the item map.

#include "finderlink/api_drive.h"
#include "finderlink/configurazione.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/mappa_cloud.h"

#include "piattaforma/file_provider/errore.h"

namespace om {

namespace {

// The last component of a path; a trailing "/" does not count.
QString ultimoNome(QString percorso)
{
    while (percorso.endsWith(QLatin1Char('/')))
        percorso.chop(1);
    return percorso.mid(percorso.lastIndexOf(QLatin1Char('/')) + 1);
}

bool booleanoDi(const Json &voce, const char *chiave)
{
    const auto it = voce.find(chiave);
    return it != voce.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

bool Configurazione::cloudModificabile(qint64 cloud) const
{
    for (const auto &c : _cloud)
        if (c.id == cloud)
            return c.modificabile;
    return false;
}

ElementoFl Configurazione::elementoCloud(qint64 cloud, const Json &voce) const
{
    auto &mappa = MappaCloud::comune();
    const QString percorso = testoDi(voce, "percorso").value_or(QString());
    const QString id = mappa.ident(cloud, percorso);
    const QString genitore = mappa.ident(cloud, genitorePercorso(percorso));
    const qint64 dimensione = interoDi(voce, "dimensione").value_or(0);
    const auto modificato = voce.is_object() && voce.contains("modificato") ? leggiData(voce["modificato"]) : std::nullopt;
    const std::optional<qint64> secondi = modificato ? std::optional(modificato->toMSecsSinceEpoch() / 1000) : std::nullopt;
    // A sum of the two (size + 31 × seconds) gives two different states one version (31 bytes
    // more, a second earlier), and the system would keep stale contents: the contents' version
    // is both numbers side by side.
    const quint64 somma = static_cast<quint64>(dimensione) + 31u * static_cast<quint64>(secondi.value_or(0));
    return std::make_shared<const Elemento>(DatiElemento{
        .id = id,
        .genitore = genitore,
        .nome = testoDi(voce, "nome").value_or(ultimoNome(percorso)),
        .cartella = voce.is_object() && booleanoDi(voce, "cartella"),
        .modificabile = cloudModificabile(cloud),
        .virtuale = false,
        .dimensione = dimensione,
        .modificato = modificato,
        .versione = static_cast<qint64>(somma),
        .seq = 0,
        .versioneContenuto = QByteArray::number(dimensione) + '|' + (secondi ? QByteArray::number(*secondi) : QByteArray()),
    });
}

QCoro::Task<fp::Elementi> Configurazione::elencoCloud(ApiDrive &api, fp::Identificatore contenitore) const
{
    const auto dove = MappaCloud::comune().posizione(contenitore);
    if (!dove)
        throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
    const Json corpo{{"id", dove->cloud}, {"percorso", dove->percorso.toStdString()}};
    const Json dati = co_await api.chiama(QStringLiteral("drive/cloud_lista"), corpo);
    fp::Elementi r;
    const auto lista = dati.find("elementi");
    if (lista == dati.end() || !lista->is_array())
        co_return r;
    for (const auto &voce : *lista)
        if (!voce.is_object())
            co_return fp::Elementi{};
    for (const auto &voce : *lista)
        r.append(elementoCloud(dove->cloud, voce));
    co_return r;
}

QCoro::Task<ElementoFl> Configurazione::infoCloud(ApiDrive &api, qint64 cloud, QString percorso) const
{
    if (percorso.isEmpty()) {
        if (auto radice = FileProviderExtension::virtuale(idCloud(cloud), *this))
            co_return radice;
    }
    const Json corpo{{"id", cloud}, {"percorso", percorso.toStdString()}};
    const Json dati = co_await api.chiama(QStringLiteral("drive/cloud_info"), corpo);
    const auto trovato = dati.find("elemento");
    Json voce = trovato != dati.end() && trovato->is_object() ? *trovato : Json::object();
    // The item answered for a path keeps that path's identifier even when the answer leaves the
    // path out (else it would come back as the cloud's root).
    if (!testoDi(voce, "percorso"))
        voce["percorso"] = percorso.toStdString();
    co_return elementoCloud(cloud, voce);
}

} // namespace om
