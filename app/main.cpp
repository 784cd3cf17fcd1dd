#include "app/main.h"

#include "app/aggiornamento.h"
#include "app/api.h"
#include "app/app_ombrivex.h"
#include "app/asincrono.h"
#include "app/avvio_automatico.h"
#include "app/barra_menu.h"
#include "app/blocco.h"
#include "app/notifiche.h"
#include "app/preferenze.h"
#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/drive_app.h"
#include "app/ui/lettore.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTranslator>

namespace om {

namespace {

// Italian texts for Qt's own controls (buttons of standard dialogs, context menus of fields).
void caricaTraduzioniQt()
{
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    for (const char *nome : {"qtbase_it", "qt_it"}) {
        auto *t = new QTranslator(qApp);
        if (t->load(QString::fromLatin1(nome), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(t);
        else
            delete t;
    }
}

void preparaFinestra(QMainWindow *finestra)
{
    if (finestra->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        finestra->setWindowState(Qt::WindowNoState);
    finestra->setWindowTitle(QStringLiteral("Ombrivex Drive"));
    finestra->setMinimumSize(760, 560);
    finestra->resize(1320, 840);
    if (const QScreen *schermo = finestra->screen() ? finestra->screen() : QGuiApplication::primaryScreen()) {
        QRect r = finestra->frameGeometry();
        r.moveCenter(schermo->availableGeometry().center());
        finestra->move(r.topLeft());
    }
}

// Whether an update may be installed now: only with the window hidden and nothing pending.
QCoro::Task<bool> installabile()
{
    const bool chiusa = co_await Aggiornamento::finestraChiusa();
    if (!chiusa)
        co_return false;
    if (StatoApp::comune().lavoroInSospeso())
        co_return false;
    co_return !ModificaInApp::inSospeso();
}

QCoro::Task<> avvioAutomaticoUnaVolta()
{
    if (preferenze().value(QStringLiteral("avvio_impostato"), false).toBool())
        co_return;
    co_await AvvioAutomatico::imposta(true);
    auto p = preferenze();
    p.setValue(QStringLiteral("avvio_impostato"), true);
    p.sync();
}

QCoro::Task<> sequenza(QPointer<QMainWindow> finestra, QStringList argomenti)
{
    caricaTraduzioniQt();
    applicaTema(*qApp, aspettoSistema());
    auto *osservatore = new OsservatoreAspetto(qApp);
    QObject::connect(osservatore, &OsservatoreAspetto::cambiato, qApp, [](Luminosita l) { applicaTema(*qApp, l); });

    StatoApp &app = StatoApp::comune();
    // Made before the window shows, so that its close button is the item's from the start: it
    // hides the window while the item can bring it back, and quits through the exit path
    // otherwise. The item itself appears with `avvia` below.
    auto *barra = new BarraMenu(app, finestra, qApp);
    if (finestra) {
        preparaFinestra(finestra);
        if (!avvioNascosto(argomenti, QSystemTrayIcon::isSystemTrayAvailable())) {
            finestra->show();
            finestra->raise();
            finestra->activateWindow();
        }
    }

    // A failed registration is tried again at the next start; it does not stop this one.
    try {
        co_await avvioAutomaticoUnaVolta();
    } catch (const std::exception &e) {
        qWarning().noquote() << "Avvio automatico non registrato:" << e.what();
    }
    leggiVersioneApp();
    co_await BloccoApp::comune().carica();

    if (finestra)
        finestra->setCentralWidget(new DriveApp(app));

    avvia(Notifiche::comune().avvia());
    preparaMultimedia();
    avvia(pulisciAnteprimeSoloVisione());
    co_await barra->avvia();
    co_await app.avvia();
    ModificaInApp::riprendi(app);
    Aggiornamento::comune().avvia(installabile);
    avvia(AppOmbrivex::cerca());
}

} // namespace

bool avvioNascosto(const QStringList &argomenti, bool barraDisponibile)
{
    return barraDisponibile && argomenti.contains(QStringLiteral("--nascosta"));
}

QCoro::Task<> esciDaDrive()
{
    static bool inCorso = false;
    if (inCorso)
        co_return;
    inCorso = true;
    try {
        co_await StatoApp::comune().ferma();
    } catch (...) {
        // Quitting goes on: what could not be stopped ends with the process.
        qWarning().noquote() << "Uscita: non tutto si è fermato:" << testoErrore(std::current_exception());
    }
    BarraMenu::togliTutte();
    inCorso = false;
    if (terminaProcesso)
        terminaProcesso(0);
    else
        QCoreApplication::exit(0);
}

void main(QMainWindow *finestra, const QStringList &argomenti)
{
    avvia(sequenza(finestra, argomenti));
}

} // namespace om
