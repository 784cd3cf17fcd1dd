#pragma once

// An in-memory stand-in of the hosted service, over real HTTP on loopback. One model, one request
// log and scripted faults per action; each area of the service installs its handlers from a file
// of its own (see installa* below).

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace om::prova {

using Json = nlohmann::ordered_json;

struct Ostilita; // ostile.h

struct Account {
    long long id = 0;
    std::string tipo;   // "admin" (staff), "cliente", "sodalis"
    std::string nome;
    std::string email;
    std::string password;
    std::string ruolo;
    std::optional<long long> clienteId; // for "cliente": the client whose space it is
    bool codiceRichiesto = false;       // sign-in needs a second step with a code
};

struct Token {
    long long account = 0;
    long long exp = 0; // seconds since the epoch
    bool revocato = false;
    std::string uso;   // what the token is for: "drive", "portale", "word", ...
};

// Faults scripted for an action (or a route). `volte` counts how many requests still meet it;
// -1 means every one.
struct Guasto {
    int stato = 0;                   // answer with this status (0: leave the answer alone)
    std::optional<std::string> corpo; // replace the body with this text
    std::string tipoContenuto = "application/json";
    int ritardoMs = 0;               // wait before sending the headers
    int ritardoDopoMs = 0;           // wait after the handler has done its work, before answering
    long long chiudiDopo = -1;       // send this many body bytes, then drop the connection
    bool blocca = false;             // send the headers and then nothing, until the service stops
    int volte = -1;
    int saltaPrime = 0;              // let this many requests through first
    // Holds the answer, after the handler has done its work, until the test sets the flag: an
    // exchange that is still in flight for as long as the test needs, whatever the machine's speed.
    std::shared_ptr<std::atomic<bool>> trattieni;
    // Counts the requests that have reached that hold: their handler has done its work.
    std::shared_ptr<std::atomic<int>> trattenute;
    // With `stato`: the handler does not run, so the action is refused rather than done with its
    // answer lost.
    bool rifiuta = false;
    // Send the body (this fault's, or the answer's own) the hostile way (ostile.h).
    std::shared_ptr<const Ostilita> ostile;
};

// One request as the service received it.
struct Richiesta {
    std::string metodo;
    std::string percorso;        // the address path
    std::string bersaglio;       // the request target as it came, before any decoding
    std::string azione;          // the query key "path" of the action endpoint, when present
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> intestazioni;
    std::string corpo;           // raw body (kept up to 64 KiB in the log)
    Json json;                   // the body parsed as JSON, discarded when it is not JSON
    size_t dimensioneCorpo = 0;
};

// What a handler returns.
struct Risposta {
    int stato = 200;
    std::string corpo;
    std::string tipoContenuto = "application/json";
    std::vector<std::pair<std::string, std::string>> intestazioni;
    // For large or streamed bodies: the length and a provider of bytes from an offset. Without a
    // length the body goes out in chunks and ends when the provider gives an empty piece.
    std::optional<size_t> lunghezza;
    std::function<bool(size_t offset, size_t massimo, std::string &pezzo)> fornitore;
};

Risposta ok(Json dati = Json::object());
Risposta fallito(int stato, const std::string &messaggio, Json extra = Json::object());
Risposta nonAutorizzato();

class Servizio;

// Everything a handler gets: the request, the service and the signed-in account (when a valid
// token came with it).
struct Contesto {
    Servizio &servizio;
    const Richiesta &richiesta;
    const httplib::Request &http;
    Account *account = nullptr;
    std::string token;
    std::string parametro(const std::string &nome) const; // query value, empty when absent
};

class Servizio
{
public:
    using Gestore = std::function<Risposta(Contesto &)>;

    Servizio();
    ~Servizio();
    Servizio(const Servizio &) = delete;
    Servizio &operator=(const Servizio &) = delete;

    // Listens on 127.0.0.1 at `porta` (0: a free port) in a thread of its own; gives the port.
    int avvia(int porta = 0);
    void ferma();
    std::string indirizzo() const; // http://127.0.0.1:PORT (https after usaTls)
    // Before `avvia`: speaks TLS with this certificate and key (PEM files), as the real service
    // does, and keeps a connection for up to `richiestePerConnessione` requests.
    void usaTls(std::string certificato, std::string chiave, int richiestePerConnessione);
    bool fermo() const { return _fermo; }

    // Handlers of the action endpoint "/api/app/v2/index.php?path=<azione>". `autenticata` makes
    // a request without a valid drive token meet a 401 before the handler runs.
    void azione(const std::string &nome, Gestore gestore, bool autenticata = true);
    // Handlers of other routes, by method and exact path or a prefix ending in "*".
    void rotta(const std::string &metodo, const std::string &percorso, Gestore gestore);

    // Accounts and tokens. Tokens are JWT-shaped: header.payload.signature, payload with "exp".
    Account &aggiungiAccount(Account a);
    Account *account(long long id);
    Account *accountPerEmail(const std::string &email);
    std::string emettiToken(long long account, std::chrono::seconds durata = std::chrono::hours(1),
                            const std::string &uso = "drive");
    void revocaToken(const std::string &token);
    void revocaTutti(long long account);
    void scadiToken(const std::string &token);
    // The token's account when it is valid for `uso`, else none.
    Account *valida(const std::string &token, const std::string &uso = "drive");

    void guasto(const std::string &azione, Guasto g);
    void togliGuasti();

    std::vector<Richiesta> registro() const;
    std::vector<Richiesta> registro(const std::string &azione) const;
    int conta(const std::string &azione) const;
    void svuotaRegistro();

    // The lock under which every handler runs; tests take it to read or change the model.
    std::recursive_mutex &mutex() { return _mutex; }

    // Per-area state kept by the area's own file, created on first use.
    template<typename T>
    T &area()
    {
        std::lock_guard g(_mutex);
        const auto chiave = typeid(T).name();
        auto it = _aree.find(chiave);
        if (it == _aree.end())
            it = _aree.emplace(chiave, std::shared_ptr<void>(new T(), [](void *p) { delete static_cast<T *>(p); })).first;
        return *static_cast<T *>(it->second.get());
    }

    // Lines for the person who runs the service by hand (the demo): what it would have sent by
    // e-mail. Nothing is written until a console is set.
    void impostaConsole(std::function<void(const std::string &)> console);
    void console(const std::string &riga);

    // Sleeps in slices so that a stopping service never waits for a long scripted delay.
    void dormi(std::chrono::milliseconds durata) const;

    long long adesso() const; // seconds since the epoch, shiftable by tests
    void spostaOrologio(std::chrono::seconds delta) { _scarto += delta.count(); }

private:
    void gestisci(const httplib::Request &req, httplib::Response &res);
    std::optional<Guasto> guastoPer(const std::string &chiave);
    void applica(const Risposta &r, const std::optional<Guasto> &g, httplib::Response &res);

    std::unique_ptr<httplib::Server> _server;
    std::string _certificato;
    std::string _chiave;
    int _richiestePerConnessione = 0;
    std::thread _filo;
    int _porta = 0;
    std::atomic<bool> _fermo{false};
    std::atomic<long long> _scarto{0};

    mutable std::recursive_mutex _mutex;
    std::map<std::string, std::pair<Gestore, bool>> _azioni;
    std::vector<std::tuple<std::string, std::string, Gestore>> _rotte;
    std::map<long long, Account> _account;
    std::map<std::string, Token> _token;
    std::map<std::string, Guasto> _guasti;
    std::map<std::string, int> _visti;
    std::vector<Richiesta> _registro;
    std::map<std::string, std::shared_ptr<void>> _aree;
    std::function<void(const std::string &)> _console;
    long long _prossimoToken = 1;
};

// The areas of the service. Each file declares its area with a static RegistraArea; the
// library is an object library, so every area is linked in. installaTutto() installs all of them
// in name order, seminaEsempio() lays the sample data of each (demo and benchmarks).
struct RegistraArea {
    RegistraArea(const char *nome, void (*installa)(Servizio &), void (*semina)(Servizio &) = nullptr);
};
void installaTutto(Servizio &s);
void seminaEsempio(Servizio &s);

std::string base64url(const std::string &dati);

} // namespace om::prova
