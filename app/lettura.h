#pragma once

// The two lenient ways of reading the service's JSON. The item model reads integers from JSON
// integers or numeric texts (a real gives 0) and flags strictly; the sharing and administration
// records cut reals and take true, 1, "1" and "true" as true. A JSON null counts as absent.

#include "app/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace om::lettura {

// The value under `chiave`, or nullptr when absent or null. `oggetto` must be an object.
const Json *valore(const Json &oggetto, const char *chiave);

// Decimal integer in a text (blanks around it and a sign allowed); none when it is not one.
std::optional<qint64> interoDaTesto(const QString &testo);

// Item-model readers.
qint64 i(const Json *v);
std::optional<qint64> in(const Json *v);
std::optional<QDateTime> d(const Json *v);

// Text of a value: texts unchanged, anything else in its usual text form ("null" when absent).
QString testo(const Json *v);
QString testo(const Json *v, const QString &predefinito);

// Keys that must have a JSON type when present; any other type is an ErroreTipo.
std::optional<QString> testoOAssente(const Json &oggetto, const char *chiave);
const Json *listaOAssente(const Json &oggetto, const char *chiave);
const Json *oggettoOAssente(const Json &oggetto, const char *chiave);
const Json &listaRichiesta(const Json &oggetto, const char *chiave);
const Json &oggettoRichiesto(const Json &oggetto, const char *chiave);
// A JSON number cut to its integer part; a text or a missing key is an ErroreTipo.
qint64 numeroRichiesto(const Json &oggetto, const char *chiave);
// The same, with a default when the key is absent (still an ErroreTipo for another type).
qint64 numeroOPredefinito(const Json &oggetto, const char *chiave, qint64 predefinito);
// Every element of a list must be an object.
const Json &elementoOggetto(const Json &elemento, const char *lista);

bool veroSoloSeVero(const Json *v);
bool falsoSoloSeFalso(const Json *v);

// A JSON real cut to its integer part: none, or 0, when it does not fit in 64 bits.
std::optional<qint64> tagliaSeEntra(double x);
qint64 taglia(double x);

} // namespace om::lettura

namespace om::letturaEstesa {

qint64 i(const Json *v);
std::optional<qint64> in(const Json *v);
bool b(const Json *v);
QString testo(const Json *v, const QString &predefinito = {});

} // namespace om::letturaEstesa
