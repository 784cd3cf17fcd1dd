// The drive item actions: each sends one action through chiama and reads its data. A data object
// that lacks what an action needs fails with ErroreTipo while parsing, never with a guess.

#include "app/api.h"

#include "app/lettura.h"

namespace om {

using namespace lettura;

namespace {

// Shared by creaCartella, rinomina and sposta, whose answers hold the resulting item under "nodo".
// An answer without that object fails here, so callers never receive a half-filled item.
Nodo nodoDi(const Json &dati) { return Nodo::da(oggettoRichiesto(dati, "nodo")); }

} // namespace

QCoro::Task<Elenco> DriveApi::elenco(OpzioniElenco opzioni)
{
    Json b = Json::object();
    b["vista"] = ss(opzioni.vista);
    // Unset filters are left out of the body instead of being sent as null; vista is the one field
    // that is always present.
    if (opzioni.cartella)
        b["cartella_id"] = *opzioni.cartella;
    if (opzioni.cliente)
        b["cliente_id"] = *opzioni.cliente;
    if (opzioni.cerca)
        b["cerca"] = ss(*opzioni.cerca);
    const Json dati = co_await chiama(QStringLiteral("drive/elenco"), b);

    // The three parts of the listing are read independently, and an absent one leaves its member
    // as initialised. An answer with no "elementi" is therefore an empty folder to the caller, not
    // an error.
    Elenco e;
    if (const Json *c = oggettoOAssente(dati, "cartella"))
        e.cartella = Nodo::da(*c);
    if (const Json *l = listaOAssente(dati, "antenati")) {
        for (const auto &x : *l) {
            // An ancestor has no path in a listing, so percorso is set to nullopt explicitly.
            const Json &br = elementoOggetto(x, "antenati");
            // Unlike an item's detail, a listing's breadcrumb needs numeric ids.
            e.antenati.append({.id = numeroRichiesto(br, "id"), .nome = testo(valore(br, "nome")), .percorso = std::nullopt});
        }
    }
    if (const Json *l = listaOAssente(dati, "elementi")) {
        for (const auto &x : *l)
            e.elementi.append(Nodo::da(elementoOggetto(x, "elementi")));
    }
    co_return e;
}

QCoro::Task<Dettaglio> DriveApi::dettaglio(qint64 id)
{
    const Json dati = co_await chiama(QStringLiteral("drive/nodo"), corpoConId(id));
    // The whole data object is handed over, not just its "nodo" part, because the detail is built
    // from more than the item itself.
    co_return Dettaglio::da(dati);
}

QCoro::Task<Nodo> DriveApi::creaCartella(QString nome, OpzioniNuovaCartella dove)
{
    Json b = Json::object();
    b["nome"] = ss(nome);
    // The two destinations are independent: nothing here stops both or neither from being sent, so
    // the choice is up to the caller.
    if (dove.parent)
        b["parent_id"] = *dove.parent;
    if (dove.cliente)
        b["cliente_id"] = *dove.cliente;
    co_return nodoDi(co_await chiama(QStringLiteral("drive/crea_cartella"), b));
}

QCoro::Task<Nodo> DriveApi::rinomina(qint64 id, QString nome)
{
    Json b = corpoConId(id);
    b["nome"] = ss(nome);
    co_return nodoDi(co_await chiama(QStringLiteral("drive/rinomina"), b));
}

// Follows the same rule as creaCartella for the destination. With both arguments empty the request
// carries only the item's id.
QCoro::Task<Nodo> DriveApi::sposta(qint64 id, std::optional<qint64> parent, std::optional<qint64> cliente)
{
    Json b = corpoConId(id);
    if (parent)
        b["parent_id"] = *parent;
    if (cliente)
        b["cliente_id"] = *cliente;
    co_return nodoDi(co_await chiama(QStringLiteral("drive/sposta"), b));
}

QCoro::Task<> DriveApi::elimina(qint64 id)
{
    co_await chiama(QStringLiteral("drive/elimina"), corpoConId(id));
}

QCoro::Task<> DriveApi::eliminaDefinitivo(qint64 id)
{
    co_await chiama(QStringLiteral("drive/elimina_definitivo"), corpoConId(id));
}

QCoro::Task<> DriveApi::ripristina(qint64 id)
{
    co_await chiama(QStringLiteral("drive/ripristina"), corpoConId(id));
}

QCoro::Task<> DriveApi::svuotaCestino()
{
    // The action takes no arguments, and an empty object is sent as its body, as in io and
    // cloudElenco.
    co_await chiama(QStringLiteral("drive/svuota_cestino"), Json::object());
}

QCoro::Task<> DriveApi::preferito(qint64 id, bool attivo)
{
    Json b = corpoConId(id);
    // Sends the wanted state rather than a toggle, so repeating the call with the same value asks
    // for the same outcome.
    b["attivo"] = attivo;
    co_await chiama(QStringLiteral("drive/preferito"), b);
}

QCoro::Task<QString> DriveApi::creaLink(qint64 id)
{
    Json b = corpoConId(id);
    // These links are for reading only: download on, upload off. ApiExtra::creaCodiceCaricamento
    // sends the same action with the two flags reversed.
    b["consenti_download"] = true;
    b["consenti_caricamento"] = false;
    const Json dati = co_await chiama(QStringLiteral("drive/link_crea"), b);
    const Json &link = oggettoRichiesto(dati, "link");
    // The address is what the caller copies and hands out: without one there is no link to give,
    // and the text "null" must not pass for it.
    const Json *url = valore(link, "url");
    if (!url)
        throw ErroreTipo("«url» dovrebbe essere un testo, non null");
    co_return testo(url);
}

QCoro::Task<> DriveApi::modificaLink(qint64 linkId, Json campi)
{
    // The check has to come before the loop, because items() also walks arrays, using the
    // positions as keys: [true] would be sent as a field named "0".
    if (!campi.is_object())
        throw ErroreApi(QStringLiteral("Impostazioni del link non valide."));
    Json b = Json::object();
    b["link_id"] = linkId;
    // The fields are copied after link_id, so a key of that name in campi would replace the
    // argument; callers should pass only the settings to change.
    for (const auto &[chiave, v] : campi.items())
        b[chiave] = v;
    co_await chiama(QStringLiteral("drive/link_modifica"), b);
}

// Takes the link's own id, sent as link_id, not the id of the item it points to; that is why
// corpoConId is not used here or in modificaLink.
QCoro::Task<> DriveApi::revocaLink(qint64 linkId)
{
    Json b = Json::object();
    b["link_id"] = linkId;
    co_await chiama(QStringLiteral("drive/link_revoca"), b);
}

QCoro::Task<> DriveApi::condividi(qint64 id, qint64 clienteId, QString permesso)
{
    Json b = corpoConId(id);
    b["cliente_id"] = clienteId;
    b["permesso"] = ss(permesso);
    co_await chiama(QStringLiteral("drive/condividi"), b);
}

QCoro::Task<> DriveApi::rimuoviCondivisione(qint64 id, qint64 clienteId)
{
    Json b = corpoConId(id);
    b["cliente_id"] = clienteId;
    co_await chiama(QStringLiteral("drive/rimuovi_condivisione"), b);
}

QCoro::Task<> DriveApi::ripristinaVersione(qint64 id, qint64 versione)
{
    // The id names the item and versione the version to bring back; the answer is dropped, so a
    // caller that shows the item has to read it again.
    Json b = corpoConId(id);
    b["versione"] = versione;
    co_await chiama(QStringLiteral("drive/ripristina_versione"), b);
}

QCoro::Task<PaginaCambiamenti> DriveApi::cambiamenti(qint64 dal)
{
    Json b = Json::object();
    b["dal"] = dal;
    const Json dati = co_await chiama(QStringLiteral("drive/cambiamenti"), b);
    PaginaCambiamenti p;
    // One malformed change fails the whole page, so the caller never advances past changes it did
    // not receive.
    for (const auto &x : listaRichiesta(dati, "cambiamenti"))
        p.cambiamenti.append(Nodo::da(elementoOggetto(x, "cambiamenti")));
    p.completo = veroSoloSeVero(valore(dati, "completo"));
    // Required, unlike the seq of io, which falls back to 0: a page that does not say where it
    // ends is refused even if its changes were read.
    p.seq = numeroRichiesto(dati, "seq");
    co_return p;
}

QCoro::Task<QList<ClienteBreve>> DriveApi::clienti(QString cerca)
{
    Json b = Json::object();
    b["cerca"] = ss(cerca);
    const Json dati = co_await chiama(QStringLiteral("drive/clienti"), b);
    QList<ClienteBreve> r;
    for (const auto &x : listaRichiesta(dati, "clienti")) {
        const Json &c = elementoOggetto(x, "clienti");
        // Id is required and the email may be missing, in which case it becomes an empty string.
        r.append({.id = numeroRichiesto(c, "id"), .nome = testo(valore(c, "nome")), .email = testo(valore(c, "email"), QString())});
    }
    co_return r;
}

QCoro::Task<Profilo> DriveApi::io()
{
    const Json dati = co_await chiama(QStringLiteral("drive/io"), Json::object());
    Profilo p;
    p.utente = Utente::da(oggettoRichiesto(dati, "utente"));
    for (const auto &x : listaRichiesta(dati, "spazi"))
        p.spazi.append(Spazio::da(elementoOggetto(x, "spazi")));
    // Taken from a freshly built Profilo, so the default size is written only in the type. An
    // answer of 0 or -1 ends up with the same value as an answer without "blocco".
    const qint64 predefinito = Profilo{}.blocco;
    p.blocco = numeroOPredefinito(dati, "blocco", predefinito);
    // Uploads cut files into parts of this size: a size of zero or less would never finish.
    if (p.blocco <= 0)
        p.blocco = predefinito;
    // Here 0 stands in for a missing sequence number, so signing in does not fail because of it.
    p.seq = numeroOPredefinito(dati, "seq", 0);
    co_return p;
}

QCoro::Task<> DriveApi::esci(bool staff)
{
    // The handler covers everything awaited inside, including network failures, so the task
    // completes normally and the caller can clear its local state without handling errors of its
    // own.
    try {
        // Staff and clients end their session through different actions; a wrong flag would go
        // unnoticed, since the failure is swallowed below.
        const QString azione = staff ? QStringLiteral("auth/logout") : QStringLiteral("drive/esci");
        co_await chiama(azione, Json::object());
    } catch (...) {
        // Signing out goes on locally whatever the service says, or whether it answers at all.
    }
}

} // namespace om
