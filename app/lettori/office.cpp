// The entry points of the office reader, the dispatch by extension and the helpers that every
// format shares: squaring tables, numeric display, column numbers.

#include "app/lettori/office_interno.h"

#include "app/lettura.h"

#include <charconv>
#include <cmath>

namespace om {

ErroreFormato::ErroreFormato(QString messaggio) : ErroreApi(std::move(messaggio)) {}

DocumentoOffice leggiOffice(const IngressoOffice &ingresso)
{
    return office::leggiOffice(ingresso, office::LimitiOffice{});
}

DocumentoOffice leggiOfficeDaFile(const QString &percorso, const QString &estensione)
{
    return office::leggiOfficeDaFile(percorso, estensione, office::LimitiOffice{});
}

namespace office {

bool vuoto(QStringView testo)
{
    for (const QChar c : testo)
        if (!c.isSpace())
            return false;
    return true;
}

namespace {

bool supportata(const QString &estensione)
{
    static const QStringList note = {QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
                                     QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp")};
    return note.contains(estensione);
}

} // namespace

DocumentoOffice leggi(Contenitore &archivio, const QString &estensione)
{
    if (estensione == u"docx")
        return _docx(archivio);
    if (estensione == u"xlsx")
        return _xlsx(archivio);
    if (estensione == u"pptx")
        return _pptx(archivio);
    return _odf(archivio, estensione);
}

DocumentoOffice leggiOffice(const IngressoOffice &ingresso, const LimitiOffice &limiti)
{
    // An unknown extension is refused before the bytes are looked at.
    if (!supportata(ingresso.estensione))
        throw ErroreFormato(QStringLiteral("formato ") + ingresso.estensione + QStringLiteral(" non supportato"));
    const auto archivio = Contenitore::daByte(ingresso.byte, limiti);
    return leggi(*archivio, ingresso.estensione);
}

DocumentoOffice leggiOfficeDaFile(const QString &percorso, const QString &estensione, const LimitiOffice &limiti)
{
    if (!supportata(estensione))
        throw ErroreFormato(QStringLiteral("formato ") + estensione + QStringLiteral(" non supportato"));
    const auto archivio = Contenitore::daPercorso(percorso, limiti);
    return leggi(*archivio, estensione);
}

QStringView senzaSpaziFinali(QStringView testo)
{
    qsizetype n = testo.size();
    while (n > 0 && testo.at(n - 1).isSpace())
        --n;
    return testo.left(n);
}

Tabella _rettangolo(Tabella righe)
{
    qsizetype larghezza = 0;
    for (const QStringList &riga : std::as_const(righe))
        for (qsizetype k = riga.size(); k > larghezza; --k)
            if (!vuoto(riga.at(k - 1))) {
                larghezza = k;
                break;
            }
    auto bianca = [](const QStringList &riga) {
        return std::all_of(riga.cbegin(), riga.cend(), [](const QString &c) { return vuoto(c); });
    };
    while (!righe.isEmpty() && bianca(righe.last()))
        righe.removeLast();
    for (QStringList &riga : righe) {
        if (riga.size() > larghezza)
            riga.resize(larghezza);
        while (riga.size() < larghezza)
            riga.append(QString());
    }
    return righe;
}

namespace {

// A decimal number: sign, digits with an optional decimal point, optional exponent. Nothing
// else: no blanks, no "inf" or "nan", no hexadecimal.
bool numeroDecimale(QStringView v)
{
    qsizetype i = 0;
    const qsizetype n = v.size();
    auto cifra = [&](qsizetype k) { return k < n && v.at(k) >= u'0' && v.at(k) <= u'9'; };
    if (i < n && (v.at(i) == u'+' || v.at(i) == u'-'))
        ++i;
    bool cifre = false;
    while (cifra(i)) {
        ++i;
        cifre = true;
    }
    if (i < n && v.at(i) == u'.') {
        ++i;
        while (cifra(i)) {
            ++i;
            cifre = true;
        }
    }
    if (!cifre)
        return false;
    if (i < n && (v.at(i) == u'e' || v.at(i) == u'E')) {
        ++i;
        if (i < n && (v.at(i) == u'+' || v.at(i) == u'-'))
            ++i;
        if (!cifra(i))
            return false;
        while (cifra(i))
            ++i;
    }
    return i == n;
}

// Whether a decimal number that does not fit a double is too large (else too small): its order of
// magnitude, from the position of its first significant digit and its exponent.
bool fuoriScala(const QByteArray &ascii)
{
    qsizetype i = 0;
    const qsizetype n = ascii.size();
    if (i < n && (ascii[i] == '+' || ascii[i] == '-'))
        ++i;
    while (i < n && ascii[i] == '0')
        ++i;
    qint64 ordine = 0;
    while (i < n && ascii[i] >= '0' && ascii[i] <= '9') {
        ++ordine;
        ++i;
    }
    if (i < n && ascii[i] == '.') {
        ++i;
        if (ordine == 0)
            while (i < n && ascii[i] == '0') {
                --ordine;
                ++i;
            }
    }
    while (i < n && ascii[i] != 'e' && ascii[i] != 'E')
        ++i;
    qint64 esponente = 0;
    if (i < n) {
        ++i;
        const bool meno = i < n && ascii[i] == '-';
        if (i < n && (ascii[i] == '+' || ascii[i] == '-'))
            ++i;
        for (; i < n; ++i)
            esponente = std::min<qint64>(esponente * 10 + (ascii[i] - '0'), qint64(1) << 40);
        if (meno)
            esponente = -esponente;
    }
    return ordine + esponente > 0;
}

} // namespace

QString _numero(QStringView valore)
{
    if (!numeroDecimale(valore))
        return valore.toString();
    QByteArray ascii = valore.toLatin1();
    const char *inizio = ascii.constData();
    if (*inizio == '+') // from_chars takes no plus sign
        ++inizio;
    double x = 0;
    const auto [fine, errore] = std::from_chars(inizio, ascii.constData() + ascii.size(), x);
    if (errore == std::errc::result_out_of_range) {
        // Too small a magnitude reads as zero; too large a one has no display and stays as written.
        if (fuoriScala(ascii))
            return valore.toString();
        x = 0;
    } else if (errore != std::errc() || !std::isfinite(x)) {
        return valore.toString();
    }
    if (x == std::trunc(x) && std::fabs(x) < 1e15)
        return QString::number(static_cast<qint64>(x));
    char testo[400];
    const auto esito = std::to_chars(testo, testo + sizeof testo, x, std::chars_format::fixed, 6);
    QString s = QString::fromLatin1(testo, esito.ptr - testo);
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    if (s == u"-0") // a negative value that rounds to nothing
        s = QStringLiteral("0");
    s.replace(u'.', u',');
    return s;
}

qint64 _colonna(QStringView riferimento)
{
    // Far beyond any column that is read; only needs to stay clear of overflow.
    constexpr qint64 tetto = qint64(1) << 40;
    qint64 n = 0;
    for (const QChar c : riferimento) {
        if (c < u'A' || c > u'Z')
            break;
        n = std::min(n * 26 + (c.unicode() - 64), tetto);
    }
    return n;
}

std::optional<qint64> intero(QStringView testo)
{
    return lettura::interoDaTesto(testo.toString());
}

} // namespace office
} // namespace om
