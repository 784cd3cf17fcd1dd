#include "finderlink/elencatore.h"

#include "finderlink/api_drive.h"
#include "finderlink/errori.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/lavoro.h"
#include "finderlink/mappa_cloud.h"
#include "finderlink/orologio.h"

#include <algorithm>

namespace om {

namespace {

// The container under which the set of cloud roots is recorded, so that an unlinked cloud's
// root is reported deleted.
const QString radiciCloud = QStringLiteral("__cloud");

QCoro::Task<> elencaE(fp::Identificatore contenitore, std::shared_ptr<fp::OsservatoreElenco> osservatore)
{
    fp::Elementi elementi;
    std::optional<fp::Errore> errore;
    try {
        elementi = co_await Elencatore::elenco(contenitore);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    if (errore) {
        osservatore->fineConErrore(*errore);
        co_return;
    }
    osservatore->elementi(elementi);
    osservatore->fine(std::nullopt);
}

QCoro::Task<> cambiamentiE(fp::Identificatore contenitore, fp::AncoraSync da, std::shared_ptr<fp::OsservatoreCambiamenti> osservatore)
{
    Elencatore::Cambiamenti c;
    std::optional<fp::Errore> errore;
    try {
        c = co_await Elencatore::cambiamenti(contenitore, da);
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    if (errore) {
        osservatore->fineConErrore(*errore);
        co_return;
    }
    for (const auto &aggiornati : std::as_const(c.aggiornamenti))
        osservatore->aggiornati(aggiornati);
    if (!c.eliminati.isEmpty())
        osservatore->eliminati(c.eliminati);
    osservatore->fine(c.ancora, c.altriInArrivo);
}

QCoro::Task<> ancoraE(fp::FattoAncora fatto)
{
    const auto ancora = co_await Elencatore::ancoraAttuale();
    fatto(ancora);
}

// A flag of a change: a JSON boolean, or the number 0 or 1.
std::optional<bool> flag(const Json &cambiamento, const char *chiave)
{
    const auto it = cambiamento.find(chiave);
    if (it == cambiamento.end())
        return std::nullopt;
    if (it->is_boolean())
        return it->get<bool>();
    if (const auto n = interoJson(*it); n && (*n == 0 || *n == 1))
        return *n == 1;
    return std::nullopt;
}

// Gone from the user's sight: hidden, deleted, in the trash, or a file that may only be viewed
// (which the Finder never shows).
bool scomparso(const Json &cambiamento)
{
    return flag(cambiamento, "visibile") == false || flag(cambiamento, "cancellato") == true
        || flag(cambiamento, "nel_cestino") == true || soloVisione(cambiamento);
}

// The working set's upkeep of the linked clouds: the cloud roots recorded (a root that is gone
// is reported deleted), and at most every two minutes fresh listings of the cloud folders viewed
// lately, whose vanished children are reported deleted. A folder whose listing fails is skipped.
QCoro::Task<> manutenzioneCloud(Configurazione cfg, std::shared_ptr<ApiDrive> api, std::shared_ptr<Elencatore::Cambiamenti> r)
{
    auto &mappa = MappaCloud::comune();
    fp::Elementi radici;
    for (const auto &e : Elencatore::contenitoriVirtuali(cfg))
        if (e->identificatore().startsWith(QLatin1String("c-")))
            radici.append(e);
    r->eliminati.append(mappa.elencato(radiciCloud, radici));

    const double ora = adessoSecondi();
    if (!(ora - mappa.ultimoGiro.load() > Elencatore::intervalloGiro))
        co_return;
    // Set before the pass: a pass that fails is not repeated before the next interval.
    mappa.ultimoGiro.store(ora);
    for (const QString &contenitore : mappa.daControllare(Elencatore::cartellePerGiro)) {
        const auto dove = mappa.posizione(contenitore);
        if (!dove || !std::any_of(cfg.cloud().cbegin(), cfg.cloud().cend(), [&](const auto &c) { return c.id == dove->cloud; }))
            continue;
        ElencoCloud elenco;
        try {
            elenco = co_await cfg.elencoCloud(*api, contenitore);
        } catch (...) {
            continue;
        }
        r->aggiornamenti.append(elenco.elementi);
        r->eliminati.append(elenco.spariti);
    }
}

} // namespace

Elencatore::Elencatore(fp::Identificatore c) : contenitore(std::move(c)) {}

fp::Elementi Elencatore::contenitoriVirtuali(const Configurazione &cfg) { return FileProviderExtension::contenitoriRadice(cfg); }

void Elencatore::elencaElementi(std::shared_ptr<fp::OsservatoreElenco> osservatore, fp::Pagina)
{
    piuTardi([c = contenitore, osservatore] { return elencaE(c, osservatore); });
}

void Elencatore::elencaCambiamenti(std::shared_ptr<fp::OsservatoreCambiamenti> osservatore, fp::AncoraSync da)
{
    piuTardi([c = contenitore, da, osservatore] { return cambiamentiE(c, da, osservatore); });
}

void Elencatore::ancoraCorrente(fp::FattoAncora fatto)
{
    piuTardi([fatto] { return ancoraE(fatto); });
}

fp::AncoraSync Elencatore::ancora(qint64 seq) { return QByteArray::number(seq); }

qint64 Elencatore::seq(const fp::AncoraSync &ancora)
{
    return interoDecimale(QString::fromUtf8(ancora)).value_or(0);
}

QCoro::Task<fp::Elementi> Elencatore::elenco(fp::Identificatore contenitore)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    if (contenitore == fp::cestino())
        co_return fp::Elementi{};
    if (contenitore == fp::insiemeDiLavoro())
        co_return contenitoriVirtuali(cfg);
    const bool radice = contenitore == fp::radice();
    if (radice && !cfg.clienteId())
        co_return contenitoriVirtuali(cfg);
    if (MappaCloud::comune().posizione(contenitore)) {
        // What vanished from the folder the system drops by itself: the listing is complete.
        ApiDrive api(cfg);
        co_return (co_await cfg.elencoCloud(api, contenitore)).elementi;
    }

    Json corpo = Json::object();
    if (contenitore == idCondivisi()) {
        corpo["vista"] = "condivisi";
    } else {
        corpo["vista"] = "cartella";
        if (const auto n = idNodo(contenitore))
            corpo["cartella_id"] = *n;
        else if (const auto c = numeroDopo(contenitore, QLatin1StringView("s-")))
            corpo["cliente_id"] = *c;
        else if (!radice && contenitore != idTeam())
            // A container the extension does not know (a cloud item the map has forgotten
            // included) is no place of the account: listing the user's own space under it would
            // show the same files twice, under a wrong parent.
            throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
    }
    ApiDrive api(cfg);
    const Json dati = co_await api.chiama(QStringLiteral("drive/elenco"), corpo);
    fp::Elementi elementi;
    QStringList altrove; // shared items whose own folder is elsewhere
    if (const auto lista = dati.find("elementi"); lista != dati.end() && lista->is_array()) {
        for (const auto &nodo : *lista) {
            if (!nodo.is_object() || soloVisione(nodo))
                continue;
            elementi.append(cfg.elemento(nodo, contenitore));
            if (cfg.genitore(nodo) != contenitore)
                altrove.append(elementi.last()->identificatore());
        }
    }
    // A client reaches these only here: their changes and lookups keep them here.
    if (contenitore == idCondivisi() && !cfg.staff())
        MappaCloud::comune().elencatiCondivisi(altrove);
    if (radice)
        elementi.append(contenitoriVirtuali(cfg));
    co_return elementi;
}

QCoro::Task<Elencatore::Cambiamenti> Elencatore::cambiamenti(fp::Identificatore contenitore, fp::AncoraSync da)
{
    const Configurazione cfg = co_await Configurazione::leggi();
    const qint64 dal = seq(da);
    auto api = std::make_shared<ApiDrive>(cfg);
    const Json corpo{{"dal", dal}};
    const Json dati = co_await api->chiama(QStringLiteral("drive/cambiamenti"), corpo);
    const bool insieme = contenitore == fp::insiemeDiLavoro();

    auto r = std::make_shared<Cambiamenti>();
    fp::Elementi aggiornati;
    if (const auto lista = dati.find("cambiamenti"); lista != dati.end() && lista->is_array()) {
        for (const auto &c : *lista) {
            if (!c.is_object())
                continue;
            if (scomparso(c)) {
                // Whatever the container: the system drops the item wherever it shows it.
                r->eliminati.append(idNodoDi(interoDi(c, "id").value_or(0)));
                continue;
            }
            auto e = cfg.elemento(c, std::nullopt);
            // A folder's enumerator reports only its own children.
            if (!insieme && e->genitore() != contenitore)
                continue;
            aggiornati.append(e);
        }
    }
    if (insieme)
        r->aggiornamenti.append(contenitoriVirtuali(cfg));
    if (!aggiornati.isEmpty())
        r->aggiornamenti.append(aggiornati);
    if (insieme)
        co_await manutenzioneCloud(cfg, api, r);

    const qint64 nuovo = interoDi(dati, "seq").value_or(dal);
    r->ancora = ancora(nuovo);
    // More is coming only while the feed moves on: a page that leaves the anchor where it was
    // would be asked for again and again.
    const auto completo = dati.find("completo");
    r->altriInArrivo = completo != dati.end() && completo->is_boolean() && !completo->get<bool>() && nuovo > dal;
    co_return *r;
}

QCoro::Task<std::optional<fp::AncoraSync>> Elencatore::ancoraAttuale()
{
    try {
        const Configurazione cfg = co_await Configurazione::leggi();
        ApiDrive api(cfg);
        const Json dati = co_await api.chiama(QStringLiteral("drive/io"));
        co_return ancora(interoDi(dati, "seq").value_or(0));
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace om
