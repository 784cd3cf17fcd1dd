#pragma once

// The drive as the test service keeps it: spaces, folders and files with versions and SHA-256,
// trash, favourites, shares, links and the change feed. One model that every area of the
// service (item actions, transfers, the Finder extension's tests) reads and changes, always
// under Servizio::mutex().

#include "servizio.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace om::prova {

struct VersioneProva {
    long long versione = 1;
    std::string contenuto;
    std::string sha256;
    long long creatoIl = 0; // seconds since the epoch
};

struct AttivitaProva {
    std::string azione;   // "creazione", "rinomina", "spostamento", ...
    std::string chi;      // the account's name
    long long quando = 0; // seconds since the epoch
    std::string dettaglio;
};

// The settings of one share with a client, beyond its permission.
struct OpzioniCondivisioneProva {
    bool scaricabile = false;
    std::optional<std::string> scadeIl;   // "YYYY-MM-DD"
    std::optional<long long> referenteId; // one of the client's contact persons
};

struct NodoProva {
    long long id = 0;
    std::string tipo = "file"; // "file" or "cartella"
    std::string nome;
    std::optional<long long> parentId;
    std::optional<long long> clienteId; // none: the staff's team space
    std::vector<VersioneProva> versioni; // files only; the last is the current one
    long long modificatoIl = 0;
    std::string autore;
    bool nelCestino = false;
    bool cancellato = false;
    bool scaricabile = true;
    long long seq = 0;
    std::set<long long> preferitoDa; // account ids
    std::map<long long, std::string> condivisioni; // client id -> "vedere" / "modificare"
    // Settings of the shares above, by client id; a share without an entry has the defaults.
    std::map<long long, OpzioniCondivisioneProva> opzioniCondivisione;
    std::vector<AttivitaProva> attivita;           // oldest first
    // Clients that saw the item once and no longer do: their change feed tells them it is gone.
    std::set<long long> nascostoA;
    // The preview the service makes of the current version ("anteprima" = "1"), when it is not
    // the content itself (a document shown as a PDF may be larger than the document).
    std::optional<std::string> anteprima;

    bool cartella() const { return tipo == "cartella"; }
    const VersioneProva *corrente() const { return versioni.empty() ? nullptr : &versioni.back(); }
    long long dimensione() const { return corrente() ? static_cast<long long>(corrente()->contenuto.size()) : 0; }
};

// A contact person of a client.
struct ReferenteProva {
    long long id = 0;
    std::string nome;
    std::string email;
};

struct ClienteProva {
    long long id = 0;
    std::string nome;
    std::string email;
    std::vector<ReferenteProva> referenti;
    bool scaricabile = true;    // the client may download what its space holds
    bool doppioFattore = false; // every sign-in of the client asks for the e-mailed code
};

// One file that arrived through a link that allows uploads.
struct CaricatoProva {
    long long fileId = 0;
    std::string nome;
    std::string mittente; // the uploader's name and e-mail, as the upload page asked them
    std::string email;
    long long quando = 0;
    std::optional<size_t> atteso; // the expected file it stands for (document requests)
};

// A public link of an item. The password is kept only as a salted SHA-256.
struct LinkProva {
    long long id = 0;
    long long nodo = 0;
    std::string codice; // the last part of the address
    std::string url;
    bool consentiDownload = true;
    bool consentiCaricamento = false;
    std::optional<std::string> scadeIl; // "YYYY-MM-DD"
    std::string sale;
    std::string impronta; // empty: no password
    bool otp = false;
    std::vector<std::string> otpEmail;
    long long aperture = 0;
    std::optional<long long> ultimoAccesso;
    long long creatoIl = 0;
    std::optional<std::string> codiceBreve; // an upload code: 8 upper-case letters and digits
    // A document request: "titolo", "messaggio", "file_attesi", "chiedi_nome", "chiedi_email".
    std::optional<Json> richiesta;
    std::vector<CaricatoProva> caricati;
};

struct DriveProva {
    std::map<long long, NodoProva> nodi;
    std::map<long long, ClienteProva> clienti;
    std::map<long long, LinkProva> link;
    long long prossimoId = 1000;
    long long prossimoLink = 1;
    long long seq = 0;
    // How many items one page of the change feed carries at most; tests make it small.
    size_t paginaCambiamenti = 200;
    // The part size for uploads that the profile announces.
    long long blocco = 8388608;
    // Storage allowed to the staff's own space (the whole account) and to each client's.
    long long quotaTeam = 100LL * 1024 * 1024 * 1024;
    long long quotaCliente = 10LL * 1024 * 1024 * 1024;

    NodoProva *trova(long long id);
    // Children of a folder (or of the root of a space when `parent` is none), trash excluded.
    std::vector<NodoProva *> figli(std::optional<long long> parent, std::optional<long long> cliente);
    NodoProva *figlioPerNome(std::optional<long long> parent, std::optional<long long> cliente, const std::string &nome);

    NodoProva &creaCartella(const std::string &nome, std::optional<long long> parent, std::optional<long long> cliente,
                            long long quando, const std::string &autore = {});
    NodoProva &creaFile(const std::string &nome, std::optional<long long> parent, std::optional<long long> cliente,
                        std::string contenuto, long long quando, const std::string &autore = {});
    // A new current version of an existing file.
    void nuovaVersione(NodoProva &n, std::string contenuto, long long quando, const std::string &autore = {});
    // Marks a change: the node gets the next sequence number of the feed.
    void tocca(NodoProva &n);
    // The item and everything below it that is not deleted, each folder before its content.
    std::vector<long long> sottoalbero(long long id);
    // The item or one of its folders is in the trash.
    bool inCestino(const NodoProva &n);
    void registra(NodoProva &n, std::string azione, const std::string &chi, long long quando, std::string dettaglio = {});
    // Bytes held by the files of a space (none: the staff's own), trash included.
    long long usato(std::optional<long long> cliente) const;
};

// The drive of a service (created on first use).
DriveProva &drive(Servizio &s);

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(const std::string &dati);

// Service time format: "YYYY-MM-DD HH:MM:SS" in UTC with "Z" is not what the service writes; it
// writes local time without zone, like "2024-03-05 14:07:00".
std::string orarioServizio(long long secondi);

std::string minuscolo(std::string t);

// Names in a folder are unique without regard to letter case; `escluso` is an item that may keep
// its own name (a rename or a move of itself).
bool occupato(DriveProva &d, std::optional<long long> parent, std::optional<long long> cliente, const std::string &nome,
              long long escluso = 0);
// "nome (2).ext", "nome (3).ext", ...: the first name free in the folder.
std::string nomeLibero(DriveProva &d, std::optional<long long> parent, std::optional<long long> cliente,
                       const std::string &nome, long long escluso = 0);

// The service's kind of an event the model recorded ("creazione" of a folder is "creata").
std::string tipoEvento(const std::string &azione, bool cartella);

// The item as the service describes it to `account`.
Json nodoJson(Servizio &s, const NodoProva &n, const Account *account);

// The account's right on an item: "modificare", "vedere" or none (not visible).
std::optional<std::string> permessoSu(Servizio &s, const NodoProva &n, const Account &account);

Json utenteJson(const Account &a);

// A day as the service writes it, "YYYY-MM-DD", and the local day of a time.
bool dataValida(const std::string &t);
std::string giornoServizio(long long secondi);

// A public link as the service describes it (detail, shares).
Json linkJson(Servizio &s, const LinkProva &l);
// Reads the settings of a new link beyond downloads and uploads ("scade_il", "codice_breve",
// "richiesta") from the request into `l`; refuses what is not valid.
void opzioniNuovoLink(Contesto &c, LinkProva &l);
// A file that someone without an account sends through a link that allows uploads: it lands in
// the link's folder. `atteso` is the expected file of a document request it stands for.
NodoProva &caricaDaLink(Servizio &s, long long linkId, const std::string &nome, std::string contenuto,
                        const std::string &mittente = {}, const std::string &email = {},
                        std::optional<size_t> atteso = std::nullopt);

// The rights every drive action checks, refused with the service's statuses (see richiesta.h):
// the account when it uses the drive (staff or a client), else 403; an item it sees, else 404
// (what it may not see is as missing as an id that never existed); an item it may change, else 403.
Account &utenteDrive(Contesto &c);
NodoProva &nodoVisibile(Contesto &c, long long id);
NodoProva &nodoModificabile(Contesto &c, long long id);

} // namespace om::prova
