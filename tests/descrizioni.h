#pragma once

// Short texts of records for table-driven tests to compare ("1"/"0", "none" for a missing value),
// and a service answer written by hand.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string>

namespace om::prova {

inline QString si(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
inline QString opz(const std::optional<QString> &t) { return t ? QLatin1Char('"') + *t + QLatin1Char('"') : QStringLiteral("none"); }
inline QString opz(const std::optional<qint64> &n) { return n ? QString::number(*n) : QStringLiteral("none"); }
inline QString opz(const std::optional<bool> &b) { return b ? si(*b) : QStringLiteral("none"); }
inline QString opz(const std::optional<QDateTime> &t)
{
    return t ? t->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("none");
}

// A successful answer around a data text, written as it is (no re-encoding of its numbers).
inline std::string busta(const std::string &data) { return "{\"success\":true,\"data\":" + data + "}"; }

} // namespace om::prova
