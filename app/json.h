#pragma once

// Every JSON text the system reads or writes goes through nlohmann's ordered_json: the service's
// readers depend on key order and on the difference between 12 and 12.0, which Qt's JSON loses.
#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <QByteArray>
#include <QString>

namespace om {

using Json = nlohmann::ordered_json;

inline QString qs(const std::string &s) { return QString::fromStdString(s); }
inline std::string ss(const QString &s) { return s.toStdString(); }

// Copying, printing and comparing a value recurse once per level of nesting: a text nested
// deeper than this is refused as not JSON, so that no answer can exhaust the stack. Nothing the
// service or our own files hold comes near it.
inline constexpr int profonditaMassimaJson = 512;

// Above this size an answer is parsed on Qt's thread pool, not on the UI thread.
inline constexpr qsizetype sogliaJsonInSottofondo = 256 * 1024;

// Whether the arrays and objects of a JSON text nest at most `massimo` deep (brackets inside
// strings do not count). Linear and allocation-free, so it runs before the parser.
bool entroProfondita(const char *dati, qsizetype quanti, int massimo = profonditaMassimaJson);
inline bool entroProfondita(const QByteArray &dati, int massimo = profonditaMassimaJson)
{
    return entroProfondita(dati.constData(), dati.size(), massimo);
}

// Compact UTF-8 text; invalid UTF-8 can only come from bytes we did not make, and is replaced
// rather than thrown at the caller.
inline QByteArray testoJson(const Json &j)
{
    return QByteArray::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Parses without throwing: a value that is not JSON, or nests too deep, comes back discarded.
inline Json leggiJson(const QByteArray &dati)
{
    if (!entroProfondita(dati))
        return Json(Json::value_t::discarded);
    return Json::parse(dati.constData(), dati.constData() + dati.size(), nullptr, false);
}

// The same; a large text is parsed on the thread pool while the caller waits.
QCoro::Task<Json> leggiJsonInSottofondo(QByteArray dati);

} // namespace om
