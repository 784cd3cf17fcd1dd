// Administration actions: storage use, a client's settings, staff roles, the activity log and the
// home NAS. The body each action sends (keys in order), the records read from the answers as a
// service might send them, what the test service keeps, and the NAS calls' own time limits.

#include "aiuti.h"
#include "descrizioni.h"
#include "drive_modello.h"
#include "segnaposti.h"

#include "app/api_extra.h"
#include "app/rete.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>

using namespace om;
using namespace om::prova;

namespace {

// A missing optional prints as "none", so a test can tell "no quota reported" from a quota of
// zero, which prints as quota=0. The percentage is fixed at one decimal: 1536 of 1700 reads 90.4%.
QString descrivi(const std::optional<InfoSpazio> &s)
{
    if (!s)
        return QStringLiteral("none");
    return QStringLiteral("usato=%1 quota=%2 %3% quasiPieno=%4").arg(s->usato).arg(s->quota).arg(s->percentuale, 0, 'f', 1).arg(si(s->quasiPieno));
}

// Flattens both lists into one line so a single QCOMPARE covers content and order. Empty lists
// leave their labels in place, which gives "operatori:  | ruoli: " with two spaces before the bar;
// expected strings must keep them.
QString descrivi(const ElencoRuoli &e)
{
    QStringList operatori;
    for (const auto &o : e.operatori)
        operatori.append(QStringLiteral("%1 %2").arg(o.id).arg(o.nome));
    QStringList ruoli;
    // A rule without a client number prints "su none:", the form expected for a rule that covers
    // all clients. The four texts go through one multi-argument arg() call, so a percent sign
    // inside a name is not taken for a later placeholder.
    for (const auto &r : e.ruoli)
        ruoli.append(QStringLiteral("%1 %2:%3 su %4:%5 %6")
                         .arg(r.id)
                         .arg(r.adminId)
                         .arg(r.adminNome, opz(r.clienteId), r.clienteNome, r.permesso));
    return QStringLiteral("operatori: %1 | ruoli: %2").arg(operatori.join(QStringLiteral(", ")), ruoli.join(QStringLiteral(", ")));
}

// Empty fields still leave their separating spaces: an event with only a type prints as "none
// visto   «»", with three spaces before the quotes. The quotes make empty details visible.
QString descrivi(const PaginaAttivita &p)
{
    QStringList eventi;
    for (const auto &e : p.eventi)
        eventi.append(QStringLiteral("%1 %2 %3 %4 «%5»").arg(opz(e.quando), e.tipo, e.nome, e.chi, e.dettagli));
    return QStringLiteral("totale=%1: %2").arg(p.totale).arg(eventi.join(QStringLiteral(" | ")));
}

// Optional fields go through opz, so an absent value reads "none" and stays distinct from 0:
// byte=none means the answer had no count, byte=0 that it reported zero. Optional texts come out
// in double quotes.
QString descrivi(const StatoNas &s)
{
    return QStringLiteral("configurato=%1 raggiungibile=%2 «%3» errore=%4 ultimo=%5 riepilogo=%6 byte=%7")
        .arg(si(s.configurato), opz(s.raggiungibile), s.nome, opz(s.errore), opz(s.ultimoBackup), opz(s.riepilogo), opz(s.byteCopiati));
}

// Staff (the account holder and an operator), a client with an account, and a few items with
// a history: the folder and file of 101 were made on 5 March 2026, the team's note on 20 March.
Segnaposti prepara(Servizio &s)
{
    // The service's data is filled in under its own mutex, held until the function returns.
    std::lock_guard blocco(s.mutex());
    // Account 1 acts as the account holder: it is left out of the operators list and may manage
    // roles. Account 3, with the role "operatore", is refused when it tries to save one.
    s.aggiungiAccount({.id = 1, .tipo = "admin", .nome = "Giulia Ferri", .email = "staff@ombrivex.test", .ruolo = "amministratore"});
    s.aggiungiAccount({.id = 3, .tipo = "admin", .nome = "Marco Neri", .email = "marco@ombrivex.test", .ruolo = "operatore"});
    // Two numbers are in play here: the account is 2, which is what accedi takes, while the client
    // it belongs to is 101, which is what the requests and filters carry.
    s.aggiungiAccount({.id = 2, .tipo = "cliente", .nome = "Studio Bianchi", .email = "cliente@ombrivex.test",
                       .password = "prova-cliente", .clienteId = 101});
    auto &d = drive(s);
    d.clienti[101] = {.id = 101, .nome = "Studio Bianchi", .email = "cliente@ombrivex.test"};
    // Client 102 has no account and no items. It serves as somebody else's client in the tests
    // that expect a 403.
    d.clienti[102] = {.id = 102, .nome = "Rossi Costruzioni", .email = "rossi@rossi.test"};
    // QDateTime without a zone means local time, and the expected strings repeat these clock
    // times, such as "2026-03-05 10:00:00". Changing a date or hour here means changing those
    // strings too.
    const long long marzo5 = QDateTime(QDate(2026, 3, 5), QTime(10, 0)).toSecsSinceEpoch();
    const long long marzo20 = QDateTime(QDate(2026, 3, 20), QTime(9, 30)).toSecsSinceEpoch();
    Segnaposti ids;
    auto &progetti = d.creaCartella("Progetti", std::nullopt, 101, marzo5);
    d.registra(progetti, "creazione", "Studio Bianchi", marzo5);
    // The sizes feed the storage tests: 1536 bytes belong to client 101, and the team's note adds
    // 4, so the whole account uses 1540.
    auto &piano = d.creaFile("piano.pdf", progetti.id, 101, std::string(1536, 'x'), marzo5);
    // The words recorded here are not the ones the answers use: "caricamento" is read back as
    // "caricato", "rinomina" as "rinominato", and "creazione" as "creata" for the folder but
    // "caricato" for the note. The extra 60 seconds put this event at 10:01, after the folder's.
    d.registra(piano, "caricamento", "Studio Bianchi", marzo5 + 60, "dal telefono");
    auto &nota = d.creaFile("nota.txt", std::nullopt, std::nullopt, "nota", marzo20);
    d.registra(nota, "creazione", "Giulia Ferri", marzo20);
    d.registra(nota, "rinomina", "Giulia Ferri", marzo20 + 60, "appunto.txt → nota.txt");
    // These keys are the names used between braces in the test rows, such as {P}. Case matters: P
    // is the folder and p the file inside it.
    ids["P"] = progetti.id;
    ids["p"] = piano.id;
    ids["n"] = nota.id;
    return ids;
}

} // namespace

// Runs the ApiExtra calls against a test service that is built anew for each row. Most tests go
// through esegui, which takes a case name with JSON arguments and returns the result as text. The
// service's request log then shows what was sent, and guasto replaces an answer where a test needs
// a particular body.
class TestAmministrazione : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServizioDiProva> servizio;
    // Created with this object as its parent, yet deleted by hand in cleanup so that it does not
    // outlive the row. DriveApi is built on this pointer, so it has to go first.
    QNetworkAccessManager *client = nullptr;
    std::unique_ptr<DriveApi> api;
    Segnaposti ids;
    // Copy of the global time limits taken before a test can change them; cleanup writes it back.
    TempiExtra tempiDiSerie;

    // The first star opens the unique_ptr, the second asks the wrapper for the Servizio it runs.
    // Valid only between init and cleanup.
    Servizio &s() { return **servizio; }

    // Puts a token issued by the service straight into the client, with no sign-in request, so the
    // request log holds only what the test itself sends. Calling it again switches account for the
    // calls that follow.
    void accedi(long long account) { api->token = QString::fromStdString(s().emettiToken(account)); }

    // Runs one operation from a table row; `a` carries its arguments.
    QString esegui(const QString &caso, const Json &a)
    {
        // A missing key and an explicit null both give no client. Cases that dereference the
        // result, such as impostazioniCliente, therefore need a client number in their row.
        auto cliente = [&]() -> std::optional<qint64> {
            if (!a.contains("cliente") || a["cliente"].is_null())
                return std::nullopt;
            return a["cliente"].get<qint64>();
        };
        // Only a missing key means "no date". A text that is not an ISO date gives an invalid
        // QDate inside the optional, not an empty optional.
        auto giorno = [&](const char *k) -> std::optional<QDate> {
            if (!a.contains(k))
                return std::nullopt;
            return QDate::fromString(qs(a[k]), Qt::ISODate);
        };
        if (caso == "spazio")
            return descrivi(aspetta(ApiExtra::spazio(*api, cliente())));
        if (caso == "impostazioniCliente") {
            const OpzioniCliente o = aspetta(ApiExtra::impostazioniCliente(*api, *cliente()));
            return QStringLiteral("doppioFattore=%1 scaricabile=%2").arg(si(o.doppioFattore), si(o.scaricabile));
        }
        if (caso == "salvaImpostazioniCliente") {
            const OpzioniCliente o{.doppioFattore = a["doppio"].get<bool>(), .scaricabile = a["scarica"].get<bool>()};
            return testo(aspetta(ApiExtra::salvaImpostazioniCliente(*api, *cliente(), o)));
        }
        if (caso == "ruoli")
            return descrivi(aspetta(ApiExtra::ruoli(*api)));
        if (caso == "salvaRuolo")
            return testo(aspetta(ApiExtra::salvaRuolo(*api, a["admin"].get<qint64>(), cliente(), qs(a["permesso"]))));
        if (caso == "togliRuolo")
            return testo(aspetta(ApiExtra::togliRuolo(*api, a["admin"].get<qint64>(), cliente(), a["id"].get<qint64>())));
        // Missing arguments fall back to page 1 and an empty type, so the arguments "{}" stand for
        // a first page with no filters. The row about the empty type checks that it is not sent at
        // all.
        if (caso == "attivita") {
            FiltriAttivita f{.cliente = cliente(), .nodo = std::nullopt, .tipo = qs(a.value("tipo", std::string())),
                             .dal = giorno("dal"), .al = giorno("al")};
            if (a.contains("nodo"))
                f.nodo = a["nodo"].get<qint64>();
            return descrivi(aspetta(ApiExtra::attivita(*api, a.value("pagina", 1LL), f)));
        }
        if (caso == "nasStato")
            return descrivi(aspetta(ApiExtra::nasStato(*api)));
        if (caso == "nasBackupOra")
            return testo(aspetta(ApiExtra::nasBackupOra(*api)));
        if (caso == "nasCopia") {
            QList<qint64> lista;
            for (const auto &x : a["ids"])
                lista.append(x.get<qint64>());
            return testo(aspetta(ApiExtra::nasCopia(*api, lista)));
        }
        if (caso == "cloudSalvaNas") {
            CloudDaSalvare d{.campi = {}, .id = std::nullopt, .nome = qs(a["nome"]), .tipo = qs(a["tipo"])};
            if (a.contains("id"))
                d.id = a["id"].get<qint64>();
            // The fields are appended in the order of the arguments, because the test compares the
            // body as text: url, user, password must come out in that same order.
            for (const auto &[k, v] : a["campi"].items())
                d.campi.append({qs(k), qs(v.get<std::string>())});
            return QString::number(aspetta(ApiExtra::cloudSalvaNas(*api, d)));
        }
        // A mistyped case name aborts the whole run instead of failing one comparison. The return
        // after it only gives the function a value on that path.
        qFatal("caso sconosciuto");
        return {};
    }

    // Placeholders are replaced before parsing, since {P} is not valid JSON until it becomes a
    // number. The text overload then hands over to the one that takes parsed arguments.
    QString esegui(const QString &caso, const QString &argomenti)
    {
        return esegui(caso, Json::parse(sostituisci(argomenti, ids).toStdString()));
    }

    // Gives the path under which the service logs a case, so azioni can look its request up.
    // Reading and saving client settings share one path, and the NAS is saved through the ordinary
    // cloud path. An unknown case gives an empty string.
    QString azione(const QString &caso) const
    {
        static const QMap<QString, QString> azioni = {
            {"spazio", "drive/spazio"}, {"impostazioniCliente", "drive/cliente_impostazioni"},
            {"salvaImpostazioniCliente", "drive/cliente_impostazioni"}, {"ruoli", "drive/ruoli"},
            {"salvaRuolo", "drive/ruolo_salva"}, {"togliRuolo", "drive/ruolo_togli"}, {"attivita", "drive/attivita"},
            {"nasStato", "drive/nas_stato"}, {"nasBackupOra", "drive/nas_backup_ora"}, {"nasCopia", "drive/nas_copia"},
            {"cloudSalvaNas", "drive/cloud_salva"}};
        return azioni.value(caso);
    }

    // Links a NAS through the real save call. The id is 1 because it is the first one saved on a
    // fresh service, so this is meant to run once per test.
    void collegaNas()
    {
        const QString id = esegui(QStringLiteral("cloudSalvaNas"),
                                  QStringLiteral(R"({"nome":"Synology di casa","tipo":"webdav","campi":{"url":"nas.casa/dav","user":"u","password":"p"}})"));
        QCOMPARE(id, QStringLiteral("1"));
        // Drops the linking request, so the log holds only the calls made afterwards.
        s().svuotaRegistro();
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so ids start
    // over: that is why both rows that save a role expect id 1.
    void init()
    {
        // Must come before the test body, which may shorten the limits; a copy taken later would
        // preserve the changed values.
        tempiDiSerie = tempiExtra;
        servizio = std::make_unique<ServizioDiProva>(false);
        ids = prepara(s());
        client = nuovoClientHttp(this);
        api = std::make_unique<DriveApi>(client);
        accedi(1);
    }

    // Also runs after a failed row, so shortened limits do not leak into the next one. The order
    // is the reverse of init: the API object that uses the network client, then the client, then
    // the service they talk to.
    void cleanup()
    {
        tempiExtra = tempiDiSerie;
        api.reset();
        delete client;
        client = nullptr;
        servizio.reset();
    }

    // Each action against the test service: the body sent and what comes of the answer.
    void azioni_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("argomenti");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("risultato");

        // The account's total counts both files, 1536 + 4 = 1540 bytes, against 100 GiB. The share
        // is far below 0.05%, so it prints as 0.0%. The client row below counts only its own 1536
        // bytes, against 10 GiB.
        QTest::newRow("spazio dell'account") << "spazio" << "{}" << "{}" << "usato=1540 quota=107374182400 0.0% quasiPieno=0";
        QTest::newRow("spazio di un cliente") << "spazio" << R"({"cliente":101})" << R"({"cliente_id":101})"
                                              << "usato=1536 quota=10737418240 0.0% quasiPieno=0";
        QTest::newRow("impostazioni") << "impostazioniCliente" << R"({"cliente":101})" << R"({"cliente_id":101})"
                                      << "doppioFattore=0 scaricabile=1";
        // The "salva" key is what sets this body apart from a read on the same path. The result is
        // the service's answer printed as compact JSON.
        QTest::newRow("salva impostazioni") << "salvaImpostazioniCliente" << R"({"cliente":101,"doppio":true,"scarica":false})"
                                            << R"({"cliente_id":101,"salva":1,"scaricabile":false,"doppio_fattore":true})"
                                            << R"({"impostazioni":{"scaricabile":false,"doppio_fattore":true}})";
        QTest::newRow("ruoli") << "ruoli" << "{}" << "{}" << "operatori: 3 Marco Neri | ruoli: ";
        // Here the missing client is sent as an explicit null, meaning a rule for all clients. The
        // storage and activity calls instead leave cliente_id out when there is none.
        QTest::newRow("ruolo su tutti i clienti") << "salvaRuolo" << R"({"admin":3,"cliente":null,"permesso":"vedere"})"
                                                  << R"({"admin_id":3,"cliente_id":null,"permesso":"vedere"})" << R"({"id":1})";
        QTest::newRow("ruolo su un cliente") << "salvaRuolo" << R"({"admin":3,"cliente":101,"permesso":"nessuno"})"
                                             << R"({"admin_id":3,"cliente_id":101,"permesso":"nessuno"})" << R"({"id":1})";
        // Five events: the four from prepara and the download added by azioni. Newest come first,
        // and at the same time the one recorded later is listed first, so the 10:00 download
        // precedes the folder's creation.
        QTest::newRow("attività senza filtri") << "attivita" << "{}" << R"({"pagina":1,"formato":"json"})"
                                               << "totale=5: 2026-03-20 09:31:00 rinominato nota.txt Giulia Ferri «appunto.txt → nota.txt» | "
                                                  "2026-03-20 09:30:00 caricato nota.txt Giulia Ferri «» | "
                                                  "2026-03-05 10:01:00 caricato piano.pdf Studio Bianchi «dal telefono» | "
                                                  "2026-03-05 10:00:00 scaricato piano.pdf Studio Bianchi «zip» | "
                                                  "2026-03-05 10:00:00 creata Progetti Studio Bianchi «»";
        // The total counts matches over all pages, so page 2 is empty while totale is 1. That one
        // match is the upload of the file inside folder {P}: filtering by a folder also takes in
        // its contents.
        QTest::newRow("attività filtrata") << "attivita"
                                           << R"({"cliente":101,"nodo":{P},"tipo":"caricato","dal":"2026-03-05","al":"2026-03-31","pagina":2})"
                                           << R"({"cliente_id":101,"nodo_id":{P},"tipo":"caricato","dal":"2026-03-05","al":"2026-03-31","pagina":2,"formato":"json"})"
                                           << "totale=1: ";
        // The "al" day is included in full: events at 10:00 and 10:01 on 5 March match
        // al=2026-03-05, which gives 3, while the two of 20 March are left out.
        QTest::newRow("attività: tipo vuoto non va") << "attivita" << R"({"tipo":"","al":"2026-03-05"})"
                                                     << R"({"al":"2026-03-05","pagina":1,"formato":"json"})"
                                                     << "totale=3: 2026-03-05 10:01:00 caricato piano.pdf Studio Bianchi «dal telefono» | "
                                                        "2026-03-05 10:00:00 scaricato piano.pdf Studio Bianchi «zip» | "
                                                        "2026-03-05 10:00:00 creata Progetti Studio Bianchi «»";
        // The service reports zero bytes here, so the text says byte=0. An answer without the
        // count gives byte=none, as the first row of nasLetto_data shows.
        QTest::newRow("NAS non collegato") << "nasStato" << "{}" << "{}"
                                           << "configurato=0 raggiungibile=none «NAS di casa» errore=none ultimo=none riepilogo=none byte=0";
        // A NAS is saved like any other cloud, with nas_casa set to 1 as the added mark. The
        // result is the id from the answer.
        QTest::newRow("NAS salvato come cloud") << "cloudSalvaNas" << R"({"nome":"NAS","tipo":"webdav","campi":{"url":"n/dav","user":"u","password":"p"}})"
                                                << R"({"tipo":"webdav","nome":"NAS","campi":{"url":"n/dav","user":"u","password":"p"},"nas_casa":1})"
                                                << "1";
    }

    void azioni()
    {
        QFETCH(QString, caso);
        QFETCH(QString, argomenti);
        QFETCH(QString, corpo);
        QFETCH(QString, risultato);
        {
            // One more event, of a kind the filters leave out, on the same minute as another.
            std::lock_guard blocco(s().mutex());
            auto &d = drive(s());
            // Recorded last but dated 10:00, the same as the folder's creation, so the rows also
            // fix the order of events with equal times. The enclosing braces release the mutex
            // before the request is sent.
            d.registra(d.nodi.at(ids["p"]), "scaricato", "Studio Bianchi", QDateTime(QDate(2026, 3, 5), QTime(10, 0)).toSecsSinceEpoch(), "zip");
        }
        QCOMPARE(esegui(caso, argomenti), sostituisci(risultato, ids));
        const auto registro = s().registro(azione(caso).toStdString());
        // Exactly one request per action: a repeated call or an extra read would fail here. The
        // next check compares the body as text, so key order counts as well as values.
        QCOMPARE(registro.size(), size_t(1));
        QCOMPARE(QString::fromStdString(registro.front().corpo), sostituisci(corpo, ids));
    }

    // Storage use as a service might report it.
    void spazioLetto_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        // With a zero quota the share stays 0.0 instead of coming from a division by zero, and the
        // record still exists.
        QTest::newRow("quota zero") << R"({"usato":5,"quota":0})" << "usato=5 quota=0 0.0% quasiPieno=0";
        QTest::newRow("95 su 100") << R"({"usato":95,"quota":100})" << "usato=95 quota=100 95.0% quasiPieno=1";
        // Without a usable quota there is no record at all, even though the used bytes are known.
        // Compare "solo quasi_pieno" below, where the mark alone is enough to produce one, with
        // zeros for the numbers.
        QTest::newRow("solo usato: nessuna quota") << R"({"usato":95})" << "none";
        QTest::newRow("quota null: nessuna quota") << R"({"usato":95,"quota":null})" << "none";
        // An explicit mark beats the one worked out from the share: 95 of 100 would otherwise
        // count as nearly full, as in the row "95 su 100".
        QTest::newRow("quasi_pieno falso vince") << R"({"usato":95,"quota":100,"quasi_pieno":false})" << "usato=95 quota=100 95.0% quasiPieno=0";
        QTest::newRow("solo quasi_pieno") << R"({"quasi_pieno":"1"})" << "usato=0 quota=0 0.0% quasiPieno=1";
        // The nested object wins over the outer keys, so usato is 50 and not 1. Numbers may come
        // as text, and a fractional quota is cut down: 100.7 becomes 100, hence 50.0%.
        QTest::newRow("annidato") << R"({"spazio":{"usato":"50","quota":100.7},"usato":1})" << "usato=50 quota=100 50.0% quasiPieno=0";
        // A "spazio" that is not an object is ignored and the outer keys are read. This row also
        // shows that exactly 90% already counts as nearly full.
        QTest::newRow("spazio non oggetto") << R"({"spazio":3,"usato":9,"quota":10})" << "usato=9 quota=10 90.0% quasiPieno=1";
        // A numeric percentage from the service is used as it is, even above 100 and at odds with
        // 1 of 100, and the nearly-full mark follows it. One sent as text is ignored, as the next
        // row shows: the share is worked out again as 1.0%.
        QTest::newRow("percentuale data") << R"({"usato":1,"quota":100,"percentuale":112})" << "usato=1 quota=100 112.0% quasiPieno=1";
        QTest::newRow("percentuale testo") << R"({"usato":1,"quota":100,"percentuale":"80"})" << "usato=1 quota=100 1.0% quasiPieno=0";
        // Both values are close to the 64-bit limit of about 9.22e18, so multiplying by 100 in
        // integers before dividing would overflow.
        QTest::newRow("byte enormi senza traboccare") << R"({"usato":9000000000000000000,"quota":9000000000000000000})"
                                                      << "usato=9000000000000000000 quota=9000000000000000000 100.0% quasiPieno=1";
        // Reals beyond the 64-bit range read as 0, since converting them directly is undefined in
        // C++. The quota key is present, so the result is a record of zeros and not "none".
        QTest::newRow("reali enormi") << R"({"usato":1e300,"quota":2e300})" << "usato=0 quota=0 0.0% quasiPieno=0";
    }

    void spazioLetto()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        // The prepared answer replaces the service's own for this path, so the row tests only how
        // the client reads it.
        s().guasto("drive/spazio", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        QCOMPARE(esegui(QStringLiteral("spazio"), QStringLiteral("{}")), atteso);
    }

    // A client asks for its own space; the service computes the nearly-full mark from its quota.
    void spazioDelCliente()
    {
        // The quota is chosen just above the mark: 1536 / 1700 = 0.9035, which prints as 90.4% and
        // counts as nearly full.
        drive(s()).quotaCliente = 1700;
        accedi(2);
        QCOMPARE(esegui(QStringLiteral("spazio"), QStringLiteral(R"({"cliente":101})")), QStringLiteral("usato=1536 quota=1700 90.4% quasiPieno=1"));
        // Account 2 belongs to client 101, so asking for 102 is refused by the service with a 403.
        const auto e = erroreDi(ApiExtra::spazio(*api, 102));
        QVERIFY(e);
        QCOMPARE(e->stato, 403);
    }

    // Client settings: nested or not, lenient flags; the two-step setting reaches the sign-in.
    void impostazioniCliente()
    {
        // The answer is replaced only once (volte = 1), so the later calls reach the real handler.
        // The text "1" reads as true, while "si" does not.
        s().guasto("drive/cliente_impostazioni", Guasto{.stato = 200, .corpo = busta(R"({"doppio_fattore":"1","scaricabile":"si"})"), .volte = 1});
        QCOMPARE(esegui(QStringLiteral("impostazioniCliente"), QStringLiteral(R"({"cliente":101})")), QStringLiteral("doppioFattore=1 scaricabile=0"));
        const OpzioniCliente due{.doppioFattore = true, .scaricabile = true};
        aspetta(ApiExtra::salvaImpostazioniCliente(*api, 101, due));
        QCOMPARE(esegui(QStringLiteral("impostazioniCliente"), QStringLiteral(R"({"cliente":101})")), QStringLiteral("doppioFattore=1 scaricabile=1"));
        // With two steps now on, the right password alone yields a challenge and no token, which
        // proves that the saved setting also affects sign-in.
        const EsitoAccessoCliente esito = aspetta(ApiExtra::accediClienteDuePassaggi(*api, QStringLiteral("cliente@ombrivex.test"),
                                                                                    QStringLiteral("prova-cliente")));
        QVERIFY(esito.sfida && !esito.token);
    }

    // Roles and operators as a service might send them.
    void ruoliLetti_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("vuoto") << "{}" << "operatori:  | ruoli: ";
        QTest::newRow("cliente_id null: tutti i clienti")
            << R"({"ruoli":[{"id":1,"admin_id":3,"admin":"Marco","cliente_id":null,"permesso":"modificare"}]})"
            << "operatori:  | ruoli: 1 3:Marco su none: modificare";
        // The name is looked for in admin, admin_nome and nome, then built as "Operatore 7" from
        // the number. Numbers may come as text or as 4.0, an empty cliente_id means no client even
        // when a client name is given, and a missing permission becomes "vedere".
        QTest::newRow("nomi di riserva")
            << R"({"ruoli":[{"id":"2","admin_id":4.0,"admin_nome":"Elena","cliente_id":"101","cliente_nome":"Bianchi"},{"id":3,"admin_id":5,"nome":"Luca","cliente":"Rossi","cliente_id":""},{"id":4,"admin_id":7}]})"
            << "operatori:  | ruoli: 2 4:Elena su 101:Bianchi vedere, 3 5:Luca su none:Rossi vedere, 4 7:Operatore 7 su none: vedere";
        // The account holder is dropped, but the text "0" does not count as holder, so operator 4
        // stays. A missing name falls back to the email, then to "Operatore 9". An entry that is
        // not an object is skipped here, whereas in the roles list it is an error.
        QTest::newRow("titolare escluso, nomi di riserva")
            << R"({"operatori":[{"id":1,"nome":"Giulia","titolare":1},{"id":"3","email":"marco@x"},{"id":9},"x",{"id":4,"nome":"Elena","titolare":"0"}]})"
            << "operatori: 3 marco@x, 9 Operatore 9, 4 Elena | ruoli: ";
        QTest::newRow("admin al posto di operatori") << R"({"admin":[{"id":3,"nome":"Marco"}]})" << "operatori: 3 Marco | ruoli: ";
        // The presence of "operatori" decides, not its content: even an empty list keeps "admin"
        // from being read.
        QTest::newRow("operatori vince su admin") << R"({"operatori":[],"admin":[{"id":3,"nome":"Marco"}]})" << "operatori:  | ruoli: ";
        QTest::newRow("ruolo non oggetto") << R"({"ruoli":[3]})" << "ErroreTipo";
        QTest::newRow("ruoli non lista") << R"({"ruoli":{}})" << "ErroreTipo";
        QTest::newRow("operatori non lista") << R"({"operatori":"Marco"})" << "ErroreTipo";
    }

    void ruoliLetti()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        s().guasto("drive/ruoli", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        // "ErroreTipo" in the expected column is a marker, not output: such rows must throw that
        // exception, and return before the text comparison.
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, esegui(QStringLiteral("ruoli"), QStringLiteral("{}")));
            return;
        }
        QCOMPARE(esegui(QStringLiteral("ruoli"), QStringLiteral("{}")), atteso);
    }

    // A rule saved, changed and removed; only the account holder manages them.
    void ruoliSulServizio()
    {
        aspetta(ApiExtra::salvaRuolo(*api, 3, 101, QStringLiteral("vedere")));
        aspetta(ApiExtra::salvaRuolo(*api, 3, std::nullopt, QStringLiteral("modificare")));
        // Same operator and client as the first save, so rule 1 is changed in place and no third
        // rule appears. The list below shows 1 as "nessuno" and 2 as the rule for all clients.
        aspetta(ApiExtra::salvaRuolo(*api, 3, 101, QStringLiteral("nessuno")));
        QCOMPARE(esegui(QStringLiteral("ruoli"), QStringLiteral("{}")),
                 QStringLiteral("operatori: 3 Marco Neri | ruoli: 1 3:Marco Neri su 101:Studio Bianchi nessuno, "
                                "2 3:Marco Neri su none: modificare"));
        aspetta(ApiExtra::togliRuolo(*api, 3, std::nullopt, 2));
        // Removal sends the rule's id together with the operator and client it applies to, with an
        // explicit null when it covers all clients.
        QCOMPARE(QString::fromStdString(s().registro("drive/ruolo_togli").back().corpo),
                 QStringLiteral(R"({"id":2,"admin_id":3,"cliente_id":null})"));
        QCOMPARE(esegui(QStringLiteral("ruoli"), QStringLiteral("{}")),
                 QStringLiteral("operatori: 3 Marco Neri | ruoli: 1 3:Marco Neri su 101:Studio Bianchi nessuno"));
        // From here on the requests are made as the operator, whose attempt to give itself rights
        // must be refused with the service's own message.
        accedi(3);
        const auto e = erroreDi(ApiExtra::salvaRuolo(*api, 3, std::nullopt, QStringLiteral("modificare")));
        QVERIFY(e);
        QCOMPARE(e->messaggio, QStringLiteral("Solo il titolare dell'account gestisce i ruoli dello staff."));
    }

    // Activity pages as a service might send them.
    void attivitaLetta_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        // Without a total, the number of events on the page stands in for it: two events give
        // totale=2.
        QTest::newRow("senza totale: gli eventi della pagina") << R"({"eventi":[{"tipo":"visto"},{"tipo":"visto"}]})"
                                                                << "totale=2: none visto   «» | none visto   «»";
        QTest::newRow("totale testo") << R"({"eventi":[],"totale":"120"})" << "totale=120: ";
        QTest::newRow("totale reale") << R"({"eventi":[],"totale":120.0})" << "totale=120: ";
        // Details that are an object become compact JSON with the keys in the order sent, plain
        // text stays as it is, and null becomes empty. A numeric author is turned into text, so 5
        // prints as 5.
        QTest::newRow("dettagli oggetto, testo, null")
            << R"({"eventi":[{"quando":"2026-03-05 14:07:00","tipo":"spostato","nome":"a","chi":"b","dettagli":{"da":"X","a":[1]}},{"dettagli":"testo"},{"dettagli":null,"chi":5}]})"
            << "totale=3: 2026-03-05 14:07:00 spostato a b «{\"da\":\"X\",\"a\":[1]}» | none    «testo» | none   5 «»";
        // An unreadable date costs only the date: the event is kept and counted, with "none" in
        // its place.
        QTest::newRow("quando illeggibile") << R"({"eventi":[{"quando":"ieri"}]})" << "totale=1: none    «»";
        QTest::newRow("eventi non lista") << R"({"eventi":{}})" << "ErroreTipo";
        QTest::newRow("evento non oggetto") << R"({"eventi":[1]})" << "ErroreTipo";
    }

    void attivitaLetta()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        s().guasto("drive/attivita", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, esegui(QStringLiteral("attivita"), QStringLiteral("{}")));
            return;
        }
        QCOMPARE(esegui(QStringLiteral("attivita"), QStringLiteral("{}")), atteso);
    }

    // A client reads the events of what it sees only.
    void attivitaDelCliente()
    {
        accedi(2);
        // Only the part before the first colon is compared, that is, the total. The client sees
        // the two events of its folder and file; the two on the team's note are left out.
        QCOMPARE(esegui(QStringLiteral("attivita"), QStringLiteral("{}")).section(QLatin1Char(':'), 0, 0), QStringLiteral("totale=2"));
        // The body names no client, so the narrowing to client 101 comes from the service, by the
        // account behind the token.
        QCOMPARE(QString::fromStdString(s().registro("drive/attivita").back().corpo), QStringLiteral(R"({"pagina":1,"formato":"json"})"));
        const FiltriAttivita altro{.cliente = 102, .nodo = std::nullopt, .tipo = {}, .dal = std::nullopt, .al = std::nullopt};
        const auto e = erroreDi(ApiExtra::attivita(*api, 1, altro));
        QVERIFY(e);
        QCOMPARE(e->stato, 403);
    }

    // The NAS state as a service might send it.
    void nasLetto_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("vuoto") << "{}" << "configurato=0 raggiungibile=none «NAS di casa» errore=none ultimo=none riepilogo=none byte=none";
        // A backup with no end time that is marked as running gives "in corso", dated by its
        // start; the 4 files copied so far are not shown.
        QTest::newRow("backup in corso")
            << R"({"configurato":1,"raggiungibile":null,"nas":{"nome":"DS920"},"ultimo_backup":{"inizio":"2026-03-05 02:00:00","in_corso":true,"copiati":4}})"
            << "configurato=1 raggiungibile=none «DS920» errore=none ultimo=2026-03-05 02:00:00 riepilogo=\"in corso\" byte=none";
        // An end time outweighs in_corso: the backup counts as finished and is dated 03:10. Zero
        // errors are left out of the summary, while the 3 remaining items are named. The date is
        // accepted with a T or a space.
        QTest::newRow("backup finito a metà")
            << R"({"configurato":"true","raggiungibile":0,"ultimo_backup":{"inizio":"2026-03-05 02:00:00","fine":"2026-03-05T03:10:00","in_corso":1,"copiati":12,"errori":0,"restanti":3},"byte_copiati":"1536"})"
            << "configurato=1 raggiungibile=0 «NAS di casa» errore=none ultimo=2026-03-05 03:10:00 riepilogo=\"12 copiati, 3 da finire\" byte=1536";
        // A missing "copiati" counts as 0, and with nothing remaining only the errors follow it.
        // With no start or end there is no date, yet the summary is still built.
        QTest::newRow("backup con errori")
            << R"({"ultimo_backup":{"errori":"2","restanti":0},"errore":"Spazio esaurito sul NAS"})"
            << "configurato=0 raggiungibile=none «NAS di casa» errore=\"Spazio esaurito sul NAS\" ultimo=none riepilogo=\"0 copiati, 2 errori\" byte=none";
        // When the last backup is a plain date there is nothing to summarise, so riepilogo stays
        // none. The link error takes precedence over the general one, and a "nas" that is not an
        // object leaves the default name.
        QTest::newRow("ultimo backup semplice data, nas non oggetto")
            << R"({"nas":"DS","ultimo_backup":"2026-03-05 02:00:00","errore_collegamento":"Non risponde","errore":"altro"})"
            << "configurato=0 raggiungibile=none «NAS di casa» errore=\"Non risponde\" ultimo=2026-03-05 02:00:00 riepilogo=none byte=none";
        QTest::newRow("errore non testo") << R"({"errore":5})" << "ErroreTipo";
    }

    void nasLetto()
    {
        QFETCH(QString, data);
        QFETCH(QString, atteso);
        s().guasto("drive/nas_stato", Guasto{.stato = 200, .corpo = busta(data.toStdString())});
        if (atteso == "ErroreTipo") {
            QVERIFY_THROWS_EXCEPTION(ErroreTipo, esegui(QStringLiteral("nasStato"), QStringLiteral("{}")));
            return;
        }
        QCOMPARE(esegui(QStringLiteral("nasStato"), QStringLiteral("{}")), atteso);
    }

    // The NAS linked, items copied once and then found there, a full backup, and what the state
    // and the activity log say of it.
    void nasSulServizio()
    {
        // Before a NAS is linked the copy must fail with the service's message, so this check has
        // to precede collegaNas.
        const auto prima = erroreDi(ApiExtra::nasCopia(*api, {ids["n"]}));
        QVERIFY(prima);
        QCOMPARE(prima->messaggio, QStringLiteral("Collega prima il NAS di casa."));
        collegaNas();
        // The id 999 does not exist and is counted under errori, while the call as a whole still
        // succeeds for the other two.
        QCOMPARE(esegui(QStringLiteral("nasCopia"), sostituisci(QStringLiteral(R"({"ids":[{P},{n},999]})"), ids)),
                 QStringLiteral(R"({"messaggio":"","copiati":2,"gia_presenti":0,"errori":1})"));
        QCOMPARE(QString::fromStdString(s().registro("drive/nas_copia").back().corpo),
                 sostituisci(QStringLiteral(R"({"ids":[{P},{n},999]})"), ids));
        // The file was never named in a copy, but it went over with its folder {P}, so it is
        // already there and nothing is copied again.
        QCOMPARE(esegui(QStringLiteral("nasCopia"), sostituisci(QStringLiteral(R"({"ids":[{p}]})"), ids)),
                 QStringLiteral(R"({"messaggio":"","copiati":0,"gia_presenti":1,"errori":0})"));
        QCOMPARE(esegui(QStringLiteral("nasBackupOra"), QStringLiteral("{}")), QStringLiteral(R"({"avviato":true})"));
        QCOMPARE(QString::fromStdString(s().registro("drive/nas_backup_ora").back().corpo), QStringLiteral("{}"));
        // Everything is already on the NAS when the backup runs, hence "0 copiati", while the byte
        // count covers both files: 1536 + 4 = 1540.
        const StatoNas stato = aspetta(ApiExtra::nasStato(*api));
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5").arg(si(stato.configurato), opz(stato.raggiungibile), stato.nome, opz(stato.riepilogo), opz(stato.byteCopiati)),
                 QStringLiteral("1 1 Synology di casa \"0 copiati\" 1540"));
        const FiltriAttivita copie{.cliente = std::nullopt, .nodo = std::nullopt, .tipo = QStringLiteral("nas_copiato"), .dal = std::nullopt, .al = std::nullopt};
        // The log holds three copy events although the first answer said copiati 2, so the two
        // figures must not be assumed equal.
        QCOMPARE(aspetta(ApiExtra::attivita(*api, 1, copie)).totale, qint64(3));
    }

    // Each NAS call waits as long as it is built to, and no longer; then the request path's
    // time-out sentence.
    void nasTempi_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("azione");
        QTest::newRow("stato") << "nasStato" << "drive/nas_stato";
        QTest::newRow("backup") << "nasBackupOra" << "drive/nas_backup_ora";
        QTest::newRow("copia") << "nasCopia" << "drive/nas_copia";
    }

    void nasTempi()
    {
        QFETCH(QString, caso);
        QFETCH(QString, azione);
        // Linking comes first, while the limits are still the usual ones and no answer is held
        // back.
        collegaNas();
        // Only this call's own limit is short: one that waited on another limit would succeed.
        tempiExtra.nasStato = tempiExtra.nasBackup = tempiExtra.nasCopia = 60s;
        (caso == "nasStato" ? tempiExtra.nasStato : caso == "nasBackupOra" ? tempiExtra.nasBackup : tempiExtra.nasCopia) = 300ms;
        // The answer is held until the client has given up, however slow the machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        // Releases the held answer on every way out, including the early return of QFAIL and an
        // unexpected exception. The flag is shared because the prepared answer holds it too.
        const auto rilascia = qScopeGuard([&] { *trattieni = true; });
        s().guasto(azione.toStdString(), Guasto{.trattieni = trattieni});
        try {
            // The same arguments serve all three cases; only nasCopia reads the ids.
            esegui(caso, sostituisci(QStringLiteral(R"({"ids":[{n}]})"), ids));
            QFAIL("atteso il tempo scaduto");
        } catch (const ErroreApi &e) {
            QCOMPARE(e.messaggio, QStringLiteral("Il server non risponde. Riprova tra poco."));
            // Status 0 means that no HTTP answer was received, which sets a time-out apart from a
            // refusal such as 403.
            QCOMPARE(e.stato, 0);
        }
    }
};

// Runs on a QCoreApplication, so no display is needed while the event loop is still there for the
// network calls. The moc include after it is required because the Q_OBJECT class is declared in a
// source file.
QTEST_GUILESS_MAIN(TestAmministrazione)
#include "test_amministrazione.moc"
