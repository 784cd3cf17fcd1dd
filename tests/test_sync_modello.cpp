// The randomized model test of the sync engine with a fixed seed: a few hundred random steps of
// local and remote changes, accidents of real computers, and passes that meet network faults, lost
// answers, a stopped or killed engine or a disk that goes, checked after every pass (see
// modello_sync.h). bench/sync_modello runs longer sequences with a given seed (bench/sync.sh).

#include "modello_sync.h"
#include "scenari_sync.h"

#include <QTemporaryDir>
#include <QTest>

using namespace om::prova;

class TestSyncModello : public QObject
{
    Q_OBJECT

    QTemporaryDir casa;

private slots:
    void initTestCase()
    {
        QVERIFY(casa.isValid());
        ScenarioSync::preparaAmbiente(casa.path());
    }

    void sequenzaCasuale()
    {
        // Another seed or length for a run by hand: OM_MODELLO_SEME, OM_MODELLO_PASSI.
        const auto seme = qEnvironmentVariable("OM_MODELLO_SEME", QStringLiteral("26")).toULongLong();
        const int quanti = qEnvironmentVariable("OM_MODELLO_PASSI", QStringLiteral("300")).toInt();
        const auto passi = passiCasuali(seme, quanti);
        const EsitoModello esito = eseguiModello(passi, true, [quanti](int passo) {
            if (quanti > 1000 && passo % 500 == 0)
                qInfo("passo %d di %d", passo, quanti);
        });
        qInfo("%d passate, %d con il motore ucciso, %d con una risposta persa", esito.passate, esito.uccisioni, esito.risposte);
        if (!esito.conPermessi)
            qInfo("cambi di permessi non provati: servono i privilegi di root per far girare il modello come «nobody»");
        QStringList minimo;
        for (const PassoModello &p : esito.minimo)
            minimo.append(p.testo());
        QVERIFY2(esito.riuscito, qPrintable(esito.errore + QStringLiteral("\nshortest failing steps:\n  ")
                                            + minimo.join(QStringLiteral("\n  "))));
        QVERIFY(esito.passate > 50);
    }
};

// The model kills the engine in this same program started again.
QTEST_MAIN_WRAPPER(TestSyncModello, if (const auto r = ScenarioSync::motoreSeparato(argc, argv)) return *r; QTEST_MAIN_SETUP())
#include "test_sync_modello.moc"
