/*
 * Turns arbitrary names into ones usable as a single path component. The steps run in order:
 * forbidden characters, reserved names, then length, counted in UTF-8 bytes and not in characters.
 * The check runs the same cleaning and compares, so the two cannot disagree.
 */
#include "piattaforma/file_provider/nomi.h"

namespace om::piattaforma::fp {

namespace {

constexpr qsizetype massimoByte = 255;
constexpr qsizetype estensioneBreve = 32; // bytes, dot included

// The longest prefix of `t` whose UTF-8 form fits in `byte`, cut between characters.
QString taglia(const QString &t, qsizetype byte)
{
    QString r;
    qsizetype usati = 0;
    for (qsizetype k = 0; k < t.size();) {
        // A surrogate pair counts as one character, so an emoji of 4 bytes is taken whole or left
        // out.
        const qsizetype lunghezza = (t.at(k).isHighSurrogate() && k + 1 < t.size() && t.at(k + 1).isLowSurrogate()) ? 2 : 1;
        const QString carattere = t.mid(k, lunghezza);
        const qsizetype peso = carattere.toUtf8().size();
        if (usati + peso > byte)
            break;
        r += carattere;
        usati += peso;
        k += lunghezza;
    }
    return r;
}

} // namespace

QString componenteSicuro(const QString &nome)
{
    QString r = nome;
    for (QChar &c : r)
        if (c == QLatin1Char('/') || c == QChar(u'\0'))
            c = QLatin1Char('_');
    if (r.isEmpty() || r == QLatin1String(".") || r == QLatin1String(".."))
        return QStringLiteral("senza nome");
    if (r.toUtf8().size() <= massimoByte)
        return r;
    const qsizetype punto = r.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 marks a hidden file, not an extension.
    const QString estensione = punto > 0 ? r.mid(punto) : QString();
    if (!estensione.isEmpty() && estensione.toUtf8().size() <= estensioneBreve) {
        // With 300 letters "a" and ".txt", the stem gets 255 - 4 = 251 bytes.
        const QString radice = taglia(r.left(punto), massimoByte - estensione.toUtf8().size());
        if (!radice.isEmpty())
            return radice + estensione;
    }
    return taglia(r, massimoByte);
}

bool eComponenteSicuro(const QString &nome) { return componenteSicuro(nome) == nome; }

} // namespace om::piattaforma::fp
