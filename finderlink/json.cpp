/*
 * Turns bytes into JSON values and reads typed members out of them without coercing one type into
 * another. Both leggiJson and provaJson go through analizza, which measures the nesting before the
 * parser sees the text; they differ in how a failure comes out, as an exception of the JSON domain
 * or as a discarded value. The member readers give an empty result or false for a missing key or a
 * wrong type, so they can be applied to any parsed value.
 */
#include "finderlink/json.h"

#include "piattaforma/file_provider/errore.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace om {

namespace {

constexpr int profonditaMassima = 256;

// Kept apart from the library's exceptions so that leggiJson can give excessive nesting its own
// message.
struct TroppoProfondo {};

} // namespace

// Counted on the bytes (strings skipped) before the text is parsed. The library's parse callback
// could count it, but its parser then looks through the whole enclosing array at the end of
// every object: a listing of many entries would cost the square of their number.
bool troppoAnnidato(const QByteArray &testo)
{
    int livello = 0;
    bool inTesto = false;
    bool escape = false;
    for (const char c : testo) {
        if (inTesto) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inTesto = false;
            continue;
        }
        switch (c) {
        case '"':
            inTesto = true;
            break;
        case '[':
        case '{':
            // The 256th open level is still accepted; the 257th ends the scan.
            if (++livello > profonditaMassima)
                return true;
            break;
        case ']':
        case '}':
            // Stray closers can take the level below zero. That hides no deep nesting from the
            // parser, which refuses such text at the stray closer.
            --livello;
            break;
        default:
            break;
        }
    }
    return false;
}

namespace {

Json analizza(const QByteArray &testo)
{
    if (troppoAnnidato(testo))
        throw TroppoProfondo{};
    return Json::parse(testo.constData(), testo.constData() + testo.size());
}

} // namespace

std::optional<qint64> interoJson(const Json &v)
{
    // Must come before the integer test, which is true for unsigned values too:
    // 9223372036854775808 would then be converted to a signed number it does not fit.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 is exactly representable; anything from there on does not fit.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // Whole and in range by now, so the conversion is exact; out of range it would be
        // undefined.
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<qint64> interoDi(const Json &oggetto, const char *chiave)
{
    if (!oggetto.is_object())
        return std::nullopt;
    const auto it = oggetto.find(chiave);
    return it == oggetto.end() ? std::nullopt : interoJson(*it);
}

std::optional<QString> testoDi(const Json &oggetto, const char *chiave)
{
    if (!oggetto.is_object())
        return std::nullopt;
    const auto it = oggetto.find(chiave);
    if (it == oggetto.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool testoUguale(const Json &oggetto, const char *chiave, const char *valore)
{
    if (!oggetto.is_object())
        return false;
    const auto it = oggetto.find(chiave);
    return it != oggetto.end() && it->is_string() && it->get_ref<const std::string &>() == valore;
}

Json leggiJson(const QByteArray &testo)
{
    try {
        return analizza(testo);
    } catch (const TroppoProfondo &) {
        throw piattaforma::fp::EccezioneFp({piattaforma::fp::DominioErrore::json, 0,
                                            QStringLiteral("Il testo JSON è annidato troppo in profondità.")});
    } catch (const Json::exception &e) {
        throw piattaforma::fp::EccezioneFp({piattaforma::fp::DominioErrore::json, e.id,
                                            QStringLiteral("Il testo JSON non è valido (%1).").arg(QString::fromUtf8(e.what()))});
    }
}

Json provaJson(const QByteArray &testo)
{
    try {
        return analizza(testo);
    } catch (...) {
        // A discarded value differs from a parsed null, so callers can tell a failure from the
        // valid text "null".
        return Json(Json::value_t::discarded);
    }
}

} // namespace om
