#include "finderlink/elencatore.h"

#include "finderlink/api_drive.h"
#include "finderlink/errori.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/lavoro.h"

namespace om {

namespace {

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

QCoro::Task<> cambiamentiNonAncora(std::shared_ptr<fp::OsservatoreCambiamenti> osservatore)
{
    fp::Errore errore;
    try {
        nonAncoraDisponibile();
    } catch (...) {
        errore = FileProviderExtension::errore(std::current_exception());
    }
    osservatore->fineConErrore(errore);
    co_return;
}

QCoro::Task<> nessunaAncora(fp::FattoAncora fatto)
{
    fatto(std::nullopt);
    co_return;
}

} // namespace

Elencatore::Elencatore(fp::Identificatore c) : contenitore(std::move(c)) {}

fp::Elementi Elencatore::contenitoriVirtuali(const Configurazione &cfg) { return FileProviderExtension::contenitoriRadice(cfg); }

void Elencatore::elencaElementi(std::shared_ptr<fp::OsservatoreElenco> osservatore, fp::Pagina)
{
    piuTardi([c = contenitore, osservatore] { return elencaE(c, osservatore); });
}

// Change tracking comes with the working set's enumeration; until then the system is told
// plainly, and it keeps its anchor.
void Elencatore::elencaCambiamenti(std::shared_ptr<fp::OsservatoreCambiamenti> osservatore, fp::AncoraSync)
{
    piuTardi([osservatore] { return cambiamentiNonAncora(osservatore); });
}

void Elencatore::ancoraCorrente(fp::FattoAncora fatto)
{
    piuTardi([fatto] { return nessunaAncora(fatto); });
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
    // Linked clouds are listed through the service's cloud actions, which come with their map.
    if (numeroDopo(contenitore, QLatin1StringView("c-")))
        nonAncoraDisponibile();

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
            // A container the extension does not know is no place of the account: listing the
            // user's own space under it would show the same files twice, under a wrong parent.
            throw fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::elementoInesistente));
    }
    ApiDrive api(cfg);
    const Json dati = co_await api.chiama(QStringLiteral("drive/elenco"), corpo);
    fp::Elementi elementi;
    if (const auto lista = dati.find("elementi"); lista != dati.end() && lista->is_array()) {
        for (const auto &nodo : *lista) {
            if (!nodo.is_object() || soloVisione(nodo))
                continue;
            elementi.append(cfg.elemento(nodo, contenitore));
        }
    }
    if (radice)
        elementi.append(contenitoriVirtuali(cfg));
    co_return elementi;
}

} // namespace om
