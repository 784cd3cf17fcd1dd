// The sign-in screen against the test service: the portal first, the client sign-in when the
// portal refuses, both code steps, the error texts, the two layouts; and the client sign-in actions.

#include "aiuti.h"
#include "menu_prova.h"
#include "accesso_cliente.h"

#include "app/api_extra.h"
#include "app/credenziali.h"
#include "app/portale.h"
#include "app/sessione.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/accesso.h"
#include "app/ui/dialoghi.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace om;
using namespace om::prova;

namespace {

QLineEdit *campo(QWidget *s, const char *nome) { return s->findChild<QLineEdit *>(QLatin1String(nome)); }
QAbstractButton *pulsante(QWidget *s, const char *nome) { return s->findChild<QAbstractButton *>(QLatin1String(nome)); }
QString testo(QWidget *s, const char *nome) { return s->findChild<QLabel *>(QLatin1String(nome))->text(); }

// The portal refuses everything with this status and sentence.
Guasto portaleRifiuta(int stato, const std::string &frase)
{
    return Guasto{.stato = stato, .corpo = Json{{"esito", "errore"}, {"errore", frase}}.dump()};
}

Guasto azioneFallisce(int stato, const std::string &frase)
{
    return Guasto{.stato = stato, .corpo = Json{{"success", false}, {"message", frase}}.dump()};
}

} // namespace

class TestAccesso : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;
    std::unique_ptr<ServizioDiProva> servizio;
    std::unique_ptr<StatoApp> app;
    std::unique_ptr<SchermataAccesso> schermata;
    QList<QUrl> aperti;
    bool browser = true; // whether the default browser can be started

    SchermataAccesso *s() { return schermata.get(); }

    // Types into each field as a person does: the field has the keyboard first.
    void scrivi(const QString &email, const QString &password)
    {
        for (const auto &[nome, testo] : {std::pair{"email", email}, std::pair{"password", password}}) {
            campo(s(), nome)->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(campo(s(), nome), testo);
        }
    }

    // Presses the main button and waits for the attempt to end.
    void premiAccedi()
    {
        QTest::mouseClick(pulsante(s(), "accedi"), Qt::LeftButton);
        QVERIFY(s()->stato().occupato);
        QTRY_VERIFY(!s()->stato().occupato);
    }

    QString codiceInviato(const std::string &email)
    {
        std::lock_guard l((*servizio)->mutex());
        return QString::fromStdString((*servizio)->area<AccessoClienteProva>().ultimoCodice[email]);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        usaCasa(casa);
        // Folder sync starts after sign-in and makes its folder in the home folder.
        qputenv("HOME", casa.filePath("home").toUtf8());
        impostaApriIndirizzo([this](const QUrl &u) {
            aperti.append(u);
            return browser;
        });
        // The text cursor always drawn, so that two pictures of a field differ only by its text.
        QApplication::setCursorFlashTime(0);
    }

    void init()
    {
        // Every case has a service of its own whose ids start again: the synced folder and the
        // sync state of an earlier case would name other items.
        QDir(casa.filePath("home")).removeRecursively();
        const QDir dati(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        for (const QString &f : dati.entryList({QStringLiteral("sync_stato_*")}, QDir::Files))
            QFile::remove(dati.filePath(f));
        servizio = std::make_unique<ServizioDiProva>();
        (*servizio)->aggiungiAccount({.id = 60, .tipo = "cliente", .nome = "Studio Spazi", .email = "spazi@ombrivex.test",
                                      .password = "  con spazi ", .clienteId = 101});
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
        aspetta(Sessione::cancella());
        app = std::make_unique<StatoApp>();
        aspetta(app->avvia());
        schermata = std::make_unique<SchermataAccesso>(*app);
        schermata->resize(1000, 760);
        schermata->show();
        QVERIFY(QTest::qWaitForWindowActive(schermata.get()));
        aperti.clear();
        browser = true;
    }

    // No request of the state or of the portal is running. The state starts work of its own after a
    // sign-in (listings, Word folders, sync); it must have settled before the state goes away.
    void attendiQuiete()
    {
        QTRY_VERIFY(app->api.client->findChildren<QNetworkReply *>().isEmpty()
                    && PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
    }

    void cleanup()
    {
        schermata.reset();
        if (app->utente) {
            attendiQuiete();
            aspetta(app->esci());
            attendiQuiete();
        }
        app.reset();
        servizio.reset();
    }

    // ---- decisions ----

    void erroreDelClienteDopoIlPortale_data()
    {
        QTest::addColumn<int>("statoCliente");
        QTest::addColumn<int>("statoPortale");
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("messaggio");
        const QString sbagliate = QStringLiteral("Email o password non corrette.");
        QTest::newRow("rifiuto 401") << 401 << 401 << 401 << sbagliate;
        QTest::newRow("rifiuto 403 dopo 403") << 403 << 403 << 401 << sbagliate;
        QTest::newRow("richiesta rifiutata 400") << 400 << 401 << 401 << sbagliate;
        QTest::newRow("portale 429") << 401 << 429 << 401 << QStringLiteral("portale: troppi tentativi");
        QTest::newRow("cliente 429") << 429 << 401 << 429 << QStringLiteral("cliente: 429");
        QTest::newRow("cliente 429 dopo portale 429") << 429 << 429 << 429 << QStringLiteral("cliente: 429");
        // No answer, or a fault of the server, says nothing about the credentials.
        QTest::newRow("nessuna risposta") << 0 << 401 << 0 << QStringLiteral("cliente: 0");
        QTest::newRow("guasto del server") << 500 << 403 << 500 << QStringLiteral("cliente: 500");
    }

    void erroreDelClienteDopoIlPortale()
    {
        QFETCH(int, statoCliente);
        QFETCH(int, statoPortale);
        QFETCH(int, stato);
        QFETCH(QString, messaggio);
        const ErroreApi portale(statoPortale == 429 ? QStringLiteral("portale: troppi tentativi") : QStringLiteral("portale"),
                                statoPortale);
        const auto cliente = std::make_exception_ptr(ErroreApi(QStringLiteral("cliente: %1").arg(statoCliente), statoCliente));
        try {
            std::rethrow_exception(erroreAccessoCliente(cliente, portale));
        } catch (const ErroreApi &e) {
            QCOMPARE(e.stato, stato);
            QCOMPARE(e.messaggio, messaggio);
        }
        // Anything that is not an ErroreApi passes unchanged.
        const auto altro = std::make_exception_ptr(ErroreTipo("«email» dovrebbe essere un testo"));
        QCOMPARE(erroreAccessoCliente(altro, portale), altro);
    }

    void testi_data()
    {
        QTest::addColumn<QString>("sfidaCliente");
        QTest::addColumn<QString>("emailCliente");
        QTest::addColumn<QString>("avvisato");
        QTest::addColumn<QString>("sfidaPortale");
        QTest::addColumn<bool>("occupato");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("sottotitolo");
        QTest::addColumn<QString>("pulsante");
        const QString verifica = QStringLiteral("Verifica in due passaggi");
        QTest::newRow("primo passo") << "" << "" << "" << "" << false << "Accedi a Drive"
                                     << "Usa l'account della Console, di Sodalis o del portale clienti Ombrivex." << "Accedi";
        QTest::newRow("attesa") << "" << "" << "" << "" << true << "Accedi a Drive"
                                << "Usa l'account della Console, di Sodalis o del portale clienti Ombrivex." << "Attendi…";
        QTest::newRow("codice del portale") << "" << "" << "" << "p1" << false << verifica
                                            << "Scrivi il codice a 6 cifre dell'app di autenticazione (o un codice di recupero)."
                                            << "Verifica";
        QTest::newRow("indirizzo avvisato") << "c1" << "a@b.it" << "a***@b.it" << "p1" << false << verifica
                                            << "Ti abbiamo mandato un codice di 6 cifre a a***@b.it. Vale 10 minuti." << "Verifica";
        QTest::newRow("email del cliente") << "c1" << "a@b.it" << "" << "" << false << verifica
                                           << "Ti abbiamo mandato un codice di 6 cifre a a@b.it. Vale 10 minuti." << "Verifica";
        QTest::newRow("nessun indirizzo") << "c1" << "" << "" << "" << true << verifica
                                          << "Ti abbiamo mandato un codice di 6 cifre a la tua email. Vale 10 minuti." << "Attendi…";
    }

    void testi()
    {
        QFETCH(QString, sfidaCliente);
        QFETCH(QString, emailCliente);
        QFETCH(QString, avvisato);
        QFETCH(QString, sfidaPortale);
        QFETCH(bool, occupato);
        auto opzionale = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
        StatoAccesso stato;
        stato.sfidaCliente = opzionale(sfidaCliente);
        stato.emailCliente = opzionale(emailCliente);
        stato.indirizzoAvvisato = opzionale(avvisato);
        stato.sfidaPortale = opzionale(sfidaPortale);
        stato.occupato = occupato;
        const TestiAccesso t = testiAccesso(stato);
        QTEST(t.titolo, "titolo");
        QTEST(t.sottotitolo, "sottotitolo");
        QTEST(t.pulsante, "pulsante");
    }

    // ---- the client sign-in actions ----

    void esitoAccessoCliente_data()
    {
        QTest::addColumn<QString>("dati");
        QTest::addColumn<QString>("atteso"); // "sfida|email|token" with "-" for none, or "tipo" / "api"
        QTest::newRow("token") << R"({"token":"t1"})" << "-|-|t1";
        QTest::newRow("codice") << R"({"serve_codice":true,"sfida":"s1","email":"a@b.it","token":"t1"})" << "s1|a@b.it|-";
        QTest::newRow("codice senza email") << R"({"serve_codice":true,"sfida":"s1","email":null})" << "s1|-|-";
        QTest::newRow("serve_codice non booleano") << R"({"serve_codice":"true","sfida":"s1","token":"t1"})" << "-|-|t1";
        QTest::newRow("email di altro tipo") << R"({"serve_codice":true,"sfida":"s1","email":5})" << "tipo";
        // A credential the session would carry is never the text "null" or empty.
        QTest::newRow("token assente") << R"({"serve_codice":false})" << "api";
        QTest::newRow("token vuoto") << R"({"token":""})" << "api";
        QTest::newRow("sfida assente") << R"({"serve_codice":true,"email":"a@b.it"})" << "api";
    }

    void esitoAccessoCliente()
    {
        QFETCH(QString, dati);
        QFETCH(QString, atteso);
        const Json j = Json::parse(dati.toStdString());
        QString esito;
        try {
            const EsitoAccessoCliente e = ApiExtra::esitoAccessoCliente(j);
            esito = e.sfida.value_or(QStringLiteral("-")) + QLatin1Char('|') + e.email.value_or(QStringLiteral("-"))
                  + QLatin1Char('|') + e.token.value_or(QStringLiteral("-"));
        } catch (const ErroreTipo &) {
            esito = QStringLiteral("tipo");
        } catch (const ErroreApi &e) {
            QCOMPARE(e.messaggio, QStringLiteral("Risposta non valida dal server."));
            esito = QStringLiteral("api");
        }
        QCOMPARE(esito, atteso);
    }

    void azioniDelCliente()
    {
        DriveApi api(nuovoClientHttp(this));
        const EsitoAccessoCliente subito = aspetta(ApiExtra::accediClienteDuePassaggi(
            api, QStringLiteral("cliente@ombrivex.test"), QStringLiteral("prova-cliente")));
        QVERIFY(subito.token && (*servizio)->valida(subito.token->toStdString()));
        const auto corpo = (*servizio)->registro("drive/login_cliente").back().json;
        QCOMPARE(testo(corpo), QStringLiteral(R"({"email":"cliente@ombrivex.test","password":"prova-cliente"})"));

        // The sample account always gets the code the demo's instructions name, and the service
        // writes the "e-mail" on its console.
        std::vector<std::string> console;
        (*servizio)->impostaConsole([&console](const std::string &riga) { console.push_back(riga); });
        const EsitoAccessoCliente due = aspetta(ApiExtra::accediClienteDuePassaggi(
            api, QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna")));
        (*servizio)->impostaConsole({});
        QVERIFY(due.sfida && !due.token);
        QCOMPARE(due.email, std::optional<QString>(QStringLiteral("anna.bianchi@ombrivex.test")));
        QCOMPARE(codiceInviato("anna.bianchi@ombrivex.test"), QStringLiteral("246810"));
        QCOMPARE(console, std::vector<std::string>{"Email a anna.bianchi@ombrivex.test: il codice di accesso a Drive è 246810."});
        const auto sbagliato = erroreDi(ApiExtra::codiceCliente(api, *due.sfida, QStringLiteral("000000")));
        QVERIFY(sbagliato);
        QCOMPARE(sbagliato->stato, 401);
        const QString token = aspetta(ApiExtra::codiceCliente(api, *due.sfida, codiceInviato("anna.bianchi@ombrivex.test")));
        QCOMPARE((*servizio)->valida(token.toStdString())->email, std::string("anna.bianchi@ombrivex.test"));
        // Used once.
        QCOMPARE(erroreDi(ApiExtra::codiceCliente(api, *due.sfida, codiceInviato("anna.bianchi@ombrivex.test")))->stato, 401);
    }

    // ---- the screen ----

    void accessoRiuscito_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("utente");
        QTest::addColumn<bool>("tokenDrive");
        QTest::addColumn<bool>("tokenPortale");
        QTest::addColumn<int>("richiesteCliente");
        QTest::newRow("staff") << "staff@ombrivex.test" << "prova-staff" << "console" << "staff@ombrivex.test"
                               << true << true << 0;
        QTest::newRow("sodalis") << "sodalis@ombrivex.test" << "prova-sodalis" << "sodalis" << "sodalis@ombrivex.test"
                                 << false << true << 0;
        QTest::newRow("cliente dopo il rifiuto del portale") << "cliente@ombrivex.test" << "prova-cliente" << "cliente"
                                                             << "cliente@ombrivex.test" << true << false << 1;
        QTest::newRow("email con spazi intorno") << "  rossi@ombrivex.test  " << "prova-rossi" << "cliente"
                                                 << "rossi@ombrivex.test" << true << false << 1;
        QTest::newRow("password con spazi") << "spazi@ombrivex.test" << "  con spazi " << "cliente"
                                            << "spazi@ombrivex.test" << true << false << 1;
    }

    void accessoRiuscito()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, tipo);
        QFETCH(QString, utente);
        QFETCH(bool, tokenDrive);
        QFETCH(bool, tokenPortale);
        QFETCH(int, richiesteCliente);
        scrivi(email, password);
        premiAccedi();
        QVERIFY2(app->utente, qPrintable(s()->stato().errore.value_or(QString())));
        QCOMPARE(app->tipo, tipo);
        QCOMPARE(app->utente->email, utente);
        QCOMPARE(app->api.token.has_value(), tokenDrive);
        QCOMPARE(app->portale.has_value(), tokenPortale);
        if (tipo == QLatin1String("console"))
            QCOMPARE((*servizio)->conta("/api/desk_v2"), 1);

        // The portal is always asked first, with the trimmed e-mail and the password as typed.
        const auto registro = (*servizio)->registro();
        QVERIFY(!registro.empty());
        QCOMPARE(registro.front().percorso, std::string("/api/sodal/accesso"));
        QCOMPARE(QString::fromStdString(registro.front().json["email"].get<std::string>()), email.trimmed());
        QCOMPARE(QString::fromStdString(registro.front().json["password"].get<std::string>()), password);
        QCOMPARE((*servizio)->conta("drive/login_cliente"), richiesteCliente);
        if (richiesteCliente) {
            const Json corpo = (*servizio)->registro("drive/login_cliente").front().json;
            QCOMPARE(QString::fromStdString(corpo["password"].get<std::string>()), password);
        }
        // Nothing typed outlives the sign-in.
        QVERIFY(campo(s(), "password")->text().isEmpty());
        QVERIFY(!s()->stato().errore);
    }

    void accessoRifiutato_data()
    {
        QTest::addColumn<QString>("chiave");    // what fails: a route or an action, "" for nothing
        QTest::addColumn<int>("stato");
        QTest::addColumn<QString>("frase");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<int>("richiesteCliente");
        const QString sbagliate = QStringLiteral("Email o password non corrette.");
        QTest::newRow("password sbagliata") << "" << 0 << "" << "sbagliata" << sbagliate << 1;
        QTest::newRow("portale 429") << "/api/sodal/accesso" << 429 << "Troppi tentativi: riprova tra qualche minuto."
                                     << "sbagliata" << "Troppi tentativi: riprova tra qualche minuto." << 1;
        QTest::newRow("cliente 429") << "drive/login_cliente" << 429 << "Aspetta un minuto prima di riprovare."
                                     << "prova-cliente" << "Aspetta un minuto prima di riprovare." << 1;
        QTest::newRow("guasto del portale") << "/api/sodal/accesso" << 502 << "Portale in manutenzione."
                                            << "prova-cliente" << "Portale in manutenzione." << 0;
        QTest::newRow("guasto del servizio") << "drive/login_cliente" << 500 << "Errore interno."
                                             << "prova-cliente" << "Errore interno." << 1;
    }

    void accessoRifiutato()
    {
        QFETCH(QString, chiave);
        QFETCH(int, stato);
        QFETCH(QString, frase);
        QFETCH(QString, password);
        QFETCH(QString, messaggio);
        QFETCH(int, richiesteCliente);
        if (chiave.startsWith(QLatin1Char('/')))
            (*servizio)->guasto(chiave.toStdString(), portaleRifiuta(stato, frase.toStdString()));
        else if (!chiave.isEmpty())
            (*servizio)->guasto(chiave.toStdString(), azioneFallisce(stato, frase.toStdString()));
        scrivi(QStringLiteral("cliente@ombrivex.test"), password);
        premiAccedi();
        QCOMPARE(testo(s(), "errore"), messaggio);
        QVERIFY(s()->findChild<QWidget *>(QStringLiteral("errore"))->isVisible());
        QCOMPARE((*servizio)->conta("drive/login_cliente"), richiesteCliente);
        QVERIFY(!app->utente);
        // The form stays as it was, ready for another try.
        QCOMPARE(s()->stato().passo(), PassoAccesso::primo);
        QCOMPARE(campo(s(), "email")->text(), QStringLiteral("cliente@ombrivex.test"));
        QCOMPARE(campo(s(), "password")->text(), password);
        QCOMPARE(pulsante(s(), "accedi")->text(), QStringLiteral("Accedi"));
        QVERIFY(pulsante(s(), "accedi")->isEnabled());

        // The next attempt starts by clearing the error.
        (*servizio)->togliGuasti();
        QTest::mouseClick(pulsante(s(), "accedi"), Qt::LeftButton);
        QVERIFY(!s()->stato().errore);
        QTRY_VERIFY(!s()->stato().occupato);
    }

    void codiceDelCliente()
    {
        const std::string anna = "anna.bianchi@ombrivex.test";
        scrivi(QString::fromStdString(anna), QStringLiteral("prova-anna"));
        QTest::keyClick(campo(s(), "password"), Qt::Key_Return);
        QTRY_COMPARE(s()->stato().passo(), PassoAccesso::codiceCliente);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE(testo(s(), "titolo"), QStringLiteral("Verifica in due passaggi"));
        QCOMPARE(testo(s(), "sottotitolo"),
                 QStringLiteral("Ti abbiamo mandato un codice di 6 cifre a anna.bianchi@ombrivex.test. Vale 10 minuti."));
        QCOMPARE(pulsante(s(), "accedi")->text(), QStringLiteral("Verifica"));
        QVERIFY(pulsante(s(), "altroCodice")->isVisible());
        QLineEdit *codice = campo(s(), "codice");
        QVERIFY(codice->isVisible());
        QVERIFY(codice->hasFocus());

        // Letters are refused as they are typed; five digits send nothing.
        QTest::keyClicks(codice, QStringLiteral("x1 2"));
        QCOMPARE(codice->text(), QStringLiteral("12"));
        codice->clear();
        const QString giusto = codiceInviato(anna);
        QTest::keyClicks(codice, giusto.left(5));
        QVERIFY(!s()->stato().occupato);
        QTest::keyClick(codice, Qt::Key_Return);
        QCOMPARE(testo(s(), "errore"), QStringLiteral("Scrivi le 6 cifre del codice ricevuto via email."));
        QCOMPARE((*servizio)->conta("drive/login_cliente_codice"), 0);

        // A wrong code typed over the refused digits goes at its sixth digit: refused by the
        // service, the step stays.
        const QChar ultima = giusto.back();
        QTest::keyClicks(codice, giusto.left(5) + QChar(ultima == QLatin1Char('0') ? '1' : '0'));
        QVERIFY(s()->stato().occupato);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE(testo(s(), "errore"), QStringLiteral("Codice non valido."));
        QCOMPARE(s()->stato().passo(), PassoAccesso::codiceCliente);

        // The right code typed over the refused one signs in at its sixth digit, without the button.
        QTest::keyClicks(codice, giusto);
        QVERIFY(s()->stato().occupato);
        QTRY_VERIFY(app->utente);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE(app->tipo, QStringLiteral("cliente"));
        QCOMPARE(app->utente->email, QString::fromStdString(anna));
        QCOMPARE((*servizio)->conta("drive/login_cliente_codice"), 2);
    }

    void tornaIndietroEAltroCodice()
    {
        scrivi(QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna"));
        premiAccedi();
        QCOMPARE(s()->stato().passo(), PassoAccesso::codiceCliente);
        const QString primaSfida = *s()->stato().sfidaCliente;
        QTest::keyClicks(campo(s(), "codice"), QStringLiteral("12"));

        QTest::mouseClick(pulsante(s(), "indietro"), Qt::LeftButton);
        QCOMPARE(s()->stato().passo(), PassoAccesso::primo);
        QCOMPARE(campo(s(), "email")->text(), QStringLiteral("anna.bianchi@ombrivex.test"));
        QCOMPARE(campo(s(), "password")->text(), QStringLiteral("prova-anna"));
        QVERIFY(campo(s(), "email")->isVisible());
        QVERIFY(!campo(s(), "codice")->isVisible());

        premiAccedi();
        QCOMPARE(s()->stato().passo(), PassoAccesso::codiceCliente);
        QVERIFY(campo(s(), "codice")->text().isEmpty());

        // Another code: the portal is asked again, then the client sign-in sends a new code.
        (*servizio)->svuotaRegistro();
        const QString seconda = *s()->stato().sfidaCliente;
        QVERIFY(seconda != primaSfida);
        QTest::mouseClick(pulsante(s(), "altroCodice"), Qt::LeftButton);
        QVERIFY(s()->stato().occupato);
        QVERIFY(!pulsante(s(), "altroCodice")->isEnabled());
        QTRY_VERIFY(!s()->stato().occupato);
        const auto registro = (*servizio)->registro();
        QCOMPARE(registro.size(), size_t(2));
        QCOMPARE(registro[0].percorso, std::string("/api/sodal/accesso"));
        QCOMPARE(registro[1].azione, std::string("drive/login_cliente"));
        QCOMPARE(s()->stato().passo(), PassoAccesso::codiceCliente);
        QVERIFY(*s()->stato().sfidaCliente != seconda);
    }

    void codiceDelPortale_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::newRow("app di autenticazione") << "123456";
        QTest::newRow("codice di recupero") << " RECU-0001-PERO ";
    }

    void codiceDelPortale()
    {
        QFETCH(QString, codice);
        // The sample staff account whose portal sign-in asks for the authenticator's code.
        scrivi(QStringLiteral("verifica@ombrivex.test"), QStringLiteral("prova-verifica"));
        premiAccedi();
        QCOMPARE(s()->stato().passo(), PassoAccesso::codicePortale);
        QVERIFY(!pulsante(s(), "altroCodice")->isVisible());
        QCOMPARE(testo(s(), "sottotitolo"),
                 QStringLiteral("Scrivi il codice a 6 cifre dell'app di autenticazione (o un codice di recupero)."));

        // Six characters are not a finished step here; the code goes as typed, trimmed.
        QLineEdit *campoCodice = campo(s(), "codice");
        QTest::keyClicks(campoCodice, codice);
        QCOMPARE(campoCodice->text(), codice);
        QVERIFY(!s()->stato().occupato);
        QTest::keyClick(campoCodice, Qt::Key_Return);
        QVERIFY(s()->stato().occupato);
        QTRY_VERIFY(app->utente);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE(app->tipo, QStringLiteral("console"));
        QCOMPARE(app->utente->email, QStringLiteral("verifica@ombrivex.test"));
        QVERIFY(app->api.token);
        QVERIFY(app->portale);
        const auto passi = (*servizio)->registro("/api/sodal/accesso");
        QCOMPARE(passi.size(), size_t(2));
        QCOMPARE(QString::fromStdString(passi[1].json["codice"].get<std::string>()), codice.trimmed());
        QCOMPARE((*servizio)->conta("drive/login_cliente"), 0);
    }

    void codiceDelPortaleSbagliato()
    {
        {
            std::lock_guard l((*servizio)->mutex());
            (*servizio)->accountPerEmail("staff@ombrivex.test")->codiceRichiesto = true;
        }
        scrivi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff"));
        premiAccedi();
        QTest::keyClicks(campo(s(), "codice"), QStringLiteral("999999"));
        premiAccedi();
        QCOMPARE(testo(s(), "errore"), QStringLiteral("Codice non valido."));
        QCOMPARE(s()->stato().passo(), PassoAccesso::codicePortale);
        // A portal refusal of the code is not a reason to try the client sign-in.
        QCOMPARE((*servizio)->conta("drive/login_cliente"), 0);
        QVERIFY(!app->utente);
    }

    // After a failed attempt the keyboard is on the field to fix, so Enter tries again at once;
    // Enter in either field of the first step starts an attempt; the error line's room is kept
    // whether or not there is an error, so the form does not move.
    void fuocoDopoUnTentativoFallito_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("invio");  // where the attempt starts: "accedi" (button), "email", "password"
        QTest::addColumn<QString>("fuoco");  // the field that has the keyboard afterwards
        QTest::newRow("pulsante") << "cliente@ombrivex.test" << "accedi" << "password";
        QTest::newRow("invio nella password") << "cliente@ombrivex.test" << "password" << "password";
        QTest::newRow("invio nell'email") << "cliente@ombrivex.test" << "email" << "password";
        QTest::newRow("email vuota") << "" << "accedi" << "email";
        QTest::newRow("email vuota, invio nella password") << "" << "password" << "email";
    }

    void fuocoDopoUnTentativoFallito()
    {
        QFETCH(QString, email);
        QFETCH(QString, invio);
        QFETCH(QString, fuoco);
        QWidget *accedi = pulsante(s(), "accedi");
        const int altezza = s()->findChild<QWidget *>(QStringLiteral("modulo"))->height();
        const int y = accedi->mapTo(s(), QPoint()).y();

        scrivi(email, QStringLiteral("sbagliata"));
        if (invio == QLatin1String("accedi")) {
            QTest::mouseClick(accedi, Qt::LeftButton);
        } else {
            campo(s(), qPrintable(invio))->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(campo(s(), qPrintable(invio)), Qt::Key_Return);
        }
        QVERIFY(s()->stato().occupato);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE(testo(s(), "errore"), QStringLiteral("Email o password non corrette."));
        QLineEdit *daCorreggere = campo(s(), qPrintable(fuoco));
        QVERIFY(daCorreggere->hasFocus());
        QCOMPARE(daCorreggere->selectedText(), daCorreggere->text()); // typing replaces it
        QCOMPARE(s()->findChild<QWidget *>(QStringLiteral("modulo"))->height(), altezza);
        QCOMPARE(accedi->mapTo(s(), QPoint()).y(), y);

        // Enter where the keyboard now is: the next attempt, which clears the error.
        const int tentativi = (*servizio)->conta("/api/sodal/accesso");
        QTest::keyClick(daCorreggere, Qt::Key_Return);
        QVERIFY(s()->stato().occupato);
        QVERIFY(!s()->stato().errore);
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE((*servizio)->conta("/api/sodal/accesso"), tentativi + 1);
    }

    // A refused code, however it was sent, leaves the keyboard in the code field with the refused
    // code selected: the right one typed at once takes its place and signs in.
    void codiceRifiutatoPoiGiusto_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sbagliato"); // "" = the code sent by e-mail with every digit changed
        QTest::addColumn<QString>("giusto");    // "" = the code sent by e-mail
        QTest::addColumn<QString>("invio");     // "cifre" (the sixth digit sends it), "invio", "pulsante"
        const QString anna = QStringLiteral("anna.bianchi@ombrivex.test");
        const QString verifica = QStringLiteral("verifica@ombrivex.test");
        QTest::newRow("email: la sesta cifra") << anna << "prova-anna" << "" << "" << "cifre";
        QTest::newRow("email: cinque cifre e invio") << anna << "prova-anna" << "12345" << "" << "invio";
        QTest::newRow("email: cinque cifre e pulsante") << anna << "prova-anna" << "12345" << "" << "pulsante";
        QTest::newRow("app: invio") << verifica << "prova-verifica" << "999999" << "123456" << "invio";
        QTest::newRow("recupero: pulsante") << verifica << "prova-verifica" << "RECU-0000-NONE" << "RECU-0001-PERO" << "pulsante";
    }

    void codiceRifiutatoPoiGiusto()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, sbagliato);
        QFETCH(QString, giusto);
        QFETCH(QString, invio);
        scrivi(email, password);
        QTest::keyClick(campo(s(), "password"), Qt::Key_Return);
        QTRY_VERIFY(s()->stato().passo() != PassoAccesso::primo);
        QTRY_VERIFY(!s()->stato().occupato);
        const bool perEmail = s()->stato().passo() == PassoAccesso::codiceCliente;
        if (giusto.isEmpty())
            giusto = codiceInviato(email.toStdString());
        if (sbagliato.isEmpty())
            for (const QChar c : giusto)
                sbagliato += QChar('0' + (c.digitValue() + 1) % 10);
        QLineEdit *codice = campo(s(), "codice");
        const auto manda = [&](const QString &testo) {
            QTest::keyClicks(QApplication::focusWidget(), testo);
            if (invio == QLatin1String("invio"))
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            else if (invio == QLatin1String("pulsante"))
                QTest::mouseClick(pulsante(s(), "accedi"), Qt::LeftButton);
        };

        QVERIFY(codice->hasFocus());
        manda(sbagliato);
        QTRY_VERIFY(s()->stato().errore && !s()->stato().occupato);
        QVERIFY(!app->utente);
        QVERIFY(codice->hasFocus());
        QCOMPARE(codice->text(), sbagliato);
        QCOMPARE(codice->selectedText(), sbagliato);

        manda(giusto);
        QTRY_VERIFY(app->utente);
        QCOMPARE(app->utente->email, email);
        QCOMPARE(app->tipo, perEmail ? QStringLiteral("cliente") : QStringLiteral("console"));
    }

    // The code field arrives with the keyboard and shows its "000000" hint all the same.
    void suggerimentoDelCodice()
    {
        scrivi(QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna"));
        premiAccedi();
        QLineEdit *codice = campo(s(), "codice");
        QVERIFY(codice->hasFocus());
        QVERIFY(codice->text().isEmpty());
        QCOMPARE(codice->placeholderText(), QStringLiteral("000000"));
        const QImage conSuggerimento = codice->grab().toImage();
        codice->setPlaceholderText(QString());
        const QImage senza = codice->grab().toImage();
        codice->setPlaceholderText(QStringLiteral("000000"));
        QVERIFY(conSuggerimento != senza);
        // Typed digits replace it.
        QTest::keyClicks(codice, QStringLiteral("1"));
        const QImage unaCifra = codice->grab().toImage();
        codice->setPlaceholderText(QString());
        QCOMPARE(codice->grab().toImage(), unaCifra);
    }

    // The caret waits before the hint's first digit, not in the middle of the centred hint, and
    // typed digits take the hint's places.
    void cursoreDavantiAlSuggerimento()
    {
        scrivi(QStringLiteral("anna.bianchi@ombrivex.test"), QStringLiteral("prova-anna"));
        premiAccedi();
        QLineEdit *codice = campo(s(), "codice");
        QVERIFY(codice->hasFocus());
        const int cursore = codice->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        // Where the hint is drawn: the columns that differ with and without it (without the
        // focus, so that no caret blinks in between).
        codice->clearFocus();
        const QImage con = codice->grab().toImage();
        codice->setPlaceholderText(QString());
        const QImage senza = codice->grab().toImage();
        codice->setPlaceholderText(QStringLiteral("000000"));
        int primo = con.width(), ultimo = -1;
        for (int x = 0; x < con.width(); ++x)
            for (int y = 0; y < con.height(); ++y)
                if (con.pixel(x, y) != senza.pixel(x, y)) {
                    primo = std::min(primo, x);
                    ultimo = std::max(ultimo, x);
                }
        QVERIFY(ultimo > primo);
        QVERIFY2(primo >= cursore - 2 && primo <= cursore + 6, qPrintable(QStringLiteral("%1 %2").arg(primo).arg(cursore)));
        // The hint itself stands in the middle of the field (the envelope or shield before it
        // moves it a little to the right).
        QVERIFY2(std::abs((primo + ultimo) / 2 - codice->width() / 2) <= 24, qPrintable(QString::number((primo + ultimo) / 2)));
        codice->setFocus();
        QTest::keyClicks(codice, QStringLiteral("123456"));
        QVERIFY2(std::abs(codice->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() - ultimo) <= 12,
                 qPrintable(QStringLiteral("%1 %2").arg(codice->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x()).arg(ultimo)));
    }

    // "Torna indietro" takes the code step's error away, also the one of an attempt still running.
    void indietroCancellaLErrore()
    {
        scrivi(QStringLiteral("verifica@ombrivex.test"), QStringLiteral("prova-verifica"));
        premiAccedi();
        QCOMPARE(s()->stato().passo(), PassoAccesso::codicePortale);
        QTest::keyClicks(campo(s(), "codice"), QStringLiteral("999999"));
        premiAccedi();
        QCOMPARE(testo(s(), "errore"), QStringLiteral("Codice non valido."));
        QVERIFY(campo(s(), "codice")->hasFocus());

        QTest::mouseClick(pulsante(s(), "indietro"), Qt::LeftButton);
        QCOMPARE(s()->stato().passo(), PassoAccesso::primo);
        QVERIFY(!s()->stato().errore);
        QVERIFY(testo(s(), "errore").isEmpty());
        QVERIFY(campo(s(), "password")->hasFocus());

        premiAccedi();
        QCOMPARE(s()->stato().passo(), PassoAccesso::codicePortale);
        // The answer is held until the step has been left, however slow the machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("/api/sodal/accesso", Guasto{.volte = 1, .trattieni = trattieni});
        QTest::keyClicks(campo(s(), "codice"), QStringLiteral("999999"));
        QTest::keyClick(campo(s(), "codice"), Qt::Key_Return);
        QVERIFY(s()->stato().occupato);
        QTest::mouseClick(pulsante(s(), "indietro"), Qt::LeftButton);
        *trattieni = true;
        QTRY_VERIFY(!s()->stato().occupato);
        QCOMPARE((*servizio)->conta("/api/sodal/accesso"), 4);
        QCOMPARE(s()->stato().passo(), PassoAccesso::primo);
        QVERIFY(!s()->stato().errore);
        QVERIFY(testo(s(), "errore").isEmpty());
    }

    void dueDisposizioni()
    {
        QTest::keyClicks(campo(s(), "email"), QStringLiteral("io@studio.it"));
        for (const auto &[larghezza, due] : {std::pair{860, true}, std::pair{859, false}, std::pair{1320, true},
                                             std::pair{420, false}}) {
            s()->resize(larghezza, 760);
            // Neither layout holds the window wider than asked (the hidden one included).
            QCOMPARE(s()->width(), larghezza);
            QCOMPARE(s()->dueColonne(), due);
            QCOMPARE(s()->findChild<QWidget *>(QStringLiteral("pannelloBlu"))->isVisible(), due);
            QCOMPARE(s()->findChild<QWidget *>(QStringLiteral("colonnaStretta"))->isVisible(), !due);
            // The one form moves with its text.
            QVERIFY(campo(s(), "email")->isVisible());
            QCOMPARE(campo(s(), "email")->text(), QStringLiteral("io@studio.it"));
        }
    }

    void passwordEOcchio()
    {
        QLineEdit *password = campo(s(), "password");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        auto *occhio = password->findChild<QAction *>(QStringLiteral("occhio"));
        QVERIFY(occhio);
        QVERIFY(prova::clicAzione(password, occhio));
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(prova::clicAzione(password, occhio));
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        const QUrl recupero(indirizzoAccount() + QStringLiteral("/recupera-password.php"));
        QTest::mouseClick(pulsante(s(), "dimenticata"), Qt::LeftButton);
        QCOMPARE(aperti, QList<QUrl>{recupero});
        QVERIFY(!s()->findChild<BarraAvviso *>());

        // No browser could be started: the message bar says so, with the address to go to.
        browser = false;
        QTest::mouseClick(pulsante(s(), "dimenticata"), Qt::LeftButton);
        QCOMPARE(aperti.size(), 2);
        auto *barra = s()->findChild<BarraAvviso *>();
        QVERIFY(barra);
        QVERIFY(barra->errore());
        QCOMPARE(barra->testo(), testoRecuperoNonAperto(recupero));
        QVERIFY(barra->testo().contains(recupero.toString()));
    }

    void schermataChiusaDuranteLAttesa()
    {
        // The answer is held until the screen has gone, however slow the machine.
        auto trattieni = std::make_shared<std::atomic<bool>>(false);
        (*servizio)->guasto("/api/sodal/accesso", Guasto{.trattieni = trattieni});
        scrivi(QStringLiteral("staff@ombrivex.test"), QStringLiteral("prova-staff"));
        QTest::mouseClick(pulsante(s(), "accedi"), Qt::LeftButton);
        QTRY_COMPARE((*servizio)->conta("/api/sodal/accesso"), 1);
        schermata.reset();
        *trattieni = true;
        // The answer arrives for a screen that has gone: nothing is touched, nothing goes on.
        QTRY_VERIFY(PortaleOm::client()->findChildren<QNetworkReply *>().isEmpty());
        QCOMPARE((*servizio)->conta("/api/desk_v2"), 0);
        QVERIFY(!app->utente);
    }

    // The headline on the blue, in both layouts: as drawn, the comma and the full stop sit against
    // their word, never a space's width from it ("clienti ,").
    void titoloSenzaSpazioPrimaDellaPunteggiatura_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::newRow("due colonne") << 1320;
        QTest::newRow("stretta") << 420;
    }
    void titoloSenzaSpazioPrimaDellaPunteggiatura()
    {
        QFETCH(int, larghezza);
        // In the application's own typeface, whose comma and full stop carry the margin; loaded
        // by the last case only, so the others keep the metrics they were written against.
        QVERIFY(caricaFontJakarta());
        SchermataAccesso schermo(*app);
        schermo.resize(larghezza, 860);
        schermo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&schermo));
        QTRY_COMPARE(schermo.width(), larghezza);
        QLabel *titolo = nullptr;
        for (QLabel *l : schermo.findChildren<QLabel *>())
            if (l->isVisible() && l->accessibleName() == QLatin1String("I file dei tuoi clienti, sempre con te."))
                titolo = l;
        QVERIFY(titolo);
        const QImage img = schermo.grab(QRect(titolo->mapTo(&schermo, QPoint()), titolo->size())).toImage();
        const auto inchiostro = [&img](int x, int y) {
            const QColor c = img.pixelColor(x, y);
            return c.red() > 170 && c.green() > 170;
        };
        // The two lines: bands of rows with white ink, apart.
        QList<std::pair<int, int>> righe;
        for (int y = 0; y < img.height(); ++y) {
            bool c = false;
            for (int x = 0; x < img.width() && !c; ++x)
                c = inchiostro(x, y);
            if (c && (righe.isEmpty() || righe.last().second < y - 1))
                righe.append({y, y});
            else if (c)
                righe.last().second = y;
        }
        QCOMPARE(righe.size(), 2);
        for (const auto &[alto, basso] : righe) {
            // The gaps between runs of inked columns: the widest is a word's space, the last one
            // lies before the punctuation.
            QList<int> vuoti;
            int ultimaX = -1;
            for (int x = 0; x < img.width(); ++x) {
                bool c = false;
                for (int y = alto; y <= basso && !c; ++y)
                    c = inchiostro(x, y);
                if (!c)
                    continue;
                if (ultimaX >= 0 && x - ultimaX > 1)
                    vuoti << x - ultimaX - 1;
                ultimaX = x;
            }
            QVERIFY(vuoti.size() >= 3);
            // Between the letters of a word the gaps are a few pixels; a word's space is the
            // widest. The gap before the punctuation is a letter's.
            const int spazio = *std::max_element(vuoti.begin(), vuoti.end());
            int traLettere = 0;
            for (int v : vuoti)
                if (2 * v < spazio)
                    traLettere = std::max(traLettere, v);
            QVERIFY2(vuoti.last() <= traLettere, qPrintable(QStringLiteral("prima della punteggiatura %1, tra le lettere %2, spazio %3")
                                                                 .arg(vuoti.last()).arg(traLettere).arg(spazio)));
        }
    }
};

QTEST_MAIN(TestAccesso)
#include "test_accesso.moc"
