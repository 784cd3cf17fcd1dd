#include "host/ospite.h"

#include "app/main.h"
#include "host/istanza_unica.h"
#include "host/ponte_file_provider.h"
#include "host/ponte_push.h"
#include "piattaforma/info_applicazione.h"
#include "piattaforma/push.h"

#include <QApplication>
#include <QDebug>

namespace om {

void registraPlugin(FinestraPrincipale *)
{
}

std::unique_ptr<FinestraPrincipale> avviaOspite(const QStringList &argomenti, const PuntoIngresso &ingresso,
                                                piattaforma::Messaggero &m)
{
    // A token may arrive at any moment once anything has registered, also before the channel.
    piattaforma::notifichePush()->impostaDestinatario(&PontePush::ricevuto);

    auto finestra = std::make_unique<FinestraPrincipale>();
    registraPlugin(finestra.get());
    PonteFileProvider::installa(m);
    PontePush::registra(m);
    ingresso(finestra.get(), argomenti);
    return finestra;
}

void impostaApplicazione()
{
    const auto info = piattaforma::infoApplicazione();
    QApplication::setApplicationName(info.identificatore);
    QApplication::setApplicationDisplayName(QStringLiteral("Ombrivex Drive"));
    QApplication::setApplicationVersion(info.versione);
    QApplication::setDesktopFileName(info.identificatore);
    // Closing a window, the last one included (a dialog while the main window is hidden), never
    // ends the process: that would leave the sync engine and the transfers without a stop.
    QApplication::setQuitOnLastWindowClosed(false);
}

void portaDavanti(QWidget *finestra)
{
    if (finestra->isMinimized())
        finestra->setWindowState(finestra->windowState() & ~Qt::WindowMinimized);
    finestra->show();
    finestra->raise();
    finestra->activateWindow();
}

int eseguiOspite(int argc, char **argv)
{
    // The arguments as the process received them: QApplication takes its own options out of argv.
    QStringList argomenti;
    argomenti.reserve(argc);
    for (int i = 0; i < argc; ++i)
        argomenti.append(QString::fromLocal8Bit(argv[i]));

    QApplication app(argc, argv);
    impostaApplicazione();

    IstanzaUnica istanza;
    switch (istanza.prendi()) {
    case IstanzaUnica::Esito::seconda:
        if (istanza.chiediDiMostrare())
            return 0;
        qCritical().noquote() << "Ombrivex Drive è già aperto ma non risponde.";
        return 1;
    case IstanzaUnica::Esito::senzaBus:
        qWarning().noquote() << "Nessun bus di sessione: non posso evitare una seconda istanza.";
        break;
    case IstanzaUnica::Esito::prima:
        break;
    }

    const auto finestra = avviaOspite(argomenti, &om::main);
    istanza.mostra = [f = finestra.get()] { portaDavanti(f); };
    return app.exec();
}

} // namespace om
