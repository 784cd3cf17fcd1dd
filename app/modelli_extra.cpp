/*
 * Reads the records for links, shares, document requests, storage use, staff roles, the activity
 * log and the NAS from JSON, accepting several shapes for the same fact. Where keys compete, the
 * readers try them in a fixed order and then fall back to a default or a computed value. The kind
 * of a link is decided in one place, genereLink, which relies on the upload-code reader; the link
 * record and the item detail both use its answer. The functions keep no state between calls, and
 * an entry that is no upload code, or storage data without a quota or fullness flag, gives no
 * record.
 */
#include "app/modelli_extra.h"

#include "app/lettura.h"
#include "app/rete.h"

#include <algorithm>

namespace om {

using lettura::listaOAssente;
using lettura::testoOAssente;
using lettura::valore;
using namespace letturaEstesa;

namespace {

// Every element of a list-or-absent key, each required to be an object.
template<typename F>
auto ogni(const Json &o, const char *chiave, F &&fai) -> QList<decltype(fai(o))>
{
    QList<decltype(fai(o))> r;
    if (const Json *l = listaOAssente(o, chiave)) {
        for (const auto &e : *l)
            r.append(fai(lettura::elementoOggetto(e, chiave)));
    }
    return r;
}

// A text-or-absent key where an empty text means the same as none.
std::optional<QString> testoNonVuoto(const Json &o, const char *chiave)
{
    // Used for expiry days, where an empty text means no expiry.
    auto t = testoOAssente(o, chiave);
    if (t && t->isEmpty())
        return std::nullopt;
    return t;
}

// Asks for exactly 8 ASCII letters or digits. The ranges are spelled out because QChar's own
// letter test would also accept accented letters and other scripts.
bool codiceBreveValido(const QString &c)
{
    if (c.size() != 8)
        return false;
    for (const QChar x : c) {
        const ushort u = x.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

// The first of the keys that is present, as text.
std::optional<QString> primoTesto(const Json &o, std::initializer_list<const char *> chiavi)
{
    // The order of the keys is their priority. A key that is present wins even if its text is
    // empty, so the caller's fallback applies only when none is present.
    for (const char *k : chiavi)
        if (const Json *v = valore(o, k))
            return lettura::testo(v);
    return std::nullopt;
}

} // namespace

// ---- links ----

QString paginaCodici() { return indirizzoDriveWeb() + QStringLiteral("/l/"); }

std::optional<CodiceCaricamento> CodiceCaricamento::da(const Json &o)
{
    // This key may hold the code itself or just a flag, so it is read as text and upper-cased
    // before the comparisons. "ab12cd34" here gives the code "AB12CD34"; true with "ab12cd34"
    // under "codice" gives the same.
    const QString breve = testo(valore(o, "codice_breve")).trimmed().toUpper();
    QString codice;
    if (breve.isEmpty() || breve == QLatin1String("TRUE") || breve == QLatin1String("1")) {
        // The entry only says that it has a short code, or says nothing: its own code decides.
        const QString proprio = testo(valore(o, "codice")).trimmed();
        // A link entry that says nothing about a short code may have a code of another form, so
        // only the exact short form makes it an upload code.
        if (!codiceBreveValido(proprio))
            return std::nullopt;
        codice = proprio.toUpper();
    } else if (breve == QLatin1String("FALSE") || breve == QLatin1String("0")) {
        // The entry says it has no short code: never an upload code called "FALSE".
        return std::nullopt;
    } else {
        codice = breve;
    }
    CodiceCaricamento r;
    r.id = i(valore(o, "id"));
    r.codice = codice;
    const QString breveUrl = testo(valore(o, "url_breve"));
    // The given address is used only if it starts with "http"; an empty or relative one is
    // replaced by the code page plus the code.
    r.url = breveUrl.startsWith(QLatin1String("http")) ? breveUrl : paginaCodici() + codice;
    r.scadeIl = testoNonVuoto(o, "scade_il");
    r.scaduto = b(valore(o, "scaduto"));
    r.aperture = i(valore(o, "aperture"));
    return r;
}

QString CodiceCaricamento::aGruppi() const
{
    // A code taken straight from "codice_breve" isn't checked for length, so it can have another
    // size and is then shown whole.
    if (codice.size() != 8)
        return codice;
    return codice.left(4) + QLatin1Char(' ') + codice.right(4);
}

GenereLink genereLink(const Json &voce)
{
    // The request is tested first, so an entry that also allows uploads and has a short code is
    // still a request. A "richiesta" that isn't an object doesn't count.
    const Json *richiesta = valore(voce, "richiesta");
    if (richiesta && richiesta->is_object())
        return GenereLink::richiesta;
    // The code is built only to see whether the entry reads as one, and is then dropped. Both
    // conditions are needed: a short code alone, without uploads, leaves a public link.
    if (b(valore(voce, "consenti_caricamento")) && CodiceCaricamento::da(voce))
        return GenereLink::codice;
    return GenereLink::pubblico;
}

LinkEsteso LinkEsteso::da(const Json &o)
{
    LinkEsteso r;
    r.id = i(valore(o, "id"));
    r.url = testo(valore(o, "url"));
    const Json *destinatari = listaOAssente(o, "otp_email");
    // An explicit "otp_aperto" wins. Without it the link is open when the code is on and no
    // recipients are listed; an absent and an empty list count the same.
    if (const Json *aperto = valore(o, "otp_aperto"))
        r.otpAperto = b(aperto);
    else
        r.otpAperto = b(valore(o, "otp")) && (!destinatari || destinatari->empty());
    // Same test as in genereLink, so richiesta holds a value exactly when genere is
    // GenereLink::richiesta.
    if (const Json *richiesta = valore(o, "richiesta"); richiesta && richiesta->is_object())
        r.richiesta = *richiesta;
    r.scadeIl = testoOAssente(o, "scade_il");
    r.genere = genereLink(o);
    return r;
}

QStringList destinatariOtp(const QString &testo)
{
    // Only a comma parts two recipients: a name may hold spaces ("Mario Rossi <m@x.it>"), and a
    // comma inside a quoted name or inside the angle brackets belongs to that recipient.
    QStringList r;
    QString voce;
    // At most one of the two states is on: quotes are ignored within brackets and brackets within
    // quotes. The input "a, b", c with its quotes therefore gives two recipients, the quoted text
    // and c.
    bool virgolette = false;
    bool parentesi = false;
    // Blank entries are dropped, so a doubled or trailing comma adds no recipient. Clearing voce
    // lets the next one start empty.
    const auto chiudi = [&] {
        if (const QString t = voce.trimmed(); !t.isEmpty())
            r << t;
        voce.clear();
    };
    for (const QChar c : testo) {
        if (c == QLatin1Char('"') && !parentesi)
            virgolette = !virgolette;
        else if (c == QLatin1Char('<') && !virgolette)
            parentesi = true;
        else if (c == QLatin1Char('>') && !virgolette)
            parentesi = false;
        else if (c == QLatin1Char(',') && !virgolette && !parentesi) {
            chiudi();
            // Skips the append below, so a separating comma is lost while quotes, brackets and
            // inner commas stay in the recipient's text.
            continue;
        }
        voce += c;
    }
    // The last recipient has no comma after it and would be lost without this call.
    chiudi();
    return r;
}

// ---- shares ----

CondivisioneEstesa CondivisioneEstesa::da(const Json &o)
{
    CondivisioneEstesa r;
    r.clienteId = i(valore(o, "cliente_id"));
    r.scaricabile = b(valore(o, "scaricabile"));
    r.scadeIl = testoNonVuoto(o, "scade_il");
    r.referenteId = in(valore(o, "referente_id"));
    // The contact's name comes in three forms: an object with "nome", a separate "referente_nome",
    // or plain text under "referente". The object must be ruled out first, because reading it as
    // text would fail the whole parse.
    const Json *referente = valore(o, "referente");
    if (referente && referente->is_object())
        r.referenteNome = testo(valore(*referente, "nome"));
    else if (auto nome = testoOAssente(o, "referente_nome"))
        r.referenteNome = nome;
    else
        r.referenteNome = testoOAssente(o, "referente");
    return r;
}

Referente Referente::da(const Json &o)
{
    return Referente{.id = i(valore(o, "id")), .nome = testo(valore(o, "nome")), .email = testo(valore(o, "email"))};
}

// ---- document requests ----

StatoRichiesta StatoRichiesta::da(const Json &dati)
{
    StatoRichiesta r;
    r.attesi = ogni(dati, "attesi", [](const Json &a) {
        return FileAtteso{.fileId = in(valore(a, "file_id")), .nome = testo(valore(a, "nome")), .ricevuto = b(valore(a, "ricevuto"))};
    });
    if (const Json *caricati = listaOAssente(dati, "caricati")) {
        for (const auto &c : *caricati) {
            // An uploaded file may be an object or a bare value. The bare one is wrapped as an
            // object with "nome", so users of caricati meet one shape only.
            if (c.is_object()) {
                r.caricati.append(c);
            } else {
                Json solo = Json::object();
                solo["nome"] = ss(lettura::testo(&c));
                r.caricati.append(std::move(solo));
            }
        }
    }
    return r;
}

qint64 StatoRichiesta::ricevuti() const
{
    // Counted afresh on each call, so it follows attesi without a stored total to keep in step.
    return std::count_if(attesi.begin(), attesi.end(), [](const FileAtteso &f) { return f.ricevuto; });
}

// Without the empty test, 0 received out of 0 expected would count as complete.
bool StatoRichiesta::completa() const { return !attesi.isEmpty() && ricevuti() == attesi.size(); }

// ---- administration ----

std::optional<InfoSpazio> InfoSpazio::da(const Json &dati)
{
    // The figures may sit under "spazio" or at the top level; all the reads below go through o, so
    // both forms share one path.
    const Json *annidato = valore(dati, "spazio");
    const Json &o = annidato && annidato->is_object() ? *annidato : dati;
    const Json *quasiPieno = valore(o, "quasi_pieno");
    // The fullness flag alone is enough for a record; quota may then be missing.
    if (!valore(o, "quota") && !quasiPieno)
        return std::nullopt;
    InfoSpazio r;
    r.usato = i(valore(o, "usato"));
    r.quota = i(valore(o, "quota"));
    // A number from the service is preferred. Otherwise 45 used of 50 gives 90.0, and a quota
    // below 1 leaves 0, which avoids a division by zero.
    const Json *percentuale = valore(o, "percentuale");
    if (percentuale && percentuale->is_number())
        r.percentuale = percentuale->get<double>();
    else if (r.quota >= 1)
        // In reals: usato × 100 overflows 64 bits from about 92 PB.
        r.percentuale = static_cast<double>(r.usato) * 100.0 / static_cast<double>(r.quota);
    // The service's own flag decides even against the percentage; the limit of 90, itself
    // included, applies only without the flag. It must come after percentuale is set.
    r.quasiPieno = quasiPieno ? b(quasiPieno) : r.percentuale >= 90;
    return r;
}

RuoloStaff RuoloStaff::da(const Json &o)
{
    RuoloStaff r;
    r.id = i(valore(o, "id"));
    r.adminId = i(valore(o, "admin_id"));
    // With no name under any of the three keys, the operator is shown by id, such as "Operatore
    // 7".
    r.adminNome = primoTesto(o, {"admin", "admin_nome", "nome"})
                      .value_or(QStringLiteral("Operatore ") + testo(valore(o, "admin_id")));
    // No value means that the role holds for every client, so it must not be turned into 0.
    r.clienteId = in(valore(o, "cliente_id"));
    r.clienteNome = primoTesto(o, {"cliente", "cliente_nome"}).value_or(QString());
    r.permesso = testo(valore(o, "permesso"), QStringLiteral("vedere"));
    return r;
}

ElencoRuoli ElencoRuoli::da(const Json &dati)
{
    ElencoRuoli r;
    r.ruoli = ogni(dati, "ruoli", [](const Json &x) { return RuoloStaff::da(x); });
    const Json *operatori = listaOAssente(dati, "operatori");
    // The second key is tried only when the first is absent; an empty "operatori" list is taken as
    // the answer.
    if (!operatori)
        operatori = listaOAssente(dati, "admin");
    if (operatori) {
        for (const auto &o : *operatori) {
            // Entries that aren't objects are skipped here, whereas one in "ruoli" is refused by
            // ogni. The type test must come before the key is read.
            if (!o.is_object() || b(valore(o, "titolare")))
                continue;
            r.operatori.append({.id = i(valore(o, "id")),
                                .nome = primoTesto(o, {"nome", "email"})
                                            .value_or(QStringLiteral("Operatore ") + testo(valore(o, "id")))});
        }
    }
    return r;
}

EventoDrive EventoDrive::da(const Json &o)
{
    return EventoDrive{.quando = lettura::d(valore(o, "quando")),
                       .tipo = testo(valore(o, "tipo")),
                       .nome = testo(valore(o, "nome")),
                       .chi = testo(valore(o, "chi")),
                       .dettagli = testo(valore(o, "dettagli"))};
}

PaginaAttivita PaginaAttivita::da(const Json &dati)
{
    PaginaAttivita r;
    r.eventi = ogni(dati, "eventi", [](const Json &e) { return EventoDrive::da(e); });
    // Without a total, the number of events in this page is used.
    r.totale = in(valore(dati, "totale")).value_or(r.eventi.size());
    return r;
}

StatoNas StatoNas::da(const Json &dati)
{
    StatoNas r;
    r.configurato = b(valore(dati, "configurato"));
    // Stays without a value when the key is absent, so "unknown" differs from "not reachable".
    if (const Json *raggiungibile = valore(dati, "raggiungibile"))
        r.raggiungibile = b(raggiungibile);
    if (const Json *nas = valore(dati, "nas"); nas && nas->is_object()) {
        if (const Json *nome = valore(*nas, "nome"))
            r.nome = lettura::testo(nome);
    }
    // The connection error takes precedence; the general one is read only if that is absent.
    r.errore = testoOAssente(dati, "errore_collegamento");
    if (!r.errore)
        r.errore = testoOAssente(dati, "errore");
    const Json *ultimo = valore(dati, "ultimo_backup");
    // The last backup is either an object with details or just a time. In the second case, handled
    // at the end, there is no summary.
    if (ultimo && ultimo->is_object()) {
        const Json *fine = valore(*ultimo, "fine");
        // A backup without an end time is dated by its start.
        r.ultimoBackup = lettura::d(fine ? fine : valore(*ultimo, "inizio"));
        const Json *inCorso = valore(*ultimo, "in_corso");
        // Only a JSON true counts as running here, unlike the flags read with b, which also take 1
        // or "true".
        if (inCorso && inCorso->is_boolean() && inCorso->get<bool>()) {
            r.riepilogo = QStringLiteral("in corso");
        } else {
            // Errors and remaining files are named only from 1 up: 12 copied, 0 errors and 3
            // remaining read "12 copiati, 3 da finire".
            QString t = testo(valore(*ultimo, "copiati"), QStringLiteral("0")) + QStringLiteral(" copiati");
            if (i(valore(*ultimo, "errori")) >= 1)
                t += QStringLiteral(", ") + testo(valore(*ultimo, "errori")) + QStringLiteral(" errori");
            if (i(valore(*ultimo, "restanti")) >= 1)
                t += QStringLiteral(", ") + testo(valore(*ultimo, "restanti")) + QStringLiteral(" da finire");
            r.riepilogo = t;
        }
    } else {
        r.ultimoBackup = lettura::d(ultimo);
    }
    r.byteCopiati = in(valore(dati, "byte_copiati"));
    return r;
}

QString giornoServizio(QDate giorno)
{
    // Month and day are padded to two digits, so 5 March 2026 gives "2026-03-05" and not
    // "2026-3-5".
    return QStringLiteral("%1-%2-%3").arg(giorno.year()).arg(giorno.month(), 2, 10, QLatin1Char('0')).arg(giorno.day(), 2, 10, QLatin1Char('0'));
}

} // namespace om
