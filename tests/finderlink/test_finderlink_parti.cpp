// The Finder extension's parts, each on its own: identifiers, node readings, the item, the
// configuration, the service client against the test service, and the one translation of
// failures for the system.

#include "prova_finderlink.h"

#include "finderlink/api_drive.h"
#include "finderlink/configurazione.h"
#include "finderlink/errori.h"
#include "finderlink/estensione.h"
#include "finderlink/identificatori.h"
#include "finderlink/pacchetto.h"

#include "piattaforma/file_provider/contenitore.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <cerrno>

using namespace om;
namespace fp = om::piattaforma::fp;
using om::prova::aspetta;

namespace {

Json json(const char *testo) { return Json::parse(testo); }

// A client account with no configured spaces or clouds. The id is optional because a client
// without one follows its own path in genitore() and destinazione().
Configurazione cliente(std::optional<qint64> id)
{
    return Configurazione(QStringLiteral("t"), QStringLiteral("https://x"), false, id, {}, {});
}

// A staff account never carries a client id here. Both lists default to empty, so a bare staff()
// shows what the code gives without any configured space or cloud.
Configurazione staff(QList<SpazioConfigurato> spazi = {}, QList<CloudConfigurato> cloud = {})
{
    return Configurazione(QStringLiteral("t"), QStringLiteral("https://x"), true, std::nullopt, std::move(spazi), std::move(cloud));
}

// An absent id is written as "-", so a table can tell it apart from 0 and from a negative id such
// as -3.
QString opz(std::optional<qint64> v) { return v ? QString::number(*v) : QStringLiteral("-"); }

// A configuration as one line, to compare in tables.
QString riassunto(const Configurazione &c)
{
    // Each space becomes "id:name" and each cloud "id:name:m" or "id:name:v", modifiable or view
    // only. Order is kept, so the comparison also checks that the lists are not rearranged.
    QStringList spazi;
    for (const auto &s : c.spazi())
        spazi.append(opz(s.id) + QLatin1Char(':') + s.nome);
    QStringList cloud;
    for (const auto &x : c.cloud())
        cloud.append(QString::number(x.id) + QLatin1Char(':') + x.nome + (x.modificabile ? ":m" : ":v"));
    // All five values go into a single arg() call, which substitutes them in one pass. With
    // chained calls, a "%2" inside a name or a base would be taken for a placeholder.
    return QStringLiteral("%1 cliente=%2 base=%3 spazi=[%4] cloud=[%5]")
        .arg(c.staff() ? "staff" : "client", opz(c.clienteId()), c.base(), spazi.join(','), cloud.join(','));
}

QString testoErrore(const fp::Errore &e) { return fp::testo(e); }

// How a task ended, as one line: its data, or the failure as it was thrown.
QString esito(QCoro::Task<Json> &&compito)
{
    // Takes over the task and waits for its end, turning data and known failures into the same
    // kind of line, so a single column of expected text covers both. An exception of a type not
    // caught below escapes and fails the test.
    try {
        return QStringLiteral("dati ") + QString::fromStdString(aspetta(std::move(compito)).dump());
    } catch (const ErroreDrive &e) {
        return QStringLiteral("drive %1 «%2»").arg(e.stato).arg(e.messaggio);
    } catch (const ErroreUrl &e) {
        // The kind of network failure is given as the enum's number, without a message. A "url"
        // line means the failure came out of the client untranslated, while "fileProvider" or
        // "cocoa" means it was already in the system's form.
        return QStringLiteral("url %1").arg(int(e.tipo));
    } catch (const fp::EccezioneFp &e) {
        return testoErrore(e.errore);
    }
}

// errore() is called on the class, with no extension object, so the translation can be tested with
// any exception at hand.
fp::Errore mappato(std::exception_ptr e) { return FileProviderExtension::errore(std::move(e)); }

} // namespace

// The pure conversions are tested from tables and the client against one service that lives for
// the whole run. State outlasts a single test in three places: the answer behind risposta, the
// static limits of ApiDrive and the package information. A test that changes the limits or the
// package information puts them back, and one that calls "prova/risposta" and reads its answer
// sets it first.
class TestFinderLinkParti : public QObject
{
    Q_OBJECT

    QTemporaryDir dati;
    // Declared after dati, so it is destroyed first and the temporary directory outlives the
    // service. It stays null until initTestCase() has set up the private data location.
    std::unique_ptr<prova::Servizio> servizio;
    // What the action "prova/risposta" answers.
    std::shared_ptr<prova::Risposta> risposta = std::make_shared<prova::Risposta>();

    // The token "segreto" is the one formaDellaRichiesta() looks for in the Authorization header.
    // An empty base stands for the test service's own address, so this helper cannot produce a
    // configuration with an empty base; indirizzi() builds its own for that reason.
    Configurazione suServizio(QString base = {}) const
    {
        return Configurazione(QStringLiteral("segreto"), base.isEmpty() ? prova::baseDi(*servizio) : base, true,
                              std::nullopt, {}, {});
    }

private slots:
    void initTestCase()
    {
        // QVERIFY leaves the function on failure, so no data location is set from a directory that
        // could not be created.
        QVERIFY(dati.isValid());
        prova::usaDatiPrivati(dati);
        servizio = std::make_unique<prova::Servizio>();
        // The action captures a copy of the shared pointer and reads through it at each call. A
        // test therefore changes the answer by assigning to *risposta, with no need to register
        // the action again; replacing the pointer itself would leave the service with the old
        // answer.
        servizio->azione("prova/risposta", [r = risposta](prova::Contesto &) { return *r; }, false);
        // Exists as the target of the redirect in nessunReindirizzamento(), where its count of
        // calls must stay at zero.
        servizio->azione("prova/altrove", [](prova::Contesto &) { return prova::ok(Json{{"qui", true}}); }, false);
        servizio->avvia();
        // A static limit, shared by every client in the process. It is long enough that a slow
        // machine does not turn an ordinary answer into a timeout; guastiDiRete() shortens it and
        // then restores this same value.
        ApiDrive::tempoRichiesta = std::chrono::milliseconds(60000);
    }
    void cleanupTestCase() { servizio->ferma(); }
    // Qt Test calls init() before each row of a table as well as before each plain test. Counts of
    // received requests thus start from zero every time, which the checks on registro() rely on.
    void init() { servizio->svuotaRegistro(); }

    // A node identifier is "n-" followed by a whole number that fits in 64 bits with sign.
    // Anything else gives no id instead of a partial reading, so "n-4x" is not taken for node 4.
    void identificatori_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("nodo");
        QTest::newRow("nodo") << "n-42" << "42";
        QTest::newRow("con segno") << "n-+42" << "42";
        // The first dash belongs to the prefix and the second is the sign, so "n--3" is node -3.
        // With nothing after the sign, as in "n--", there is no number and no id.
        QTest::newRow("negativo") << "n--3" << "-3";
        QTest::newRow("massimo") << "n-9223372036854775807" << "9223372036854775807";
        // One more than 2^63 - 1. The overflow must yield no id: a wrapped or clamped value would
        // point at a different node.
        QTest::newRow("oltre il massimo") << "n-9223372036854775808" << "-";
        QTest::newRow("senza numero") << "n-" << "-";
        QTest::newRow("solo segno") << "n--" << "-";
        QTest::newRow("lettere") << "n-4x" << "-";
        QTest::newRow("spazio") << "n- 4" << "-";
        QTest::newRow("spazio cliente") << "s-42" << "-";
        QTest::newRow("condivisi") << "condivisi" << "-";
        QTest::newRow("radice") << fp::radice() << "-";
    }
    void identificatori()
    {
        QFETCH(QString, id);
        QFETCH(QString, nodo);
        QCOMPARE(opz(idNodo(id)), nodo);
    }

    // View only is the exception and has to be stated: a missing or null "scaricabile" leaves the
    // file downloadable.
    void soloVisione_data()
    {
        QTest::addColumn<QString>("nodo");
        QTest::addColumn<bool>("atteso");
        // A folder is not view only even when marked as not downloadable; compare the "false" row,
        // where the same value on a file gives true.
        QTest::newRow("cartella non scaricabile") << R"({"tipo":"cartella","scaricabile":false})" << false;
        QTest::newRow("1") << R"({"scaricabile":1})" << false;
        QTest::newRow("true") << R"({"scaricabile":true})" << false;
        QTest::newRow("testo 1") << R"({"scaricabile":"1"})" << false;
        QTest::newRow("mancante") << R"({})" << false;
        QTest::newRow("null") << R"({"scaricabile":null})" << false;
        QTest::newRow("0") << R"({"scaricabile":0})" << true;
        QTest::newRow("0.0") << R"({"scaricabile":0.0})" << true;
        QTest::newRow("false") << R"({"tipo":"file","scaricabile":false})" << true;
        // The service's flag is also understood as text, but just "0" and "false" count as a
        // refusal. Other words, such as "no" below, leave the file downloadable.
        QTest::newRow("testo 0") << R"({"scaricabile":"0"})" << true;
        QTest::newRow("testo false") << R"({"scaricabile":"false"})" << true;
        QTest::newRow("testo no") << R"({"scaricabile":"no"})" << false;
    }
    void soloVisione()
    {
        QFETCH(QString, nodo);
        QFETCH(bool, atteso);
        // The qualification is needed: inside this class the plain name would find the test slot,
        // which takes no argument and hides the function under test.
        QCOMPARE(om::soloVisione(Json::parse(nodo.toStdString())), atteso);
    }

    // A whole number in "parent_id" decides first, whatever the client is. Without it the node
    // lies at the top of a space, and the account decides how that space is seen: the root for a
    // client's own, "condivisi" for others, "s-" plus the id or "team" for staff.
    void genitore_data()
    {
        QTest::addColumn<QString>("conto"); // "cliente 7", "cliente -" or "staff"
        QTest::addColumn<QString>("nodo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("cartella") << "staff" << R"({"parent_id":5,"cliente_id":9})" << "n-5";
        QTest::newRow("cartella 5.0") << "cliente 7" << R"({"parent_id":5.0})" << "n-5";
        QTest::newRow("cliente, proprio spazio") << "cliente 7" << R"({"cliente_id":7})" << fp::radice();
        QTest::newRow("cliente, altro spazio") << "cliente 7" << R"({"cliente_id":9})" << "condivisi";
        QTest::newRow("cliente, nessuno spazio") << "cliente 7" << R"({})" << "condivisi";
        // Absent equals absent: a client without an id owns the nodes that have no client, while a
        // node of client 7 differs from it and goes to "condivisi".
        QTest::newRow("cliente senza id, nessuno spazio") << "cliente -" << R"({"cliente_id":null})" << fp::radice();
        QTest::newRow("cliente senza id, uno spazio") << "cliente -" << R"({"cliente_id":7})" << "condivisi";
        QTest::newRow("staff, spazio del team") << "staff" << R"({})" << "s-team";
        QTest::newRow("staff, spazio di un cliente") << "staff" << R"({"cliente_id":9})" << "s-9";
        // Numbers written as text are not read. Here "5" is ignored and client 9 decides, giving
        // "s-9"; in the next row "7" counts as no client at all, which differs from the account's
        // 7.
        QTest::newRow("parent_id come testo") << "staff" << R"({"parent_id":"5","cliente_id":9})" << "s-9";
        QTest::newRow("cliente_id come testo") << "cliente 7" << R"({"cliente_id":"7"})" << "condivisi";
        // 5.5 is not cut down to 5: it counts as missing, and with no client either the node falls
        // to the team's space. A whole value in decimal form, like 5.0 above, is accepted.
        QTest::newRow("parent_id non intero") << "staff" << R"({"parent_id":5.5})" << "s-team";
    }
    void genitore()
    {
        QFETCH(QString, conto);
        QFETCH(QString, nodo);
        QFETCH(QString, atteso);
        // The two named accounts are matched exactly; any other text in the column, "cliente -"
        // included, becomes the client without an id.
        const Configurazione cfg = conto == "staff" ? staff()
                                 : conto == "cliente 7" ? cliente(7) : cliente(std::nullopt);
        QCOMPARE(cfg.genitore(Json::parse(nodo.toStdString())), atteso);
    }

    void elementoDiUnNodo()
    {
        const auto cfg = staff();
        // With no container passed in, the parent comes from the node itself, so "parent_id" 3
        // becomes "n-3". The permission has to be the exact word "modificare" for the item to be
        // modifiable.
        auto e = cfg.elemento(json(R"({"id":12,"tipo":"file","nome":"Relazione.pdf","parent_id":3,"permesso":"modificare",
                                       "dimensione":2048,"modificato_il":"2024-03-01 10:00:00","versione":4,"seq":345})"),
                              std::nullopt);
        QCOMPARE(e->identificatore(), QStringLiteral("n-12"));
        QCOMPARE(e->genitore(), QStringLiteral("n-3"));
        QCOMPARE(e->dati().dimensione, 2048);
        QVERIFY(e->dati().modificabile && !e->dati().cartella && !e->dati().virtuale);
        // The service writes wall-clock time in Rome without saying so. On 1 March the offset is
        // one hour, so 10:00 is 09:00 UTC; the second check fixes that instant without going
        // through the zone.
        QCOMPARE(*e->dati().modificato, QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone("Europe/Rome")));
        QCOMPARE(e->dati().modificato->toUTC(), QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC));
        // The two versions have separate sources: the content follows "versione" alone, while the
        // metadata join "seq" and the name with a bar. Either can change without touching the
        // other.
        QCOMPARE(e->versione()->contenuto, QByteArray("4"));
        QCOMPARE(e->versione()->metadati, QByteArray("345|Relazione.pdf"));

        // The container it was reached from wins; missing values take their defaults.
        e = cfg.elemento(json(R"({"parent_id":3,"permesso":"modifica","modificato_il":"2024-03-01T10:00:00"})"), QStringLiteral("s-4"));
        // A node without an id reads as 0 and still yields an item, so one incomplete entry does
        // not make the conversion fail.
        QCOMPARE(e->identificatore(), QStringLiteral("n-0"));
        QCOMPARE(e->genitore(), QStringLiteral("s-4"));
        QCOMPARE(e->nomeFile(), QStringLiteral("senza nome"));
        // "modifica" resembles the right word but does not match it, and an unknown permission
        // falls to the stricter side. The date is written with a T instead of a blank, so it is
        // dropped and not guessed.
        QVERIFY(!e->dati().modificabile);
        QVERIFY(!e->dati().modificato);
        QCOMPARE(e->dati().versione, 0);

        // A name from the service never reaches the system as a path.
        e = cfg.elemento(json(R"({"id":1,"nome":"../../.ssh/authorized_keys"})"), std::nullopt);
        // Each slash becomes an underscore while the dots stay: "../../.ssh" turns into
        // ".._.._.ssh", a single file name. The metadata version uses this cleaned name, with 0
        // for the missing "seq".
        QCOMPARE(e->nomeFile(), QStringLiteral(".._.._.ssh_authorized_keys"));
        QCOMPARE(e->versione()->metadati, QByteArray("0|.._.._.ssh_authorized_keys"));
        // There is no slash to replace here, yet ".." alone still means the parent directory, so
        // the whole name gives way to the default.
        e = cfg.elemento(json(R"({"id":1,"nome":".."})"), std::nullopt);
        QCOMPARE(e->nomeFile(), QStringLiteral("senza nome"));
    }

    // Two dates in the same form check that the offset follows daylight saving: 10:00 in Rome is
    // 09:00 UTC in March and 08:00 UTC in July. A fixed offset would fail one of them.
    void date_data()
    {
        QTest::addColumn<QString>("valore");
        QTest::addColumn<QString>("utc"); // "-" for none
        QTest::newRow("inverno") << R"("2024-03-01 10:00:00")" << "2024-03-01T09:00:00Z";
        QTest::newRow("estate") << R"("2024-07-01 10:00:00")" << "2024-07-01T08:00:00Z";
        QTest::newRow("con T") << R"("2024-03-01T10:00:00")" << "-";
        QTest::newRow("senza secondi") << R"("2024-03-01 10:00")" << "-";
        // February 2024 has 29 days. The value is refused and not rolled over to 1 March; a bare
        // number, in the next row, is not taken as seconds either.
        QTest::newRow("giorno impossibile") << R"("2024-02-30 10:00:00")" << "-";
        QTest::newRow("numero") << "1709283600" << "-";
    }
    void date()
    {
        QFETCH(QString, valore);
        QFETCH(QString, utc);
        const auto d = leggiData(Json::parse(valore.toStdString()));
        // Converted to UTC before being written, so the text ends in Z and does not depend on the
        // time zone of the machine running the test.
        QCOMPARE(d ? d->toUTC().toString(Qt::ISODate) : QStringLiteral("-"), utc);
    }

    // A folder gives a parent and no client, a client's space gives a client and no parent, and
    // the team's space gives neither. Identifiers that are not a place for new files are refused
    // with an error, not answered with an empty destination, which would mean the team's space.
    void destinazione_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("atteso"); // "parent/cliente" or "513"
        QTest::newRow("cartella") << "staff" << "n-8" << "8/-";
        QTest::newRow("spazio del team") << "staff" << "s-team" << "-/-";
        QTest::newRow("spazio di un cliente") << "staff" << "s-12" << "-/12";
        // For a client the root is its own space, so files can be created there. For staff, below,
        // the root just lists containers and the same identifier is refused.
        QTest::newRow("radice di un cliente") << "cliente 7" << fp::radice() << "-/7";
        QTest::newRow("radice di un cliente senza id") << "cliente -" << fp::radice() << "-/-";
        QTest::newRow("radice dello staff") << "staff" << fp::radice() << "513";
        QTest::newRow("condivisi, staff") << "staff" << "condivisi" << "513";
        QTest::newRow("condivisi, cliente") << "cliente 7" << "condivisi" << "513";
        QTest::newRow("cloud") << "staff" << "c-3" << "513";
        QTest::newRow("elemento di un cloud") << "staff" << "k-3-0f8fad5b-d9cb-469f-a165-70867728950e" << "513";
        QTest::newRow("insieme di lavoro") << "cliente 7" << fp::insiemeDiLavoro() << "513";
        QTest::newRow("malformato") << "staff" << "n-x" << "513";
    }
    void destinazione()
    {
        QFETCH(QString, conto);
        QFETCH(QString, id);
        QFETCH(QString, atteso);
        const Configurazione cfg = conto == "staff" ? staff() : conto == "cliente 7" ? cliente(7) : cliente(std::nullopt);
        // One column serves both outcomes because they cannot be confused: a pair contains a slash
        // and an error code does not. A refusal that fails to come, or an unexpected one,
        // therefore shows up as a plain mismatch.
        try {
            const auto d = cfg.destinazione(id);
            QCOMPARE(opz(d.parent) + QLatin1Char('/') + opz(d.cliente), atteso);
        } catch (const fp::EccezioneFp &e) {
            QCOMPARE(QString::number(e.errore.codice), atteso);
            QCOMPARE(e.errore.dominio, fp::DominioErrore::cocoa);
            // Checked for every refused row, since the sentence must be the same whether the
            // identifier is malformed, a cloud or the shared items.
            QCOMPARE(e.errore.descrizione, QStringLiteral("Qui non si possono creare file: usa uno spazio o una cartella."));
        }
    }

    // Expected values join the name and the capability number: 3 for a container that can be
    // modified, 1 for one that can just be looked at. The "-" means the identifier is not a
    // virtual container and no item is made.
    void contenitoriVirtuali_data()
    {
        QTest::addColumn<QString>("conto");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("atteso"); // name and capabilities, or "-"
        QTest::newRow("radice dello staff") << "staff" << fp::radice() << "Ombrivex Drive 1";
        QTest::newRow("radice di un cliente") << "cliente" << fp::radice() << "Ombrivex Drive 3";
        QTest::newRow("condivisi") << "staff" << "condivisi" << "Condivisi con me 1";
        // The team's container can be built for a client too, although contenitoriRadice() does
        // not list it for one.
        QTest::newRow("team, anche per un cliente") << "cliente" << "s-team" << "Spazio di Ombrivex 3";
        QTest::newRow("spazio configurato") << "staff" << "s-12" << "Studio Bianchi 3";
        // A space missing from the configuration still gets a container, with a name made from its
        // id. A cloud in the same position, "c-5" below, gets none.
        QTest::newRow("spazio non configurato") << "staff" << "s-13" << "Cliente 13 3";
        QTest::newRow("cloud modificabile") << "staff" << "c-3" << "Archivio 3";
        QTest::newRow("cloud in sola vista") << "staff" << "c-4" << "Foto 1";
        QTest::newRow("cloud non configurato") << "staff" << "c-5" << "-";
        QTest::newRow("nodo") << "staff" << "n-5" << "-";
        QTest::newRow("insieme di lavoro") << "staff" << fp::insiemeDiLavoro() << "-";
    }
    void contenitoriVirtuali()
    {
        QFETCH(QString, conto);
        QFETCH(QString, id);
        QFETCH(QString, atteso);
        const QList<SpazioConfigurato> spazi{{std::nullopt, "Spazio di Ombrivex"}, {12, "Studio Bianchi"}};
        const QList<CloudConfigurato> cloud{{3, "Archivio", true}, {4, "Foto", false}};
        // Both accounts receive the same spaces and clouds, so a difference between the staff and
        // client rows comes from the kind of account alone.
        const Configurazione cfg = conto == "staff" ? staff(spazi, cloud)
                                                    : Configurazione("t", "https://x", false, 12, spazi, cloud);
        const auto e = FileProviderExtension::virtuale(id, cfg);
        QCOMPARE(e ? e->nomeFile() + QLatin1Char(' ') + QString::number(e->capacita()->toInt()) : QStringLiteral("-"), atteso);
        if (e) {
            // Holds for the root as well, which is its own parent.
            QCOMPARE(e->genitore(), fp::radice());
            QVERIFY(e->dati().cartella && e->dati().virtuale && !e->dimensioneDocumento());
        }
    }

    void contenitoriSottoLaRadice()
    {
        // Collects the identifiers in the order received, so the comparisons below check the order
        // as well as the contents.
        auto ids = [](const fp::Elementi &elementi) {
            QStringList r;
            for (const auto &e : elementi)
                r.append(e->identificatore());
            return r;
        };
        const QList<SpazioConfigurato> spazi{{std::nullopt, "Spazio di Ombrivex"}, {12, "Studio Bianchi"}, {14, "Rossi"}};
        const QList<CloudConfigurato> cloud{{3, "Archivio", true}};
        // Spaces come first in their configured order, then clouds. The space without an id is the
        // team's, hence "s-team" and not "s-" with an empty number.
        QCOMPARE(ids(FileProviderExtension::contenitoriRadice(staff(spazi, cloud))), QStringList({"s-team", "s-12", "s-14", "c-3"}));
        // A client does not see the configured spaces: its own is the root itself, and what others
        // share with it is gathered under "condivisi". Clouds are listed as for staff.
        QCOMPARE(ids(FileProviderExtension::contenitoriRadice(Configurazione("t", "b", false, 12, spazi, cloud))),
                 QStringList({"condivisi", "c-3"}));
        // Without any configured space, staff still gets the team's container, so the root is not
        // empty.
        QCOMPARE(ids(FileProviderExtension::contenitoriRadice(staff())), QStringList({"s-team"}));
        QCOMPARE(ids(FileProviderExtension::contenitoriRadice(cliente(7))), QStringList({"condivisi"}));
    }

    // 47: everything but moving to the system's trash, which the service could never do.
    void proprietaDellElemento_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("cartella");
        QTest::addColumn<bool>("modificabile");
        QTest::addColumn<bool>("virtuale");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("dimensione");
        QTest::addColumn<int>("capacita");
        // The folder flag wins over the extension: "Foto.jpg" is a directory, not an image, and
        // has no size.
        QTest::newRow("cartella che sembra una foto") << "Foto.jpg" << true << true << false << "inode/directory" << "-" << 47;
        QTest::newRow("pdf in sola lettura") << "Relazione.pdf" << false << false << false << "application/pdf" << "10" << 1;
        // With no extension or an unknown one, the type falls back to generic bytes, so an item
        // always has a type to report in these rows.
        QTest::newRow("senza estensione") << "LEGGIMI" << false << true << false << "application/octet-stream" << "10" << 47;
        QTest::newRow("estensione sconosciuta") << "dati.xyzqw" << false << true << false << "application/octet-stream" << "10" << 47;
        // A modifiable virtual container stops at 3, where an ordinary modifiable item has 47:
        // being modifiable does not give a container the remaining capabilities.
        QTest::newRow("contenitore modificabile") << "Spazio" << true << true << true << "inode/directory" << "-" << 3;
        QTest::newRow("contenitore in sola vista") << "Condivisi" << true << false << true << "inode/directory" << "-" << 1;
    }
    void proprietaDellElemento()
    {
        QFETCH(QString, nome);
        QFETCH(bool, cartella);
        QFETCH(bool, modificabile);
        QFETCH(bool, virtuale);
        QFETCH(QString, tipo);
        QFETCH(QString, dimensione);
        QFETCH(int, capacita);
        // The size is 10 in every row, folders included, so a "-" in the table proves that folders
        // hide their size and not that it was missing. Designated initializers must follow the
        // order in which the fields are declared.
        const Elemento e(DatiElemento{.id = "n-1", .genitore = "n-2", .nome = nome, .cartella = cartella,
                                      .modificabile = modificabile, .virtuale = virtuale, .dimensione = 10});
        QCOMPARE(e.tipoContenuto()->nome(), tipo);
        QCOMPARE(opz(e.dimensioneDocumento()), dimensione);
        QCOMPARE(int(e.capacita()->toInt()), capacita);
        // Dates that were not given stay absent and do not turn into an arbitrary moment such as
        // the epoch.
        QVERIFY(!e.dataCreazione() && !e.dataModificaContenuto());
    }

    void versioniDellElemento()
    {
        // Two items that differ in name alone, as after a rename. The content version must stay
        // equal, because a change in it tells the system that its local copy is out of date; the
        // metadata version must differ, or the new name would go unnoticed.
        const Elemento a(DatiElemento{.id = "n-1", .genitore = "n-2", .nome = "a.txt", .versione = 12, .seq = 7});
        const Elemento b(DatiElemento{.id = "n-1", .genitore = "n-2", .nome = "b.txt", .versione = 12, .seq = 7});
        QCOMPARE(a.versione()->contenuto, b.versione()->contenuto);
        QVERIFY(a.versione()->metadati != b.versione()->metadati);
        // Without a version from the service the content version is the text "0", not an empty
        // one.
        QCOMPARE(Elemento(DatiElemento{.id = "n-1", .genitore = "n-2", .nome = "x"}).versione()->contenuto, QByteArray("0"));
    }

    void configurazione_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("atteso");
        const QString base = Configurazione::basePredefinita();
        // An empty object is a valid configuration: a staff account with no client, the default
        // base and empty lists.
        QTest::newRow("vuota") << "{}" << "staff cliente=- base=" + base + " spazi=[] cloud=[]";
        QTest::newRow("cliente 42") << R"({"tipo":"cliente","cliente_id":42})" << "client cliente=42 base=" + base + " spazi=[] cloud=[]";
        QTest::newRow("admin senza cliente") << R"({"tipo":"admin","cliente_id":null})" << "staff cliente=- base=" + base + " spazi=[] cloud=[]";
        // The account type is compared with its case, so "Cliente" is not "cliente" and falls back
        // to staff. The id written as text is ignored too.
        QTest::newRow("tipo sconosciuto") << R"({"tipo":"Cliente","cliente_id":"42"})" << "staff cliente=- base=" + base + " spazi=[] cloud=[]";
        QTest::newRow("cliente 42.0") << R"({"tipo":"cliente","cliente_id":42.0})" << "client cliente=42 base=" + base + " spazi=[] cloud=[]";
        // Five entries give three clouds: the first has no id and the last has it as text, so both
        // are skipped. A missing name becomes "Cloud", and a missing permission counts as
        // modifiable, while "vedere" gives view only.
        QTest::newRow("cloud") << R"({"cloud":[{"nome":"Solo nome"},{"id":3},{"id":4,"permesso":"vedere"},{"id":5,"nome":"X","permesso":"modificare"},{"id":"6"}]})"
                               << "staff cliente=- base=" + base + " spazi=[] cloud=[3:Cloud:m,4:Cloud:v,5:X:m]";
        // Unlike a cloud, a space without an id is kept, since that is how the team's space is
        // written. The expected text stops before the clouds, which the comparison by prefix
        // allows.
        QTest::newRow("spazi") << R"({"spazi":[{"nome":"Primo"},{}]})" << "staff cliente=- base=" + base + " spazi=[-:Primo,-:Spazio]";
        // One entry that is not an object discards the whole list, the good "Primo" included.
        QTest::newRow("spazi con un numero") << R"({"spazi":[{"nome":"Primo"},3]})" << "staff cliente=- base=" + base + " spazi=[] cloud=[]";
        QTest::newRow("spazi con id") << R"({"spazi":[{"cliente_id":7,"nome":7}]})" << "staff cliente=- base=" + base + " spazi=[7:Spazio] cloud=[]";
        // An empty base is kept as written and not replaced by the default, so it is the client
        // that refuses it later as an invalid address. A base that is not text, below, does get
        // the default.
        QTest::newRow("base vuota") << R"({"base":""})" << "staff cliente=- base= spazi=[] cloud=[]";
        QTest::newRow("base non testo") << R"({"base":5})" << "staff cliente=- base=" + base + " spazi=[] cloud=[]";
    }
    void configurazione()
    {
        QFETCH(QString, file);
        QFETCH(QString, atteso);
        const QString r = riassunto(Configurazione::daJson(Json::parse(file.toStdString()), QStringLiteral("t")));
        // Compares the beginning, because the "spazi" row leaves out the last part. The full line
        // is printed on failure, as QVERIFY2 would otherwise show nothing of it.
        QVERIFY2(r.startsWith(atteso), qPrintable(r));
    }

    // The file and the token entry, read the way every operation reads them.
    void letturaDellaConfigurazione()
    {
        RICHIEDI_PORTACHIAVI();
        // Each call reads the file and the token again, so the steps below can change one of them
        // and look at the effect at once.
        const auto leggi = [] {
            try {
                return riassunto(aspetta(Configurazione::leggi()));
            } catch (const fp::EccezioneFp &e) {
                return testoErrore(e.errore);
            }
        };
        // The token is stored first, so the failure that follows can come from the missing file
        // alone.
        prova::scriviToken(QStringLiteral("segreto"));
        prova::togliConfigurazione();
        // Never configured, or switched off: the system repeats the work after the next configuration.
        QCOMPARE(leggi(), QStringLiteral("fileProvider -1000"));

        // A directory in the file's place exists but cannot be read as a file. This must surface
        // as the file system's own error and not as "never configured", which would hide a real
        // fault. It has to be removed before the next step writes the file under the same name.
        const QString file = *fp::contenitoreGruppo() + QStringLiteral("/drive.json");
        QVERIFY(QDir().mkdir(file));
        // Only the beginning is compared, since the description after the code is the system's own
        // wording and varies.
        QVERIFY(leggi().startsWith(QStringLiteral("posix %1 ").arg(EISDIR)));
        QVERIFY(QDir().rmdir(file));

        // Well-formed JSON that is not an object counts as no configuration. Broken syntax, just
        // below, is reported as a JSON error instead.
        prova::scriviConfigurazione(Json::array());
        QCOMPARE(leggi(), QStringLiteral("fileProvider -1000"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{non json");
        f.close();
        QVERIFY(leggi().startsWith(QStringLiteral("json ")));

        prova::scriviConfigurazione(json(R"({"tipo":"cliente","cliente_id":42,"token":"dal-file"})"));
        QCOMPARE(leggi(), "client cliente=42 base=" + Configurazione::basePredefinita() + " spazi=[] cloud=[]");
        // The file also holds a "token" field with another value; the one from the token entry
        // must be the one in use.
        QCOMPARE(aspetta(Configurazione::leggi()).token(), QStringLiteral("segreto"));
        // The file is never searched for a token.
        prova::scriviToken(QString());
        QCOMPARE(leggi(), QStringLiteral("fileProvider -1000"));

        // No container at all: the data location is a file.
        QTemporaryDir altrove;
        QFile occupato(altrove.filePath("dati"));
        QVERIFY(occupato.open(QIODevice::WriteOnly));
        occupato.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(occupato.fileName()));
        // With a token in place, the missing container is the one reason left for the failure.
        prova::scriviToken(QStringLiteral("segreto"));
        QCOMPARE(leggi(), QStringLiteral("fileProvider -1000"));
        // The environment belongs to the whole process, so the private location must be restored
        // before later tests, and before the token is written again.
        prova::usaDatiPrivati(dati);
        prova::scriviToken(QString());
    }

    // Every answer of the endpoint, as the client reads it.
    void risposte_data()
    {
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("corpo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("successo") << 200 << R"({"success":true,"data":{"a":1}})" << R"(dati {"a":1})";
        // The "success" field outweighs the status: a 500 that says true still delivers its data.
        // The exception is 401, further down, which means not authenticated whatever the body
        // says.
        QTest::newRow("500 con successo") << 500 << R"({"success":true,"data":{"a":1}})" << R"(dati {"a":1})";
        // A successful answer without usable data gives an empty object, and so do null and a
        // list. Callers can look up fields without first checking the kind of value.
        QTest::newRow("data mancante") << 200 << R"({"success":true})" << "dati {}";
        QTest::newRow("data null") << 200 << R"({"success":true,"data":null})" << "dati {}";
        QTest::newRow("data lista") << 200 << R"({"success":true,"data":[1]})" << "dati {}";
        // Success must be the boolean true. The text "true" is a refusal, and without a message
        // the status goes into a general sentence.
        QTest::newRow("success testo") << 200 << R"({"success":"true","data":{"a":1}})" << "drive 200 «Errore del server (200)»";
        QTest::newRow("401 con successo") << 401 << R"({"success":true,"data":{}})" << "fileProvider -1000";
        // The error code is recognised both inside "data" and at the top level. In either place it
        // replaces the service's own message, such as the "no" of the next row, with the fixed
        // sentence for view-only files.
        QTest::newRow("403 solo visione in data") << 403 << R"({"success":false,"data":{"errore":"download_non_consentito"}})"
                                                  << "drive 403 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»";
        QTest::newRow("403 solo visione") << 403 << R"({"success":false,"errore":"download_non_consentito","message":"no"})"
                                          << "drive 403 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»";
        QTest::newRow("403 altro errore") << 403 << R"({"success":false,"errore":"altro","message":"Vietato."})" << "drive 403 «Vietato.»";
        QTest::newRow("403 senza messaggio") << 403 << R"({"success":false})" << "drive 403 «Errore del server (403)»";
        // A refusal can arrive with status 200; the status is kept as it came, next to the
        // service's message.
        QTest::newRow("200 con rifiuto") << 200 << R"({"success":false,"message":"Nome già usato."})" << "drive 200 «Nome già usato.»";
        // A body that is not JSON, or is not an object, leaves just the status to report. Nothing
        // of the page sent by a gateway reaches the user.
        QTest::newRow("502 non json") << 502 << "<html>Bad gateway</html>" << "drive 502 «Errore del server (502)»";
        QTest::newRow("502 lista") << 502 << "[1,2]" << "drive 502 «Errore del server (502)»";
        // Status 507 becomes the system's quota error, and the service's message is dropped.
        QTest::newRow("507 con messaggio") << 507 << R"({"success":false,"message":"Pieno."})" << "fileProvider -1003";
        QTest::newRow("404") << 404 << R"({"success":false,"message":"Elemento non trovato."})" << "drive 404 «Elemento non trovato.»";
        // Copying so deep a value would exhaust the stack: refused like any malformed answer.
        QTest::newRow("annidamento ostile") << 200
                                            << R"({"success":true,"data":{"a":)" + QString(100000, '[') + QString(100000, ']') + "}}"
                                            << "drive 200 «Errore del server (200)»";
        // 256 levels are read, one more is not; brackets inside a text do not count.
        const QString annidati = QString(254, '[') + QString(254, ']');
        // The outer object and "data" make two levels, and the 254 brackets bring them to 256. The
        // next row wraps the same value in one more list, which makes 257.
        QTest::newRow("256 livelli") << 200 << R"({"success":true,"data":{"a":)" + annidati + "}}" << R"(dati {"a":)" + annidati + "}";
        QTest::newRow("257 livelli") << 200 << R"({"success":true,"data":{"a":[)" + annidati + "]}}" << "drive 200 «Errore del server (200)»";
        // The text holds an escaped quote between the brackets and the braces. A level counter
        // that took it for the end of the text would count the 300 braces after it and refuse a
        // valid answer.
        const QString testo = QStringLiteral("{\"a\":\"") + QString(300, '[') + QStringLiteral("\\\"") + QString(300, '{') + QStringLiteral("\"}");
        QTest::newRow("parentesi in un testo") << 200 << QStringLiteral("{\"success\":true,\"data\":") + testo + QStringLiteral("}")
                                               << QStringLiteral("dati ") + testo;
    }
    void risposte()
    {
        QFETCH(int, stato);
        QFETCH(QString, corpo);
        QFETCH(QString, atteso);
        *risposta = prova::Risposta{.stato = stato, .corpo = corpo.toStdString()};
        ApiDrive api(suServizio());
        QCOMPARE(esito(api.chiama(QStringLiteral("prova/risposta"))), atteso);
    }

    // The request as the service receives it: the action in "path" and nothing of the base's
    // own query, the token, the JSON body, the module's user agent, no Accept header.
    void formaDellaRichiesta()
    {
        *risposta = prova::Risposta{.stato = 200, .corpo = R"({"success":true,"data":{}})"};
        {
            // The base brings its own "path", another parameter and a fragment. The service must
            // see a single parameter, the action; a leftover "path=altro" could send the request
            // elsewhere.
            ApiDrive api(suServizio(prova::baseDi(*servizio) + QStringLiteral("?path=altro&x=1#frammento")));
            // The plus sign, the blank and the accented letter are what form encoding or a wrong
            // character set would alter. The body is compared after parsing, so the order and
            // spacing of the JSON do not matter.
            const Json corpo{{"id", 42}, {"nome", "a+b è"}};
            aspetta(api.chiama(QStringLiteral("prova/risposta"), corpo));
        }
        const auto r = servizio->registro("prova/risposta");
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(r[0].metodo, std::string("POST"));
        QCOMPARE(r[0].query.size(), size_t(1));
        QCOMPARE(r[0].intestazioni.at("Authorization"), std::string("Bearer segreto"));
        QCOMPARE(r[0].intestazioni.at("Content-Type"), std::string("application/json"));
        QCOMPARE(r[0].intestazioni.at("User-Agent"), std::string("OmbrivexFinderLink/1.0 (macOS)"));
        QVERIFY(!r[0].intestazioni.count("Accept"));
        QVERIFY(r[0].json == (Json{{"id", 42}, {"nome", "a+b è"}}));

        // The version in the user agent comes from the package information. A value that is not
        // text, like the 3 below, gives the same 1.0 as having no information at all.
        impostaInfoPacchetto({{QStringLiteral("versioneBreve"), QStringLiteral("1.2.1")}});
        QCOMPARE(ApiDrive::agenteUtente(), QByteArray("OmbrivexFinderLink/1.2.1 (macOS)"));
        impostaInfoPacchetto({{QStringLiteral("versioneBreve"), 3}});
        QCOMPARE(ApiDrive::agenteUtente(), QByteArray("OmbrivexFinderLink/1.0 (macOS)"));
        // The information is shared by the process, so it is emptied again for the tests that
        // follow.
        impostaInfoPacchetto({});
    }

    // An answer too long to hold in memory is refused, not read whole.
    void rispostaTroppoGrande()
    {
        // The limit drops to 1 KiB while the answer carries 64 KiB of text, so the size is
        // exceeded by far without building a truly huge body.
        ApiDrive::rispostaMassima = 1024;
        const Json grande{{"success", true}, {"data", {{"a", std::string(64 * 1024, 'x')}}}};
        *risposta = prova::Risposta{.stato = 200, .corpo = grande.dump()};
        ApiDrive api(suServizio());
        QCOMPARE(esito(api.chiama(QStringLiteral("prova/risposta"))), QStringLiteral("drive 200 «La risposta del server è troppo grande.»"));
        // Static like the timeout: left at 1 KiB, it would make later tests refuse longer answers.
        // The value is 64 MiB, written with a 64-bit factor.
        ApiDrive::rispostaMassima = 64LL * 1024 * 1024;
    }

    // The token travels only over TLS, or to this machine; a bad base sends nothing.
    void indirizzi_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("atteso");
        // Status 0 marks a failure that came before any answer, so it cannot be mistaken for a
        // refusal by the service.
        const QString nonValida = QStringLiteral("drive 0 «L'indirizzo del servizio nella configurazione non è valido.»");
        const QString nonHttps = QStringLiteral("drive 0 «L'indirizzo del servizio nella configurazione deve usare https.»");
        QTest::newRow("http remoto") << "http://console.ombrivex.test/api/app/v2/index.php" << nonHttps;
        // Being on this machine excuses plain http, not other schemes: ftp to the loopback address
        // is refused with the same message as remote http.
        QTest::newRow("ftp locale") << "ftp://127.0.0.1/api" << nonHttps;
        QTest::newRow("vuota") << "" << nonValida;
        QTest::newRow("senza host") << "https:///api" << nonValida;
        QTest::newRow("relativa") << "/api/app/v2/index.php" << nonValida;
    }
    void indirizzi()
    {
        QFETCH(QString, base);
        QFETCH(QString, atteso);
        // Built directly because suServizio() would replace the empty base of one row with a
        // working address.
        ApiDrive api(Configurazione(QStringLiteral("segreto"), base, true, std::nullopt, {}, {}));
        QCOMPARE(esito(api.chiama(QStringLiteral("prova/risposta"))), atteso);
        QCOMPARE(servizio->registro().size(), size_t(0));
    }

    void localeAmmesso()
    {
        *risposta = prova::Risposta{.stato = 200, .corpo = R"({"success":true,"data":{"ok":1}})"};
        // The port is the last field after a colon, so the colon after the scheme does no harm.
        // The address is rebuilt with the name "localhost", to show that plain http is accepted
        // for the name too.
        const QString porta = QString::fromStdString(servizio->indirizzo()).section(':', -1);
        ApiDrive api(suServizio(QStringLiteral("http://localhost:%1/api/app/v2/index.php").arg(porta)));
        QCOMPARE(esito(api.chiama(QStringLiteral("prova/risposta"))), QStringLiteral(R"(dati {"ok":1})"));
    }

    // A redirect is an answer like any other: the token never follows it.
    void nessunReindirizzamento()
    {
        *risposta = prova::Risposta{.stato = 302, .corpo = "", .intestazioni = {{"Location", prova::baseDi(*servizio).toStdString() + "?path=prova/altrove"}}};
        // The redirect points to a working action of the same service, so a client that followed
        // it would get a success and be counted there. The check on the count below is what proves
        // the token was not sent on.
        ApiDrive api(suServizio());
        QCOMPARE(esito(api.chiama(QStringLiteral("prova/risposta"))), QStringLiteral("drive 302 «Errore del server (302)»"));
        QCOMPARE(servizio->conta("prova/altrove"), 0);
    }

    // Nothing moving for the request's limit, a refused connection: both reach the system as
    // server unreachable.
    void guastiDiRete()
    {
        // Short enough to keep the test quick. The blocked action never answers within it, so the
        // timeout is certain to end the wait.
        ApiDrive::tempoRichiesta = std::chrono::milliseconds(300);
        prova::Guasto fermo;
        fermo.blocca = true;
        servizio->guasto("prova/risposta", fermo);
        *risposta = prova::Risposta{.stato = 200, .corpo = R"({"success":true,"data":{}})"};
        // Caught by hand and not through esito(), because both the kind of failure and its
        // translation are checked. std::current_exception() gives the exception only while the
        // handler is running.
        try {
            ApiDrive api(suServizio());
            aspetta(api.chiama(QStringLiteral("prova/risposta")));
            QFAIL("la richiesta ferma doveva fallire");
        } catch (const ErroreUrl &e) {
            QCOMPARE(e.tipo, ErroreUrl::Tipo::tempo);
            QCOMPARE(mappato(std::current_exception()), fp::Errore::fileProvider(fp::codice::serverIrraggiungibile));
        }
        // The fault and the short limit are both removed before the second part, so that the
        // refused connection is judged on its own.
        servizio->togliGuasti();
        ApiDrive::tempoRichiesta = std::chrono::milliseconds(60000);

        // Starting a service and stopping it yields an address that was valid a moment ago and
        // where nobody listens any more. The base is read while the service is still running.
        prova::Servizio spento;
        spento.avvia();
        const QString base = prova::baseDi(spento);
        spento.ferma();
        ApiDrive api(suServizio(base));
        // A refused connection leaves the client already in the system's form, where the timeout
        // above came out as ErroreUrl and needed the translation.
        QCOMPARE(esito(api.chiama(QStringLiteral("drive/nodo"))), QStringLiteral("fileProvider -1004"));
    }

    // The one translation of every failure for the system.
    void tabellaDegliErrori_data()
    {
        // The number picks the exception built in tabellaDegliErrori(), so a new row needs a
        // matching case in that switch. A number without one falls into the default and is tested
        // as an unknown failure.
        QTest::addColumn<int>("caso");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("non autenticato") << 0 << "fileProvider -1000";
        QTest::newRow("quota") << 1 << "fileProvider -1003";
        // A 404 becomes the system's "no such item" and loses its message. Other refusals by the
        // service, as in the next two rows, become a general error that keeps the message for the
        // user.
        QTest::newRow("drive 404") << 2 << "fileProvider -1005";
        QTest::newRow("drive 403 solo visione") << 3 << "cocoa 512 «Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.»";
        QTest::newRow("drive 500 senza messaggio") << 4 << "cocoa 512 «Errore del server (500)»";
        // Timeout, no connection and a TLS failure are different kinds of ErroreUrl, but the
        // system is told the same thing for all three: the server cannot be reached.
        QTest::newRow("tempo scaduto") << 5 << "fileProvider -1004";
        QTest::newRow("senza connessione") << 6 << "fileProvider -1004";
        QTest::newRow("tls") << 7 << "fileProvider -1004";
        // Errors already in the system's form pass through with domain, code and description
        // untouched, so translating one twice does no harm.
        QTest::newRow("cocoa 513 invariato") << 8 << "cocoa 513 «Qui non si possono creare file: usa uno spazio o una cartella.»";
        QTest::newRow("file system invariato") << 9 << "posix 13 «Permesso negato.»";
        // Any other standard exception keeps its what() as the description. A thrown value that is
        // not one, in the last row, has no text to offer and gets a fixed sentence.
        QTest::newRow("altro") << 10 << "altro 0 «guasto»";
        QTest::newRow("sconosciuto") << 11 << "altro 0 «Errore sconosciuto.»";
    }
    void tabellaDegliErrori()
    {
        QFETCH(int, caso);
        QFETCH(QString, atteso);
        std::exception_ptr e;
        switch (caso) {
        case 0: e = std::make_exception_ptr(fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::nonAutenticato))); break;
        case 1: e = std::make_exception_ptr(fp::EccezioneFp(fp::Errore::fileProvider(fp::codice::quotaInsufficiente))); break;
        case 2: e = std::make_exception_ptr(ErroreDrive(QStringLiteral("Elemento non trovato."), 404)); break;
        case 3: e = std::make_exception_ptr(ErroreDrive(messaggioSoloVisione(), 403)); break;
        case 4: e = std::make_exception_ptr(ErroreDrive(QStringLiteral("Errore del server (500)"), 500)); break;
        case 5: e = std::make_exception_ptr(ErroreUrl(ErroreUrl::Tipo::tempo, {})); break;
        case 6: e = std::make_exception_ptr(ErroreUrl(ErroreUrl::Tipo::senzaConnessione, {})); break;
        case 7: e = std::make_exception_ptr(ErroreUrl(ErroreUrl::Tipo::sicurezza, {})); break;
        case 8:
            e = std::make_exception_ptr(fp::EccezioneFp(fp::Errore::cocoa(513, QStringLiteral("Qui non si possono creare file: usa uno spazio o una cartella."))));
            break;
        case 9: e = std::make_exception_ptr(fp::EccezioneFp({fp::DominioErrore::posix, 13, QStringLiteral("Permesso negato.")})); break;
        case 10: e = std::make_exception_ptr(std::runtime_error("guasto")); break;
        // Throws a plain int, which a handler for std::exception does not catch. It checks that
        // the translation still ends in an error and lets nothing escape.
        default: e = std::make_exception_ptr(42); break;
        }
        QCOMPARE(testoErrore(mappato(e)), atteso);
    }
};

// Runs with a QCoreApplication, so no display is needed while the event loop that the network
// client depends on is still available.
QTEST_GUILESS_MAIN(TestFinderLinkParti)
#include "test_finderlink_parti.moc"
