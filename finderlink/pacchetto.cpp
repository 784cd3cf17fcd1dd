/*
 * Keeps one process-wide copy of the information map, replaced whole and read under one mutex.
 */
#include "finderlink/pacchetto.h"

#include <QMutex>

namespace om {

namespace {

QMutex blocco;
QVariantMap &info()
{
    static QVariantMap i;
    return i;
}

} // namespace

void impostaInfoPacchetto(const QVariantMap &nuova)
{
    QMutexLocker l(&blocco);
    info() = nuova;
}

QString versioneBreve()
{
    QMutexLocker l(&blocco);
    const QVariant v = info().value(QStringLiteral("versioneBreve"));
    // A missing key gives an invalid QVariant, which fails this type test too.
    if (v.typeId() != QMetaType::QString)
        return QStringLiteral("1.0");
    return v.toString();
}

} // namespace om
