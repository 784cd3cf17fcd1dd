// A sync pass with nothing to do over a large tree, against `find -printf '%s %T@\n'` walking the
// same tree in the same run. The tree is in step on both sides before the timing starts; the pass
// must hash nothing.
//   bench_sync_vuoto [FOLDERS] [FILES_PER_FOLDER]     (default: 10000 folders of 10 files)

#include "scenari_sync.h"

#include "app/sync/file_locali.h"
#include "app/sync/stato_salvato.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace om;
using namespace om::prova;

namespace {

qint64 misuraFind(const QString &radice)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    find.start(QStringLiteral("find"), {radice, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
    find.waitForFinished(-1);
    return t.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication applicazione(argc, argv);
    const int cartelle = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int perCartella = argc > 2 ? std::atoi(argv[2]) : 10;
    QTemporaryDir casa;
    ScenarioSync::preparaAmbiente(casa.path());
    ScenarioSync s;

    // The service's tree, built in its model, and the same tree on disk with the engine's entries:
    // 100 top folders, each holding its share of the folders, each folder its files.
    QMap<qint64, Voce> voci;
    QMap<qint64, Nodo> nodi;
    qint64 seq = 0;
    // The service's items as its feed describes them to their client: its own, to change.
    const auto nodo = [](const NodoProva &n) {
        Nodo r;
        r.id = n.id;
        r.tipo = QString::fromStdString(n.tipo);
        r.nome = QString::fromStdString(n.nome);
        r.parentId = n.parentId;
        r.clienteId = n.clienteId;
        r.dimensione = n.dimensione();
        if (const auto *v = n.corrente()) {
            r.sha256 = QString::fromStdString(v->sha256);
            r.versione = v->versione;
        } else {
            r.versione = 1;
        }
        r.permesso = QStringLiteral("modificare");
        r.scaricabile = n.scaricabile;
        return r;
    };
    {
        std::lock_guard l(s.servizio().mutex());
        auto &d = drive(s.servizio());
        d.paginaCambiamenti = 5000;
        const long long ora = s.servizio().adesso();
        const int alte = std::max(1, cartelle / 100);
        std::vector<long long> cime;
        for (int k = 0; k < cartelle; ++k) {
            const bool cima = k < alte;
            const QString nome = QStringLiteral("cartella %1").arg(k);
            const std::optional<long long> su = cima ? std::nullopt : std::optional<long long>(cime.at(size_t(k % alte)));
            NodoProva &c = d.creaCartella(nome.toStdString(), su, 101, ora);
            if (cima)
                cime.push_back(c.id);
            nodi.insert(c.id, nodo(c));
            const QString rel = cima ? nome : QStringLiteral("cartella %1/%2").arg(k % alte).arg(nome);
            QDir().mkpath(s.assoluto(rel));
            voci.insert(c.id, Voce{rel, QStringLiteral("cartella"), 0, std::nullopt, 0, 0});
            for (int f = 0; f < perCartella; ++f) {
                const QString nomeFile = QStringLiteral("file %1.txt").arg(f);
                const std::string contenuto = "contenuto " + std::to_string(k) + "/" + std::to_string(f);
                NodoProva &n = d.creaFile(nomeFile.toStdString(), c.id, 101, contenuto, ora);
                nodi.insert(n.id, nodo(n));
                const QString p = rel + QLatin1Char('/') + nomeFile;
                QFile file(s.assoluto(p));
                if (!file.open(QIODevice::WriteOnly) || file.write(contenuto.data(), qint64(contenuto.size())) != qint64(contenuto.size()))
                    return 2;
                file.close();
                const InfoLocale info = infoLocale(s.assoluto(p));
                voci.insert(n.id, Voce{p, QStringLiteral("file"), n.corrente()->versione,
                                       QString::fromStdString(n.corrente()->sha256), info.dimensione, info.ms, info.cambio});
            }
        }
        seq = d.seq;
    }
    // The items and the entries as an earlier pass left them, in step with the feed: the service
    // of the tests describes a folder by counting its children among all its items, and a feed
    // read from the start over this tree would time that, not the engine.
    const QString fileStato = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                              + nomeFileStato(*s.app().utente);
    QDir().mkpath(QFileInfo(fileStato).absolutePath());
    {
        QFile f(fileStato);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QByteArray::fromStdString(jsonStato(s.radice(), seq, nodi, voci).dump()));
    }
    s.avvia();
    if (s.motore().stato != StatoSync::aggiornato || !s.motore().improntati.isEmpty()) {
        std::printf("the first pass did not find the tree in step (%s, %d files hashed)\n",
                    qPrintable(s.motore().errore.value_or(QString())), int(s.motore().improntati.size()));
        return 1;
    }

    // Warm both, then the best of five each, interleaved.
    misuraFind(s.radice());
    s.passata();
    qint64 migliorFind = -1, migliorPassata = -1;
    for (int volta = 0; volta < 5; ++volta) {
        const QDateTime scritto = QFileInfo(fileStato).lastModified();
        const qint64 f = misuraFind(s.radice());
        s.svuota();
        QElapsedTimer t;
        t.start();
        s.passata();
        const qint64 p = t.nsecsElapsed();
        if (s.motore().stato != StatoSync::aggiornato || !s.motore().improntati.isEmpty() || s.richieste() != QStringList{"cambiamenti"}) {
            std::printf("a pass did something: %s\n", qPrintable(s.richieste().join(QStringLiteral(", "))));
            return 1;
        }
        if (QFileInfo(fileStato).lastModified() != scritto) {
            std::printf("a pass with nothing to do wrote the state file\n");
            return 1;
        }
        migliorFind = migliorFind < 0 ? f : std::min(migliorFind, f);
        migliorPassata = migliorPassata < 0 ? p : std::min(migliorPassata, p);
    }
    std::printf("%d files in %d folders: pass with nothing to do %.1f ms, find -printf %.1f ms, ratio %.2f (target <= 2), "
                "files hashed: 0\n",
                cartelle * perCartella, cartelle, double(migliorPassata) / 1e6, double(migliorFind) / 1e6,
                double(migliorPassata) / double(migliorFind));
    return 0;
}
