// Sharing, link, upload-code and document-request actions: the records read from the service's
// link entries, the one rule that tells a request from an upload code from a public link, the
// body each action sends (keys in order) and what the test service makes of it, and the shares'
// fall-back on a service without the extended action.

#include "aiuti.h"
#include "descrizioni.h"
#include "drive_modello.h"
#include "segnaposti.h"

#include "app/api_extra.h"
#include "app/rete.h"

#include <QNetworkAccessManager>

using namespace om;
using namespace om::prova;

namespace {

// Turns a link kind into the word the tables expect. The switch has no default, so a kind added to
// the enum can be reported by a compiler that checks switches; until it is handled here it falls
// through to the empty string, which no row expects.
QString nomeGenere(GenereLink g)
{
    switch (g) {
    case GenereLink::pubblico:
        return QStringLiteral("pubblico");
    case GenereLink::codice:
        return QStringLiteral("codice");
    case GenereLink::richiesta:
        return QStringLiteral("richiesta");
    }
    return {};
}

// The drive web address, which upload codes without their own address are built on, reads as "WEB".
QString senzaIndirizzi(QString t)
{
    t.replace(indirizzoDriveWeb(), QStringLiteral("WEB"));
    return t;
}

// Flat text of a code, so that a table row can check every part at once and a failure prints all
// of it. An absent expiry shows as none, while a present one keeps its quotes.
QString descrivi(const CodiceCaricamento &c)
{
    // The arg calls fill the lowest numbered places still open, so their order must follow the
    // numbers: code and address take %1 and %2, the id %3, expiry and expired flag %4 and %5, the
    // openings %6.
    return senzaIndirizzi(QStringLiteral("%1 %2 id=%3 scade=%4 scaduto=%5 aperture=%6")
                              .arg(c.codice, c.url).arg(c.id).arg(opz(c.scadeIl), si(c.scaduto)).arg(c.aperture));
}

// An empty list gets its own word, so a failed comparison shows "nessuno" and not a blank.
QString descrivi(const QList<CodiceCaricamento> &l)
{
    QStringList r;
    for (const auto &c : l)
        r.append(descrivi(c));
    return r.isEmpty() ? QStringLiteral("nessuno") : r.join(QStringLiteral(" | "));
}

// The request is printed as its JSON text, with keys in the order they were read, so a row also
// checks that the object was copied unchanged. An expiry that is present but empty prints as ""
// and stays distinct from none.
QString descrivi(const LinkEsteso &l)
{
    return QStringLiteral("%1 %2 otpAperto=%3 richiesta=%4 scade=%5")
        .arg(l.id)
        .arg(nomeGenere(l.genere), si(l.otpAperto), l.richiesta ? testo(*l.richiesta) : QStringLiteral("none"), opz(l.scadeIl));
}

// Puts a whole sharing answer on one line: the two flags first, then shares, links and contact
// persons. The contact persons come last on purpose of the tests: referenti() cuts the text at
// "referenti: " and compares what follows.
QString descrivi(const CondivisioniNodo &c)
{
    QStringList condivise;
    for (const auto &x : c.condivisioni)
        condivise.append(QStringLiteral("%1 scaricabile=%2 scade=%3 referente=%4/%5")
                             .arg(x.clienteId)
                             .arg(si(x.scaricabile), opz(x.scadeIl), opz(x.referenteId), opz(x.referenteNome)));
    QStringList link;
    for (const auto &l : c.link)
        link.append(descrivi(l));
    QStringList referenti;
    // A client whose list is empty still appears, as in 15[], so a row can tell a client without
    // contact persons from a client that was not read at all.
    for (auto it = c.referenti.begin(); it != c.referenti.end(); ++it) {
        QStringList persone;
        for (const auto &p : it.value())
            persone.append(QStringLiteral("%1 %2 <%3>").arg(p.id).arg(p.nome, p.email));
        referenti.append(QString::number(it.key()) + QLatin1Char('[') + persone.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    return QStringLiteral("ripiego=%1 linkMancanti=%2 | condivisioni: %3 | link: %4 | referenti: %5")
        .arg(si(c.ripiego), si(c.linkMancanti), condivise.join(QStringLiteral("; ")), link.join(QStringLiteral("; ")),
             referenti.join(QStringLiteral("; ")));
}

// A tick after the name marks an expected file as received and the parentheses hold its file id.
// The count and the completeness come from the methods of StatoRichiesta, so these are tested
// along with the parsing.
QString descrivi(const StatoRichiesta &s)
{
    QStringList attesi;
    for (const auto &a : s.attesi)
        attesi.append(QStringLiteral("%1%2 (%3)").arg(a.nome, a.ricevuto ? QStringLiteral("✓") : QString(), opz(a.fileId)));
    QStringList caricati;
    // Json::value throws on anything but an object, so this relies on the reader having turned
    // plain entries into objects. A row sends "uno.pdf" and 3 as entries and finds both here under
    // "nome".
    for (const auto &c : s.caricati)
        caricati.append(QString::fromStdString(c.value("nome", std::string("?"))));
    return QStringLiteral("attesi: %1 | caricati: %2 | ricevuti=%3 completa=%4")
        .arg(attesi.join(QStringLiteral(", ")), caricati.join(QStringLiteral(", ")))
        .arg(s.ricevuti())
        .arg(si(s.completa()));
}

// A small drive: staff, a client with an account and contact persons, a team folder with a
// public link on its file, an upload code and a document request, and a folder shared with the
// client that may download, with a contact person.
Segnaposti prepara(Servizio &s)
{
    // Holds the service's lock until the function returns, so no request handled elsewhere under
    // that lock can see the drive half filled.
    std::lock_guard blocco(s.mutex());
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .ruolo = "amministratore"});
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test", .clienteId = 101});
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test",
                      .referenti = {{.id = 501, .nome = "Laura Bianchi", .email = "laura@bianchi.test"},
                                    {.id = 502, .nome = "Paolo Bianchi", .email = ""}}};
    d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "rossi@rossi.test"};
    const long long t = 1767225600; // 2026-01-01
    Segnaposti ids;
    // This reference is still read after a file and another folder have been created, when links 8
    // and 9 are made, so creaCartella must return a node that later creations do not move.
    auto &richieste = d.creaCartella("Richieste", std::nullopt, std::nullopt, t);
    // The keys are the names used in braces in the tables: {R} becomes the id of "Richieste", {a}
    // that of a.pdf and {F} that of "Fatture".
    ids["R"] = richieste.id;
    ids["a"] = d.creaFile("a.pdf", richieste.id, std::nullopt, "uno", t).id;
    auto &fatture = d.creaCartella("Fatture", std::nullopt, std::nullopt, t);
    fatture.condivisioni[101] = "vedere";
    // The options sit beside the permission, under the same client key. Contact 501 is one of the
    // two persons of client 101 above, which is how the reading can show "Laura Bianchi" from the
    // id alone.
    fatture.opzioniCondivisione[101] = {.scaricabile = true, .scadeIl = "2026-12-31", .referenteId = 501};
    ids["F"] = fatture.id;
    // The code has 16 characters and the link is not set to accept uploads, so it reads as a plain
    // public link. Tests use it for the e-mail code and as the link that is no request.
    d.link[7] = {.id = 7, .nodo = ids["a"], .codice = "0123456789abcdef", .url = s.indirizzo() + "/s/0123456789abcdef"};
    // Upload without download, as for an upload code. Its long code has just 6 characters, so what
    // makes it readable as one is the short code set below.
    LinkProva codice{.id = 8, .nodo = richieste.id, .codice = "c0d1ce", .url = s.indirizzo() + "/s/c0d1ce",
                     .consentiDownload = false, .consentiCaricamento = true};
    codice.codiceBreve = "K7M2Q9TX";
    d.link[8] = codice;
    // Carries the same two permissions as link 8 and lies in the same folder; the request object
    // below is what sets it apart. The pair checks that a request is not listed among the upload
    // codes.
    LinkProva richiesta{.id = 9, .nodo = richieste.id, .codice = "r1c", .url = s.indirizzo() + "/s/r1c",
                        .consentiDownload = false, .consentiCaricamento = true};
    // The inner list of two plain strings stays a JSON array, while the lists of key and value
    // pairs around it become an object. The order of the keys matters, because a row compares the
    // text.
    richiesta.richiesta = Json{{"titolo", "Documenti"}, {"messaggio", ""}, {"file_attesi", {"Carta", "Codice fiscale"}},
                               {"chiedi_nome", true}, {"chiedi_email", true}};
    d.link[9] = richiesta;
    // Keeps new links clear of the three seeded ids and makes the next one predictable: rows that
    // create a link expect id 10.
    d.prossimoLink = 10;
    return ids;
}

} // namespace

// Tests of two kinds share this class. Some hand parsed JSON straight to the readers; the others
// go through DriveApi to a test service, which either answers from the seeded drive or has one
// action's answer replaced by guasto(). Service, drive and client are rebuilt for every row, so no
// row sees what another changed.
class TestCondivisioni : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // A raw pointer that api works on, so it has to outlive api; cleanup() deletes it by hand.
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    // Filled again by init() for each row, from the drive just built.
    Segnaposti ids;

    // The first star opens the unique_ptr, the second asks ServizioDiProva for the service it
    // runs.
    Servizio &s() { return **servizio; }

    // Runs one operation from a table row; `a` carries its arguments.
    QString esegui(const QString &caso, const Json &a)
    {
        // Defaults to 0 because the rows about the state of a request carry a link and no id.
        const qint64 id = a.value("id", 0LL);
        if (caso == "codiciCaricamento")
            return descrivi(aspetta(ApiExtra::codiciCaricamento(*api, id)));
        if (caso == "creaCodiceCaricamento") {
            std::optional<QDate> giorno;
            // Without "scade" the day stays unset, which is a case of its own: the body must then
            // have no scade_il key at all.
            if (a.contains("scade"))
                giorno = QDate::fromString(qs(a["scade"]), Qt::ISODate);
            const CodiceCaricamento c = aspetta(ApiExtra::creaCodiceCaricamento(*api, id, giorno));
            // The service picks the code, so a row cannot name it. With 8 characters, code and
            // address, the first two words, give way to a fixed text: "ABCD2345 WEB/l/ABCD2345
            // id=10 scade=none" becomes "codice di 8 id=10 scade=none". With another length the
            // full description remains and the comparison shows it.
            return c.codice.size() == 8 ? QStringLiteral("codice di 8 ") + descrivi(c).section(QLatin1Char(' '), 2) : descrivi(c);
        }
        if (caso == "condivisioni")
            return descrivi(aspetta(ApiExtra::condivisioni(*api, id)));
        // The arguments are const, so operator[] cannot add a missing key and must not be used for
        // one: a row has to carry every key read this way.
        if (caso == "condividiCon")
            return testo(aspetta(ApiExtra::condividiCon(*api, id, a["cliente"].get<qint64>(), qs(a["permesso"]))));
        if (caso == "modificaCondivisione")
            return testo(aspetta(ApiExtra::modificaCondivisione(*api, id, a["cliente"].get<qint64>(), a["campi"])));
        if (caso == "creaRichiesta") {
            NuovaRichiesta r{.titolo = qs(a["titolo"]), .messaggio = qs(a["messaggio"]), .fileAttesi = {},
                             .chiediNome = a["nome"].get<bool>(), .chiediEmail = a["email"].get<bool>(), .scadeIl = std::nullopt};
            // Appended one by one, so the names reach the body in the order of the row.
            for (const auto &f : a["attesi"])
                r.fileAttesi.append(qs(f.get<std::string>()));
            if (a.contains("scade"))
                r.scadeIl = QDate::fromString(qs(a["scade"]), Qt::ISODate);
            const LinkRichiesta l = aspetta(ApiExtra::creaRichiesta(*api, id, r));
            return QStringLiteral("%1 %2").arg(l.id).arg(l.url);
        }
        if (caso == "statoRichiesta")
            return descrivi(aspetta(ApiExtra::statoRichiesta(*api, a["link"].get<qint64>())));
        // A misspelt operation in a table stops the whole run, so it cannot pass for an empty
        // result.
        qFatal("caso sconosciuto");
        return {};
    }

    // Puts the ids in place of the names in braces before parsing, since {"id":{R}} is not yet
    // valid JSON. Rows cannot hold the ids themselves: Qt Test calls a _data function before
    // init() has built the drive.
    QString esegui(const QString &caso, const QString &argomenti)
    {
        return esegui(caso, Json::parse(sostituisci(argomenti, ids).toStdString()));
    }

private slots:
    // Qt Test runs this before each row. The order counts: the drive needs a running service, and
    // the token needs the accounts that prepara() adds.
    void init()
    {
        servizio = std::make_unique<ServizioDiProva>(false);
        ids = prepara(s());
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        // Account 1 is the staff account, so tests act as staff unless they replace the token, as
        // rifiuti() does.
        api->token = QString::fromStdString(s().emettiToken(1));
    }

    // Undoes init() backwards: first api, which uses the client, then the client, then the service
    // it talks to. Deleting the client here, and not leaving it to the test object, keeps one
    // manager per row from piling up.
    void cleanup()
    {
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
    }

    // An upload code read from one link entry, or none.
    void codiceDa_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("atteso"); // "none", "ErroreTipo" or the code's description

        // Without codice_breve, the code itself counts if it is 8 ASCII letters or digits. It is
        // put in capitals, and the address is built from it: "ab12cd34" gives WEB/l/AB12CD34.
        // Fields that are absent read as none or 0.
        QTest::newRow("codice minuscolo, senza codice_breve") << R"({"id":5,"codice":"ab12cd34"})"
                                                              << "AB12CD34 WEB/l/AB12CD34 id=5 scade=none scaduto=0 aperture=0";
        QTest::newRow("codice di 7") << R"({"codice":"ab12cd3"})" << "none";
        QTest::newRow("codice di 9") << R"({"codice":"ab12cd345"})" << "none";
        QTest::newRow("codice con trattino") << R"({"codice":"ab12-d34"})" << "none";
        // Eight characters by count, so the length alone would let it pass; the accented letter is
        // what rules it out.
        QTest::newRow("codice non ASCII") << R"({"codice":"àb12cd34"})" << "none";
        QTest::newRow("codice lungo di un link") << R"({"codice":"0123456789abcdef"})" << "none";
        // As a true flag, codice_breve says that "codice" holds the short code, which is trimmed
        // and put in capitals but must still have the right shape. The next row has 4 characters
        // and gives none.
        QTest::newRow("codice_breve vero: conta il codice") << R"({"codice_breve":true,"codice":" k7m2q9tx "})"
                                                            << "K7M2Q9TX WEB/l/K7M2Q9TX id=0 scade=none scaduto=0 aperture=0";
        QTest::newRow("codice_breve 1, codice storto") << R"({"codice_breve":1,"codice":"k7m2"})" << "none";
        // As a text, codice_breve is the short code itself. It is trimmed and put in capitals with
        // no check of shape or length, and "codice" is not looked at.
        QTest::newRow("codice_breve testo: senza controllo di forma") << R"({"codice_breve":" xy-1 ","codice":"zz"})"
                                                                      << "XY-1 WEB/l/XY-1 id=0 scade=none scaduto=0 aperture=0";
        QTest::newRow("codice_breve falso: nessun codice") << R"({"codice_breve":false,"codice":"ab12cd34"})" << "none";
        // The text "0" counts as a false flag and not as a code named 0, so a well-formed "codice"
        // beside it is refused too.
        QTest::newRow("codice_breve 0: nessun codice") << R"({"codice_breve":"0","codice":"ab12cd34"})" << "none";
        QTest::newRow("url_breve http tenuto") << R"({"codice":"ab12cd34","url_breve":"https://corto.test/x"})"
                                               << "AB12CD34 https://corto.test/x id=0 scade=none scaduto=0 aperture=0";
        // A relative address is of no use outside the site, so it is dropped and built again from
        // the code, unlike the absolute one in the row before.
        QTest::newRow("url_breve relativo rifatto") << R"({"codice":"ab12cd34","url_breve":"/l/AB12CD34"})"
                                                    << "AB12CD34 WEB/l/AB12CD34 id=0 scade=none scaduto=0 aperture=0";
        // Numbers and flags may arrive as text, and a fraction is cut: "7" gives 7, "true" gives 1
        // and 2.9 gives 2. An empty expiry means no expiry for a code.
        QTest::newRow("campi indulgenti") << R"({"id":"7","codice":"AB12CD34","scade_il":"","scaduto":"true","aperture":2.9})"
                                          << "AB12CD34 WEB/l/AB12CD34 id=7 scade=none scaduto=1 aperture=2";
        QTest::newRow("scadenza") << R"({"id":7.0,"codice":"AB12CD34","scade_il":"2026-03-05","scaduto":0,"aperture":"3"})"
                                  << "AB12CD34 WEB/l/AB12CD34 id=7 scade=\"2026-03-05\" scaduto=0 aperture=3";
        // 1e300 does not fit a 64-bit integer, and converting it directly would be undefined in
        // C++. The reader has to notice and give 0.
        QTest::newRow("aperture enormi non traboccano") << R"({"codice":"AB12CD34","aperture":1e300})"
                                                        << "AB12CD34 WEB/l/AB12CD34 id=0 scade=none scaduto=0 aperture=0";
        // The expiry is not read as leniently as the numbers: a number where a text belongs
        // refuses the whole entry, so a wrong date is not quietly taken as no expiry.
        QTest::newRow("scade_il numero") << R"({"codice":"AB12CD34","scade_il":20260305})" << "ErroreTipo";
    }

    void codiceDa()
    {
        QFETCH(QString, voce);
        QFETCH(QString, atteso);
        const Json j = Json::parse(voce.toStdString());
        // The marker stands for an exception, and must be handled before the normal call, which
        // would throw out of the test.
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, CodiceCaricamento::da(j));
            return;
        }
        const auto c = CodiceCaricamento::da(j);
        // No code is an ordinary outcome, given as an empty result and not as an error.
        QCOMPARE(c ? descrivi(*c) : QStringLiteral("none"), atteso);
    }

    void aGruppi_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("atteso");
        // Only 8 characters are split, into 4 and 4. The lengths 6 and 9 below come back
        // unchanged, without a partial group.
        QTest::newRow("8") << "K7M2Q9TX" << "K7M2 Q9TX";
        QTest::newRow("6") << "K7M2Q9" << "K7M2Q9";
        QTest::newRow("9") << "K7M2Q9TXY" << "K7M2Q9TXY";
        QTest::newRow("vuoto") << "" << "";
    }

    void aGruppi()
    {
        QFETCH(QString, codice);
        QFETCH(QString, atteso);
        CodiceCaricamento c;
        c.codice = codice;
        QCOMPARE(c.aGruppi(), atteso);
    }

    // One rule tells what a link is, wherever it is read: alone, as an extended link, in an
    // item's detail.
    void genereLink_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("genere");

        QTest::newRow("richiesta") << R"({"richiesta":{"titolo":"T"},"consenti_caricamento":true})" << "richiesta";
        // A request object decides before anything else, even when it is empty and a short code
        // stands beside it.
        QTest::newRow("richiesta con codice breve") << R"({"richiesta":{},"codice_breve":"K7M2Q9TX","consenti_caricamento":true})"
                                                    << "richiesta";
        // A request that is not an object does not count as one, so the rule goes on to the short
        // code and the upload permission, here 1 for true.
        QTest::newRow("richiesta non oggetto") << R"({"richiesta":"T","codice_breve":"K7M2Q9TX","consenti_caricamento":1})" << "codice";
        QTest::newRow("codice che carica") << R"({"codice":"ab12cd34","consenti_caricamento":true})" << "codice";
        QTest::newRow("codice breve, caricamento testo") << R"({"codice_breve":"K7M2Q9TX","consenti_caricamento":"1"})" << "codice";
        // A well-formed code is not enough: without permission to upload, given as false here and
        // left out in the next row, the link is public.
        QTest::newRow("codice che non carica") << R"({"codice":"ab12cd34","consenti_caricamento":false})" << "pubblico";
        QTest::newRow("codice senza caricamento") << R"({"codice":"ab12cd34"})" << "pubblico";
        // The opposite half of the rule: upload is allowed, but 16 characters are no upload code,
        // so the link stays public.
        QTest::newRow("link che carica senza codice") << R"({"codice":"0123456789abcdef","consenti_caricamento":true})" << "pubblico";
        QTest::newRow("link semplice") << R"({"id":1,"url":"https://x/s/1"})" << "pubblico";
    }

    void genereLink()
    {
        QFETCH(QString, voce);
        QFETCH(QString, genere);
        const Json j = Json::parse(voce.toStdString());
        // Needs the om:: prefix because this slot has the same name and hides the function inside
        // the class. The same entry then goes through the two other readers, which must agree with
        // it.
        QCOMPARE(nomeGenere(om::genereLink(j)), genere);
        QCOMPARE(nomeGenere(LinkEsteso::da(j).genere), genere);
        Json dettaglio = Json::object();
        dettaglio["link"] = Json::array({j});
        QCOMPARE(nomeGenere(Dettaglio::da(dettaglio).link.front().genere), genere);
    }

    void linkEsteso_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("atteso");

        // otpAperto means that anyone can ask for a code: the e-mail code is on and no recipients
        // are named. An absent list and an empty one, in the next row, count the same.
        QTest::newRow("otp a chiunque") << R"({"id":3,"otp":true})" << "3 pubblico otpAperto=1 richiesta=none scade=none";
        QTest::newRow("otp, lista vuota") << R"({"id":3,"otp":"1","otp_email":[]})" << "3 pubblico otpAperto=1 richiesta=none scade=none";
        QTest::newRow("otp ad alcuni") << R"({"id":3,"otp":true,"otp_email":["a@b.it"]})" << "3 pubblico otpAperto=0 richiesta=none scade=none";
        // When the service sends otp_aperto its value is taken as it is. Derived from the other
        // fields, this row would give 1, since otp is on and no recipients are listed.
        QTest::newRow("otp_aperto vince") << R"({"id":3,"otp":true,"otp_aperto":0})" << "3 pubblico otpAperto=0 richiesta=none scade=none";
        QTest::newRow("otp spento") << R"({"id":"3","otp":false})" << "3 pubblico otpAperto=0 richiesta=none scade=none";
        // Here an empty expiry is kept as an empty text, while CodiceCaricamento reads the same
        // value as none.
        QTest::newRow("scadenza vuota resta vuota") << R"({"id":3,"scade_il":""})" << "3 pubblico otpAperto=0 richiesta=none scade=\"\"";
        QTest::newRow("richiesta copiata") << R"({"id":3,"richiesta":{"b":1,"a":[]}})"
                                           << "3 richiesta otpAperto=0 richiesta={\"b\":1,\"a\":[]} scade=none";
        QTest::newRow("otp_email testo") << R"({"id":3,"otp":true,"otp_email":"a@b.it"})" << "ErroreTipo";
        // The list is checked even where otp_aperto already gives the answer, so a malformed
        // otp_email does not go unnoticed.
        QTest::newRow("otp_email testo anche con otp_aperto") << R"({"id":3,"otp_aperto":true,"otp_email":"a@b.it"})" << "ErroreTipo";
    }

    void linkEsteso()
    {
        QFETCH(QString, voce);
        QFETCH(QString, atteso);
        const Json j = Json::parse(voce.toStdString());
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, LinkEsteso::da(j));
            return;
        }
        QCOMPARE(descrivi(LinkEsteso::da(j)), atteso);
    }

    // The recipients of the e-mail code as typed become the list the service takes.
    void destinatari_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QStringList>("lista");
        QTest::newRow("vuoto: chiunque") << "" << QStringList();
        // Pieces that are blank after trimming are dropped, so commas and spaces alone give the
        // empty list, which means anyone.
        QTest::newRow("solo spazi") << "  , " << QStringList();
        QTest::newRow("indirizzo e dominio") << "anna@studio.it, @rossi.it" << QStringList{"anna@studio.it", "@rossi.it"};
        QTest::newRow("virgole in più") << "a@b.it,, c@d.it ,\n e@f.it," << QStringList{"a@b.it", "c@d.it", "e@f.it"};
        QTest::newRow("nome e indirizzo") << "Mario Rossi <m@x.it>" << QStringList{"Mario Rossi <m@x.it>"};
        // A comma inside double quotes belongs to the name. Splitting at every comma would give
        // three entries here, two of them broken; the right answer is two.
        QTest::newRow("nome tra virgolette con la virgola") << "\"Rossi, Mario\" <m@x.it>, @studio.it"
                                                            << QStringList{"\"Rossi, Mario\" <m@x.it>", "@studio.it"};
        // Not a separator: the service refuses the entry by name, so the user sees what to mend.
        QTest::newRow("punto e virgola") << "a@b.it; c@d.it" << QStringList{"a@b.it; c@d.it"};
    }

    void destinatari()
    {
        QFETCH(QString, testo);
        QFETCH(QStringList, lista);
        QCOMPARE(destinatariOtp(testo), lista);
    }

    // The service takes the list: empty (anyone with a code), or addresses and domains.
    void destinatariAlServizio()
    {
        // Starts from an explicit array because a default Json is null: with no recipients the
        // body must carry [], not null.
        auto lista = [](const QStringList &l) {
            Json j = Json::array();
            for (const auto &x : l)
                j.push_back(ss(x));
            return j;
        };
        const Json campi = {{"otp", true}, {"otp_email", lista(destinatariOtp(QString()))}};
        aspetta(api->modificaLink(7, campi));
        // link_id comes first and the changed fields follow in the order given. The empty list has
        // to be sent, since it is what opens the link to anyone.
        QCOMPARE(QString::fromStdString(s().registro("drive/link_modifica").back().corpo),
                 QStringLiteral(R"({"link_id":7,"otp":true,"otp_email":[]})"));
        const CondivisioniNodo prima = aspetta(ApiExtra::condivisioni(*api, ids["a"]));
        QVERIFY(prima.link.front().otpAperto);
        const QStringList destinatari = destinatariOtp(QStringLiteral("Anna Bianchi <anna@studio.it>, @rossi.it"));
        // Sends the recipients alone. The check on otp further down shows that a field left out of
        // a change keeps its value, so the e-mail code stays on from the first change.
        const Json altri = {{"otp_email", lista(destinatari)}};
        aspetta(api->modificaLink(7, altri));
        const Dettaglio d = aspetta(api->dettaglio(ids["a"]));
        // The entry with a name comes back whole, name and angle brackets included, so what the
        // user typed can be shown again.
        QCOMPARE(d.link.front().otpEmail, destinatari);
        QVERIFY(d.link.front().otp);
        const CondivisioniNodo dopo = aspetta(ApiExtra::condivisioni(*api, ids["a"]));
        QVERIFY(!dopo.link.front().otpAperto);
    }

    // Each action: the body sent, in order, and what comes of the answer.
    void azioni_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("argomenti");
        QTest::addColumn<QString>("azione");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("risultato");

        // Codes are read from the folder's detail, not from an action of their own. The folder
        // holds links 8 and 9, and 9 is left out because it is a request.
        QTest::newRow("codici") << "codiciCaricamento" << R"({"id":{R}})" << "drive/nodo" << R"({"id":{R}})"
                                << "K7M2Q9TX WEB/l/K7M2Q9TX id=8 scade=none scaduto=0 aperture=0";
        // Three fields make a new link an upload code: the short code asked for with 1, download
        // off and upload on. The id is 10 because the drive was seeded up to 9.
        QTest::newRow("nuovo codice") << "creaCodiceCaricamento" << R"({"id":{R}})" << "drive/link_crea"
                                      << R"({"id":{R},"codice_breve":1,"consenti_download":false,"consenti_caricamento":true})"
                                      << "codice di 8 id=10 scade=none scaduto=0 aperture=0";
        QTest::newRow("nuovo codice con scadenza") << "creaCodiceCaricamento" << R"({"id":{R},"scade":"2099-03-05"})" << "drive/link_crea"
                                                   << R"({"id":{R},"codice_breve":1,"consenti_download":false,"consenti_caricamento":true,"scade_il":"2099-03-05"})"
                                                   << "codice di 8 id=10 scade=\"2099-03-05\" scaduto=0 aperture=0";
        // The answer holds an empty list of links, which is not the same as no list: linkMancanti
        // stays 0 and the item's detail is not asked. A contact without e-mail prints as <>.
        QTest::newRow("condivisioni") << "condivisioni" << R"({"id":{F}})" << "drive/condivisioni" << R"({"id":{F}})"
                                      << "ripiego=0 linkMancanti=0 | condivisioni: 101 scaricabile=1 scade=\"2026-12-31\" "
                                         "referente=501/\"Laura Bianchi\" | link:  | referenti: "
                                         "101[501 Laura Bianchi <laura@bianchi.test>, 502 Paolo Bianchi <>]";
        // The two links of one folder show the rule at work: same permissions, yet 8 is a code and
        // 9 a request, whose object arrives with its keys in order.
        QTest::newRow("link di una cartella") << "condivisioni" << R"({"id":{R}})" << "drive/condivisioni" << R"({"id":{R}})"
                                              << "ripiego=0 linkMancanti=0 | condivisioni:  | link: 8 codice otpAperto=0 richiesta=none "
                                                 "scade=none; 9 richiesta otpAperto=0 richiesta={\"titolo\":\"Documenti\",\"messaggio\":\"\","
                                                 "\"file_attesi\":[\"Carta\",\"Codice fiscale\"],\"chiedi_nome\":true,\"chiedi_email\":true} "
                                                 "scade=none | referenti: ";
        // Download is refused explicitly with 0, so the result does not hang on what the service
        // would assume for a missing field.
        QTest::newRow("condividi") << "condividiCon" << R"({"id":{a},"cliente":102,"permesso":"modificare"})" << "drive/condividi"
                                   << R"({"id":{a},"cliente_id":102,"permesso":"modificare","scaricabile":0})" << "{}";
        // The fields are laid over a body that already holds id and cliente_id. A repeated
        // cliente_id therefore keeps second place and appears once, though it comes after
        // scaricabile in the fields. The empty scade_il is passed on and not dropped.
        QTest::newRow("modifica: cliente_id tra i campi resta al suo posto")
            << "modificaCondivisione" << R"({"id":{F},"cliente":101,"campi":{"scaricabile":false,"cliente_id":101,"scade_il":""}})"
            << "drive/condivisione_modifica" << R"({"id":{F},"cliente_id":101,"scaricabile":false,"scade_il":""})" << "{}";
        QTest::newRow("modifica referente") << "modificaCondivisione" << R"({"id":{F},"cliente":101,"campi":{"referente_id":0,"permesso":"modificare"}})"
                                            << "drive/condivisione_modifica" << R"({"id":{F},"cliente_id":101,"referente_id":0,"permesso":"modificare"})"
                                            << "{}";
        // In the body the expiry stands before the request object, as a property of the link and
        // not of the request.
        QTest::newRow("richiesta") << "creaRichiesta"
                                   << R"({"id":{R},"titolo":"Dichiarazione","messaggio":"Entro marzo","attesi":["CU","Spese mediche"],"nome":true,"email":false,"scade":"2099-03-05"})"
                                   << "drive/link_crea"
                                   << R"({"id":{R},"consenti_download":false,"consenti_caricamento":true,"scade_il":"2099-03-05","richiesta":{"titolo":"Dichiarazione","messaggio":"Entro marzo","file_attesi":["CU","Spese mediche"],"chiedi_nome":true,"chiedi_email":false}})"
                                   << "10 SERVIZIO/s/";
        // Without a day the scade_il key is missing altogether, while an empty message and an
        // empty list of files are still sent.
        QTest::newRow("richiesta senza scadenza") << "creaRichiesta"
                                                  << R"({"id":{R},"titolo":"T","messaggio":"","attesi":[],"nome":false,"email":true})"
                                                  << "drive/link_crea"
                                                  << R"({"id":{R},"consenti_download":false,"consenti_caricamento":true,"richiesta":{"titolo":"T","messaggio":"","file_attesi":[],"chiedi_nome":false,"chiedi_email":true}})"
                                                  << "10 SERVIZIO/s/";
        QTest::newRow("stato richiesta") << "statoRichiesta" << R"({"link":9})" << "drive/richiesta_stato" << R"({"link_id":9})"
                                         << "attesi: Carta (none), Codice fiscale (none) | caricati:  | ricevuti=0 completa=0";
    }

    void azioni()
    {
        QFETCH(QString, caso);
        QFETCH(QString, argomenti);
        QFETCH(QString, azione);
        QFETCH(QString, corpo);
        QFETCH(QString, risultato);
        // The service's address is known only at run time, so it is swapped for a fixed word
        // before comparing.
        QString esito = esegui(caso, argomenti).replace(servizio->indirizzo(), QStringLiteral("SERVIZIO"));
        // The link's code is chosen by the service, so the text is cut after the 3 characters of
        // "/s/": "10 SERVIZIO/s/abc" becomes "10 SERVIZIO/s/". Were "/s/" missing, indexOf would
        // give -1 and only "10" would remain, which fails the comparison.
        if (caso == "creaRichiesta")
            esito = esito.left(esito.indexOf(QStringLiteral("/s/")) + 3);
        QCOMPARE(esito, sostituisci(risultato, ids));
        const auto registro = s().registro();
        // Exactly one request per action. Seeding writes to the drive directly and leaves nothing
        // in the log, so a second entry would be an extra call made by the action itself.
        QCOMPARE(registro.size(), size_t(1));
        QCOMPARE(QString::fromStdString(registro.front().azione), azione);
        QCOMPARE(QString::fromStdString(registro.front().corpo), sostituisci(corpo, ids));
    }

    // What the service keeps of a new code, a new request and a changed share is what the next
    // reading shows.
    void effettiSulServizio()
    {
        const CodiceCaricamento nuovo = aspetta(ApiExtra::creaCodiceCaricamento(*api, ids["R"]));
        QCOMPARE(nuovo.url, indirizzoDriveWeb() + QStringLiteral("/l/") + nuovo.codice);
        // Eight characters and the space between the two groups.
        QCOMPARE(nuovo.aGruppi().size(), qsizetype(9));
        const auto codici = aspetta(ApiExtra::codiciCaricamento(*api, ids["R"]));
        // The seeded code 8 and the new one. The new one is last, so the order of the links is
        // kept.
        QCOMPARE(codici.size(), qsizetype(2));
        QCOMPARE(codici.back().codice, nuovo.codice);

        // A code past its last day is left out.
        const Json scaduto = {{"scade_il", "2020-01-01"}};
        aspetta(api->modificaLink(8, scaduto));
        // Compared as a list of one, which checks both that the expired code is gone and that the
        // new one reads the same as when it was created.
        QCOMPARE(descrivi(aspetta(ApiExtra::codiciCaricamento(*api, ids["R"]))), descrivi(QList<CodiceCaricamento>{nuovo}));

        // Changes four things in one call, and they are then read from two places: the extended
        // sharing answer for the first three, the item's detail for the permission.
        const Json campi = {{"scaricabile", false}, {"scade_il", "2027-01-31"}, {"referente_id", 502}, {"permesso", "modificare"}};
        aspetta(ApiExtra::modificaCondivisione(*api, ids["F"], 101, campi));
        const auto c = aspetta(ApiExtra::condivisioni(*api, ids["F"])).condivisioni.front();
        // The change sent only the id 502; the name in the reading is found by the service among
        // the client's contact persons.
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(si(c.scaricabile), opz(c.scadeIl), opz(c.referenteNome)),
                 QStringLiteral("0 \"2027-01-31\" \"Paolo Bianchi\""));
        QCOMPARE(aspetta(api->dettaglio(ids["F"])).condivisioni.front().permesso, QStringLiteral("modificare"));

        // A new share starts without download, whatever the share before it allowed.
        aspetta(api->rimuoviCondivisione(ids["F"], 101));
        aspetta(ApiExtra::condividiCon(*api, ids["F"], 101, QStringLiteral("vedere")));
        QVERIFY(!aspetta(ApiExtra::condivisioni(*api, ids["F"])).condivisioni.front().scaricabile);
    }

    // The state of a request follows the files that arrive through its link.
    void richiestaSeguitaFinoAllaFine()
    {
        const NuovaRichiesta nuova{.titolo = QStringLiteral("Dichiarazione"), .messaggio = {},
                                   .fileAttesi = {QStringLiteral("CU"), QStringLiteral("Spese")}, .chiediNome = true,
                                   .chiediEmail = true, .scadeIl = std::nullopt};
        const LinkRichiesta l = aspetta(ApiExtra::creaRichiesta(*api, ids["R"], nuova));
        QVERIFY(l.url.startsWith(servizio->indirizzo()));
        // "cu.pdf" satisfies the expected "CU", so neither the case of the letters nor the
        // extension counts in the match.
        caricaDaLink(s(), l.id, "cu.pdf", "CU 2025", "Anna", "anna@studio.it");
        // Matches no expected name: it is kept among the uploads but must not raise the count of
        // received files.
        caricaDaLink(s(), l.id, "foto.jpg", "foto");
        // The id of the uploaded file is not known here, so the text is cut at the first
        // parenthesis: "attesi: CU✓ (12), Spese" leaves "attesi: CU✓ ".
        QCOMPARE(descrivi(aspetta(ApiExtra::statoRichiesta(*api, l.id))).section(QLatin1Char('('), 0, 0),
                 QStringLiteral("attesi: CU✓ "));
        QCOMPARE(aspetta(ApiExtra::statoRichiesta(*api, l.id)).ricevuti(), qint64(1));
        QVERIFY(!aspetta(ApiExtra::statoRichiesta(*api, l.id)).completa());
        caricaDaLink(s(), l.id, "Spese.pdf", "spese");
        const StatoRichiesta fine = aspetta(ApiExtra::statoRichiesta(*api, l.id));
        QVERIFY(fine.completa());
        // All three uploads are listed, the unexpected photo included, though completeness rests
        // on the two expected files.
        QCOMPARE(fine.caricati.size(), qsizetype(3));
        // The request is no upload code, and shows as a request among the folder's links.
        QCOMPARE(aspetta(ApiExtra::codiciCaricamento(*api, ids["R"])).size(), qsizetype(1));
        QCOMPARE(aspetta(ApiExtra::condivisioni(*api, ids["R"])).link.back().genere, GenereLink::richiesta);
    }

    // Request states as a service might send them.
    void statoRichiestaLetto_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        // With nothing expected, 0 of 0 received must not count as complete.
        QTest::newRow("vuoto: mai completa") << "{}" << "attesi:  | caricati:  | ricevuti=0 completa=0";
        // The first two count as received, from 1 and "true", while "no" is false, so 2 of 3 is
        // not complete. File ids are as lenient: an empty text is none, 7.0 reads as 7 and "12" as
        // 12.
        QTest::newRow("file_id vuoto, reale, testo")
            << R"({"attesi":[{"nome":"A","ricevuto":1,"file_id":""},{"nome":"B","ricevuto":"true","file_id":7.0},{"nome":"C","ricevuto":"no","file_id":"12"}]})"
            << "attesi: A✓ (none), B✓ (7), C (12) | caricati:  | ricevuti=2 completa=0";
        QTest::newRow("tutti arrivati") << R"({"attesi":[{"nome":"A","ricevuto":true}],"caricati":[{"nome":"a.pdf","x":1}]})"
                                        << "attesi: A✓ (none) | caricati: a.pdf | ricevuti=1 completa=1";
        // Uploads given as bare values become objects with a name, and the number 3 becomes the
        // text "3". Files without any expected ones still do not complete the request.
        QTest::newRow("caricati semplici nomi") << R"({"caricati":["uno.pdf",{"nome":"due.pdf"},3]})"
                                                << "attesi:  | caricati: uno.pdf, due.pdf, 3 | ricevuti=0 completa=0";
        // A wrong type in the expected files is an error, here and in the next row, and is not
        // read as an empty list, which would hide that the request asks for something.
        QTest::newRow("attesi non lista") << R"({"attesi":{}})" << "ErroreTipo";
        QTest::newRow("atteso non oggetto") << R"({"attesi":["A"]})" << "ErroreTipo";
    }

    void statoRichiestaLetto()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        // Replaces the service's answer for this action with the row's data inside the usual
        // envelope, so the link number passed below has no effect on the result.
        s().guasto("drive/richiesta_stato", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, aspetta(ApiExtra::statoRichiesta(*api, 9)));
            return;
        }
        QCOMPARE(descrivi(aspetta(ApiExtra::statoRichiesta(*api, 9))), atteso);
    }

    // A service that answers without a usable short code.
    void codiceNonCreato_data()
    {
        QTest::addColumn<QString>("data");
        // The three rows all answer with success, but in none of them can a short code be read: no
        // link, a list in place of the link, and a link whose 16-character code is no short one.
        QTest::newRow("senza link") << "{}";
        QTest::newRow("link non oggetto") << R"({"link":[1]})";
        QTest::newRow("link senza codice breve") << R"({"link":{"id":3,"codice":"0123456789abcdef"}})";
    }

    void codiceNonCreato()
    {
        QFETCH(QString, data);
        s().guasto("drive/link_crea", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        const auto e = erroreDi(ApiExtra::creaCodiceCaricamento(*api, ids["R"]));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Il server non ha creato il codice breve: va aggiornato."));
        // Status 0 tells this error from a refusal by the service: the answer was a 200, and it is
        // the client that found it unusable.
        QCOMPARE(e->stato, 0);
    }

    // Codes among a folder's links: only upload codes by the shared rule, not expired, in order.
    void codiciTraILink()
    {
        // Two of the seven entries remain. Link 2 cannot upload, 3 is expired through the text
        // "1", 4 is a request, the bare 7 is skipped without an error, and "zz" in 5 lacks the
        // shape of a code. Link 6 stays because a textual codice_breve is not checked for shape,
        // and it keeps its own address.
        const std::string link = R"({"link":[
            {"id":1,"codice":"ab12cd34","consenti_caricamento":true},
            {"id":2,"codice":"ef56gh78","consenti_caricamento":false},
            {"id":3,"codice_breve":"K7M2Q9TX","consenti_caricamento":1,"scaduto":"1"},
            {"id":4,"codice_breve":"K7M2Q9TY","consenti_caricamento":"true","richiesta":{"titolo":"T"}},
            7,
            {"id":5,"codice":"zz","consenti_caricamento":true},
            {"id":6,"codice_breve":"QQ","consenti_caricamento":true,"url_breve":"https://b.test/QQ"}]})";
        s().guasto("drive/nodo", Guasto{.stato = 200, .corpo = busta(link)});
        QCOMPARE(descrivi(aspetta(ApiExtra::codiciCaricamento(*api, ids["R"]))),
                 QStringLiteral("AB12CD34 WEB/l/AB12CD34 id=1 scade=none scaduto=0 aperture=0 | "
                                "QQ https://b.test/QQ id=6 scade=none scaduto=0 aperture=0"));
    }

    // A service without "drive/condivisioni": 404 and 400 read the item's detail instead, and
    // say so; any other failure is the caller's.
    void ripiego_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("atteso"); // the description, or the failure's status and text
        // The detail gives the client of the share but none of its options: the drive was seeded
        // with download allowed, an expiry and a contact, and here they read as 0 and none. The
        // flag ripiego tells the caller that these are defaults and not facts.
        QTest::newRow("404") << 404 << "ripiego=1 linkMancanti=0 | condivisioni: 101 scaricabile=0 scade=none referente=none/none"
                                       " | link:  | referenti: ";
        QTest::newRow("400") << 400 << "ripiego=1 linkMancanti=0 | condivisioni: 101 scaricabile=0 scade=none referente=none/none"
                                       " | link:  | referenti: ";
        QTest::newRow("500") << 500 << "500 Vecchio";
        QTest::newRow("403") << 403 << "403 Vecchio";
    }

    void ripiego()
    {
        QFETCH(int, stato);
        QFETCH(QString, atteso);
        s().guasto("drive/condivisioni",
                   Guasto{.stato = stato, .corpo = std::string(R"({"success":false,"message":"Vecchio"})")});
        // One body serves both outcomes. A fall-back must have read the detail once, a passed-on
        // failure not at all. If a 500 were swallowed, the description would be compared with "500
        // Vecchio" and fail.
        try {
            QCOMPARE(descrivi(aspetta(ApiExtra::condivisioni(*api, ids["F"]))), atteso);
            QCOMPARE(s().conta("drive/nodo"), 1);
        } catch (const ErroreApi &e) {
            QCOMPARE(QStringLiteral("%1 %2").arg(e.stato).arg(e.messaggio), atteso);
            QCOMPARE(s().conta("drive/nodo"), 0);
        }
    }

    // Links missing from the answer are asked of the item's detail; when that fails the list is
    // marked as unknown, not presented as empty.
    void linkDalDettaglio_data()
    {
        QTest::addColumn<QString>("nodo"); // the answer of "drive/nodo": "" for the service's own, else a fault
        QTest::addColumn<QString>("atteso");
        QTest::newRow("dal dettaglio") << "" << "linkMancanti=0 link=8,9";
        QTest::newRow("dettaglio fallito") << "500" << "linkMancanti=1 link=";
        // A detail whose links are not a list counts as a failed one: the list is marked unknown
        // and no exception reaches the caller, who still gets the shares.
        QTest::newRow("link non lista") << R"({"link":{}})" << "linkMancanti=1 link=";
    }

    void linkDalDettaglio()
    {
        QFETCH(QString, nodo);
        QFETCH(QString, atteso);
        // The answer has no "link" key, which is what makes condivisioni() turn to the item's
        // detail. An empty list there would be taken as the answer.
        s().guasto("drive/condivisioni", Guasto{.stato = 200, .corpo = busta(R"({"condivisioni":[]})")});
        if (nodo == "500")
            s().guasto("drive/nodo", Guasto{.stato = 500, .corpo = std::string("guasto")});
        else if (!nodo.isEmpty())
            s().guasto("drive/nodo", Guasto{.stato = 200, .corpo = busta(nodo.toStdString())});
        const CondivisioniNodo c = aspetta(ApiExtra::condivisioni(*api, ids["R"]));
        QStringList link;
        for (const auto &l : c.link)
            link.append(QString::number(l.id));
        QCOMPARE(QStringLiteral("linkMancanti=%1 link=%2").arg(si(c.linkMancanti), link.join(QLatin1Char(','))), atteso);
    }

    // Contact persons keyed by client, listed with their client, or replaced by a share's own.
    void referenti_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        // In a client's list an entry that is not an object is skipped, and null stands for an
        // empty list. Most rows here send "link":[] so that the item's detail is not asked as
        // well.
        QTest::newRow("oggetto per cliente") << R"({"link":[],"referenti":{"12":[{"id":1,"nome":"A","email":"a@x"},7],"15":null}})"
                                             << "12[1 A <a@x>]; 15[]";
        // The client number is matched by value, so "12" and 12.0 fall under the same client, and
        // the id 3.5 is cut to 3. An entry without a client and the bare "x" are dropped, since
        // there is nobody to list them under.
        QTest::newRow("lista con cliente_id")
            << R"({"link":[],"referenti":[{"cliente_id":"12","id":"1","nome":"A"},{"id":2,"nome":"senza cliente"},"x",{"cliente_id":12.0,"id":3.5,"email":"c@x"},{"cliente_id":15,"id":4}]})"
            << "12[1 A <>, 3  <c@x>]; 15[4  <>]";
        // The share's own list takes the place of the general one for that client and is not added
        // to it: contact 1 is gone and 9 remains.
        QTest::newRow("la condivisione sostituisce")
            << R"({"link":[],"referenti":{"12":[{"id":1,"nome":"A"}]},"condivisioni":[{"cliente_id":12,"referenti":[{"id":9,"nome":"Z"}]}]})"
            << "12[9 Z <>]";
        QTest::newRow("altro tipo: nessuno") << R"({"link":[],"referenti":"12"})" << "";
        // The whole field of another type is ignored, as in the row before, but inside a keyed
        // object a client's value must be a list or null.
        QTest::newRow("lista di un cliente non lista") << R"({"link":[],"referenti":{"12":{"id":1}}})" << "ErroreTipo";
        QTest::newRow("condivisione non oggetto") << R"({"link":[],"condivisioni":[3]})" << "ErroreTipo";
        // Stricter than the reading of upload codes, which skips a link that is not an object.
        QTest::newRow("link non oggetto") << R"({"link":[3]})" << "ErroreTipo";
    }

    void referenti()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        s().guasto("drive/condivisioni", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, aspetta(ApiExtra::condivisioni(*api, ids["F"])));
            return;
        }
        const QString tutto = descrivi(aspetta(ApiExtra::condivisioni(*api, ids["F"])));
        // Keeps what follows "referenti: ", so the rows need not repeat the shares and links.
        QCOMPARE(tutto.section(QStringLiteral("referenti: "), 1), atteso);
    }

    // The contact's name of a share, from an object, a text or the name key.
    void referenteNome_data()
    {
        QTest::addColumn<QString>("voce");
        QTest::addColumn<QString>("atteso");
        // The order of choice is the name in a contact object, then referente_nome, then a contact
        // given as text. In this row the object wins over "Altro"; two rows below referente_nome
        // wins over the text.
        QTest::newRow("oggetto") << R"({"referente":{"nome":"Laura"},"referente_nome":"Altro"})" << "\"Laura\"";
        // An object without a name gives an empty text and not none: there is a contact, but its
        // name is not known.
        QTest::newRow("oggetto senza nome") << R"({"referente":{}})" << "\"\"";
        QTest::newRow("referente_nome") << R"({"referente_nome":"Paolo","referente":"Altro"})" << "\"Paolo\"";
        QTest::newRow("referente testo") << R"({"referente":"Carlo"})" << "\"Carlo\"";
        QTest::newRow("nessuno") << R"({"referente_id":""})" << "none";
        QTest::newRow("referente numero") << R"({"referente":5})" << "ErroreTipo";
    }

    void referenteNome()
    {
        QFETCH(QString, voce);
        QFETCH(QString, atteso);
        const Json j = Json::parse(voce.toStdString());
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, CondivisioneEstesa::da(j));
            return;
        }
        QCOMPARE(opz(CondivisioneEstesa::da(j).referenteNome), atteso);
    }

    // The service's own refusals reach the caller as they are.
    void rifiuti_data()
    {
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("argomenti");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("codice su un file") << 1 << "creaCodiceCaricamento" << R"({"id":{a}})" << 400
                                           << "Il codice si crea su una cartella e permette solo di caricare.";
        // The client sends the blank title as it is; the refusal comes from the service, which
        // does not accept spaces for a title.
        QTest::newRow("richiesta senza titolo") << 1 << "creaRichiesta" << R"({"id":{R},"titolo":"  ","messaggio":"","attesi":[],"nome":true,"email":true})"
                                                << 400 << "Scrivi un titolo per la richiesta.";
        // Account 2 is a client. The 403 must come through unchanged, because the fall-back to the
        // item's detail is kept for 404 and 400.
        QTest::newRow("condivisioni a un cliente") << 2 << "condivisioni" << R"({"id":{F}})" << 403
                                                   << "Questa operazione è riservata allo staff di Ombrivex.";
        QTest::newRow("modifica di una condivisione che non c'è") << 1 << "modificaCondivisione" << R"({"id":{a},"cliente":101,"campi":{}})"
                                                                 << 404 << "«a.pdf» non è condiviso con questo cliente.";
        // The client has contacts 501 and 502, so 503 belongs to nobody the share could name.
        QTest::newRow("referente di un altro") << 1 << "modificaCondivisione" << R"({"id":{F},"cliente":101,"campi":{"referente_id":503}})"
                                               << 400 << "Questa persona non è un referente del cliente.";
        QTest::newRow("stato di un link semplice") << 1 << "statoRichiesta" << R"({"link":7})" << 400
                                                   << "Questo link non è una richiesta di documenti.";
    }

    void rifiuti()
    {
        QFETCH(int, account);
        QFETCH(QString, caso);
        QFETCH(QString, argomenti);
        QFETCH(int, stato);
        QFETCH(QString, messaggio);
        // Replaces the staff token from init(), so the row decides who is asking.
        api->token = QString::fromStdString(s().emettiToken(account));
        try {
            esegui(caso, argomenti);
            // Reached when the service accepted what it should refuse; without it such a row would
            // pass without checking anything.
            QFAIL("atteso un rifiuto");
        } catch (const ErroreApi &e) {
            QCOMPARE(e.stato, stato);
            QCOMPARE(e.messaggio, messaggio);
        }
    }
};

// Runs the tests on a QCoreApplication, which gives the network calls their event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source and not in a header.
QTEST_GUILESS_MAIN(TestCondivisioni)
#include "test_condivisioni.moc"
