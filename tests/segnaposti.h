#pragma once

// Table rows name a fixture's ids as "{C}" and the like; the fixture fills them in.

#include <QHash>
#include <QString>

namespace om::prova {

using Segnaposti = QHash<QString, qint64>;

inline QString sostituisci(QString testo, const Segnaposti &ids)
{
    for (auto it = ids.begin(); it != ids.end(); ++it)
        testo.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), QString::number(it.value()));
    return testo;
}

} // namespace om::prova
