// What the user makes, changes and deletes in the Finder location, carried to the service's own
// storage or, through the service, to a linked cloud.

#include "finderlink/api_drive.h"
#include "finderlink/errori.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/mappa_cloud.h"

namespace om {

namespace {

[[noreturn]] void nonPermesso(const QString &messaggio)
{
    throw fp::EccezioneFp(fp::Errore::cocoa(fp::codice::nonPermesso, messaggio));
}

[[noreturn]] void fallisci(int codice) { throw fp::EccezioneFp(fp::Errore::fileProvider(codice)); }

// The last component of a cloud path.
QString ultimoComponente(const QString &percorso) { return percorso.mid(percorso.lastIndexOf(QLatin1Char('/')) + 1); }

QString dentro(const QString &cartella, const QString &nome)
{
    return cartella.isEmpty() ? nome : cartella + QLatin1Char('/') + nome;
}

// Two names the user would call the same: canonically equivalent Unicode forms count as equal,
// letter case does not.
bool stessoNome(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool eCartella(const fp::TipoContenuto &tipo) { return tipo.conformeA(fp::TipoContenuto::cartella()); }

// The node the service answers for a new item: it must name the item, else the system would
// record an item that does not exist (and lose track of the real one).
Json nodoCreato(const Json &nodo, const QString &nome)
{
    if (!interoDi(nodo, "id"))
        throw ErroreDrive(QStringLiteral("Il server non ha descritto «%1» dopo averlo creato: aggiorna la cartella per vederlo.").arg(nome), 0);
    return nodo;
}

} // namespace

QCoro::Task<fp::ElementoPtr> FileProviderExtension::crea(fp::ElementoPtr modello, std::optional<QString> contenuto)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    ApiDrive api(cfg);
    const fp::Identificatore genitore = modello->genitore();
    const QString nome = modello->nomeFile();
    const fp::TipoContenuto tipo = modello->tipoContenuto().value_or(fp::TipoContenuto::dati());
    const bool cartella = eCartella(tipo);

    if (genitore == fp::radice()) {
        for (const auto &v : contenitoriRadice(cfg)) {
            if (!stessoNome(v->nomeFile(), nome))
                continue;
            // A folder of that name is the container itself (what is put in it goes there); a
            // file cannot be one, and taking it for the container would lose its bytes.
            if (!cartella)
                nonPermesso(QStringLiteral("«%1» è già il nome di una cartella di Ombrivex Drive: scegli un altro nome.").arg(nome));
            co_return v;
        }
    }
    if (genitore == fp::cestino())
        fallisci(fp::codice::elementoInesistente);

    // Links stay on this computer: the service keeps no links.
    if (tipo.conformeA(fp::TipoContenuto::collegamentoSimbolico()) || tipo.conformeA(fp::TipoContenuto::alias()))
        co_return modello;

    if (const auto dove = MappaCloud::comune().posizione(genitore)) {
        if (!cfg.cloudModificabile(dove->cloud))
            nonPermesso(QStringLiteral("Su questo cloud puoi solo vedere."));
        if (cartella) {
            const Json corpo{{"id", dove->cloud}, {"azione", "cartella"}, {"percorso", dove->percorso.toStdString()},
                             {"nome", nome.toStdString()}};
            co_await api.chiama(QStringLiteral("drive/cloud_operazione"), corpo);
        } else {
            if (!contenuto)
                fallisci(fp::codice::nonSincronizzabile);
            co_await api.caricaCloud(*contenuto, dove->cloud, dove->percorso, nome);
        }
        const QString percorso = dentro(dove->percorso, nome);
        co_return co_await cfg.infoCloud(api, dove->cloud, percorso);
    }

    const Destinazione destinazione = cfg.destinazione(genitore);
    Json nodo;
    if (cartella) {
        Json corpo{{"nome", nome.toStdString()}};
        if (destinazione.parent)
            corpo["parent_id"] = *destinazione.parent;
        else if (destinazione.cliente)
            corpo["cliente_id"] = *destinazione.cliente;
        const Json dati = co_await api.chiama(QStringLiteral("drive/crea_cartella"), corpo);
        const auto trovato = dati.find("nodo");
        nodo = trovato != dati.end() ? *trovato : Json::object();
    } else {
        if (!contenuto)
            fallisci(fp::codice::nonSincronizzabile);
        const DoveCaricare dove{.parent = destinazione.parent, .cliente = destinazione.cliente};
        nodo = co_await api.carica(*contenuto, nome, dove);
    }
    // The item stays where the user made it, a space included.
    co_return cfg.elemento(nodoCreato(nodo, nome), genitore);
}

QCoro::Task<ElementoFl> FileProviderExtension::modifica(fp::ElementoPtr elemento, fp::Campi cambiati, std::optional<QString> contenuto)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    const fp::Identificatore id = elemento->identificatore();
    // A virtual container keeps its name and place whatever the system asks.
    if (auto v = virtuale(id, cfg))
        co_return v;
    ApiDrive api(cfg);
    if (const auto dove = MappaCloud::comune().posizione(id))
        co_return co_await modificaCloud(cfg, api, dove->cloud, dove->percorso, elemento, cambiati, contenuto);

    const auto n = idNodo(id);
    if (!n)
        fallisci(fp::codice::elementoInesistente);
    // Each step waits for the one before; what the service did stays done when a later one fails.
    if (cambiati.testFlag(fp::Campo::genitore)) {
        const Destinazione destinazione = cfg.destinazione(elemento->genitore());
        Json corpo{{"id", *n}};
        if (destinazione.parent)
            corpo["parent_id"] = *destinazione.parent;
        else if (destinazione.cliente)
            corpo["cliente_id"] = *destinazione.cliente;
        co_await api.chiama(QStringLiteral("drive/sposta"), corpo);
    }
    if (cambiati.testFlag(fp::Campo::nomeFile)) {
        const Json corpo{{"id", *n}, {"nome", elemento->nomeFile().toStdString()}};
        co_await api.chiama(QStringLiteral("drive/rinomina"), corpo);
    }
    if (cambiati.testFlag(fp::Campo::contenuto) && contenuto) {
        const DoveCaricare dove{.sostituisci = *n};
        co_await api.carica(*contenuto, elemento->nomeFile(), dove);
    }
    const Json corpo{{"id", *n}};
    const Json nodo = co_await api.chiama(QStringLiteral("drive/nodo"), corpo);
    co_return cfg.elemento(nodo, std::nullopt);
}

QCoro::Task<ElementoFl> FileProviderExtension::modificaCloud(Configurazione cfg, ApiDrive &api, qint64 cloud, QString percorso,
                                                            fp::ElementoPtr elemento, fp::Campi cambiati,
                                                            std::optional<QString> contenuto)
{
    auto &mappa = MappaCloud::comune();
    // The map follows only what the service has confirmed.
    if (cambiati.testFlag(fp::Campo::genitore)) {
        const auto nuovo = mappa.posizione(elemento->genitore());
        if (!nuovo || nuovo->cloud != cloud)
            nonPermesso(QStringLiteral("Si può spostare solo dentro lo stesso cloud."));
        const Json corpo{{"id", cloud}, {"azione", "sposta"}, {"percorso", percorso.toStdString()},
                         {"destinazione", nuovo->percorso.toStdString()}};
        co_await api.chiama(QStringLiteral("drive/cloud_operazione"), corpo);
        const QString dopo = dentro(nuovo->percorso, ultimoComponente(percorso));
        mappa.sposta(cloud, percorso, dopo);
        percorso = dopo;
    }
    if (cambiati.testFlag(fp::Campo::nomeFile) && elemento->nomeFile() != ultimoComponente(percorso)) {
        const Json corpo{{"id", cloud}, {"azione", "rinomina"}, {"percorso", percorso.toStdString()},
                         {"nome", elemento->nomeFile().toStdString()}};
        co_await api.chiama(QStringLiteral("drive/cloud_operazione"), corpo);
        const QString dopo = dentro(genitorePercorso(percorso), elemento->nomeFile());
        mappa.sposta(cloud, percorso, dopo);
        percorso = dopo;
    }
    if (cambiati.testFlag(fp::Campo::contenuto) && contenuto)
        co_await api.caricaCloud(*contenuto, cloud, genitorePercorso(percorso), ultimoComponente(percorso));
    co_return co_await cfg.infoCloud(api, cloud, percorso);
}

// A cloud item the map no longer knows: where it lay cannot be told. When the service no longer
// has its cloud, nothing of it is left to delete; otherwise the system must keep it, and the
// user learns how to get the folder right again (its next listing drops the stale item).
QCoro::Task<> FileProviderExtension::eliminaDimenticato(fp::Identificatore id)
{
    const QString nonRitrovato = QStringLiteral("Questo elemento del cloud non si ritrova più: riapri la cartella che lo "
                                                "contiene per aggiornarla, poi riprova.");
    // The cloud's number in the identifier is the only hint left of where the item was.
    const qsizetype trattino = id.indexOf(QLatin1Char('-'), 2);
    const auto cloud = trattino > 2 ? interoDecimale(QStringView(id).mid(2, trattino - 2)) : std::nullopt;
    if (!cloud)
        throw fp::EccezioneFp(fp::Errore::cocoa(fp::codice::scritturaNonRiuscita, nonRitrovato));
    const Configurazione cfg = co_await Configurazione::leggi();
    ApiDrive api(cfg);
    // Asked of the service even for a configured cloud: the configuration may be older.
    const Json corpo{{"id", *cloud}, {"percorso", ""}};
    co_await api.chiama(QStringLiteral("drive/cloud_info"), corpo);
    throw fp::EccezioneFp(fp::Errore::cocoa(fp::codice::scritturaNonRiuscita, nonRitrovato));
}

QCoro::Task<> FileProviderExtension::elimina(fp::Identificatore id)
{
    const auto dove = MappaCloud::comune().posizione(id);
    if (dove && dove->percorso.isEmpty())
        fallisci(fp::codice::eliminazioneRifiutata);
    const auto n = idNodo(id);
    const bool dimenticato = !dove && id.startsWith(QLatin1String("k-"));
    // Neither a cloud item nor a node: a container the extension makes up itself (the root,
    // "condivisi", a space) or an identifier that names nothing. Nothing is deleted, and
    // answering success would make the system drop an item that is still there.
    if (!dove && !n && !dimenticato)
        fallisci(fp::codice::eliminazioneRifiutata);

    try {
        if (dimenticato) {
            co_await eliminaDimenticato(id);
            co_return;
        }
        const Configurazione cfg = co_await Configurazione::leggi();
        ApiDrive api(cfg);
        if (dove) {
            const ElementoFl descritto = co_await cfg.infoCloud(api, dove->cloud, dove->percorso);
            const Json corpo{{"id", dove->cloud}, {"azione", "elimina"}, {"percorso", dove->percorso.toStdString()},
                             {"cartella", descritto->dati().cartella}};
            co_await api.chiama(QStringLiteral("drive/cloud_operazione"), corpo);
            MappaCloud::comune().togli(dove->cloud, dove->percorso);
        } else {
            const Json corpo{{"id", *n}};
            co_await api.chiama(QStringLiteral("drive/elimina"), corpo);
        }
    } catch (...) {
        // What the service no longer knows is deleted already.
        const fp::Errore e = errore(std::current_exception());
        if (e.stessoTipo(fp::Errore::fileProvider(fp::codice::elementoInesistente)))
            co_return;
        throw fp::EccezioneFp(e);
    }
}

} // namespace om
