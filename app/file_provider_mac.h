#pragma once

// The application side of the Finder integration. On this platform there is no file-provider
// framework: `disponibile` is false, so the application state always chooses folder sync. The
// channel calls are the interface the Finder-mode work completes.

#include "app/modelli.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <optional>

namespace om {

class FileProviderMac
{
public:
    FileProviderMac() = delete;

    // The account's linked clouds, handed over by the application state.
    static inline QList<CloudCollegato> cloud;
    static inline std::optional<QString> cartellaFinder;

    // True when the running executable lies in an application bundle that carries the extension.
    static bool disponibile();
    static bool disponibileDa(const QString &eseguibile);

    static QCoro::Task<> configura(QList<Spazio> spazi, QString token, Utente utente);
    static QCoro::Task<bool> attiva(QList<Spazio> spazi, QString token, Utente utente);
    static QCoro::Task<> disattiva();
    static QCoro::Task<> segnala();
    static QCoro::Task<> reimporta();
    static QCoro::Task<bool> abilitata();
};

} // namespace om
