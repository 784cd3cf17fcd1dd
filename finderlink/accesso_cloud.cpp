// The linked clouds as the extension sees them: the service talks to each cloud, and the
// extension lists a cloud folder and reads one cloud item through two of its actions, turning
// every entry into an item whose identifier comes from the item map.

#include "finderlink/api_drive.h"
#include "finderlink/configurazione.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/mappa_cloud.h"

#include "piattaforma/file_provider/errore.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <vector>

namespace om {

namespace {

Q_LOGGING_CATEGORY(registroCloud, "ombrivex.finderlink.cloud")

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

// Whether `percorso` names an item right inside the folder at `cartella`: a name of its own,
// nothing between.
bool figlioDi(const QString &cartella, const QString &percorso)
{
    const QString nome = percorso.mid(percorso.lastIndexOf(QLatin1Char('/')) + 1);
    if (nome.isEmpty())
        return false;
    return cartella.isEmpty() ? percorso == nome
                              : percorso.size() == cartella.size() + 1 + nome.size() && percorso.startsWith(cartella)
                                    && percorso.at(cartella.size()) == QLatin1Char('/');
}

// The item of an entry whose identifier and parent's are known.
ElementoFl daVoce(const Configurazione &cfg, qint64 cloud, const Json &voce, const QString &percorso, QString id, QString genitore)
{
    const qint64 dimensione = interoDi(voce, "dimensione").value_or(0);
    const auto modificato = voce.is_object() && voce.contains("modificato") ? leggiData(voce["modificato"]) : std::nullopt;
    const std::optional<qint64> secondi = modificato ? std::optional(modificato->toMSecsSinceEpoch() / 1000) : std::nullopt;
    // A sum of the two (size + 31 × seconds) gives two different states one version (31 bytes
    // more, a second earlier), and the system would keep stale contents: the contents' version
    // is both numbers side by side.
    const quint64 somma = static_cast<quint64>(dimensione) + 31u * static_cast<quint64>(secondi.value_or(0));
    return std::make_shared<const Elemento>(DatiElemento{
        .id = std::move(id),
        .genitore = std::move(genitore),
        .nome = testoDi(voce, "nome").value_or(ultimoNome(percorso)),
        .cartella = voce.is_object() && booleanoDi(voce, "cartella"),
        .modificabile = cfg.cloudModificabile(cloud),
        .virtuale = false,
        .dimensione = dimensione,
        .modificato = modificato,
        .versione = static_cast<qint64>(somma),
        .seq = 0,
        .versioneContenuto = QByteArray::number(dimensione) + '|' + (secondi ? QByteArray::number(*secondi) : QByteArray()),
    });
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
    const QString percorso = testoDi(voce, "percorso").value_or(QString());
    const QStringList ids = MappaCloud::comune().identi(cloud, {percorso, genitorePercorso(percorso)});
    return daVoce(*this, cloud, voce, percorso, ids[0], ids[1]);
}

QCoro::Task<ElencoCloud> Configurazione::elencoCloud(ApiDrive &api, fp::Identificatore contenitore) const
{
    const auto dove = MappaCloud::comune().posizione(contenitore);
    if (!dove)
        throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
    const Json corpo{{"id", dove->cloud}, {"percorso", dove->percorso.toStdString()}};
    // A move made while the answer is on its way is not in it.
    const quint64 mossePrima = MappaCloud::comune().mosse();
    const Json dati = co_await api.chiama(QStringLiteral("drive/cloud_lista"), corpo);
    std::vector<const Json *> voci;
    if (const auto lista = dati.find("elementi"); lista != dati.end() && lista->is_array()
        && std::all_of(lista->begin(), lista->end(), [](const Json &v) { return v.is_object(); })) {
        for (const auto &voce : *lista)
            voci.push_back(&voce);
    }
    // Only what lies right inside the folder, each path once: an entry without a path would
    // take the cloud root's identifier, one of another folder an item of that folder's.
    QStringList percorsi;
    std::vector<const Json *> tenute;
    QSet<QString> visti;
    qsizetype scartate = 0;
    for (const Json *voce : voci) {
        const QString percorso = testoDi(*voce, "percorso").value_or(QString());
        if (!figlioDi(dove->percorso, percorso) || visti.contains(percorso)) {
            ++scartate;
            continue;
        }
        visti.insert(percorso);
        percorsi.append(percorso);
        tenute.push_back(voce);
    }
    if (scartate > 0)
        qCWarning(registroCloud).noquote() << QStringLiteral("cloud %1, cartella «%2»: %3 voci scartate perché non stanno dentro la cartella elencata")
                                                  .arg(dove->cloud)
                                                  .arg(dove->percorso, QString::number(scartate));
    // One step for the whole folder: one write of the map, before any identifier leaves.
    const auto registrato = MappaCloud::comune().elencatoCloud(contenitore, dove->cloud, percorsi, mossePrima);
    ElencoCloud r;
    r.elementi.reserve(percorsi.size());
    for (qsizetype k = 0; k < percorsi.size(); ++k)
        r.elementi.append(daVoce(*this, dove->cloud, *tenute[size_t(k)], percorsi[k], registrato.figli[k], contenitore));
    r.spariti = registrato.spariti;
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
    // The item answered for a path is that path's item, whatever path the answer names (a
    // missing one would make it the cloud's root, another one another item).
    if (const auto detto = testoDi(voce, "percorso"); detto && *detto != percorso)
        qCWarning(registroCloud).noquote() << QStringLiteral("cloud %1: la descrizione di «%2» nomina «%3»; vale per «%2»")
                                                  .arg(cloud)
                                                  .arg(percorso, *detto);
    voce["percorso"] = percorso.toStdString();
    co_return elementoCloud(cloud, voce);
}

} // namespace om
