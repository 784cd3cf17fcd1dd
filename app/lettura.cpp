/*
 * Turns parsed JSON into integers, dates, texts and flags, with a lenient and a strict side.
 * Readers that take a key go through `valore`, which treats null as missing, and throw
 * `ErroreTipo` on a wrong type; those that take a pointer accept nullptr and fall back to none or
 * a default. The `letturaEstesa` readers settle reals and flags themselves and leave the other
 * values to `lettura`. No state is kept, and returned pointers and references lead into the
 * caller's JSON, which must outlive them.
 */
#include "app/lettura.h"

#include "app/errori.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

namespace om::lettura {

namespace {

std::string nomeTipo(const Json &v) { return v.type_name(); }

[[noreturn]] void tipoSbagliato(const char *chiave, const char *atteso, const Json &v)
{
    throw ErroreTipo(std::string("«") + chiave + "» dovrebbe essere " + atteso + ", non " + nomeTipo(v));
}

} // namespace

const Json *valore(const Json &oggetto, const char *chiave)
{
    // Without this check a list or a number would look like an object that lacks the key.
    if (!oggetto.is_object())
        throw ErroreTipo(std::string("atteso un oggetto, non ") + nomeTipo(oggetto));
    const auto it = oggetto.find(chiave);
    if (it == oggetto.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<qint64> interoDaTesto(const QString &testo)
{
    bool ok = false;
    QString t = testo.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    if (t.isEmpty())
        return std::nullopt;
    // Only ASCII digits pass, because `isDigit` alone also accepts those of other scripts; a minus
    // is allowed only in first place. "12a", "1 000" and "3.7" give none.
    for (int k = 0; k < t.size(); ++k) {
        const QChar c = t.at(k);
        if (!(c.isDigit() && c.unicode() < 128) && !(k == 0 && c == QLatin1Char('-')))
            return std::nullopt;
    }
    // Fails for a lone "-" and for values beyond 64 bits, such as "9223372036854775808".
    const qint64 n = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

namespace {

// An integer JSON value that fits in 64 signed bits.
std::optional<qint64> interoJson(const Json &v)
{
    // Must come first: unsigned values also count as integers, and reading one above the signed
    // maximum as int64 would turn it negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    return std::nullopt;
}

} // namespace

qint64 i(const Json *v)
{
    if (v && v->is_number_integer()) {
        if (auto n = interoJson(*v))
            return *n;
        return 0;
    }
    // Other types pass through their text: "12" gives 12, while 3.7, true and a missing value give
    // 0.
    return interoDaTesto(v ? testo(v) : QString()).value_or(0);
}

std::optional<qint64> in(const Json *v)
{
    if (!v)
        return std::nullopt;
    // Unlike `i`, keeps "no number" apart from 0: an integer too large, a real or an unreadable
    // text gives none.
    if (v->is_number_integer())
        return interoJson(*v);
    return interoDaTesto(testo(v));
}

std::optional<QDateTime> d(const Json *v)
{
    if (!v)
        return std::nullopt;
    QString t = testo(v).trimmed();
    const int spazio = t.indexOf(QLatin1Char(' '));
    // ISO parsing expects a T between date and time, so a blank used as separator is replaced.
    if (spazio >= 0)
        t[spazio] = QLatin1Char('T');
    QDateTime quando;
    // Ten characters are a date alone, which becomes the start of that day in local time.
    if (t.size() == 10) {
        const QDate giorno = QDate::fromString(t, Qt::ISODate);
        if (giorno.isValid())
            quando = giorno.startOfDay();
    } else {
        quando = QDateTime::fromString(t, Qt::ISODateWithMs);
        // A time with a zone is kept in UTC; one without stays local, as the service wrote it.
        if (quando.isValid() && quando.timeSpec() == Qt::OffsetFromUTC)
            quando = quando.toUTC();
    }
    if (!quando.isValid())
        return std::nullopt;
    return quando;
}

QString testo(const Json *v)
{
    if (!v)
        return QStringLiteral("null");
    if (v->is_string())
        return qs(v->get<std::string>());
    // Compact, on one line. Invalid UTF-8 is replaced, where the default handler would throw.
    return qs(v->dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString testo(const Json *v, const QString &predefinito) { return v ? testo(v) : predefinito; }

std::optional<QString> testoOAssente(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        tipoSbagliato(chiave, "un testo", *v);
    return qs(v->get<std::string>());
}

const Json *listaOAssente(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    if (v && !v->is_array())
        tipoSbagliato(chiave, "una lista", *v);
    return v;
}

const Json *oggettoOAssente(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    if (v && !v->is_object())
        tipoSbagliato(chiave, "un oggetto", *v);
    return v;
}

const Json &listaRichiesta(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    // A missing or null key is reported as being of type null, through an empty `Json`.
    if (!v || !v->is_array())
        tipoSbagliato(chiave, "una lista", v ? *v : Json());
    return *v;
}

const Json &oggettoRichiesto(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    if (!v || !v->is_object())
        tipoSbagliato(chiave, "un oggetto", v ? *v : Json());
    return *v;
}

std::optional<qint64> tagliaSeEntra(double x)
{
    // The bounds lie just inside the 64-bit range (about 9.223e18), since casting a double outside
    // it is undefined. NaN and infinities give none; -2.7 gives -2.
    if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(x));
}

qint64 taglia(double x) { return tagliaSeEntra(x).value_or(0); }

qint64 numeroRichiesto(const Json &oggetto, const char *chiave)
{
    const Json *v = valore(oggetto, chiave);
    if (!v || !v->is_number())
        tipoSbagliato(chiave, "un numero", v ? *v : Json());
    // Integers do not pass through double, which would lose digits above 2^53. One too large for
    // qint64 gives 0.
    if (v->is_number_integer())
        return interoJson(*v).value_or(0);
    return taglia(v->get<double>());
}

qint64 numeroOPredefinito(const Json &oggetto, const char *chiave, qint64 predefinito)
{
    // The default covers only a missing or null key; a text under it still throws.
    return valore(oggetto, chiave) ? numeroRichiesto(oggetto, chiave) : predefinito;
}

const Json &elementoOggetto(const Json &elemento, const char *lista)
{
    if (!elemento.is_object())
        tipoSbagliato(lista, "una lista di oggetti", elemento);
    return elemento;
}

// Only a JSON true counts: 1 and "true" give false.
bool veroSoloSeVero(const Json *v) { return v && v->is_boolean() && v->get<bool>(); }

// The opposite default: a missing value, 0 or "false" gives true, and only a JSON false gives
// false.
bool falsoSoloSeFalso(const Json *v) { return !(v && v->is_boolean() && !v->get<bool>()); }

} // namespace om::lettura

namespace om::letturaEstesa {

qint64 i(const Json *v)
{
    // A real is cut, so 3.7 gives 3; the text "3.7" still goes to `lettura::i` and gives 0.
    if (v && v->is_number_float())
        return lettura::taglia(v->get<double>());
    return lettura::i(v);
}

std::optional<qint64> in(const Json *v)
{
    if (!v || (v->is_string() && v->get<std::string>().empty()))
        return std::nullopt;
    if (v->is_number_float())
        return lettura::tagliaSeEntra(v->get<double>());
    return lettura::in(v);
}

bool b(const Json *v)
{
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    // Only exactly 1 or 1.0 is true; 2 is false, and so is an integer too large for qint64, which
    // `lettura::i` reads as 0.
    if (v->is_number())
        return v->is_number_integer() ? lettura::i(v) == 1 : v->get<double>() == 1.0;
    if (v->is_string()) {
        const auto s = v->get<std::string>();
        // Compared as written: "True" and " 1" are false.
        return s == "1" || s == "true";
    }
    return false;
}

QString testo(const Json *v, const QString &predefinito) { return v ? lettura::testo(v) : predefinito; }

} // namespace om::letturaEstesa
