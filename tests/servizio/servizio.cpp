/*
 * Runs a local HTTP or HTTPS server that answers from registered handlers and can lay scripted
 * faults over the answers. Areas register themselves through RegistraArea objects, and the
 * Servizio constructor installs them in name order. A request passes through gestisci, which logs
 * it, picks a fault and runs the handler, and then through applica, which builds the response.
 * Handlers, accounts, tokens, faults and the log share _mutex, which nested calls lock again on
 * the same thread. Waiting loops watch _fermo, so that ferma can end them.
 */
#include "servizio.h"

#include "ostile.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace om::prova {

namespace {

struct VoceArea {
    std::string nome;
    void (*installa)(Servizio &);
    void (*semina)(Servizio &);
};

// The list is built on first use, because the RegistraArea objects of different source files are
// constructed in no fixed order and the first of them must find it ready.
std::vector<VoceArea> &aree()
{
    static std::vector<VoceArea> v;
    return v;
}

// Sorting by name gives an order that does not depend on which source file was initialised first.
// Names compare as text, so "15-link" comes before "65-nas", but "100-x" would come before both.
std::vector<VoceArea> areeOrdinate()
{
    auto v = aree();
    std::sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.nome < b.nome; });
    return v;
}

} // namespace

// Either function may be null; installaTutto and seminaEsempio skip those.
RegistraArea::RegistraArea(const char *nome, void (*installa)(Servizio &), void (*semina)(Servizio &))
{
    aree().push_back({nome, installa, semina});
}

void installaTutto(Servizio &s)
{
    for (const auto &a : areeOrdinate())
        if (a.installa)
            a.installa(s);
}

void seminaEsempio(Servizio &s)
{
    for (const auto &a : areeOrdinate())
        if (a.semina)
            a.semina(s);
}

// Encodes with the URL alphabet and no "=" padding: three bytes become four characters, "Ma"
// becomes "TWE" and "M" becomes "TQ".
std::string base64url(const std::string &dati)
{
    static const char *alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string r;
    size_t k = 0;
    // Written as an addition because size() is unsigned: subtracting 2 from the size of a short
    // text would wrap round.
    for (; k + 2 < dati.size(); k += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spoiling
        // the higher bits.
        unsigned v = (unsigned char)dati[k] << 16 | (unsigned char)dati[k + 1] << 8 | (unsigned char)dati[k + 2];
        for (int s = 18; s >= 0; s -= 6)
            r += alfabeto[(v >> s) & 63];
    }
    if (k + 1 == dati.size()) {
        unsigned v = (unsigned char)dati[k] << 16;
        r += alfabeto[(v >> 18) & 63];
        r += alfabeto[(v >> 12) & 63];
    } else if (k + 2 == dati.size()) {
        unsigned v = (unsigned char)dati[k] << 16 | (unsigned char)dati[k + 1] << 8;
        r += alfabeto[(v >> 18) & 63];
        r += alfabeto[(v >> 12) & 63];
        r += alfabeto[(v >> 6) & 63];
    }
    return r;
}

Risposta ok(Json dati)
{
    Json j = Json::object();
    j["success"] = true;
    j["data"] = std::move(dati);
    return Risposta{.stato = 200, .corpo = j.dump()};
}

Risposta fallito(int stato, const std::string &messaggio, Json extra)
{
    Json j = Json::object();
    j["success"] = false;
    j["message"] = messaggio;
    // Copied last, so an extra key named "success" or "message" replaces the standard one.
    for (auto &[k, v] : extra.items())
        j[k] = v;
    return Risposta{.stato = stato, .corpo = j.dump()};
}

Risposta nonAutorizzato() { return fallito(401, "Sessione scaduta, accedi di nuovo."); }

// A missing parameter and an empty one both give an empty text.
std::string Contesto::parametro(const std::string &nome) const
{
    const auto it = richiesta.query.find(nome);
    return it == richiesta.query.end() ? std::string() : it->second;
}

Servizio::Servizio()
{
    installaTutto(*this);
}

Servizio::~Servizio() { ferma(); }

// Chooses the plain or the TLS server, binds it to the loopback address and listens on a thread of
// its own. Port 0 takes any free port; the port in use is returned. An unreadable certificate or a
// port that cannot be bound raises runtime_error.
int Servizio::avvia(int porta)
{
    if (_certificato.empty()) {
        _server = std::make_unique<httplib::Server>();
    } else {
        auto tls = std::make_unique<httplib::SSLServer>(_certificato.c_str(), _chiave.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("il servizio di prova non legge il suo certificato");
        // Zero or less keeps the library's own limit.
        if (_richiestePerConnessione > 0)
            tls->set_keep_alive_max_count(size_t(_richiestePerConnessione));
        _server = std::move(tls);
    }
    // A delayed, withheld or blocked answer occupies its worker until it is released, so the pool
    // must be larger than the number of such answers held at once.
    _server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    _server->set_keep_alive_timeout(1);
    _server->set_read_timeout(30);
    _server->set_write_timeout(30);
    _server->set_tcp_nodelay(true);
    auto gestore = [this](const httplib::Request &req, httplib::Response &res) { gestisci(req, res); };
    // Every path of these methods leads to gestisci, which does the routing itself.
    for (const char *m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        const std::string metodo = m;
        if (metodo == "GET")
            _server->Get(".*", gestore);
        else if (metodo == "POST")
            _server->Post(".*", gestore);
        else if (metodo == "PUT")
            _server->Put(".*", gestore);
        else if (metodo == "PATCH")
            _server->Patch(".*", gestore);
        else
            _server->Delete(".*", gestore);
    }
    _porta = porta == 0 ? _server->bind_to_any_port("127.0.0.1") : (_server->bind_to_port("127.0.0.1", porta) ? porta : -1);
    if (_porta <= 0)
        throw std::runtime_error("il servizio di prova non trova una porta libera");
    // Must come before the thread starts: after an earlier ferma the flag is still true, and
    // gestisci would return without an answer.
    _fermo = false;
    _filo = std::thread([this] { _server->listen_after_bind(); });
    // Returns only once the server is running, so the caller can use the address at once.
    while (!_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return _porta;
}

// May be called twice, as the destructor does after an explicit stop: the second call finds no
// server. The flag is set before stop so that workers waiting in a fault leave their loops;
// otherwise the join could wait on them for ever. The server is destroyed only after the join,
// because the thread uses it.
void Servizio::ferma()
{
    if (!_server)
        return;
    _fermo = true;
    _server->stop();
    if (_filo.joinable())
        _filo.join();
    _server.reset();
}

// The port is the one avvia obtained, so the address is meaningful only after that call.
std::string Servizio::indirizzo() const
{
    return (_certificato.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(_porta);
}

// Takes effect at the next avvia; a server already running is not changed.
void Servizio::usaTls(std::string certificato, std::string chiave, int richiestePerConnessione)
{
    _certificato = std::move(certificato);
    _chiave = std::move(chiave);
    _richiestePerConnessione = richiestePerConnessione;
}

// Registering a name again replaces its handler. The flag tells gestisci to answer 401 when the
// request has no valid account.
void Servizio::azione(const std::string &nome, Gestore gestore, bool autenticata)
{
    std::lock_guard g(_mutex);
    _azioni[nome] = {std::move(gestore), autenticata};
}

// Routes are tried in the order they were added and the first match wins, so a specific path must
// be added before a "*" prefix that covers it.
void Servizio::rotta(const std::string &metodo, const std::string &percorso, Gestore gestore)
{
    std::lock_guard g(_mutex);
    _rotte.emplace_back(metodo, percorso, std::move(gestore));
}

// Id 0 asks for the next free number after the highest: with 101 and 205 present the new account
// gets 206. Any other id is kept and replaces an account that already has it.
Account &Servizio::aggiungiAccount(Account a)
{
    std::lock_guard g(_mutex);
    if (a.id == 0)
        a.id = _account.empty() ? 1 : _account.rbegin()->first + 1;
    return _account[a.id] = std::move(a);
}

Account *Servizio::account(long long id)
{
    std::lock_guard g(_mutex);
    auto it = _account.find(id);
    return it == _account.end() ? nullptr : &it->second;
}

// The comparison is exact, so upper and lower case matter.
Account *Servizio::accountPerEmail(const std::string &email)
{
    std::lock_guard g(_mutex);
    for (auto &[id, a] : _account)
        if (a.email == email)
            return &a;
    return nullptr;
}

void Servizio::impostaConsole(std::function<void(const std::string &)> console)
{
    std::lock_guard g(_mutex);
    _console = std::move(console);
}

// The callback runs with the mutex held, so it must not wait for another thread that needs the
// service. Without a callback the line is dropped.
void Servizio::console(const std::string &riga)
{
    std::lock_guard g(_mutex);
    if (_console)
        _console(riga);
}

// Real time in seconds plus _scarto. Token expiry is measured with it, so raising the offset by 60
// expires a token issued for 60 seconds without any waiting.
long long Servizio::adesso() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()
         + _scarto.load();
}

// Builds a token with the three-part shape of a JWT. The last part is a random number, not a
// computed signature: valida accepts a token because the whole string is a key in _token, not
// because of what it contains. The running number "n" makes the payloads of tokens issued in the
// same second differ.
std::string Servizio::emettiToken(long long account, std::chrono::seconds durata, const std::string &uso)
{
    std::lock_guard g(_mutex);
    const long long exp = adesso() + durata.count();
    Json intestazione = {{"alg", "HS256"}, {"typ", "JWT"}};
    Json carico = {{"sub", account}, {"uso", uso}, {"exp", exp}, {"n", _prossimoToken++}};
    std::mt19937_64 caso(std::random_device{}());
    const std::string firma = std::to_string(caso());
    std::string token = base64url(intestazione.dump()) + "." + base64url(carico.dump()) + "." + base64url(firma);
    _token[token] = Token{.account = account, .exp = exp, .revocato = false, .uso = uso};
    return token;
}

void Servizio::revocaToken(const std::string &token)
{
    std::lock_guard g(_mutex);
    if (auto it = _token.find(token); it != _token.end())
        it->second.revocato = true;
}

// Covers the account's tokens of every use. They stay in the table, marked as revoked.
void Servizio::revocaTutti(long long account)
{
    std::lock_guard g(_mutex);
    for (auto &[t, v] : _token)
        if (v.account == account)
            v.revocato = true;
}

void Servizio::scadiToken(const std::string &token)
{
    std::lock_guard g(_mutex);
    if (auto it = _token.find(token); it != _token.end())
        it->second.exp = adesso() - 1;
}

// Gives the account behind a token, or nullptr when the token is unknown, revoked, expired or
// issued for another use. A token whose expiry equals the current second is already expired.
Account *Servizio::valida(const std::string &token, const std::string &uso)
{
    std::lock_guard g(_mutex);
    auto it = _token.find(token);
    if (it == _token.end() || it->second.revocato || it->second.exp <= adesso() || it->second.uso != uso)
        return nullptr;
    return account(it->second.account);
}

void Servizio::guasto(const std::string &azione, Guasto g)
{
    std::lock_guard l(_mutex);
    _guasti[azione] = std::move(g);
    // The count restarts, so saltaPrime is measured from the moment the fault is set and not from
    // earlier requests.
    _visti[azione] = 0;
}

void Servizio::togliGuasti()
{
    std::lock_guard l(_mutex);
    _guasti.clear();
    _visti.clear();
}

// Decides whether this request gets the fault and uses up one of its turns. With saltaPrime 2 and
// volte 1, two requests pass, the third gets the fault and the fourth passes. A negative volte is
// not counted down, so the fault has no end until it is replaced or removed.
std::optional<Guasto> Servizio::guastoPer(const std::string &chiave)
{
    std::lock_guard l(_mutex);
    auto it = _guasti.find(chiave);
    if (it == _guasti.end())
        return std::nullopt;
    if (_visti[chiave]++ < it->second.saltaPrime)
        return std::nullopt;
    if (it->second.volte == 0)
        return std::nullopt;
    Guasto g = it->second;
    if (it->second.volte > 0)
        --it->second.volte;
    return g;
}

std::vector<Richiesta> Servizio::registro() const
{
    std::lock_guard l(_mutex);
    return _registro;
}

std::vector<Richiesta> Servizio::registro(const std::string &azione) const
{
    std::lock_guard l(_mutex);
    std::vector<Richiesta> r;
    // Requests without an action are found by their path; one that has an action is found only by
    // the action's name.
    for (const auto &x : _registro)
        if (x.azione == azione || (x.azione.empty() && x.percorso == azione))
            r.push_back(x);
    return r;
}

int Servizio::conta(const std::string &azione) const { return static_cast<int>(registro(azione).size()); }

void Servizio::svuotaRegistro()
{
    std::lock_guard l(_mutex);
    _registro.clear();
}

// Sleeps in steps of 5 ms so that ferma is not held up by a long delay. The steady clock keeps the
// wait unaffected by changes of the system time.
void Servizio::dormi(std::chrono::milliseconds durata) const
{
    const auto fine = std::chrono::steady_clock::now() + durata;
    while (!_fermo && std::chrono::steady_clock::now() < fine)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Servizio::gestisci(const httplib::Request &req, httplib::Response &res)
{
    Richiesta r;
    r.metodo = req.method;
    r.percorso = req.path;
    r.bersaglio = req.target;
    for (const auto &[k, v] : req.params)
        r.query.emplace(k, v);
    // Only at this address does "path" name an action; elsewhere it is an ordinary parameter and
    // the request is routed by its path.
    if (auto it = r.query.find("path"); it != r.query.end() && req.path == "/api/app/v2/index.php")
        r.azione = it->second;
    for (const auto &[k, v] : req.headers)
        r.intestazioni[k] = v;
    r.dimensioneCorpo = req.body.size();
    // With exceptions turned off, an empty or malformed body gives a discarded value instead of
    // throwing, so routes that take raw bytes work too.
    r.json = Json::parse(req.body, nullptr, false);
    // The log keeps at most 64 KiB of text from each body; the true size is in dimensioneCorpo and
    // the JSON comes from the whole body.
    r.corpo = req.body.size() <= 64 * 1024 ? req.body : req.body.substr(0, 64 * 1024);
    {
        // Logged before any delay, so a test can see that a request has arrived while its answer
        // is still held back.
        std::lock_guard l(_mutex);
        _registro.push_back(r);
    }
    const std::string chiave = r.azione.empty() ? r.percorso : r.azione;
    const auto g = guastoPer(chiave);
    // Waits before the mutex is taken, so other requests are served meanwhile.
    if (g && g->ritardoMs > 0)
        dormi(std::chrono::milliseconds(g->ritardoMs));
    if (_fermo)
        return;

    Risposta risposta;
    {
        // Handlers run one at a time under this lock, which is why they can change the shared
        // model without locking it themselves.
        std::lock_guard l(_mutex);
        try {
            Contesto c{*this, r, req};
            if (auto h = req.headers.find("Authorization"); h != req.headers.end() && h->second.rfind("Bearer ", 0) == 0) {
                c.token = h->second.substr(7);
                // Stays null for a bad token. The request still goes on, because actions
                // registered without authentication and plain routes run without an account.
                c.account = valida(c.token);
            }
            // With rifiuta the handler does not run and nothing changes. A fault that has only a
            // status lets the handler do its work, and applica then overwrites the status: the
            // action is done but the client sees an error.
            if (g && g->rifiuta && g->stato) {
                risposta = fallito(g->stato, "Rifiutato.");
            } else if (!r.azione.empty()) {
                auto it = _azioni.find(r.azione);
                if (it == _azioni.end())
                    risposta = fallito(404, "Azione sconosciuta.");
                else if (it->second.second && !c.account)
                    risposta = nonAutorizzato();
                else
                    risposta = it->second.first(c);
            } else {
                bool trovata = false;
                for (const auto &[metodo, percorso, h] : _rotte) {
                    const bool prefisso = !percorso.empty() && percorso.back() == '*';
                    const bool combacia = prefisso ? r.percorso.rfind(percorso.substr(0, percorso.size() - 1), 0) == 0
                                                   : r.percorso == percorso;
                    if (metodo == r.metodo && combacia) {
                        risposta = h(c);
                        trovata = true;
                        break;
                    }
                }
                if (!trovata)
                    risposta = Risposta{.stato = 404, .corpo = "<html><body>Not found</body></html>", .tipoContenuto = "text/html"};
            }
        } catch (const std::exception &e) {
            // Other exceptions from a handler, such as a failed lookup with at(), become a 500
            // answer. Rifiuto does not derive from std::exception, so gestoreConRifiuti has to
            // catch it earlier.
            risposta = fallito(500, std::string("Errore interno del servizio di prova: ") + e.what());
        }
    }
    // The handler's effects are already in place and the mutex is free, so other requests see the
    // new state while this answer is late.
    if (g && g->ritardoDopoMs > 0)
        dormi(std::chrono::milliseconds(g->ritardoDopoMs));
    // Counted before the wait begins, so a test can watch the counter to learn that the answer is
    // being held, and then release it through trattieni.
    if (g && g->trattieni && g->trattenute)
        ++*g->trattenute;
    if (g && g->trattieni)
        while (!_fermo && !g->trattieni->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    applica(risposta, g, res);
}

// Turns the handler's answer and the fault into the response. Status and body of the fault come
// first, then one way of sending is chosen: hostile, chunked for a stream of unknown length, or
// with a Content-Length.
void Servizio::applica(const Risposta &r, const std::optional<Guasto> &g, httplib::Response &res)
{
    res.status = r.stato;
    for (const auto &[k, v] : r.intestazioni)
        res.set_header(k, v);
    std::string corpo = r.corpo;
    std::string tipo = r.tipoContenuto;
    auto fornitore = r.fornitore;
    // A length, or none (a chunked body); kept apart rather than as an optional, which g++ 12
    // takes for uninitialised at -O1.
    bool conLunghezza = r.lunghezza.has_value();
    size_t lunghezza = r.lunghezza.value_or(0);
    if (g) {
        if (g->stato)
            res.status = g->stato;
        if (g->corpo) {
            corpo = *g->corpo;
            tipo = g->tipoContenuto;
            // A fault's body replaces a streamed one too, so the stream and its length are
            // dropped. The handler's headers stay.
            fornitore = nullptr;
            conLunghezza = false;
        }
    }
    if (g && g->ostile) {
        // The hostile ways work on the whole body: a streamed one is gathered first (tests keep
        // such contents small).
        if (fornitore) {
            std::string tutto;
            std::string pezzo;
            const size_t fine = conLunghezza ? lunghezza : std::numeric_limits<size_t>::max();
            // The size gathered so far is the next offset. Without a known length, an empty piece
            // or a false result ends the loop.
            while (tutto.size() < fine && fornitore(tutto.size(), 256 * 1024, pezzo) && !pezzo.empty())
                tutto += pezzo;
            corpo = std::move(tutto);
        }
        applicaOstilita(*this, *g->ostile, std::move(corpo), tipo, res);
        return;
    }
    if (fornitore && !conLunghezza) {
        // Unknown length: chunked, so the answer carries no Content-Length (faults do not apply).
        res.set_chunked_content_provider(tipo, [fornitore](size_t offset, httplib::DataSink &sink) {
            std::string pezzo;
            // False breaks the transfer off, while an empty piece closes the chunked body
            // properly.
            if (!fornitore(offset, 256 * 1024, pezzo))
                return false;
            if (pezzo.empty())
                sink.done();
            else if (!sink.write(pezzo.data(), pezzo.size()))
                return false;
            return true;
        });
        return;
    }
    // A fixed text is wrapped as a provider, so the code below can cut or block it just like a
    // stream.
    if (!fornitore) {
        fornitore = [corpo](size_t offset, size_t massimo, std::string &pezzo) {
            pezzo = corpo.substr(offset, massimo);
            return true;
        };
        lunghezza = corpo.size();
    }
    const long long chiudiDopo = g ? g->chiudiDopo : -1;
    const bool blocca = g && g->blocca;
    const size_t totale = lunghezza;
    res.set_content_provider(totale, tipo, [this, fornitore, chiudiDopo, blocca](size_t offset, size_t length, httplib::DataSink &sink) {
        if (blocca) {
            // Headers are out; the body never comes.
            while (!_fermo)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        }
        size_t massimo = std::min<size_t>(length, 256 * 1024);
        // With chiudiDopo 1000 on a body of 5000 bytes, the first call sends at most 1000 and the
        // call at offset 1000 returns false. The client was promised 5000 by Content-Length and
        // sees the connection drop. A negative value means no cut.
        if (chiudiDopo >= 0) {
            if (offset >= static_cast<size_t>(chiudiDopo))
                return false;
            massimo = std::min<size_t>(massimo, static_cast<size_t>(chiudiDopo) - offset);
        }
        std::string pezzo;
        // An early end of the data is a failure here, because the announced length can no longer
        // be met.
        if (!fornitore(offset, massimo, pezzo) || pezzo.empty())
            return false;
        return sink.write(pezzo.data(), pezzo.size());
    });
}

} // namespace om::prova
