// What the sync benchmarks share: a large tree in step on both sides before any timing (the
// service's model, the same files on disk and the engine's state as an earlier pass left it), and
// `find -printf` over it as the yardstick.
#pragma once

#include "scenari_sync.h"

#include "app/sync/file_locali.h"
#include "app/sync/stato_salvato.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace om::banco {

inline qint64 misuraFind(const QString &radice)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    find.start(QStringLiteral("find"), {radice, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
    find.waitForFinished(-1);
    return t.nsecsElapsed();
}

// `cartelle` folders of `perCartella` files each, a hundredth of them at the top and the others
// shared out among those; `nomeCartella` and `nomeFile` take the folder's and the file's number.
// The state is written whole, in step with the feed: the tests' service describes a folder by
// counting its children among all its items, and a feed read from the start over this tree would
// time that, not the engine. False when a file could not be written.
inline bool alberoInPasso(prova::ScenarioSync &s, int cartelle, int perCartella, const QString &nomeCartella,
                          const QString &nomeFile)
{
    using namespace prova;
    QMap<qint64, Voce> voci;
    QMap<qint64, NodoSalvato> nodi;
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
    qint64 seq = 0;
    {
        std::lock_guard l(s.servizio().mutex());
        auto &d = drive(s.servizio());
        d.paginaCambiamenti = 5000;
        const long long ora = s.servizio().adesso();
        const int alte = std::max(1, cartelle / 100);
        std::vector<long long> cime;
        for (int k = 0; k < cartelle; ++k) {
            const bool cima = k < alte;
            const QString nome = nomeCartella.arg(k);
            const std::optional<long long> su = cima ? std::nullopt : std::optional<long long>(cime.at(size_t(k % alte)));
            NodoProva &c = d.creaCartella(nome.toStdString(), su, 101, ora);
            if (cima)
                cime.push_back(c.id);
            nodi.insert(c.id, nodo(c));
            const QString rel = cima ? nome : nomeCartella.arg(k % alte) + QLatin1Char('/') + nome;
            QDir().mkpath(s.assoluto(rel));
            voci.insert(c.id, Voce{rel, QStringLiteral("cartella"), 0, std::nullopt, 0, 0});
            for (int f = 0; f < perCartella; ++f) {
                const QString nomeDelFile = nomeFile.arg(f);
                const std::string contenuto = "contenuto " + std::to_string(k) + "/" + std::to_string(f);
                NodoProva &n = d.creaFile(nomeDelFile.toStdString(), c.id, 101, contenuto, ora);
                nodi.insert(n.id, nodo(n));
                const QString p = rel + QLatin1Char('/') + nomeDelFile;
                QFile file(s.assoluto(p));
                if (!file.open(QIODevice::WriteOnly) || file.write(contenuto.data(), qint64(contenuto.size())) != qint64(contenuto.size()))
                    return false;
                file.close();
                const InfoLocale info = infoLocale(s.assoluto(p));
                voci.insert(n.id, Voce{p, QStringLiteral("file"), n.corrente()->versione,
                                       QString::fromStdString(n.corrente()->sha256), info.dimensione, info.ms, info.cambio});
            }
        }
        seq = d.seq;
    }
    const QString fileStato = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                              + nomeFileStato(*s.app().utente);
    QDir().mkpath(QFileInfo(fileStato).absolutePath());
    QFile f(fileStato);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray testo = QByteArray::fromStdString(jsonStato(s.radice(), seq, nodi, voci).dump());
    return f.write(testo) == testo.size();
}

} // namespace om::banco
