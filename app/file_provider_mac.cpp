#include "app/file_provider_mac.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace om {

bool FileProviderMac::disponibileDa(const QString &eseguibile)
{
    const int app = eseguibile.indexOf(QLatin1String(".app/"));
    if (app < 0)
        return false;
    return QFileInfo(eseguibile.left(app) + QStringLiteral(".app/Contents/PlugIns/FinderLink.appex")).isDir();
}

bool FileProviderMac::disponibile() { return disponibileDa(QCoreApplication::applicationFilePath()); }

// Without the framework none of these reach a host; Finder mode never turns on here.
QCoro::Task<> FileProviderMac::configura(QList<Spazio>, QString, Utente) { co_return; }

QCoro::Task<bool> FileProviderMac::attiva(QList<Spazio>, QString, Utente) { co_return false; }

QCoro::Task<> FileProviderMac::disattiva()
{
    cartellaFinder.reset();
    co_return;
}

QCoro::Task<> FileProviderMac::segnala() { co_return; }

QCoro::Task<> FileProviderMac::reimporta() { co_return; }

QCoro::Task<bool> FileProviderMac::abilitata() { co_return true; }

} // namespace om
