#pragma once

// A home for one run of a screenshot program: settings, caches, saved state and the user's own
// folders (Downloads, Documents, Pictures, ...) all lie under it, so that a run never writes into
// the user's home nor sees what an earlier run left there.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace om::prova {

class CasaPrivata : public QTemporaryDir
{
public:
    CasaPrivata()
    {
        const QString casa = filePath(QStringLiteral("home"));
        const QString config = filePath(QStringLiteral("config"));
        QDir().mkpath(config);
        qputenv("HOME", casa.toUtf8());
        qputenv("XDG_DATA_HOME", filePath(QStringLiteral("dati")).toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        qputenv("XDG_CACHE_HOME", filePath(QStringLiteral("cache")).toUtf8());
        // The user's folders as the desktop names them, inside this home.
        QFile cartelle(config + QStringLiteral("/user-dirs.dirs"));
        if (cartelle.open(QIODevice::WriteOnly)) {
            for (const auto &[chiave, nome] : {std::pair{"DESKTOP", "Scrivania"}, std::pair{"DOWNLOAD", "Scaricati"},
                                               std::pair{"DOCUMENTS", "Documenti"}, std::pair{"PICTURES", "Immagini"},
                                               std::pair{"MUSIC", "Musica"}, std::pair{"VIDEOS", "Video"}}) {
                QDir().mkpath(casa + QLatin1Char('/') + QLatin1String(nome));
                cartelle.write(QByteArray("XDG_") + chiave + "_DIR=\"$HOME/" + nome + "\"\n");
            }
        }
    }
};

} // namespace om::prova
