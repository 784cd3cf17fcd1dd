/*
 * Builds the application's value records from JSON objects and formats sizes, times and initials
 * for display. Each reader picks its keys through the lettura helpers and hands back a finished
 * record, with no state kept between calls. The detail of an item is the largest reader: it reuses
 * the item reader on the same object, then fills its lists through two local helpers, and takes
 * the kind of each link from genereLink in the extra models. The formatting functions work on
 * plain values and don't touch JSON.
 */
#include "app/modelli.h"

#include "app/lettura.h"

#include <QRegularExpression>

#include <cmath>

namespace om {

using namespace lettura;

namespace {

// These breadcrumbs carry only an id and a name, so percorso is left without a value. An absent
// list gives an empty result, not an error.
QList<Briciola> briciole(const Json &o, const char *chiave)
{
    QList<Briciola> r;
    if (const Json *l = listaOAssente(o, chiave)) {
        for (const auto &e : *l) {
            const Json &b = elementoOggetto(e, chiave);
            r.append({.id = i(valore(b, "id")), .nome = testo(valore(b, "nome")), .percorso = std::nullopt});
        }
    }
    return r;
}

// The element type of the returned list is whatever fai returns for one object, so each caller
// chooses its record with a lambda. An absent key gives an empty list, which a caller can't tell
// from a list that is present but empty.
template<typename F>
auto ogni(const Json &o, const char *chiave, F &&fai) -> QList<decltype(fai(o))>
{
    QList<decltype(fai(o))> r;
    if (const Json *l = listaOAssente(o, chiave)) {
        for (const auto &e : *l)
            r.append(fai(elementoOggetto(e, chiave)));
    }
    return r;
}

} // namespace

// The fields fonte, percorso, formato and sistema are not read here and keep their defaults; a
// caller that needs other values must set them after this call.
Nodo Nodo::da(const Json &o)
{
    Nodo n;
    n.id = i(valore(o, "id"));
    n.tipo = testo(valore(o, "tipo"), QStringLiteral("file"));
    n.nome = testo(valore(o, "nome"), QString());
    n.parentId = in(valore(o, "parent_id"));
    n.clienteId = in(valore(o, "cliente_id"));
    n.cliente = testoOAssente(o, "cliente");
    n.dimensione = i(valore(o, "dimensione"));
    n.sha256 = testoOAssente(o, "sha256");
    n.versione = i(valore(o, "versione"));
    n.modificatoIl = d(valore(o, "modificato_il"));
    n.nelCestino = veroSoloSeVero(valore(o, "nel_cestino"));
    n.cancellato = veroSoloSeVero(valore(o, "cancellato"));
    n.visibile = falsoSoloSeFalso(valore(o, "visibile"));
    n.permesso = testoOAssente(o, "permesso");
    n.autore = testoOAssente(o, "autore");
    n.condiviso = veroSoloSeVero(valore(o, "condiviso"));
    n.preferito = veroSoloSeVero(valore(o, "preferito"));
    n.elementi = in(valore(o, "elementi"));
    n.estratto = testoOAssente(o, "estratto");
    const Json *s = valore(o, "scaricabile");
    // Downloading is allowed unless the value is exactly false, the number 0 or the text "0"; an
    // absent key leaves it allowed. Each type test comes before its get, since asking
    // nlohmann-style values for the wrong type throws.
    n.scaricabile = !(s && ((s->is_boolean() && !s->get<bool>()) || (s->is_number() && s->get<double>() == 0.0)
                            || (s->is_string() && s->get<std::string>() == "0")));
    // Read for their type only: a wrong type still fails the parse.
    (void)testoOAssente(o, "mime");
    (void)i(valore(o, "seq"));
    return n;
}

QString Nodo::estensione() const
{
    // The format replaces the name here only for the source "word": with formato "excel" a name
    // without a suffix still gives "xlsx". An unlisted format falls through to the name.
    if (fonte == QLatin1String("word")) {
        if (formato == QLatin1String("word"))
            return QStringLiteral("docx");
        if (formato == QLatin1String("excel"))
            return QStringLiteral("xlsx");
    }
    const int punto = nome.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a dot in first place (0), so ".profilo" has no extension.
    // Otherwise the last dot counts: "dati.tar.GZ" gives "gz".
    if (punto <= 0)
        return {};
    return nome.mid(punto + 1).toLower();
}

Dettaglio Dettaglio::da(const Json &o)
{
    // The item's own fields sit at the same level as the lists, so the same object is passed to
    // Nodo::da and to the list readers.
    Dettaglio r;
    r.nodo = Nodo::da(o);
    r.antenati = briciole(o, "antenati");
    r.versioni = ogni(o, "versioni", [](const Json &v) {
        return Versione{.versione = i(valore(v, "versione")),
                        .dimensione = i(valore(v, "dimensione")),
                        .creatoIl = d(valore(v, "creato_il"))};
    });
    r.condivisioni = ogni(o, "condivisioni", [](const Json &c) {
        return Condivisione{.clienteId = i(valore(c, "cliente_id")),
                            .nome = testo(valore(c, "nome")),
                            .permesso = testo(valore(c, "permesso"))};
    });
    r.link = ogni(o, "link", [](const Json &l) {
        LinkPubblico p;
        p.id = i(valore(l, "id"));
        p.url = testo(valore(l, "url"));
        p.protetto = veroSoloSeVero(valore(l, "protetto"));
        p.scadeIl = testoOAssente(l, "scade_il");
        p.consentiDownload = falsoSoloSeFalso(valore(l, "consenti_download"));
        p.consentiCaricamento = veroSoloSeVero(valore(l, "consenti_caricamento"));
        p.aperture = i(valore(l, "aperture"));
        p.ultimoAccesso = d(valore(l, "ultimo_accesso"));
        p.otp = veroSoloSeVero(valore(l, "otp"));
        // These entries are plain texts, not objects, so ogni can't read them and the list is
        // walked by hand.
        if (const Json *e = listaOAssente(l, "otp_email")) {
            for (const auto &x : *e)
                p.otpEmail.append(testo(&x));
        }
        p.accessi = ogni(l, "accessi", [](const Json &a) {
            return AccessoLink{.email = testo(valore(a, "email")), .quando = d(valore(a, "quando"))};
        });
        // Uses the rule shared with LinkEsteso::da, so that both records of the same link entry
        // agree on its kind.
        p.genere = genereLink(l);
        return p;
    });
    r.attivita = ogni(o, "attivita", [](const Json &a) {
        (void)testoOAssente(a, "dettaglio");
        return Attivita{.azione = testo(valore(a, "azione")),
                        .chi = testo(valore(a, "chi")),
                        .quando = d(valore(a, "quando"))};
    });
    return r;
}

Utente Utente::da(const Json &o)
{
    return Utente{.tipo = testo(valore(o, "tipo"), QStringLiteral("admin")),
                  .id = i(valore(o, "id")),
                  .nome = testo(valore(o, "nome"), QString()),
                  .email = testo(valore(o, "email"), QString()),
                  .ruolo = testo(valore(o, "ruolo"), QString())};
}

// The om:: qualifier is needed: inside the class the member of the same name hides the free
// function.
QString Utente::iniziali() const { return om::iniziali(nome); }

Spazio Spazio::da(const Json &o)
{
    (void)testo(valore(o, "tipo"));
    // The client, use and quota stay optional, so a value that was not given can be told from a
    // real 0.
    return Spazio{.clienteId = in(valore(o, "cliente_id")),
                  .nome = testo(valore(o, "nome")),
                  .usato = in(valore(o, "usato")),
                  .quota = in(valore(o, "quota"))};
}

CloudCollegato CloudCollegato::da(const Json &o)
{
    CloudCollegato c;
    c.id = i(valore(o, "id"));
    c.tipo = testo(valore(o, "tipo"));
    // The type stands in for a missing label, so tipo must be read before this line.
    c.etichetta = valore(o, "etichetta") ? testo(valore(o, "etichetta")) : c.tipo;
    c.nome = testo(valore(o, "nome"));
    c.stato = testo(valore(o, "stato"));
    c.errore = testoOAssente(o, "errore");
    c.clienti = i(valore(o, "clienti"));
    c.permesso = testo(valore(o, "permesso"), QStringLiteral("vedere"));
    return c;
}

TipoCloud TipoCloud::da(const Json &o)
{
    TipoCloud t;
    t.tipo = testo(valore(o, "tipo"));
    t.etichetta = testo(valore(o, "etichetta"));
    t.oauth = veroSoloSeVero(valore(o, "oauth"));
    t.campi = ogni(o, "campi", [](const Json &c) {
        return CampoCloud{.etichetta = testo(valore(c, "etichetta")),
                          .nome = testo(valore(c, "nome")),
                          .obbligatorio = veroSoloSeVero(valore(c, "obbligatorio")),
                          .segreto = veroSoloSeVero(valore(c, "segreto"))};
    });
    return t;
}

QString peso(qint64 byte)
{
    // Negative counts leave here too. Everything below has at least 1024 bytes, so the loop
    // divides at least once and the index divisioni - 1 can't become -1.
    if (byte < 1024)
        return QString::number(byte) + QStringLiteral(" B");
    static const char *const unita[] = {"KB", "MB", "GB", "TB"};
    double valore = static_cast<double>(byte);
    int divisioni = 0;
    // The limit of four divisions keeps the index inside unita. Larger counts stay in TB: 5 ×
    // 1024^5 bytes reads "5120 TB".
    while (valore >= 1024 && divisioni < 4) {
        valore /= 1024;
        ++divisioni;
    }
    QString testo;
    // The choice is made on the value before rounding: 1536 bytes become 1.5 and read "1,5 KB",
    // while 15360 become 15 and read "15 KB".
    if (valore < 10)
        testo = QString::number(std::round(valore * 10) / 10, 'f', 1);
    else
        testo = QString::number(std::round(valore), 'f', 0);
    // QString::number writes a dot whatever the locale, so the Italian comma is put in by hand.
    testo.replace(QLatin1Char('.'), QLatin1Char(','));
    return testo + QLatin1Char(' ') + QLatin1String(unita[divisioni - 1]);
}

QString quando(const std::optional<QDateTime> &tempo, const QDateTime &ora)
{
    if (!tempo || !tempo->isValid())
        return QStringLiteral("—");
    const qint64 giorni = tempo->date().daysTo(ora.toLocalTime().date());
    // Two calendar days apart or more is hours apart, whatever the time zones: the exact
    // difference, which costs a time-zone conversion of each time, is needed only nearer.
    if (giorni < 2) {
        // Elapsed minutes are tested before the day, so 23:50 seen at 00:10 the next day reads "20
        // min fa" and not "ieri". A time later than ora gives a number below 1 and reads "adesso".
        const qint64 minuti = tempo->msecsTo(ora) / 60000;
        if (minuti < 1)
            return QStringLiteral("adesso");
        if (minuti < 60)
            return QString::number(minuti) + QStringLiteral(" min fa");
    }
    // Reached after an hour or more, or for an older day; the clock time is shown only for today
    // and yesterday.
    const QString ore = tempo->time().toString(QStringLiteral("HH:mm"));
    if (giorni == 0)
        return QStringLiteral("oggi, ") + ore;
    if (giorni == 1)
        return QStringLiteral("ieri, ") + ore;
    static const char *const mesi[] = {"gen", "feb", "mar", "apr", "mag", "giu",
                                       "lug", "ago", "set", "ott", "nov", "dic"};
    const QDate g = tempo->date();
    // The month is 1 to 12 because the time was found valid at the top, so the index stays inside
    // mesi.
    return QStringLiteral("%1 %2 %3").arg(g.day()).arg(QLatin1String(mesi[g.month() - 1])).arg(g.year());
}

QString iniziali(const QString &nome)
{
    static const QRegularExpression spazi(QStringLiteral("\\s+"));
    // Runs of spaces count as one separator, and a blank name yields no parts, which leads to
    // "OM".
    const QStringList parti = nome.trimmed().split(spazi, Qt::SkipEmptyParts);
    if (parti.isEmpty())
        return QStringLiteral("OM");
    QString r = parti[0].left(1);
    // The second letter comes from the second word, not the last: "anna maria rossi" gives "AM".
    if (parti.size() > 1)
        r += parti[1].left(1);
    return r.toUpper();
}

} // namespace om
