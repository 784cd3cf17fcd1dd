// The home NAS: linked as a cloud saved with "nas_casa", it receives copies of chosen items and
// full backups, which the service makes itself (here at once). Its state tells whether it is
// linked and reachable, the last full backup and the bytes copied.

#include "cloud_modello.h"
#include "drive_modello.h"
#include "richiesta.h"

namespace om::prova {

namespace {

// Outcome of one full backup: start and end in the service's seconds, and the number of files that
// really had to be copied.
struct BackupProva {
    long long inizio = 0;
    long long fine = 0;
    long long copiati = 0;
};

// What the simulated NAS holds. No file contents are kept, only versions and totals, and
// byteCopiati adds up the size of every copy, so a file copied in two versions counts twice.
struct AreaNas {
    std::map<long long, long long> copie; // item id -> the version the NAS holds
    std::optional<BackupProva> ultimo;
    long long byteCopiati = 0;
};

// Lets through only accounts of type "admin" and answers the others with 403. The handlers call it
// first, before they reveal or change anything.
Account &soloPersonale(Contesto &c)
{
    Account &a = utenteDrive(c);
    if (a.tipo != "admin")
        rifiuta(403, "Questa operazione è riservata allo staff di Ombrivex.");
    return a;
}

// Finds the first cloud flagged nasCasa in the container's order. The pointer refers to the stored
// cloud, and nullptr means that none is linked.
const CloudProva *nasDiCasa(Servizio &s)
{
    for (const auto &[id, cloud] : nuvole(s).cloud)
        if (cloud.nasCasa)
            return &cloud;
    return nullptr;
}

const CloudProva &nasCollegato(Contesto &c)
{
    const CloudProva *nas = nasDiCasa(c.servizio);
    if (!nas)
        rifiuta(409, "Collega prima il NAS di casa.");
    return *nas;
}

// Copies one file; false when the NAS already holds its current version.
bool copia(AreaNas &area, const NodoProva &n)
{
    // A file without a current version counts as version 0, so it is copied once and then skipped.
    // If the NAS holds version 2 and the current one is 3, the file is copied again and its entry
    // becomes 3.
    const long long versione = n.corrente() ? n.corrente()->versione : 0;
    if (const auto it = area.copie.find(n.id); it != area.copie.end() && it->second == versione)
        return false;
    area.copie[n.id] = versione;
    area.byteCopiati += n.dimensione();
    return true;
}

// Unlike the other two handlers, it answers normally when no NAS is linked, with "configurato"
// false and the reachability keys left out.
Json stato(Contesto &c)
{
    soloPersonale(c);
    const auto &area = c.servizio.area<AreaNas>();
    const CloudProva *nas = nasDiCasa(c.servizio);
    Json j = Json::object();
    j["configurato"] = nas != nullptr;
    if (nas) {
        j["nas"] = {{"id", nas->id}, {"nome", nas->nome}};
        j["raggiungibile"] = nas->stato == "attivo";
        if (nas->stato != "attivo")
            j["errore_collegamento"] = nas->errore.value_or("Il NAS non risponde.");
    }
    // A backup finishes inside the request that starts it, so progress, errors and remaining files
    // are constants here.
    if (area.ultimo)
        j["ultimo_backup"] = {{"inizio", orarioServizio(area.ultimo->inizio)}, {"fine", orarioServizio(area.ultimo->fine)},
                              {"in_corso", false}, {"copiati", area.ultimo->copiati}, {"errori", 0}, {"restanti", 0}};
    else
        j["ultimo_backup"] = nullptr;
    j["byte_copiati"] = area.byteCopiati;
    return j;
}

// Needs both the staff type and the "amministratore" role. It replaces the record of the last
// backup even when nothing had changed and the count is 0.
Json backupOra(Contesto &c)
{
    Account &a = soloPersonale(c);
    if (a.ruolo != "amministratore")
        rifiuta(403, "Solo il titolare dell'account avvia il backup completo.");
    nasCollegato(c);
    auto &area = c.servizio.area<AreaNas>();
    auto &d = drive(c.servizio);
    BackupProva b{.inizio = c.servizio.adesso(), .fine = c.servizio.adesso(), .copiati = 0};
    // copia must stay last in the condition: it records the copy as it tests, so deleted nodes,
    // folders and trashed items have to be ruled out first.
    for (const auto &[id, n] : d.nodi)
        if (!n.cancellato && !n.cartella() && !d.inCestino(n) && copia(area, n))
            ++b.copiati;
    area.ultimo = b;
    return {{"avviato", true}};
}

Json copiaSulNas(Contesto &c)
{
    Account &a = soloPersonale(c);
    nasCollegato(c);
    const Json *ids = campo(c, "ids");
    if (!ids || !ids->is_array())
        rifiuta(400, "Richiesta non valida: «ids» deve essere una lista di numeri.");
    auto &area = c.servizio.area<AreaNas>();
    auto &d = drive(c.servizio);
    long long copiati = 0, giaPresenti = 0, errori = 0;
    for (const auto &v : *ids) {
        if (!v.is_number_integer())
            rifiuta(400, "Richiesta non valida: «ids» deve essere una lista di numeri.");
        NodoProva *n = d.trova(v.get<long long>());
        // An item that is unknown, not permitted or in the trash adds one error and the rest of
        // the list goes on.
        if (!n || !permessoSu(c.servizio, *n, a) || d.inCestino(*n)) {
            ++errori;
            continue;
        }
        for (long long id : d.sottoalbero(n->id)) {
            const NodoProva &x = d.nodi.at(id);
            if (x.cartella() || d.inCestino(x))
                continue;
            // For a folder of three files, one of them already current on the NAS, this adds 2 to
            // copiati and 1 to giaPresenti.
            copia(area, x) ? ++copiati : ++giaPresenti;
        }
        // One history entry for each requested item, not for each file below it, and also when
        // everything was already present.
        d.registra(*n, "nas_copiato", a.nome, c.servizio.adesso());
    }
    return {{"messaggio", ""}, {"copiati", copiati}, {"gia_presenti", giaPresenti}, {"errori", errori}};
}

void installa(Servizio &s)
{
    s.azione("drive/nas_stato", gestoreConRifiuti(stato));
    s.azione("drive/nas_backup_ora", gestoreConRifiuti(backupOra));
    s.azione("drive/nas_copia", gestoreConRifiuti(copiaSulNas));
}

RegistraArea area("65-nas", installa);

} // namespace

} // namespace om::prova
