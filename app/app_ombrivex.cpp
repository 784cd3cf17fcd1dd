#include "app/app_ombrivex.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#ifndef OM_APP_WORD
#define OM_APP_WORD "it.ombrivex.word"
#endif
#ifndef OM_APP_PDF
#define OM_APP_PDF "it.ombrivex.pdf"
#endif
#ifndef OM_APP_PHOTO
#define OM_APP_PHOTO "it.ombrivex.photo"
#endif

namespace om {

namespace {

QStringList lista(const char *testo) { return QString::fromLatin1(testo).split(QLatin1Char(' ')); }

bool programmaPresente(const QString &programma)
{
    if (programma.contains(QLatin1Char('/'))) {
        const QFileInfo fi(programma);
        return fi.isFile() && fi.isExecutable();
    }
    return !QStandardPaths::findExecutable(programma).isEmpty();
}

// The value escapes of a desktop entry: \s \n \t \r \\.
QString senzaEscape(const QString &v)
{
    QString r;
    r.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
            r += v[i];
            continue;
        }
        const QChar c = v[++i];
        if (c == QLatin1Char('s'))
            r += QLatin1Char(' ');
        else if (c == QLatin1Char('n'))
            r += QLatin1Char('\n');
        else if (c == QLatin1Char('t'))
            r += QLatin1Char('\t');
        else if (c == QLatin1Char('r'))
            r += QLatin1Char('\r');
        else if (c == QLatin1Char('\\'))
            r += QLatin1Char('\\');
        else {
            r += QLatin1Char('\\');
            r += c;
        }
    }
    return r;
}

} // namespace

QMap<QString, QString> &AppOmbrivex::_percorsi()
{
    static QMap<QString, QString> p;
    return p;
}

const QList<AppOmbrivex> &AppOmbrivex::tabella()
{
    static const QList<AppOmbrivex> t{
        {QStringLiteral("Ombrivex Word"), QStringLiteral(OM_APP_WORD), QStringLiteral("Modifica in"),
         lista("doc dot docx docm dotx dotm odt rtf txt md markdown tex html htm"), Genere::scrittura},
        {QStringLiteral("Ombrivex Pdf"), QStringLiteral(OM_APP_PDF), QStringLiteral("Apri in"), lista("pdf p7m"), Genere::pdf},
        {QStringLiteral("Ombrivex Photo"), QStringLiteral(OM_APP_PHOTO), QStringLiteral("Modifica in"),
         lista("psd psb png jpg jpeg webp tif tiff gif bmp avif ico tga exr hdr pbm qoi ora pdn pcraft"), Genere::foto},
    };
    return t;
}

std::optional<AppOmbrivex> AppOmbrivex::perIdentificatore(const QString &identificatore)
{
    for (const AppOmbrivex &a : tabella())
        if (a.identificatore == identificatore)
            return a;
    return std::nullopt;
}

std::optional<QString> AppOmbrivex::percorso() const
{
    const auto it = _percorsi().constFind(identificatore);
    if (it == _percorsi().constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> AppOmbrivex::cerca()
{
    if (cercato)
        co_return;
    cercato = true;
    cercaIn(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
}

void AppOmbrivex::cercaIn(const QStringList &cartelleDati)
{
    _percorsi().clear();
    for (const AppOmbrivex &a : tabella()) {
        for (const QString &cartella : cartelleDati) {
            const QString file = cartella + QStringLiteral("/applications/") + a.identificatore + QStringLiteral(".desktop");
            if (!QFileInfo(file).isFile())
                continue;
            // The first entry of an id hides those after it, a Hidden one included.
            const auto voce = leggiVoceDesktop(file);
            if (voce && !voce->nascosta && !voce->exec.isEmpty() && (!voce->tryExec || programmaPresente(*voce->tryExec)))
                _percorsi().insert(a.identificatore, file);
            break;
        }
    }
}

QList<AppOmbrivex> AppOmbrivex::perNodo(const Nodo &nodo)
{
    if (nodo.cartella() || nodo.fonte == QLatin1String("word"))
        return {};
    const QString est = nodo.estensione().toLower();
    QList<AppOmbrivex> r;
    for (const AppOmbrivex &a : tabella())
        if (a.percorso() && !est.isEmpty() && a.estensioni.contains(est))
            r << a;
    return r;
}

std::optional<VoceDesktop> leggiVoceDesktop(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    VoceDesktop v;
    bool gruppo = false;
    bool trovato = false;
    while (!in.atEnd()) {
        const QString riga = in.readLine().trimmed();
        if (riga.isEmpty() || riga.startsWith(QLatin1Char('#')))
            continue;
        if (riga.startsWith(QLatin1Char('['))) {
            gruppo = riga == QLatin1String("[Desktop Entry]");
            trovato = trovato || gruppo;
            continue;
        }
        if (!gruppo)
            continue;
        const qsizetype uguale = riga.indexOf(QLatin1Char('='));
        if (uguale <= 0)
            continue;
        const QString chiave = riga.left(uguale).trimmed();
        const QString valore = riga.mid(uguale + 1).trimmed();
        if (chiave == QLatin1String("Exec"))
            v.exec = senzaEscape(valore);
        else if (chiave == QLatin1String("Name"))
            v.nome = senzaEscape(valore);
        else if (chiave == QLatin1String("Icon"))
            v.icona = senzaEscape(valore);
        else if (chiave == QLatin1String("Hidden"))
            v.nascosta = valore == QLatin1String("true");
        else if (chiave == QLatin1String("TryExec"))
            v.tryExec = senzaEscape(valore);
    }
    if (!trovato)
        return std::nullopt;
    return v;
}

QStringList espandiExec(const VoceDesktop &voce, const QString &percorsoVoce, const QString &file)
{
    // Split by the entry's quoting rules: blanks separate, double quotes group, and inside them a
    // backslash takes the next character literally.
    QStringList parti;
    QString corrente;
    bool inParte = false;
    bool tra = false;
    const QString &e = voce.exec;
    for (qsizetype i = 0; i < e.size(); ++i) {
        const QChar c = e[i];
        if (tra) {
            if (c == QLatin1Char('"'))
                tra = false;
            else if (c == QLatin1Char('\\') && i + 1 < e.size())
                corrente += e[++i];
            else
                corrente += c;
        } else if (c == QLatin1Char('"')) {
            tra = true;
            inParte = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inParte) {
                parti << corrente;
            }
            corrente.clear();
            inParte = false;
        } else {
            corrente += c;
            inParte = true;
        }
    }
    if (tra)
        return {};
    if (inParte) {
        parti << corrente;
    }

    QStringList argomenti;
    bool conFile = false;
    for (const QString &p : std::as_const(parti)) {
        if (p == QLatin1String("%f") || p == QLatin1String("%F") || p == QLatin1String("%u") || p == QLatin1String("%U")) {
            argomenti << file;
            conFile = true;
            continue;
        }
        if (p == QLatin1String("%i")) {
            if (!voce.icona.isEmpty())
                argomenti << QStringLiteral("--icon") << voce.icona;
            continue;
        }
        QString a;
        for (qsizetype i = 0; i < p.size(); ++i) {
            if (p[i] != QLatin1Char('%') || i + 1 == p.size()) {
                a += p[i];
                continue;
            }
            const QChar k = p[++i];
            if (k == QLatin1Char('%'))
                a += QLatin1Char('%');
            else if (k == QLatin1Char('c'))
                a += voce.nome;
            else if (k == QLatin1Char('k'))
                a += percorsoVoce;
            else if (k == QLatin1Char('f') || k == QLatin1Char('u')) {
                a += file;
                conFile = true;
            }
            // Other codes (deprecated ones included) stand for nothing.
        }
        if (!a.isEmpty() || p.isEmpty())
            argomenti << a;
    }
    if (argomenti.isEmpty())
        return {};
    if (!conFile)
        argomenti << file;
    return argomenti;
}

} // namespace om
