// Linked clouds: the links (list, kinds, save, test, authorisation, removal, assignments to
// clients) and the work inside a cloud (listing a folder, one entry, delete, rename, move, new
// folder). Managing
// the links is for staff; a client sees the clouds assigned to it, rooted at the assigned folder.

#include "cloud_modello.h"
#include "drive_modello.h"

#include <algorithm>
#include <cstdlib>

namespace om::prova {

namespace {

// One input of the form for a kind of cloud. The flag obbligatorio is checked in salva against the
// merged values, and segreto decides there whether an empty value keeps the stored one.
struct CampoTipo {
    const char *etichetta;
    const char *nome;
    bool obbligatorio;
    bool segreto;
};

struct TipoProva {
    const char *tipo;
    const char *etichetta;
    bool oauth;
    std::vector<CampoTipo> campi;
};

const std::vector<TipoProva> &catalogo()
{
    // Built once and never changed, so the pointers that tipoPer hands out stay valid while the
    // program runs.
    static const std::vector<TipoProva> tipi = {
        {"google", "Google Drive", true,
         {{"ID client", "client_id", true, false}, {"Segreto client", "client_secret", true, true}}},
        {"onedrive", "OneDrive", true,
         {{"ID applicazione", "client_id", true, false}, {"Segreto applicazione", "client_secret", true, true}}},
        {"dropbox", "Dropbox", true, {{"Chiave app", "app_key", true, false}, {"Segreto app", "app_secret", true, true}}},
        {"mega", "MEGA", false, {{"E-mail", "email", true, false}, {"Password", "password", true, true}}},
        {"b2", "Backblaze B2", false,
         {{"ID chiave", "key_id", true, false}, {"Chiave applicazione", "application_key", true, true},
          {"Bucket", "bucket", true, false}}},
        {"s3", "Amazon S3 o compatibile", false,
         {{"Endpoint (vuoto per Amazon)", "endpoint", false, false}, {"Regione", "regione", false, false},
          {"Bucket", "bucket", true, false}, {"Chiave di accesso", "access_key", true, false},
          {"Chiave segreta", "secret_key", true, true}}},
        {"webdav", "WebDAV", false,
         {{"Indirizzo", "url", true, false}, {"Utente", "user", true, false}, {"Password", "password", true, true}}},
        {"sftp", "SFTP", false,
         {{"Host", "host", true, false}, {"Porta (22 se vuota)", "porta", false, false}, {"Utente", "utente", true, false},
          {"Password", "password", true, true}}},
    };
    return tipi;
}

// The match is exact, upper and lower case included. An unknown kind gives null, which callers
// answering a request must test.
const TipoProva *tipoPer(const std::string &tipo)
{
    for (const auto &t : catalogo())
        if (tipo == t.tipo)
            return &t;
    return nullptr;
}

// Describes only the form, and no stored value of a link passes through here.
Json tipoJson(const TipoProva &t)
{
    Json campi = Json::array();
    for (const auto &c : t.campi)
        campi.push_back({{"etichetta", c.etichetta}, {"nome", c.nome}, {"obbligatorio", c.obbligatorio}, {"segreto", c.segreto}});
    return {{"tipo", t.tipo}, {"etichetta", t.etichetta}, {"oauth", t.oauth}, {"campi", campi}};
}

// A failure that a handler turns into an answer.
struct Rifiuto {
    int stato;
    std::string messaggio;
};

// Only a JSON integer is accepted: 5 passes, while "5" as text, a missing key or a body that is
// not an object gives 400.
long long idRichiesto(const Json &corpo, const char *chiave = "id")
{
    if (!corpo.is_object() || !corpo.contains(chiave) || !corpo[chiave].is_number_integer())
        throw Rifiuto{400, "Richiesta non valida: manca «" + std::string(chiave) + "»."};
    return corpo[chiave].get<long long>();
}

// A missing key, a null and a body that is not an object all read as empty text, so callers cannot
// tell them from an empty value. Any other non-text value is refused with 400.
std::string testoDi(const Json &corpo, const char *chiave)
{
    if (!corpo.is_object() || !corpo.contains(chiave) || corpo[chiave].is_null())
        return {};
    if (!corpo[chiave].is_string())
        throw Rifiuto{400, "Richiesta non valida: «" + std::string(chiave) + "» dovrebbe essere un testo."};
    return corpo[chiave].get<std::string>();
}

// Handlers that manage links call this first, so a client gets 403 whatever the rest of its
// request holds.
void soloStaff(const Contesto &c)
{
    if (c.account->tipo != "admin")
        throw Rifiuto{403, "Solo il titolare dell'account può gestire i cloud collegati."};
}

// Finds the link named by "id" and checks access in one step. It returns a reference into the
// shared store, so changes made through it are kept, and it must not be used after the link is
// erased.
CloudProva &cloudPer(Contesto &c)
{
    const long long id = idRichiesto(c.richiesta.json);
    auto &tutti = nuvole(c.servizio).cloud;
    const auto it = tutti.find(id);
    // A client never learns that a cloud not assigned to it exists.
    if (it == tutti.end() || !permessoCloud(it->second, *c.account))
        throw Rifiuto{404, "Cloud collegato non trovato."};
    return it->second;
}

// For work inside a cloud. Handlers that edit, authorise, assign or remove a link use cloudPer
// instead, because those must also work while the link is not active.
CloudProva &cloudAttivo(Contesto &c)
{
    auto &cloud = cloudPer(c);
    if (cloud.stato != "attivo")
        throw Rifiuto{409, "Il collegamento con «" + cloud.nome + "» non è attivo: autorizzalo o controllane i dati."};
    return cloud;
}

// Turns the path as the account sees it into the real path used as key in voci. Answers go the
// other way through percorsoVisto, and the two forms must not be mixed.
std::string percorsoRichiesto(const Contesto &c, const CloudProva &cloud)
{
    const auto p = percorsoReale(cloud, *c.account, testoDi(c.richiesta.json, "percorso"));
    if (!p)
        throw Rifiuto{400, "Percorso non valido."};
    return *p;
}

// A name that becomes one path component.
std::string nomeValido(const Contesto &c)
{
    std::string nome = testoDi(c.richiesta.json, "nome");
    const auto inizio = nome.find_first_not_of(" \t");
    const auto fine = nome.find_last_not_of(" \t");
    // Trims spaces and tabs at both ends, so " a b " becomes "a b" and a name made only of blanks
    // becomes empty and is refused below.
    nome = inizio == std::string::npos ? std::string() : nome.substr(inizio, fine - inizio + 1);
    // A slash or a dot name would make the joined path point somewhere other than one level below
    // its folder.
    if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string::npos
        || nome.find('\0') != std::string::npos)
        throw Rifiuto{400, "Nome non valido: non può essere vuoto né contenere «/»."};
    return nome;
}

// The entries right inside a folder: folders first, then by name.
std::vector<std::string> figli(const CloudProva &cloud, const std::string &cartella)
{
    std::vector<std::string> r;
    // Entries are stored flat by full path, so the direct children are found by comparing parents.
    // The empty path is skipped so that the root is not listed among its own entries.
    for (const auto &[percorso, v] : cloud.voci)
        if (!percorso.empty() && genitoreCloud(percorso) == cartella)
            r.push_back(percorso);
    std::sort(r.begin(), r.end(), [&](const std::string &a, const std::string &b) {
        // A folder beats a file whatever their names, and names are compared only between two of
        // the same sort.
        const bool ca = cloud.voci.at(a).cartella, cb = cloud.voci.at(b).cartella;
        return ca != cb ? ca : nomeCloud(a) < nomeCloud(b);
    });
    return r;
}

// True for the folder itself and for everything below it. The added slash keeps siblings apart:
// "Foto2" is not under "Foto", but "Foto/ufficio.jpg" is. An empty folder text does not match
// "Foto", so this cannot be used to select a whole cloud.
bool sotto(const std::string &percorso, const std::string &cartella)
{
    return percorso == cartella || percorso.rfind(cartella + "/", 0) == 0;
}

// An empty result means that no such client was found, and the assignment handler relies on it to
// answer 404.
std::string nomeCliente(Servizio &s, long long clienteId)
{
    const auto &clienti = drive(s).clienti;
    if (const auto it = clienti.find(clienteId); it != clienti.end())
        return it->second.nome;
    // Without a client record, the client's own account gives the name.
    for (long long id = 1; id <= 1000; ++id) {
        // Ids without an account are skipped. For client 101 of the seeded data, the match is
        // account 2, whose clienteId is 101.
        const Account *a = s.account(id);
        if (a && a->tipo == "cliente" && a->clienteId.value_or(a->id) == clienteId)
            return a->nome;
    }
    return {};
}

// The stored fields are left out, since they hold the secrets, and only the number of assignments
// is given. The permission is that of the asking account.
Json cloudJson(const CloudProva &cloud, const Account &a)
{
    Json j = Json::object();
    j["id"] = cloud.id;
    j["tipo"] = cloud.tipo;
    j["etichetta"] = cloud.etichetta;
    j["nome"] = cloud.nome;
    j["stato"] = cloud.stato;
    // The key is present only when there is an error, so readers must test for it.
    if (cloud.errore)
        j["errore"] = *cloud.errore;
    j["clienti"] = static_cast<long long>(cloud.assegnazioni.size());
    j["permesso"] = permessoCloud(cloud, a).value_or("vedere");
    return j;
}

// Wraps a handler so that it can stop at any depth by throwing Rifiuto, which becomes a failed
// answer with the same status and message. Other exceptions pass through.
template<typename F>
Servizio::Gestore gestore(F fai)
{
    return [fai](Contesto &c) -> Risposta {
        try {
            return fai(c);
        } catch (const Rifiuto &r) {
            return fallito(r.stato, r.messaggio);
        }
    };
}

// Creates a link, or changes the one named by "id". The sent fields are merged over the stored
// ones, then the status is worked out from the kind and the previous state.
Risposta salva(Contesto &c)
{
    soloStaff(c);
    const Json &corpo = c.richiesta.json;
    const TipoProva *tipo = tipoPer(testoDi(corpo, "tipo"));
    // A body that is not an object also stops here, because testoDi reads its kind as empty. The
    // code below can therefore treat the body as an object.
    if (!tipo)
        throw Rifiuto{400, "Tipo di cloud sconosciuto."};
    std::string nome = testoDi(corpo, "nome");
    if (nome.find_first_not_of(" \t") == std::string::npos)
        throw Rifiuto{400, "Dai un nome al collegamento."};
    if (corpo.contains("campi") && !corpo["campi"].is_object())
        throw Rifiuto{400, "Richiesta non valida: «campi» dovrebbe essere un oggetto."};

    auto &insieme = nuvole(c.servizio);
    CloudProva nuovo;
    // Points at the local value until an id selects a stored link. Comparing with &nuovo later
    // tells a creation from a change, and a refused creation leaves no link in the store and uses
    // up no id.
    CloudProva *cloud = &nuovo;
    if (corpo.contains("id")) {
        cloud = &cloudPer(c);
        if (cloud->tipo != tipo->tipo)
            throw Rifiuto{400, "Non si può cambiare il tipo di un collegamento: creane uno nuovo."};
    }
    // A secret left empty when changing a link keeps its value: secrets are never shown back, so
    // the form cannot send them again. Any other field is taken as sent, empty included.
    Json campi = cloud->campi;
    // Without "campi" this is an empty object, so a request that only renames a link keeps all its
    // fields.
    const Json nuovi = corpo.value("campi", Json::object());
    for (const auto &[k, v] : nuovi.items()) {
        if (!v.is_string())
            throw Rifiuto{400, "Richiesta non valida: il campo «" + k + "» dovrebbe essere un testo."};
        const auto f = std::find_if(tipo->campi.begin(), tipo->campi.end(), [&k](const CampoTipo &x) { return k == x.nome; });
        const bool segreto = f != tipo->campi.end() && f->segreto;
        // With a stored password, sending "" keeps it and sending "x" replaces it. An empty secret
        // with nothing stored is still written, and the required check below then refuses it.
        if (!v.get<std::string>().empty() || !segreto || !campi.contains(k))
            campi[k] = v;
    }
    // The merged values are checked, not the sent ones, so a change may omit a required field that
    // is already stored.
    for (const auto &f : tipo->campi) {
        if (f.obbligatorio && campi.value(f.nome, std::string()).empty())
            throw Rifiuto{400, std::string("Manca il campo «") + f.etichetta + "»."};
    }
    cloud->campi = std::move(campi);
    if (corpo.contains("nas_casa")) {
        const Json &nas = corpo["nas_casa"];
        // Accepts true and false, or the numbers 1 and 0. When the key is absent the stored value
        // stays.
        if (!nas.is_boolean() && !(nas.is_number_integer() && (nas.get<long long>() == 0 || nas.get<long long>() == 1)))
            throw Rifiuto{400, "Richiesta non valida: «nas_casa» dovrebbe essere vero o falso."};
        cloud->nasCasa = nas.is_boolean() ? nas.get<bool>() : nas.get<long long>() == 1;
    }
    cloud->nome = nome;
    cloud->tipo = tipo->tipo;
    cloud->etichetta = tipo->etichetta;
    cloud->errore.reset();
    // Only OAuth kinds wait for authorisation, and only when new or not yet active. Editing an
    // active OAuth link leaves it active, and a kind without OAuth becomes active at once.
    const bool daAutorizzare = tipo->oauth && (cloud == &nuovo || cloud->stato != "attivo");
    cloud->oauthRichiesto = daAutorizzare;
    cloud->stato = daAutorizzare ? "da_autorizzare" : "attivo";
    if (cloud == &nuovo) {
        nuovo.id = insieme.prossimoId++;
        // The pointer moves to the stored copy because the local one has been moved from, and the
        // answer reads the id through it.
        cloud = &(insieme.cloud[nuovo.id] = std::move(nuovo));
    }
    return ok({{"id", cloud->id}, {"oauth", daAutorizzare}});
}

Risposta lista(Contesto &c)
{
    auto &cloud = cloudAttivo(c);
    const std::string cartella = percorsoRichiesto(c, cloud);
    if (!cartellaCloud(cloud, cartella))
        throw Rifiuto{404, "Cartella non trovata nel cloud."};
    Json elementi = Json::array();
    for (const auto &p : figli(cloud, cartella))
        elementi.push_back(voceCloudJson(cloud, *c.account, p, cloud.voci.at(p)));
    // The permission can be dereferenced because cloudPer has already refused accounts that have
    // none on this cloud.
    return ok({{"cloud", {{"id", cloud.id}, {"nome", cloud.nome}, {"tipo", cloud.tipo}}},
               {"permesso", *permessoCloud(cloud, *c.account)},
               {"percorso", percorsoVisto(cloud, *c.account, cartella)},
               {"elementi", elementi}});
}

// One entry of a cloud, as the listing describes it; the root (of the cloud, or of a client's
// assigned folder) is a folder named after the cloud.
Risposta info(Contesto &c)
{
    auto &cloud = cloudAttivo(c);
    const std::string percorso = percorsoRichiesto(c, cloud);
    // The root is answered before the lookup, since it need not have an entry of its own in voci.
    // A bare folder entry stands in for it.
    if (percorso == radiceCloud(cloud, *c.account)) {
        Json radice = voceCloudJson(cloud, *c.account, percorso, VoceCloudProva{.cartella = true});
        radice["nome"] = cloud.nome;
        return ok({{"elemento", radice}});
    }
    const auto it = cloud.voci.find(percorso);
    if (it == cloud.voci.end())
        throw Rifiuto{404, "Elemento non trovato nel cloud."};
    return ok({{"elemento", voceCloudJson(cloud, *c.account, percorso, it->second)}});
}

// Runs the four changes: new folder, delete, rename and move. Checks come before the first change
// to the entries in each branch, so a refused request leaves the cloud as it was.
Risposta operazione(Contesto &c)
{
    auto &cloud = cloudAttivo(c);
    if (permessoCloud(cloud, *c.account) != "modificare")
        throw Rifiuto{403, "Su questo cloud puoi solo vedere."};
    const std::string azione = testoDi(c.richiesta.json, "azione");
    const std::string percorso = percorsoRichiesto(c, cloud);
    const std::string radice = radiceCloud(cloud, *c.account);
    const long long adesso = c.servizio.adesso();

    if (azione == "cartella") {
        // Here the requested path is the parent folder that receives the new one. In the other
        // actions it is the entry to change.
        const std::string nome = nomeValido(c);
        if (!cartellaCloud(cloud, percorso))
            throw Rifiuto{404, "Cartella non trovata nel cloud."};
        const std::string nuovo = uniscPercorso(percorso, nome);
        if (cloud.voci.count(nuovo))
            throw Rifiuto{409, "Esiste già un elemento chiamato «" + nome + "»."};
        cloud.voci[nuovo] = VoceCloudProva{.cartella = true, .contenuto = {}, .modificatoIl = adesso};
        return ok({{"percorso", percorsoVisto(cloud, *c.account, nuovo)}});
    }
    if (azione != "elimina" && azione != "rinomina" && azione != "sposta")
        throw Rifiuto{400, "Operazione sconosciuta."};

    const auto it = cloud.voci.find(percorso);
    // The root of the account's view cannot be deleted, renamed or moved. For a client this is its
    // assigned folder, which does exist as an ordinary entry of the cloud.
    if (percorso == radice || it == cloud.voci.end())
        throw Rifiuto{404, "Elemento non trovato nel cloud."};
    const bool cartella = it->second.cartella;

    if (azione == "elimina") {
        // The caller must state whether it expects a folder, and a mismatch is refused. A request
        // meant for one file thus cannot remove a whole tree.
        if (!c.richiesta.json.contains("cartella") || !c.richiesta.json["cartella"].is_boolean())
            throw Rifiuto{400, "Richiesta non valida: manca «cartella»."};
        if (c.richiesta.json["cartella"].get<bool>() != cartella)
            throw Rifiuto{400, "«" + nomeCloud(percorso) + (cartella ? "» è una cartella." : "» non è una cartella.")};
        // Storage is flat, so removing a folder means removing each path below it too.
        std::erase_if(cloud.voci, [&](const auto &v) { return sotto(v.first, percorso); });
        return ok();
    }

    std::string nuovo;
    if (azione == "sposta") {
        if (!c.richiesta.json.contains("destinazione") || !c.richiesta.json["destinazione"].is_string())
            throw Rifiuto{400, "Richiesta non valida: manca «destinazione»."};
        const auto destinazione = percorsoReale(cloud, *c.account, c.richiesta.json["destinazione"].get<std::string>());
        if (!destinazione)
            throw Rifiuto{400, "Percorso non valido."};
        if (!cartellaCloud(cloud, *destinazione))
            throw Rifiuto{404, "Cartella di destinazione non trovata nel cloud."};
        // Moving "Contratti" into "Contratti/2024" would put the folder below a path that itself
        // moves away. The folder as its own destination is refused too.
        if (sotto(*destinazione, percorso))
            throw Rifiuto{400, "Non puoi spostare una cartella dentro sé stessa o in una sua sottocartella."};
        // A move changes the parent and keeps the name, while a rename below keeps the parent and
        // changes the name.
        nuovo = uniscPercorso(*destinazione, nomeCloud(percorso));
    } else {
        nuovo = uniscPercorso(genitoreCloud(percorso), nomeValido(c));
    }
    // Must come before the check for an existing entry, which would find the entry itself and
    // answer 409. Nothing changes, the modification time included.
    if (nuovo == percorso)
        return ok({{"percorso", percorsoVisto(cloud, *c.account, nuovo)}});
    if (cloud.voci.count(nuovo))
        throw Rifiuto{409, "Esiste già un elemento chiamato «" + nomeCloud(nuovo) + "»."};
    // The moved entries are gathered apart and merged afterwards, so the loop never meets a path
    // it has just created.
    std::map<std::string, VoceCloudProva> spostate;
    for (auto v = cloud.voci.begin(); v != cloud.voci.end();) {
        if (sotto(v->first, percorso)) {
            // The tail after the old path is kept: renaming "Contratti" to "Accordi" turns
            // "Contratti/2024" into "Accordi/2024", and the folder itself has an empty tail.
            spostate[nuovo + v->first.substr(percorso.size())] = std::move(v->second);
            v = cloud.voci.erase(v);
        } else {
            ++v;
        }
    }
    // Only the renamed or moved entry gets the new time, and the entries inside it keep theirs.
    spostate[nuovo].modificatoIl = adesso;
    cloud.voci.merge(spostate);
    // Assignments that started inside the renamed or moved folder follow it.
    for (auto &[cliente, a] : cloud.assegnazioni)
        if (sotto(a.cartella, percorso))
            a.cartella = nuovo + a.cartella.substr(percorso.size());
    return ok({{"percorso", percorsoVisto(cloud, *c.account, nuovo)}});
}

void installa(Servizio &s)
{
    // Links that are not active are listed too, with their status, because only the permission is
    // tested.
    s.azione("drive/cloud_elenco", gestore([](Contesto &c) {
        Json cloud = Json::array();
        for (const auto &[id, x] : nuvole(c.servizio).cloud)
            if (permessoCloud(x, *c.account))
                cloud.push_back(cloudJson(x, *c.account));
        return ok({{"cloud", cloud}, {"titolare", c.account->tipo == "admin"}});
    }));
    s.azione("drive/cloud_tipi", gestore([](Contesto &c) {
        soloStaff(c);
        Json tipi = Json::array();
        for (const auto &t : catalogo())
            tipi.push_back(tipoJson(t));
        // The address is that of the route registered at the end of this function.
        return ok({{"tipi", tipi}, {"redirect_uri", c.servizio.indirizzo() + "/oauth/cloud"}});
    }));
    s.azione("drive/cloud_salva", gestore(salva));
    // Tests a link by counting the entries at its root, not those deeper down. A link that is not
    // active gives 409 through cloudAttivo.
    s.azione("drive/cloud_prova", gestore([](Contesto &c) {
        soloStaff(c);
        const auto &cloud = cloudAttivo(c);
        return ok({{"elementi", static_cast<long long>(figli(cloud, "").size())}});
    }));
    // Returns the page to open in the browser. Calling this leaves the link unchanged, as its
    // status changes only when that page is reached.
    s.azione("drive/cloud_oauth", gestore([](Contesto &c) {
        soloStaff(c);
        const auto &cloud = cloudPer(c);
        const TipoProva *t = tipoPer(cloud.tipo);
        if (!t || !t->oauth)
            throw Rifiuto{400, "Questo tipo di cloud non si autorizza nel browser."};
        return ok({{"url", c.servizio.indirizzo() + "/oauth/cloud?id=" + std::to_string(cloud.id)}});
    }));
    s.azione("drive/cloud_togli", gestore([](Contesto &c) {
        soloStaff(c);
        // The id is copied out first because the reference from cloudPer ends with the erased
        // link.
        const long long id = cloudPer(c).id;
        nuvole(c.servizio).cloud.erase(id);
        return ok();
    }));
    // Folders are given as real paths from the root of the cloud, not as the client sees them.
    s.azione("drive/cloud_assegnazioni", gestore([](Contesto &c) {
        soloStaff(c);
        const auto &cloud = cloudPer(c);
        Json clienti = Json::array();
        for (const auto &[cliente, a] : cloud.assegnazioni)
            clienti.push_back({{"cliente_id", cliente}, {"nome", nomeCliente(c.servizio, cliente)},
                               {"cartella", a.cartella}, {"permesso", a.permesso}});
        return ok({{"clienti", clienti}});
    }));
    s.azione("drive/cloud_assegna", gestore([](Contesto &c) {
        soloStaff(c);
        auto &cloud = cloudPer(c);
        const long long cliente = idRichiesto(c.richiesta.json, "cliente_id");
        const Json &corpo = c.richiesta.json;
        // Removal comes before the check that the client exists, so an assignment can be taken
        // away even when its client is no longer found. Removing one that is absent also succeeds.
        if (corpo.contains("togli") && corpo["togli"].is_boolean() && corpo["togli"].get<bool>()) {
            cloud.assegnazioni.erase(cliente);
            return ok();
        }
        if (nomeCliente(c.servizio, cliente).empty())
            throw Rifiuto{404, "Cliente non trovato."};
        const std::string permesso = testoDi(corpo, "permesso");
        if (permesso != "vedere" && permesso != "modificare")
            throw Rifiuto{400, "Permesso non valido: scegli «vedere» o «modificare»."};
        // Staff give this path from the root of the cloud, so it is only normalised, not
        // translated through an account's view.
        const auto cartella = normalizzaPercorso(testoDi(corpo, "cartella"));
        if (!cartella || !cartellaCloud(cloud, *cartella))
            throw Rifiuto{404, "La cartella indicata non esiste nel cloud."};
        // A client has one assignment per cloud, and a new one replaces both its folder and its
        // permission.
        cloud.assegnazioni[cliente] = AssegnazioneProva{.cartella = *cartella, .permesso = permesso};
        return ok();
    }));
    s.azione("drive/cloud_lista", gestore(lista));
    s.azione("drive/cloud_info", gestore(info));
    s.azione("drive/cloud_operazione", gestore(operazione));

    // The page the browser reaches at the end of the authorisation: the link becomes active.
    s.rotta("GET", "/oauth/cloud", [](Contesto &c) {
        auto &tutti = nuvole(c.servizio).cloud;
        // A missing or non-numeric id reads as 0 and goes through the same lookup, ending in 404
        // when nothing is stored under it.
        const auto it = tutti.find(std::atoll(c.parametro("id").c_str()));
        if (it == tutti.end())
            return Risposta{.stato = 404, .corpo = "<p>Collegamento non trovato.</p>", .tipoContenuto = "text/html; charset=utf-8"};
        // Both values change together, as salva sets them together: an active link has no
        // authorisation pending.
        it->second.stato = "attivo";
        it->second.oauthRichiesto = false;
        return Risposta{.stato = 200, .corpo = "<p>Collegamento autorizzato: puoi tornare a Ombrivex Drive.</p>",
                        .tipoContenuto = "text/html; charset=utf-8"};
    });
}

// Fills the shared store while holding the service mutex. It adds one OAuth link without
// assignments and one WebDAV link assigned to a client.
void semina(Servizio &s)
{
    std::lock_guard blocco(s.mutex());
    auto &insieme = nuvole(s);
    const long long ora = s.adesso();
    auto aggiungi = [&](CloudProva c, std::vector<std::pair<std::string, std::string>> file,
                        std::vector<std::string> cartelle) {
        const long long id = c.id = insieme.prossimoId++;
        // The kind must be in the catalogue, because the result of tipoPer is used without a test.
        c.etichetta = tipoPer(c.tipo)->etichetta;
        // Times start thirty days back and advance by 3600 for each entry, folders first. With
        // three folders and four files, the last file is seven steps after the start.
        long long quando = ora - 86400 * 30;
        // Folders need entries of their own, since figli lists only paths present in voci and does
        // not derive folders from file paths.
        for (const auto &p : cartelle)
            c.voci[p] = VoceCloudProva{.cartella = true, .contenuto = {}, .modificatoIl = quando += 3600};
        for (auto &[p, contenuto] : file)
            c.voci[p] = VoceCloudProva{.cartella = false, .contenuto = std::move(contenuto), .modificatoIl = quando += 3600};
        insieme.cloud[id] = std::move(c);
        return id;
    };
    aggiungi(CloudProva{.tipo = "google", .nome = "Drive dello studio",
                        .campi = {{"client_id", "studio.apps.example"}, {"client_secret", "segreto-google"}}},
             {{"Contratti/2024/contratto-rossi.pdf", "%PDF-1.4 contratto Rossi"},
              {"Contratti/2024/contratto-verdi.pdf", "%PDF-1.4 contratto Verdi"},
              {"Foto/ufficio.jpg", std::string("\xff\xd8\xff\xe0 foto", 9)},
              {"note.txt", "Da ricordare: rinnovo dominio a marzo.\n"}},
             {"Contratti", "Contratti/2024", "Foto"});
    const long long webdav = aggiungi(
        CloudProva{.tipo = "webdav", .nome = "NAS ufficio",
                   .campi = {{"url", "https://nas.esempio.test/dav"}, {"user", "studio"}, {"password", "segreto-nas"}}},
        {{"Condivisa/listino.xlsx", "PK listino"}, {"Condivisa/Modelli/lettera.docx", "PK lettera"},
         {"Archivio/2019.zip", "PK archivio"}, {"leggimi.md", "# NAS dell'ufficio\n"}},
        {"Condivisa", "Condivisa/Modelli", "Archivio"});
    // 101 is the client id of the account seeded in base.cpp, not its account id. That client sees
    // "Condivisa" as its root and, with "vedere", gets 403 from operazione.
    insieme.cloud[webdav].assegnazioni[101] = AssegnazioneProva{.cartella = "Condivisa", .permesso = "vedere"};
}

RegistraArea area("30-cloud", installa, semina);

} // namespace

} // namespace om::prova
