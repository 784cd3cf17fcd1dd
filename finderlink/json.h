#pragma once

// JSON in the extension: nlohmann's ordered_json, read strictly. A number counts only when it is
// a JSON number with a whole value, a text only when it is a JSON string; the service's lenient
// forms (numbers as text, 0/1 as booleans) are not accepted here.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>

namespace om {

using Json = nlohmann::ordered_json;

// A JSON number with a whole value that fits in 64 bits (42 and 42.0 alike); none otherwise.
std::optional<qint64> interoJson(const Json &v);
// The member `chiave` of an object read as above; none when missing or the value is no object.
std::optional<qint64> interoDi(const Json &oggetto, const char *chiave);
// The member `chiave` when it is a JSON string.
std::optional<QString> testoDi(const Json &oggetto, const char *chiave);
// True when the member `chiave` is the string `valore`.
bool testoUguale(const Json &oggetto, const char *chiave, const char *valore);

// Whether arrays and objects nest deeper than 256 levels; text that is no JSON is left for the
// parser to refuse.
bool troppoAnnidato(const QByteArray &testo);

// Parses bytes as JSON. Nesting deeper than 256 levels is refused like any malformed text (a
// hostile answer must not exhaust the stack when the value is copied). Throws EccezioneFp of the
// JSON domain.
Json leggiJson(const QByteArray &testo);
// The same, giving a discarded value instead of failing.
Json provaJson(const QByteArray &testo);

} // namespace om
