// Presentations of the common office suite: the slide parts in the order of their numbers, the
// text of each paragraph of a slide.

#include "app/lettori/office_interno.h"

#include <algorithm>

namespace om::office {

namespace {

Raccolta::Contributo soloAt(QStringView nome)
{
    return nome == u"a:t" ? Raccolta::Contributo::interno : Raccolta::Contributo::nulla;
}

bool cifra(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// "ppt/slides/slide" + digits + ".xml", exactly; gives the digits.
std::optional<QStringView> numeroDiapositiva(QStringView percorso)
{
    static constexpr QStringView testa = u"ppt/slides/slide";
    static constexpr QStringView coda = u".xml";
    if (!percorso.startsWith(testa) || !percorso.endsWith(coda))
        return std::nullopt;
    const QStringView cifre = percorso.mid(testa.size(), percorso.size() - testa.size() - coda.size());
    if (cifre.isEmpty() || !std::all_of(cifre.begin(), cifre.end(), cifra))
        return std::nullopt;
    return cifre;
}

// Compares numbers written in decimal digits of any length.
bool minore(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

DocumentoOffice _pptx(Contenitore &archivio)
{
    DocumentoOffice doc;
    doc.tipo = QStringLiteral("diapositive");
    Bilancio bilancio{archivio.limiti().testi};

    QList<std::pair<QString, QStringView>> diapositive;
    const QStringList percorsi = archivio.percorsi();
    for (const QString &p : percorsi)
        if (const auto n = numeroDiapositiva(p))
            diapositive.append({p, *n});
    // The presentation's own slide order is not consulted: the numbers in the names decide.
    std::stable_sort(diapositive.begin(), diapositive.end(),
                     [](const auto &a, const auto &b) { return minore(a.second, b.second); });
    if (diapositive.size() > limiteDiapositive) {
        diapositive.resize(limiteDiapositive);
        doc.troncato = true;
    }

    // Every a:p below the slide, in the order it starts; a paragraph nested in another gives its
    // text to both.
    struct Aperto {
        Raccolta raccolta;
        int profondita;
        qsizetype indice;
    };
    for (const auto &[percorso, numero] : std::as_const(diapositive)) {
        if (bilancio.esaurito()) {
            doc.troncato = true;
            break;
        }
        QList<Aperto> aperti;
        QStringList paragrafi;
        try {
            const auto voce = archivio.apri(percorso);
            if (!voce)
                continue;
            LettoreXml x(*voce);
            while (x.avanti()) {
                const int d = x.profondita();
                if (x.inizio()) {
                    for (Aperto &a : aperti)
                        a.raccolta.inizio(x.nome(), d);
                    if (x.nome() == u"a:p") {
                        paragrafi.append(QString());
                        aperti.append({Raccolta(soloAt, false, x.caratteri()), d, paragrafi.size() - 1});
                    }
                } else if (x.testo()) {
                    for (Aperto &a : aperti)
                        a.raccolta.testo(x.contenuto(), x.cdata());
                } else {
                    if (!aperti.isEmpty() && aperti.last().profondita == d) {
                        paragrafi[aperti.last().indice] = aperti.last().raccolta.risultato();
                        aperti.removeLast();
                    }
                    for (Aperto &a : aperti)
                        a.raccolta.fine(d);
                }
            }
        } catch (const LimiteEspansione &) {
            // A presentation already cut ends with the slides it has; any other is refused.
            if (!doc.troncato)
                throw;
            break;
        }
        Diapositiva s;
        for (const QString &p : std::as_const(paragrafi)) {
            if (p.trimmed().isEmpty())
                continue;
            if (s.titolo.isEmpty())
                s.titolo = p;
            else
                s.righe.append(p);
        }
        bilancio.spendi(1 + s.righe.size());
        doc.diapositive.append(std::move(s));
    }
    return doc;
}

} // namespace om::office
