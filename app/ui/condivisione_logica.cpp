/*
 * Builds the texts, flags and row lists for sharing an item, as free functions that keep no state
 * between calls; only copiaNegliAppunti acts on something outside its arguments, the clipboard.
 * For links, dividiLink sorts by kind, linkCorrente takes the first public one, and vistaLink
 * turns it into a card with the help of otpAperto. For client shares, estesaDi finds the extended
 * entry, and nomeReferente names its contact for sottoCondivisione. Upload codes flow from
 * testoCodice into mailtoCodice. The extended data `estese` is optional: functions that take it as
 * a pointer accept null and fall back to what the item's detail says.
 */
#include "app/ui/condivisione_logica.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

namespace om {

// ---- days ----

QString giornoDaServizio(const QString &testo)
{
    // The text is reordered without being parsed as a date, so leading zeros survive and no part
    // is checked to be a number.
    const QStringList parti = testo.split(QLatin1Char('-'));
    if (parti.size() != 3)
        return testo;
    return parti[2] + QLatin1Char('/') + parti[1] + QLatin1Char('/') + parti[0];
}

QString giornoBreve(QDate giorno)
{
    return QStringLiteral("%1/%2/%3").arg(giorno.day()).arg(giorno.month()).arg(giorno.year());
}

// ---- links ----

LinkDivisi dividiLink(const QList<LinkPubblico> &link, const CondivisioniNodo *estese)
{
    // Only the non-public extended entries are kept, by id. A link missing from this table
    // therefore stays public, both when `estese` is null and when its extended entry is public
    // too.
    QHash<qint64, GenereLink> altri;
    if (estese)
        for (const LinkEsteso &e : estese->link)
            if (e.genere != GenereLink::pubblico)
                altri.insert(e.id, e.genere);
    LinkDivisi r;
    for (const LinkPubblico &l : link) {
        GenereLink g = l.genere;
        // The link's own kind wins when it is already a code or a request; the table is asked only
        // about links that claim to be public. Example: link 7 says public but extended entry 7
        // says richiesta, so 7 goes to `richieste` and never reaches the public card.
        if (g == GenereLink::pubblico)
            g = altri.value(l.id, GenereLink::pubblico);
        // There is no default branch: a kind added to GenereLink without a case here would drop
        // its links from all three lists.
        switch (g) {
        case GenereLink::pubblico:
            r.pubblici.append(l);
            break;
        case GenereLink::codice:
            r.codici.append(l.id);
            break;
        case GenereLink::richiesta:
            r.richieste.append(l.id);
            break;
        }
    }
    return r;
}

std::optional<LinkPubblico> linkCorrente(const Dettaglio &dettaglio, const CondivisioniNodo *estese)
{
    // Splitting first keeps an upload code or a document request from being shown as the public
    // link, even when it comes first in the detail.
    const LinkDivisi d = dividiLink(dettaglio.link, estese);
    if (d.pubblici.isEmpty())
        return std::nullopt;
    return d.pubblici.first();
}

QList<LinkEsteso> linkRichieste(const CondivisioniNodo &estese)
{
    // Reads only the extended entries and returns them whole, whereas dividiLink gives just the
    // ids of the requests.
    QList<LinkEsteso> r;
    for (const LinkEsteso &l : estese.link)
        if (l.genere == GenereLink::richiesta)
            r.append(l);
    return r;
}

bool copiaNegliAppunti(const QString &testo)
{
    if (testo.isEmpty())
        return false;
    QClipboard *appunti = QGuiApplication::clipboard();
    if (!appunti)
        return false;
    appunti->setText(testo);
    // setText reports no failure, so the text is read back and compared to learn whether the
    // clipboard took it.
    return appunti->text() == testo;
}

// ---- sharing with clients ----

QString sottotitoloElemento(const Nodo &nodo)
{
    if (nodo.tipo == QLatin1String("cartella"))
        return QString::number(nodo.elementi.value_or(0)) + QStringLiteral(" elementi");
    return peso(nodo.dimensione);
}

QString nomeProprietario(const QString &tipoAccesso)
{
    if (tipoAccesso == QLatin1String("sodalis"))
        return QStringLiteral("Sodalis");
    if (tipoAccesso == QLatin1String("cliente"))
        return QStringLiteral("Cliente");
    // Any access type other than the two above, an empty one included, ends up here.
    return QStringLiteral("Console");
}

QString etichettaPermesso(const QString &permesso)
{
    // An unknown permission is shown as view only, so the label never promises more than the one
    // value that grants editing.
    return permesso == QLatin1String("modificare") ? QStringLiteral("Può modificare") : QStringLiteral("Può vedere");
}

std::optional<CondivisioneEstesa> estesaDi(const CondivisioniNodo *estese, qint64 clienteId)
{
    // The fall-back case must be refused here: its entries would otherwise pass default values off
    // as real options of the share.
    if (!estese || estese->ripiego)
        return std::nullopt;
    for (const CondivisioneEstesa &e : estese->condivisioni)
        if (e.clienteId == clienteId)
            return e;
    return std::nullopt;
}

std::optional<QString> nomeReferente(const CondivisioneEstesa &estesa, const CondivisioniNodo &estese)
{
    // An id of 0 counts as no contact, just like a missing one.
    if (!estesa.referenteId || *estesa.referenteId == 0)
        return std::nullopt;
    // The client's own contact list comes first, with the e-mail standing in for an empty name. A
    // client without a list gives an empty one, and the search moves on to the name stored in the
    // share.
    for (const Referente &r : estese.referenti.value(estesa.clienteId))
        if (r.id == *estesa.referenteId)
            return r.nome.isEmpty() ? r.email : r.nome;
    if (estesa.referenteNome && !estesa.referenteNome->isEmpty())
        return estesa.referenteNome;
    return std::nullopt;
}

QString sottoCondivisione(qint64 clienteId, const CondivisioniNodo *estese)
{
    const auto e = estesaDi(estese, clienteId);
    if (!e) {
        // Read from the item's detail: what the client may do beyond its permission is unknown,
        // and saying "solo visione" would invent it.
        if (estese && estese->ripiego)
            return QStringLiteral("Cliente · opzioni non disponibili");
        return QStringLiteral("Cliente");
    }
    // The parts are joined in a fixed order and the optional ones are left out. A downloadable
    // share that expires on "2026-03-05" with contact Anna reads "può scaricare · fino al
    // 05/03/2026 · referente Anna".
    QStringList parti{e->scaricabile ? QStringLiteral("può scaricare") : QStringLiteral("solo visione")};
    if (e->scadeIl)
        parti.append(QStringLiteral("fino al ") + giornoDaServizio(*e->scadeIl));
    // Dereferencing `estese` relies on the check above: estesaDi returns an entry only when the
    // pointer is not null.
    if (const auto nome = nomeReferente(*e, *estese))
        parti.append(QStringLiteral("referente ") + *nome);
    return parti.join(QStringLiteral(" · "));
}

std::optional<QString> chipReferente(const CondivisioneEstesa &estesa, const CondivisioniNodo &estese)
{
    // The chip disappears only when the client has no contacts to choose from and the share holds
    // no contact id. With contacts but none chosen, it shows the bare word "Referente".
    if (estese.referenti.value(estesa.clienteId).isEmpty() && !estesa.referenteId)
        return std::nullopt;
    if (const auto nome = nomeReferente(estesa, estese))
        return QStringLiteral("Referente: ") + *nome;
    return QStringLiteral("Referente");
}

VistaCondivisione vistaCondivisione(const Nodo &nodo, bool staff, const CondivisioniNodo *estese)
{
    // Every flag requires `staff`, so a client sees none of these sections. The options also need
    // extended data that did not come from the fall-back.
    return VistaCondivisione{
        .clienti = staff,
        .richiediDocumenti = staff && nodo.tipo == QLatin1String("cartella"),
        .clienteSpazio = staff && nodo.clienteId.has_value(),
        .opzioniCondivisioni = staff && estese && !estese->ripiego,
    };
}

// ---- public link ----

bool otpAperto(const std::optional<LinkPubblico> &link, const CondivisioniNodo *estese)
{
    if (!link)
        return false;
    // The extended entry with the same id decides alone when there is one; otherwise the answer is
    // derived: the code is on and no recipient restricts it.
    if (estese)
        for (const LinkEsteso &e : estese->link)
            if (e.id == link->id)
                return e.otpAperto;
    return link->otp && link->otpEmail.isEmpty();
}

namespace {

// What never stands inside one address: blanks and what parts or wraps addresses.
bool conSeparatori(const QString &t)
{
    static const QRegularExpression separatori(QStringLiteral("[\\s,;<>\"()]"));
    return t.contains(separatori);
}

bool indirizzoSolo(const QString &a)
{
    // Requires exactly one "@" with text on both sides, and nothing more: "a@b" passes without a
    // dot, while "@b" fails because its "@" is at position 0.
    const qsizetype chiocciola = a.indexOf(QLatin1Char('@'));
    return chiocciola > 0 && chiocciola + 1 < a.size() && a.indexOf(QLatin1Char('@'), chiocciola + 1) < 0
           && !conSeparatori(a);
}

bool destinatarioValido(const QString &d)
{
    // A leading "@" marks a whole domain. Unlike an address, it must contain a dot, and not at
    // either end: "@studio.it" passes, "@studio" and "@.it" do not.
    if (d.startsWith(QLatin1Char('@'))) {
        const QString dominio = d.mid(1);
        return dominio.contains(QLatin1Char('.')) && !dominio.startsWith(QLatin1Char('.'))
               && !dominio.endsWith(QLatin1Char('.')) && !dominio.contains(QLatin1Char('@')) && !conSeparatori(dominio);
    }
    if (d.endsWith(QLatin1Char('>'))) {
        // The last "<" opens the address, so a quoted name may itself contain "<".
        const qsizetype apre = d.lastIndexOf(QLatin1Char('<'));
        if (apre < 0)
            return false;
        // A name in quotes may hold anything; a bare one holding an address or a ";" is two
        // recipients run together ("b@y.it; Mario Rossi <m@x.it>").
        const QString nome = d.left(apre).trimmed();
        // The length check keeps a single quote mark from counting as both the opening and the
        // closing one.
        const bool traVirgolette = nome.size() >= 2 && nome.startsWith(QLatin1Char('"')) && nome.endsWith(QLatin1Char('"'));
        if (!traVirgolette && (nome.contains(QLatin1Char('@')) || nome.contains(QLatin1Char(';')) || nome.contains(QLatin1Char('<'))
                               || nome.contains(QLatin1Char('>'))))
            return false;
        return indirizzoSolo(d.mid(apre + 1, d.size() - apre - 2));
    }
    return indirizzoSolo(d);
}

} // namespace

QString rifiutoDestinatari(const QString &testo)
{
    // Stops at the first bad recipient, so one message names one entry. A text that yields no
    // recipients is not refused.
    for (const QString &d : destinatariOtp(testo))
        if (!destinatarioValido(d))
            return QStringLiteral("«%1» non è un indirizzo email né un dominio come @studio.it. "
                                  "Separa i destinatari con una virgola.")
                .arg(d);
    return {};
}

VistaLink vistaLink(const Nodo &nodo, const Dettaglio &dettaglio, const CondivisioniNodo *estese, bool staff,
                    const QDateTime &ora)
{
    VistaLink v;
    v.link = linkCorrente(dettaglio, estese);
    // The kind of item comes from the loaded detail, while the download right below comes from
    // `nodo`.
    const bool cartella = dettaglio.nodo.tipo == QLatin1String("cartella");
    if (!v.link) {
        // Only someone outside the staff, on an item that cannot be downloaded, is denied creating
        // a link. `testoCrea` is filled in either case.
        v.forma = !staff && !nodo.scaricabile ? FormaLink::soloVisione : FormaLink::crea;
        v.testoCrea = QStringLiteral("Chi ha il link apre ") +
                      (cartella ? QStringLiteral("la cartella") : QStringLiteral("il file")) +
                      QStringLiteral(" dal browser, senza account.");
        return v;
    }
    v.forma = FormaLink::attivo;
    // `l` refers to the link stored inside `v`, so `v.link` must not be reassigned while the rows
    // are being built.
    const LinkPubblico &l = *v.link;
    v.righe.append({QStringLiteral("password"), l.protetto ? QStringLiteral("Password attiva") : QStringLiteral("Password"),
                    l.protetto});
    v.righe.append({QStringLiteral("otp"), l.otp ? QStringLiteral("Codice via email attivo") : QStringLiteral("Codice via email"),
                    l.otp});
    v.righe.append({QStringLiteral("scadenza"),
                    l.scadeIl ? QStringLiteral("Scade il ") + giornoDaServizio(*l.scadeIl) : QStringLiteral("Scadenza"),
                    l.scadeIl.has_value()});
    v.righe.append({QStringLiteral("download"), QStringLiteral("Consenti download"), l.consentiDownload});
    // Uploading through the link makes sense only for a folder, so a file has four rows and a
    // folder five.
    if (cartella)
        v.righe.append({QStringLiteral("caricamento"), QStringLiteral("Chi ha il link può caricare"), l.consentiCaricamento});
    // With the code switched off `destinatari` stays unset, which differs from a code open to any
    // address.
    if (l.otp)
        v.destinatari = l.otpEmail.isEmpty() ? QStringLiteral("Il codice arriva a qualsiasi email")
                                             : QStringLiteral("Solo: ") + l.otpEmail.join(QStringLiteral(", "));
    v.avvisoAperto = otpAperto(v.link, estese);
    v.accessi = l.accessi.mid(0, 5);
    // The last access is mentioned only after at least one opening; 1 gives "Aperto 1 volta", 2
    // gives "Aperto 2 volte".
    if (l.aperture == 0)
        v.piede = QStringLiteral("Non ancora aperto");
    else
        v.piede = QStringLiteral("Aperto %1 %2 · ultimo accesso %3")
                      .arg(l.aperture)
                      .arg(l.aperture == 1 ? QStringLiteral("volta") : QStringLiteral("volte"), quando(l.ultimoAccesso, ora));
    return v;
}

// ---- upload codes ----

QString testoScadenzaCodice(const std::optional<QDate> &scadenza)
{
    // The date here is a QDate and shows as "5/3/2026"; the expiry inside an existing code is
    // service text and keeps its zeros, "05/03/2026".
    return scadenza ? QStringLiteral("Vale fino al ") + giornoBreve(*scadenza) : QStringLiteral("Nessuna scadenza");
}

QString sottoCodice(const CodiceCaricamento &c)
{
    const QString scadenza = c.scadeIl ? QStringLiteral("fino al ") + giornoDaServizio(*c.scadeIl) : QStringLiteral("senza scadenza");
    const QString uso = c.aperture == 0
                            ? QStringLiteral("mai usato")
                            : QStringLiteral("usato %1 %2").arg(c.aperture).arg(c.aperture == 1 ? QStringLiteral("volta") : QStringLiteral("volte"));
    return scadenza + QStringLiteral(" · ") + uso;
}

QString testoCodice(const CodiceCaricamento &c, const QString &cartella)
{
    // The folder name is concatenated rather than passed through arg(), so a "%1" in it stays as
    // typed.
    QString t = QStringLiteral("Per caricare i file in «") + cartella + QStringLiteral("» vai su ") + paginaCodici() +
                QStringLiteral(" e scrivi il codice ") + c.aGruppi();
    if (c.scadeIl)
        t += QStringLiteral(" (vale fino al ") + giornoDaServizio(*c.scadeIl) + QLatin1Char(')');
    t += QStringLiteral(".\nOppure apri direttamente: ") + c.url;
    return t;
}

QUrl mailtoCodice(const CodiceCaricamento &c, const QString &cartella)
{
    // Every character that has a meaning in an address is encoded, "+" and "&" included, so the
    // folder's name cannot add fields of its own.
    auto codifica = [](const QString &t) { return QString::fromLatin1(QUrl::toPercentEncoding(t)); };
    // No recipient is set, leaving the address to be filled in when the message is opened.
    QUrl u;
    u.setScheme(QStringLiteral("mailto"));
    // Only the "&" before "body" is left bare, to separate the two fields. The values are already
    // encoded, line break included, so strict mode takes the query without the repairs of tolerant
    // parsing.
    u.setQuery(QStringLiteral("subject=") + codifica(QStringLiteral("Codice per caricare i file")) + QStringLiteral("&body=") +
                   codifica(testoCodice(c, cartella)),
               QUrl::StrictMode);
    return u;
}

SezioneCodici sezioneCodici(const std::optional<QList<CodiceCaricamento>> &codici,
                            const std::optional<CodiceCaricamento> &grande)
{
    SezioneCodici s;
    // A missing list is not an empty one: the section stays blank, without claiming that the
    // folder has no codes.
    if (!codici)
        return s;
    // The code shown large is left out of the rows. With codes 7 and 9 and 9 shown large, only 7
    // is listed, under "ALTRI CODICI ATTIVI".
    for (const CodiceCaricamento &c : *codici)
        if (!grande || c.id != grande->id)
            s.altri.append(c);
    if (!s.altri.isEmpty())
        s.titolo = grande ? QStringLiteral("ALTRI CODICI ATTIVI") : QStringLiteral("CODICI ATTIVI");
    else
        s.nessuno = !grande;
    return s;
}

// ---- document requests ----

std::optional<QStringList> aggiungiAttesi(const QStringList &attesi, const QString &testo)
{
    static const QRegularExpression separatori(QStringLiteral("[\\r\\n;]"));
    QStringList nuovi;
    for (const QString &pezzo : testo.split(separatori))
        if (const QString t = pezzo.trimmed(); !t.isEmpty())
            nuovi.append(t);
    if (nuovi.isEmpty())
        return std::nullopt;
    QStringList r = attesi;
    // The check runs against the growing result, so repeats within the typed text collapse too:
    // ["A"] plus "B; A; B" gives ["A", "B"]. Comparison is case-sensitive. If every name was
    // already there, the list comes back unchanged rather than as none.
    for (const QString &n : nuovi)
        if (!r.contains(n))
            r.append(n);
    return r;
}

PastigliaRichiesta pastigliaRichiesta(const StatoRichiesta &s)
{
    // Without expected names there is nothing to complete, so this comes before completa() and
    // shows a plain count that is never marked complete.
    if (s.attesi.isEmpty())
        return {QString::number(s.caricati.size()) + QStringLiteral(" ricevuti"), false};
    if (s.completa())
        return {QStringLiteral("Tutto ricevuto"), true};
    return {QStringLiteral("%1 di %2").arg(s.ricevuti()).arg(s.attesi.size()), false};
}

QString testoCaricati(const StatoRichiesta &s)
{
    if (s.caricati.isEmpty())
        return {};
    QStringList nomi;
    // Only the first six uploads are read, and those without a usable name are skipped. The final
    // "…" depends on the number of uploads, not of names: seven uploads show at most six names and
    // the ellipsis.
    for (const Json &c : s.caricati.mid(0, 6)) {
        QString nome;
        // The type checks come before get<std::string>(), which would throw on a value that is not
        // a string.
        if (c.is_object())
            if (auto it = c.find("nome"); it != c.end() && it->is_string())
                nome = QString::fromStdString(it->get<std::string>());
        if (!nome.isEmpty())
            nomi.append(nome);
    }
    return QStringLiteral("Caricati: ") + nomi.join(QStringLiteral(", ")) +
           (s.caricati.size() > 6 ? QStringLiteral("…") : QString());
}

QString titoloRichiesta(const LinkEsteso &link)
{
    // A missing request, one that is not an object, and a title that is absent, not text or empty
    // all lead to the generic "Richiesta".
    if (link.richiesta && link.richiesta->is_object())
        if (auto it = link.richiesta->find("titolo"); it != link.richiesta->end() && it->is_string()) {
            const QString t = QString::fromStdString(it->get<std::string>());
            if (!t.isEmpty())
                return t;
        }
    return QStringLiteral("Richiesta");
}

QString testoScadenzaRichiesta(const std::optional<QDate> &scadenza)
{
    return scadenza ? QStringLiteral("Scade il ") + giornoBreve(*scadenza) : QStringLiteral("Nessuna scadenza");
}

QString messaggioRichiestaCreata(bool copiato)
{
    return copiato ? QStringLiteral("Richiesta creata, link copiato: invialo tu al cliente.")
                   : QStringLiteral("Richiesta creata, ma il server non ha dato un link da copiare.");
}

} // namespace om
