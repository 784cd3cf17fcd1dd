#include "app/app_ombrivex.h"

#include "app/argomenti_sicuri.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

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

namespace {

// The field codes of the desktop-entry rules: those that stand for something, and the deprecated
// ones, which stand for nothing.
bool codiceNoto(QChar c) { return QStringLiteral("fFuUickdDnNvm").contains(c); }

// One argument of a split Exec line: its text, or the field code it is exactly.
struct Parte {
    QString testo;
    std::optional<QChar> codice;
};

// Whether the split line is one the desktop-entry rules accept: the program is a name to look up
// or an absolute path (not a field code, not empty, not relative with a "/"), and every field
// code is one of theirs.
bool lineaValida(const QList<Parte> &parti)
{
    if (parti.isEmpty() || parti.first().codice)
        return false;
    const QString programma = parti.first().testo;
    if (programma.isEmpty() || (programma.contains(QLatin1Char('/')) && !programma.startsWith(QLatin1Char('/'))))
        return false;
    return std::all_of(parti.begin(), parti.end(), [](const Parte &p) { return !p.codice || codiceNoto(*p.codice); });
}

} // namespace

EsitoExec espandiExec(const VoceDesktop &voce, const QString &percorsoVoce, const QString &file)
{
    const auto rifiuto = [](const QString &motivo) { return EsitoExec{.argomenti = {}, .errore = motivo}; };
    const QString illeggibile = QStringLiteral("la sua voce di avvio non è leggibile.");

    // Split by the entry's quoting rules: blanks separate, double quotes group, and inside them a
    // backslash takes the next character literally. "%%" is a percent sign anywhere; any other
    // field code is taken only as an argument of its own, outside quotes: spelled into a longer
    // argument its value would become part of a text the program may hand to a shell.
    QList<Parte> parti;
    Parte corrente;
    bool inParte = false;
    bool altro = false; // the argument holds something besides a field code
    bool tra = false;
    const QString &e = voce.exec;
    const auto chiudi = [&]() -> std::optional<QString> {
        if (inParte) {
            if (corrente.codice && altro)
                return QStringLiteral("la sua voce di avvio attacca il codice «%%1» ad altro testo, e per sicurezza non la uso.")
                    .arg(*corrente.codice);
            parti << corrente;
        }
        corrente = Parte{};
        inParte = false;
        altro = false;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < e.size(); ++i) {
        const QChar c = e[i];
        const bool percento = c == QLatin1Char('%') && i + 1 < e.size();
        if (percento && e[i + 1] == QLatin1Char('%')) {
            corrente.testo += QLatin1Char('%');
            altro = inParte = true;
            ++i;
        } else if (tra) {
            if (c == QLatin1Char('"'))
                tra = false;
            else if (percento)
                return rifiuto(QStringLiteral("la sua voce di avvio mette il codice «%%1» dentro un argomento tra virgolette, "
                                              "e per sicurezza non la uso.")
                                   .arg(e[i + 1]));
            else if (c == QLatin1Char('\\') && i + 1 < e.size())
                corrente.testo += e[++i];
            else
                corrente.testo += c;
        } else if (c == QLatin1Char('"')) {
            tra = true;
            altro = inParte = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (const auto motivo = chiudi())
                return rifiuto(*motivo);
        } else if (percento) {
            if (corrente.codice)
                altro = true;
            corrente.codice = e[++i];
            inParte = true;
        } else {
            corrente.testo += c;
            altro = inParte = true;
        }
    }
    if (tra)
        return rifiuto(illeggibile);
    if (const auto motivo = chiudi())
        return rifiuto(*motivo);
    if (!lineaValida(parti))
        return rifiuto(illeggibile);

    QStringList argomenti;
    QList<bool> delFile; // by position: which arguments are the file's path
    const auto conIlFile = [&argomenti, &delFile, &file] {
        delFile.resize(argomenti.size());
        delFile << true;
        argomenti << file;
    };
    bool conFile = false;
    for (const Parte &p : std::as_const(parti)) {
        if (!p.codice) {
            argomenti << p.testo;
            continue;
        }
        const QChar k = *p.codice;
        if (k == QLatin1Char('f') || k == QLatin1Char('F') || k == QLatin1Char('u') || k == QLatin1Char('U')) {
            conIlFile();
            conFile = true;
        } else if (k == QLatin1Char('i')) {
            if (!voce.icona.isEmpty())
                argomenti << QStringLiteral("--icon") << voce.icona;
        } else if (k == QLatin1Char('c') && !voce.nome.isEmpty()) {
            argomenti << voce.nome;
        } else if (k == QLatin1Char('k') && !percorsoVoce.isEmpty()) {
            argomenti << percorsoVoce;
        }
        // Other codes (deprecated ones included) stand for nothing.
    }
    if (argomenti.isEmpty())
        return rifiuto(illeggibile);
    if (!conFile)
        conIlFile();
    // Looked at as it will run, the appended path included.
    if (fileComeComando(argomenti, delFile))
        return rifiuto(QStringLiteral("la sua voce di avvio farebbe eseguire il file come un comando, e per sicurezza non la uso."));
    return EsitoExec{.argomenti = argomenti, .errore = std::nullopt};
}

} // namespace om
