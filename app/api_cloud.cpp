// The linked-cloud actions: the service, not the application, talks to the external clouds; these
// operations manage the links and work inside a linked cloud, one action each through chiama.

#include "app/api.h"

#include "app/lettura.h"

namespace om {

using namespace lettura;

QCoro::Task<ListaCloudCollegati> DriveApi::cloudElenco()
{
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_elenco"), Json::object());
    ListaCloudCollegati r;
    // When no list comes back the result simply keeps an empty r.cloud, whereas cloudTipi demands
    // its list through listaRichiesta.
    if (const Json *l = listaOAssente(dati, "cloud")) {
        for (const auto &c : *l)
            r.cloud.append(CloudCollegato::da(elementoOggetto(c, "cloud")));
    }
    r.titolare = veroSoloSeVero(valore(dati, "titolare"));
    co_return r;
}

QCoro::Task<CatalogoCloud> DriveApi::cloudTipi()
{
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_tipi"), Json::object());
    CatalogoCloud r;
    for (const auto &t : listaRichiesta(dati, "tipi"))
        r.tipi.append(TipoCloud::da(elementoOggetto(t, "tipi")));
    r.redirect = testo(valore(dati, "redirect_uri"));
    co_return r;
}

QCoro::Task<CloudSalvato> DriveApi::cloudSalva(CloudDaSalvare d)
{
    Json b = Json::object();
    // The id goes out only for a link that already has one, so the body of a new link has no id
    // key at all rather than a null or zero one.
    if (d.id)
        b["id"] = *d.id;
    b["tipo"] = ss(d.tipo);
    b["nome"] = ss(d.nome);
    Json campi = Json::object();
    // Inside this loop valore is the text of one field and hides lettura::valore; the call to
    // valore after the loop is the function again.
    for (const auto &[nome, valore] : d.campi)
        campi[ss(nome)] = ss(valore);
    b["campi"] = std::move(campi);
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_salva"), b);
    co_return CloudSalvato{.id = numeroRichiesto(dati, "id"), .oauth = veroSoloSeVero(valore(dati, "oauth"))};
}

QCoro::Task<qint64> DriveApi::cloudProva(qint64 id)
{
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_prova"), corpoConId(id));
    // Passes 0 as the fallback, so a caller cannot tell a result of 0 from an answer that gave no
    // count.
    co_return numeroOPredefinito(dati, "elementi", 0);
}

QCoro::Task<QString> DriveApi::cloudOauth(qint64 id)
{
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_oauth"), corpoConId(id));
    // Without an address there is nothing to open: the text "null" in the browser would tell the
    // user to authorise a page that does not exist.
    const auto url = testoOAssente(dati, "url");
    // Trimming serves only the test: a text of blanks is refused like a missing one, but an
    // accepted address is returned exactly as received.
    if (!url || url->trimmed().isEmpty())
        throw ErroreTipo("manca «url», l'indirizzo per autorizzare il collegamento");
    co_return *url;
}

// The answer carries nothing the caller needs, so it is dropped; a failure of chiama is not caught
// here and reaches whoever awaits the task.
QCoro::Task<> DriveApi::cloudTogli(qint64 id)
{
    co_await chiama(QStringLiteral("drive/cloud_togli"), corpoConId(id));
}

QCoro::Task<QList<AssegnazioneCloud>> DriveApi::cloudAssegnazioni(qint64 id)
{
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_assegnazioni"), corpoConId(id));
    QList<AssegnazioneCloud> r;
    for (const auto &x : listaRichiesta(dati, "clienti")) {
        const Json &a = elementoOggetto(x, "clienti");
        // Only the folder is read with an explicit empty default. The id goes through
        // numeroRichiesto, so one client without it fails the whole list instead of yielding a row
        // that points at nobody.
        r.append({.clienteId = numeroRichiesto(a, "cliente_id"),
                  .nome = testo(valore(a, "nome")),
                  .cartella = testo(valore(a, "cartella"), QString()),
                  .permesso = testo(valore(a, "permesso"))});
    }
    co_return r;
}

QCoro::Task<> DriveApi::cloudAssegna(qint64 id, qint64 clienteId, OpzioniAssegnaCloud o)
{
    Json b = corpoConId(id);
    b["cliente_id"] = clienteId;
    b["cartella"] = ss(o.cartella);
    b["permesso"] = ss(o.permesso);
    // Sent whether true or false, so this one action serves both values and the body states which
    // is meant.
    b["togli"] = o.togli;
    co_await chiama(QStringLiteral("drive/cloud_assegna"), b);
}

QCoro::Task<CartellaCloud> DriveApi::cloudLista(qint64 id, QString percorso)
{
    Json b = corpoConId(id);
    b["percorso"] = ss(percorso);
    const Json dati = co_await chiama(QStringLiteral("drive/cloud_lista"), b);
    CartellaCloud r;
    for (const auto &v : listaRichiesta(dati, "elementi")) {
        // Entries stay raw Json, copied key by key, so fields this client does not know survive
        // for the caller. Each copy is independent of dati, which ends with this coroutine.
        Json voce = Json::object();
        for (const auto &[k, x] : elementoOggetto(v, "elementi").items())
            voce[k] = x;
        r.voci.append(std::move(voce));
    }
    r.permesso = testo(valore(dati, "permesso"));
    // The cloud object is optional: without it r.nome keeps its initial value and the listing is
    // still returned.
    if (const Json *c = oggettoOAssente(dati, "cloud"))
        r.nome = testo(valore(*c, "nome"), QString());
    co_return r;
}

QCoro::Task<Json> DriveApi::cloudOperazione(qint64 id, QString azione, QString percorso, OpzioniOperazioneCloud o)
{
    Json b = corpoConId(id);
    b["azione"] = ss(azione);
    b["percorso"] = ss(percorso);
    // The name is left out when unset, while the cartella flag is in every request. The answer
    // goes back unparsed, so callers must check its fields themselves.
    if (o.nome)
        b["nome"] = ss(*o.nome);
    b["cartella"] = o.cartella;
    co_return co_await chiama(QStringLiteral("drive/cloud_operazione"), b);
}

} // namespace om
