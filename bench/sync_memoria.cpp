// The sync engine's memory for a large synced folder: the folder, the service's items and the state
// file are made in step beforehand; an engine in a process of its own then starts on them (reads
// the state, makes its first pass) and makes five more passes with nothing to do. It prints the
// peak resident memory of that process per file and its best pass against the best of
// `find -printf '%s %T@\n'` walking the same tree.
//   bench_sync_memoria [FILES...]      (default: 100000 300000; 10 files per folder)

#include "albero_sync.h"

#include "app/preferenze.h"
#include "app/sync/file_locali.h"
#include "app/sync/motore_sync.h"
#include "app/sync/stato_salvato.h"
#include "misura.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace om;
using namespace om::prova;

namespace {

const char argomentoFiglio[] = "--motore-memoria";

using banco::misuraFind;

// The engine's process: the client account of the scenarios, its token given. No time limit on
// its steps: a large folder on a loaded machine may take minutes to start.
int figlio(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication applicazione(argc, argv);
    StatoApp app;
    app.utente = Utente{QStringLiteral("cliente"), 101, QStringLiteral("Studio Bianchi"), QStringLiteral("cliente@ombrivex.test"), QString()};
    app.spazi = {Spazio{101, QStringLiteral("Studio Bianchi"), {}, {}}};
    app.api.token = QString::fromUtf8(argv[2]);
    app.ora = [] { return QDateTime(QDate(2025, 2, 3), QTime(9, 5, 30)); };
    const auto motore = std::make_shared<MotoreSync>(&app);
    motore->intervalloOrologio = std::chrono::hours(1);
    motore->intervalloRitardo = std::chrono::hours(1);
    motore->notifica = [](QString, QString) {};
    banco::esegui(motore->avvia());
    if (motore->stato != StatoSync::aggiornato) {
        std::printf("errore %s\n", qPrintable(motore->errore.value_or(QStringLiteral("stato inatteso"))));
        return 1;
    }
    const long dopoAvvio = memoriaKiB("VmHWM:");
    qint64 migliore = -1;
    for (int volta = 0; volta < 5; ++volta) {
        QElapsedTimer t;
        t.start();
        banco::esegui(motore->sveglia());
        const qint64 p = t.nsecsElapsed();
        if (motore->stato != StatoSync::aggiornato) {
            std::printf("errore %s\n", qPrintable(motore->errore.value_or(QStringLiteral("stato inatteso"))));
            return 1;
        }
        migliore = migliore < 0 ? p : std::min(migliore, p);
    }
    std::printf("voci %lld avvio %ld picco %ld passata %lld\n", qlonglong(motore->voci.size()), dopoAvvio,
                memoriaKiB("VmHWM:"), migliore);
    std::fflush(stdout);
    banco::esegui(motore->ferma());
    return 0;
}

int misura(int quanti)
{
    const int perCartella = 10;
    const int cartelle = std::max(1, quanti / perCartella);
    QTemporaryDir casa;
    ScenarioSync::preparaAmbiente(casa.path());
    ScenarioSync s;
    // Names in mixed case, as users' names are.
    if (!banco::alberoInPasso(s, cartelle, perCartella, QStringLiteral("Cartella %1"), QStringLiteral("File %1.txt")))
        return 2;
    preferenze().sync();

    misuraFind(s.radice());
    qint64 migliorFind = -1;
    for (int volta = 0; volta < 5; ++volta) {
        const qint64 f = misuraFind(s.radice());
        migliorFind = migliorFind < 0 ? f : std::min(migliorFind, f);
    }
    QProcess motore;
    motore.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // OM_BANCO_SOTTO puts a tool in front of the engine's process (a heap profiler, say).
    QStringList comando = QString::fromLocal8Bit(qgetenv("OM_BANCO_SOTTO")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    comando << QCoreApplication::applicationFilePath() << QString::fromLatin1(argomentoFiglio) << s.app().api.token.value_or(QString());
    motore.start(comando.takeFirst(), comando);
    motore.waitForFinished(-1);
    const QByteArray uscita = motore.readAllStandardOutput().trimmed();
    long long voci = 0, passata = 0;
    long avvio = 0, picco = 0;
    if (motore.exitStatus() != QProcess::NormalExit || motore.exitCode() != 0
        || std::sscanf(uscita.constData(), "voci %lld avvio %ld picco %ld passata %lld", &voci, &avvio, &picco, &passata) != 4) {
        std::printf("the engine's process failed: %s\n", uscita.constData());
        return 1;
    }
    const long long file = qlonglong(cartelle) * perCartella;
    const double perFile = picco * 1024.0 / double(file);
    const double rapporto = double(passata) / double(migliorFind);
    std::printf("%lld files in %d folders (%lld entries): peak resident %.1f MiB (after start %.1f MiB), %.0f bytes per file "
                "(target <= 1536) %s; pass with nothing to do %.1f ms, find -printf %.1f ms, ratio %.2f (target <= 2) %s\n",
                file, cartelle, voci, picco / 1024.0, avvio / 1024.0, perFile, perFile <= 1536 ? "ok" : "OVER",
                double(passata) / 1e6, double(migliorFind) / 1e6, rapporto, rapporto <= 2 ? "ok" : "OVER");
    std::fflush(stdout);
    return perFile <= 1536 && rapporto <= 2 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], argomentoFiglio) == 0)
        return figlio(argc, argv);
    QCoreApplication applicazione(argc, argv);
    QList<int> quanti;
    for (int k = 1; k < argc; ++k)
        quanti.append(std::atoi(argv[k]));
    if (quanti.isEmpty())
        quanti = {100000, 300000};
    int esito = 0;
    for (const int n : std::as_const(quanti))
        esito |= misura(n);
    return esito;
}
