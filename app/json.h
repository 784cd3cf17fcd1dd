#pragma once

// Every JSON text the system reads or writes goes through nlohmann's ordered_json: the service's
// readers depend on key order and on the difference between 12 and 12.0, which Qt's JSON loses.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

namespace om {

using Json = nlohmann::ordered_json;

inline QString qs(const std::string &s) { return QString::fromStdString(s); }
inline std::string ss(const QString &s) { return s.toStdString(); }

// Compact UTF-8 text; invalid UTF-8 can only come from bytes we did not make, and is replaced
// rather than thrown at the caller.
inline QByteArray testoJson(const Json &j)
{
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Parses without throwing: a value that is not JSON comes back discarded.
inline Json leggiJson(const QByteArray &dati)
{
    return Json::parse(dati.constData(), dati.constData() + dati.size(), nullptr, false);
}

} // namespace om
