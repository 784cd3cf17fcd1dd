#pragma once

// What the screenshot programs under tests/ share: a private home (casa_privata.h), the theme from the command
// line, the app pointed at the test service started in the same process, an account already
// signed in, sample transfers, waiting for a state without blocking the event loop, the window
// size from the command line and the sign-in form filled in.

#include "casa_privata.h"
#include "servizio.h"

#include "app/asincrono.h"
#include "app/credenziali.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/drive_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QPainter>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace om::prova {

enum class Credenziali { diSistema, inMemoria };

// The theme, dark with "--scuro", and where the gallery signs in (`inMemoria`) credentials that
// never reach the user's keyring. Gives the arguments.
inline QStringList preparaApp(QApplication &app, Credenziali credenziali = Credenziali::diSistema)
{
    const QStringList argomenti = app.arguments();
    if (argomenti.contains(QStringLiteral("--scuro")))
        forzaAspetto(Luminosita::scura);
    applicaTema(app, aspettoSistema());
    if (credenziali == Credenziali::inMemoria)
        impostaArchivioCredenziali(std::make_shared<ArchivioInMemoria>());
    return argomenti;
}

// The value after `nome` in the arguments, `predefinito` without it.
inline QString valoreDa(const QStringList &argomenti, const char *nome, const QString &predefinito = {})
{
    const int i = argomenti.indexOf(QLatin1String(nome));
    return i >= 0 && i + 1 < argomenti.size() ? argomenti[i + 1] : predefinito;
}

// The sample data's owner of the team, as the galleries sign in unless told otherwise.
inline Utente titolareEsempio()
{
    return Utente{.tipo = QStringLiteral("admin"), .id = 1, .nome = QStringLiteral("Giulia Ferri"), .email = {}, .ruolo = {}};
}

// The team's space, without figures: the galleries that need a quota make it in the service.
inline Spazio spazioDelTeam()
{
    return Spazio{.clienteId = std::nullopt, .nome = QStringLiteral("Spazio di Ombrivex"), .usato = {}, .quota = {}};
}

// `app` signed in as `utente` of the test service, as a sign-in would leave its session.
inline void entraCome(StatoApp &app, Servizio &servizio, const Utente &utente = titolareEsempio())
{
    app.utente = utente;
    app.api.token = QString::fromStdString(servizio.emettiToken(utente.id, std::chrono::hours(8)));
}

// The console, the drive web and the account service are all the test service.
inline void puntaAlServizio(const Servizio &servizio)
{
    const QByteArray indirizzo = QByteArray::fromStdString(servizio.indirizzo());
    for (const char *variabile : {"OMBRIVEX_CONSOLE_URL", "OMBRIVEX_DRIVE_WEB_URL", "OMBRIVEX_ACCOUNT_URL"})
        qputenv(variabile, indirizzo);
}

// The test service answering with what has been sown into it, the app pointed at it.
inline void apriServizio(Servizio &servizio)
{
    servizio.avvia();
    puntaAlServizio(servizio);
}

// Runs the gallery until its window is closed, then stops the service it started.
inline int esegui(QApplication &app, Servizio &servizio)
{
    const int esito = app.exec();
    servizio.ferma();
    return esito;
}

// An empty window painted as the app's pages, for screens that show over one.
class Sfondo : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), OmColori::pagina(this)); }
};

// The gallery's window, titled as the app's, at `dimensione`, on the screen.
inline void mostra(QWidget &finestra, QSize dimensione, const QString &titolo = QStringLiteral("Ombrivex Drive"))
{
    finestra.setWindowTitle(titolo);
    finestra.resize(dimensione);
    finestra.show();
}

// Runs `azione` once, as soon as `condizione` holds.
inline void quando(std::function<bool()> condizione, std::function<void()> azione)
{
    auto *t = new QTimer(qApp);
    QObject::connect(t, &QTimer::timeout, [t, condizione, azione] {
        if (!condizione())
            return;
        t->deleteLater();
        azione();
    });
    t->start(50);
}

// "--dimensione LxA" from the arguments, `predefinita` without it.
inline QSize dimensioneDa(const QStringList &argomenti, QSize predefinita)
{
    const QStringList parti = valoreDa(argomenti, "--dimensione").split(QLatin1Char('x'));
    return parti.size() == 2 ? QSize(parti[0].toInt(), parti[1].toInt()) : predefinita;
}

// Fills in the sign-in form shown inside `schermata` and sends it.
inline void accedi(QWidget *schermata, const QString &email, const QString &password)
{
    schermata->findChild<QLineEdit *>(QStringLiteral("email"))->setText(email);
    schermata->findChild<QLineEdit *>(QStringLiteral("password"))->setText(password);
    schermata->findChild<QAbstractButton *>(QStringLiteral("accedi"))->click();
}

// Six transfers, one in each state, newest first, as the transfers list receives them. With
// `motivi` the waiting one and the cancelled one also say why.
inline void seminaTrasferimenti(StatoApp &app, bool motivi = false)
{
    struct Voce {
        const char *nome;
        bool su;
        const char *stato;
        qint64 fatti, totale;
        const char *messaggio;
    };
    const Voce voci[] = {
        {"Preventivo cantiere nord.pdf", true, "in_corso", 3355443, 8388608, nullptr},
        {"Planimetria piano terra.dwg", false, "in_corso", 12582912, 41943040, nullptr},
        {"Foto sopralluogo.zip", true, "in_sospeso", 0, 52428800,
         motivi ? "In attesa (Connessione interrotta. Riprova.): riprovo da solo." : nullptr},
        {"Verbale assemblea.docx", true, "errore", 0, 734003, "File troppo grande."},
        {"Contratto firmato.pdf", false, "fatto", 1258291, 1258291, nullptr},
        {"Bozza.txt", true, "annullato", 0, 2048, motivi ? "Caricamento annullato." : nullptr},
    };
    for (auto it = std::rbegin(voci); it != std::rend(voci); ++it) {
        auto t = std::make_shared<Trasferimento>();
        t->nome = QString::fromUtf8(it->nome);
        t->caricamento = it->su;
        t->stato = QString::fromLatin1(it->stato);
        t->fatti = it->fatti;
        t->totale = it->totale;
        if (it->messaggio)
            t->messaggio = QString::fromUtf8(it->messaggio);
        app.trasferimenti.prepend(t);
    }
    emit app.cambiato();
}

// Starts the app shown in `radice` and signs in through its sign-in form as soon as it shows.
inline void accediAllAvvio(DriveApp &radice, StatoApp &app, const QString &email, const QString &password)
{
    avvia(app.avvia());
    quando([&radice] { return radice.contenuto() == DriveApp::Contenuto::accesso; },
           [&radice, email, password] { accedi(&radice, email, password); });
}

} // namespace om::prova
