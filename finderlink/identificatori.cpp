/*
 * Turns identifier text and fields of node records into typed values, with an empty optional when
 * number or date text lacks the expected form. interoDecimale does the strict number reading on
 * which numeroDopo, and through it idNodo, rests. soloVisione and leggiData take JSON values
 * instead, and leggiData places its result in the zone that fusoServizio picks on first use and
 * keeps.
 */
#include "finderlink/identificatori.h"

#include <QTimeZone>

#include <limits>

namespace om {

std::optional<qint64> interoDecimale(QStringView testo)
{
    qsizetype k = 0;
    bool negativo = false;
    if (k < testo.size() && (testo[k] == QLatin1Char('+') || testo[k] == QLatin1Char('-'))) {
        negativo = testo[k] == QLatin1Char('-');
        ++k;
    }
    if (k == testo.size())
        return std::nullopt;
    // Accumulated as a negative number, which reaches one step further than a positive one.
    qint64 valore = 0;
    for (; k < testo.size(); ++k) {
        const QChar c = testo[k];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int cifra = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // further 8 passes, because (min + 8) / 10 is that same number, and yields the minimum; a
        // 9 moves the bound to -922337203685477579 and is refused.
        if (valore < (std::numeric_limits<qint64>::min() + cifra) / 10)
            return std::nullopt;
        valore = valore * 10 - cifra;
    }
    if (negativo)
        return valore;
    // The minimum has no positive counterpart to return: "9223372036854775808" is refused, while
    // the same digits after a minus sign are accepted.
    if (valore == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -valore;
}

std::optional<qint64> numeroDopo(const QString &id, QLatin1StringView prefisso)
{
    if (!id.startsWith(prefisso))
        return std::nullopt;
    return interoDecimale(QStringView(id).mid(prefisso.size()));
}

std::optional<qint64> idNodo(const QString &id) { return numeroDopo(id, QLatin1StringView("n-")); }

bool soloVisione(const Json &nodo)
{
    if (testoUguale(nodo, "tipo", "cartella"))
        return false;
    if (!nodo.is_object())
        return false;
    const auto it = nodo.find("scaricabile");
    // The restriction has to be stated: a missing field, or a value in none of the forms below,
    // does not make the file view-only.
    if (it == nodo.end())
        return false;
    if (it->is_boolean())
        return !it->get<bool>();
    if (const auto n = interoJson(*it))
        return *n == 0;
    if (it->is_string())
        return it->get_ref<const std::string &>() == "0" || it->get_ref<const std::string &>() == "false";
    return false;
}

QString messaggioSoloVisione()
{
    return QStringLiteral("Questo file è «solo visione»: si apre solo nell'app Ombrivex Drive.");
}

namespace {

const QTimeZone &fusoServizio()
{
    static const QTimeZone fuso = [] {
        QTimeZone roma(QByteArrayLiteral("Europe/Rome"));
        return roma.isValid() ? roma : QTimeZone::systemTimeZone();
    }();
    return fuso;
}

} // namespace

std::optional<QDateTime> leggiData(const Json &valore)
{
    if (!valore.is_string())
        return std::nullopt;
    const QString testo = QString::fromStdString(valore.get<std::string>());
    // Two fixed-width parts, so that a "T" between them or a missing field is no date.
    if (testo.size() != 19 || testo.at(10) != QLatin1Char(' '))
        return std::nullopt;
    // The length alone proves little: "2024-02-30 10:00:00" has 19 characters, but its first part
    // is no calendar day.
    const QDate giorno = QDate::fromString(testo.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime ora = QTime::fromString(testo.mid(11), QStringLiteral("HH:mm:ss"));
    if (!giorno.isValid() || !ora.isValid())
        return std::nullopt;
    QDateTime r(giorno, ora, fusoServizio());
    if (!r.isValid())
        return std::nullopt;
    return r;
}

} // namespace om
