#include "app/argomenti_sicuri.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <optional>

namespace om {

namespace {

struct ArgomentoAvvio {
    QString testo;
    bool file = false;
};
using ListaAvvio = QList<ArgomentoAvvio>;

// How a program reads its options before its first operand.
struct SintassiOpzioni {
    QString conValore;        // one-letter options that take a value
    QString comando;          // one-letter flags that make the first operand the text of a command
    QString comandoConValore; // one-letter options whose value is the text of a command
    QString soloParametri;    // one-letter flags after which the operands are only parameters
    QStringList lunghiConValore;
    QStringList lunghiSenzaValore;
    QStringList lunghiComando;       // long options whose value is the text of a command
    QStringList lunghiSoloParametri; // long options after which the operands are only parameters
    bool trattinoChiude = false; // "-" alone ends the options, as "--" does
    // The shells' own reading of a cluster: each letter that takes a value takes the next
    // argument and the cluster goes on ("-oc errexit"); the other reading, the rest of the word
    // as the value ("-oerrexit"), is followed too.
    bool grappoloDaShell = false;
};

// What the options read so far make of the first operand.
struct Lettura {
    bool comando = false;       // it is the text of a command
    bool soloParametri = false; // it is a parameter of commands that come from elsewhere

    bool operator==(const Lettura &) const = default;
    // What a one-letter option tells of the first operand.
    void leggi(const SintassiOpzioni &s, QChar c)
    {
        comando = comando || s.comando.contains(c);
        soloParametri = soloParametri || s.soloParametri.contains(c);
    }
};

using SuOperando = std::function<bool(const ListaAvvio &, qsizetype, Lettura)>;

// Walks the options from `i` and hands the first operand's position to `operando`; true as soon
// as one reading runs the file as a command. Where the table cannot tell whether an option takes
// the next argument (a long option it does not know), both readings are followed.
bool leggiOpzioni(const ListaAvvio &a, qsizetype i, const SintassiOpzioni &s, Lettura l, const SuOperando &operando)
{
    while (i < a.size()) {
        const ArgomentoAvvio &x = a[i];
        const QString &t = x.testo;
        if (x.file)
            return operando(a, i, l);
        if (t == QLatin1String("-")) {
            if (s.trattinoChiude)
                return operando(a, i + 1, l);
            ++i;
            continue;
        }
        if (t.size() < 2 || !(t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))))
            return operando(a, i, l);
        if (t == QLatin1String("--"))
            return operando(a, i + 1, l);
        if (t.startsWith(QLatin1String("--"))) {
            const qsizetype uguale = t.indexOf(QLatin1Char('='));
            const QString nome = uguale < 0 ? t : t.left(uguale);
            if (s.lunghiComando.contains(nome)) {
                if (uguale < 0 && i + 1 < a.size() && a[i + 1].file)
                    return true;
                l.soloParametri = l.soloParametri || s.lunghiSoloParametri.contains(nome);
                i += uguale < 0 ? 2 : 1;
            } else if (uguale >= 0 || s.lunghiSenzaValore.contains(nome)) {
                ++i;
            } else if (s.lunghiConValore.contains(nome)) {
                i += 2;
            } else {
                return leggiOpzioni(a, i + 1, s, l, operando) || leggiOpzioni(a, i + 2, s, l, operando);
            }
            continue;
        }
        // The usual reading: the first letter that takes a value takes the rest of the word, or
        // the next argument when the word ends there.
        Lettura usuale = l;
        qsizetype dopoUsuale = i + 1;
        for (qsizetype k = 1; k < t.size(); ++k) {
            const QChar c = t[k];
            usuale.leggi(s, c);
            const bool diComando = s.comandoConValore.contains(c);
            if (diComando || s.conValore.contains(c)) {
                if (k + 1 == t.size()) {
                    if (diComando && dopoUsuale < a.size() && a[dopoUsuale].file)
                        return true;
                    ++dopoUsuale;
                }
                break;
            }
        }
        if (!s.grappoloDaShell) {
            l = usuale;
            i = dopoUsuale;
            continue;
        }
        Lettura daShell = l;
        qsizetype dopoDaShell = i + 1;
        for (qsizetype k = 1; k < t.size(); ++k) {
            daShell.leggi(s, t[k]);
            if (s.conValore.contains(t[k]))
                ++dopoDaShell;
        }
        if (dopoDaShell == dopoUsuale && daShell == usuale) {
            l = usuale;
            i = dopoUsuale;
            continue;
        }
        return leggiOpzioni(a, dopoUsuale, s, usuale, operando) || leggiOpzioni(a, dopoDaShell, s, daShell, operando);
    }
    return operando(a, i, l);
}

// A program's name without its folder and without a version or build ending ("/bin/bash5.2",
// "ksh93", "mksh-static", "zsh-5.9").
QString nomeDiProgramma(const QString &programma)
{
    static const QRegularExpression forma(QStringLiteral("^(.*?)(?:-?[0-9][0-9.]*)?(?:-static)?$"));
    const QString nome = QFileInfo(programma).fileName();
    const QRegularExpressionMatch m = forma.match(nome);
    return m.hasMatch() && !m.captured(1).isEmpty() ? m.captured(1) : nome;
}

const SintassiOpzioni *sintassiShell(const QString &nome)
{
    static const QStringList bourne{QStringLiteral("sh"),   QStringLiteral("bash"), QStringLiteral("rbash"), QStringLiteral("dash"),
                                    QStringLiteral("ash"),  QStringLiteral("hush"), QStringLiteral("zsh"),   QStringLiteral("rzsh"),
                                    QStringLiteral("ksh"),  QStringLiteral("rksh"), QStringLiteral("mksh"),  QStringLiteral("lksh"),
                                    QStringLiteral("pdksh"), QStringLiteral("oksh"), QStringLiteral("yash"), QStringLiteral("posh"),
                                    QStringLiteral("csh"),  QStringLiteral("tcsh")};
    static const SintassiOpzioni shell{
        .conValore = QStringLiteral("oORT"),
        .comando = QStringLiteral("c"),
        .comandoConValore = {},
        .soloParametri = QStringLiteral("s"),
        .lunghiConValore = {QStringLiteral("--rcfile"), QStringLiteral("--init-file")},
        .lunghiSenzaValore = {QStringLiteral("--login"), QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                              QStringLiteral("--posix"), QStringLiteral("--restricted"), QStringLiteral("--verbose"),
                              QStringLiteral("--noediting"), QStringLiteral("--debugger"), QStringLiteral("--dump-strings"),
                              QStringLiteral("--dump-po-strings"), QStringLiteral("--pretty-print"), QStringLiteral("--help"),
                              QStringLiteral("--version")},
        .lunghiComando = {},
        .lunghiSoloParametri = {},
        .trattinoChiude = true,
        .grappoloDaShell = true,
    };
    static const SintassiOpzioni fish{
        .conValore = QStringLiteral("dDfop"),
        .comando = {},
        .comandoConValore = QStringLiteral("cC"),
        .soloParametri = QStringLiteral("c"),
        .lunghiConValore = {QStringLiteral("--debug"), QStringLiteral("--debug-output"), QStringLiteral("--debug-stack-frames"),
                            QStringLiteral("--features"), QStringLiteral("--profile"), QStringLiteral("--profile-startup")},
        .lunghiSenzaValore = {QStringLiteral("--login"), QStringLiteral("--interactive"), QStringLiteral("--no-execute"),
                              QStringLiteral("--private"), QStringLiteral("--no-config"), QStringLiteral("--help"),
                              QStringLiteral("--version")},
        .lunghiComando = {QStringLiteral("--command"), QStringLiteral("--init-command")},
        .lunghiSoloParametri = {QStringLiteral("--command")},
        .trattinoChiude = true,
        .grappoloDaShell = false,
    };
    if (bourne.contains(nome))
        return &shell;
    if (nome == QLatin1String("fish"))
        return &fish;
    return nullptr;
}

// A program that starts the program named after its options and its first `operandi` operands.
struct Involucro {
    SintassiOpzioni sintassi;
    qsizetype operandi = 0;
};

const Involucro *involucro(const QString &nome)
{
    static const QHash<QString, Involucro> tabella{
        {QStringLiteral("busybox"), {}},
        {QStringLiteral("nohup"), {}},
        {QStringLiteral("setsid"), {}},
        {QStringLiteral("nice"), {.sintassi = {.conValore = QStringLiteral("n"), .lunghiConValore = {QStringLiteral("--adjustment")}}}},
        {QStringLiteral("stdbuf"),
         {.sintassi = {.conValore = QStringLiteral("ioe"),
                       .lunghiConValore = {QStringLiteral("--input"), QStringLiteral("--output"), QStringLiteral("--error")}}}},
        {QStringLiteral("timeout"),
         {.sintassi = {.conValore = QStringLiteral("ks"),
                       .lunghiConValore = {QStringLiteral("--kill-after"), QStringLiteral("--signal")},
                       .lunghiSenzaValore = {QStringLiteral("--preserve-status"), QStringLiteral("--foreground"),
                                             QStringLiteral("--verbose")}},
          .operandi = 1}},
    };
    const auto it = tabella.constFind(nome);
    return it == tabella.constEnd() ? nullptr : &*it;
}

bool avviaProgramma(const ListaAvvio &a, qsizetype k);

// env's "-S" text split into arguments as env splits it: blanks separate, quotes group, a
// backslash takes the next character.
QStringList divisaDaEnv(const QString &testo)
{
    QStringList r;
    QString corrente;
    bool inParola = false;
    QChar virgolette;
    for (qsizetype i = 0; i < testo.size(); ++i) {
        const QChar c = testo[i];
        if (!virgolette.isNull()) {
            if (c == virgolette)
                virgolette = QChar();
            else if (c == QLatin1Char('\\') && virgolette == QLatin1Char('"') && i + 1 < testo.size())
                corrente += testo[++i];
            else
                corrente += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            virgolette = c;
            inParola = true;
        } else if (c.isSpace()) {
            if (inParola)
                r << corrente;
            corrente.clear();
            inParola = false;
        } else {
            corrente += c == QLatin1Char('\\') && i + 1 < testo.size() ? testo[++i] : c;
            inParola = true;
        }
    }
    if (inParola)
        r << corrente;
    return r;
}

// What env starts: its options (a "-S" text split in their place), then NAME=value words, then
// the program. The file anywhere before the program is refused: a path with "=" in it would be
// taken as an assignment, one without as the program.
bool dopoEnv(ListaAvvio a, qsizetype i)
{
    static const QStringList senzaValore{QStringLiteral("--ignore-environment"), QStringLiteral("--null"), QStringLiteral("--debug"),
                                         QStringLiteral("--default-signal"), QStringLiteral("--ignore-signal"),
                                         QStringLiteral("--block-signal"), QStringLiteral("--list-signal-handling"),
                                         QStringLiteral("--help"), QStringLiteral("--version")};
    static const QStringList conValore{QStringLiteral("--unset"), QStringLiteral("--chdir")};
    while (i < a.size()) {
        if (a[i].file)
            return true;
        const QString t = a[i].testo;
        if (t == QLatin1String("--")) {
            ++i;
            break;
        }
        if (t == QLatin1String("-")) {
            ++i;
            continue;
        }
        if (!t.startsWith(QLatin1Char('-')))
            break;
        qsizetype dopo = i + 1;
        std::optional<QString> daDividere;
        // The value of an option: the rest of its word, or the next argument.
        const auto valore = [&a, &dopo](const QString &resto, bool attaccato) -> std::optional<QString> {
            if (attaccato)
                return resto;
            if (dopo >= a.size())
                return QString();
            if (a[dopo].file)
                return std::nullopt;
            return a[dopo++].testo;
        };
        if (t.startsWith(QLatin1String("--"))) {
            const qsizetype uguale = t.indexOf(QLatin1Char('='));
            const QString nome = uguale < 0 ? t : t.left(uguale);
            if (nome == QLatin1String("--split-string")) {
                daDividere = valore(t.mid(uguale + 1), uguale >= 0);
                if (!daDividere)
                    return true;
            } else if (conValore.contains(nome) && uguale < 0) {
                ++dopo;
            } else if (uguale < 0 && !senzaValore.contains(nome) && !conValore.contains(nome)) {
                return dopoEnv(a, i + 1) || dopoEnv(a, i + 2);
            }
        } else {
            for (qsizetype k = 1; k < t.size(); ++k) {
                const QChar c = t[k];
                if (c != QLatin1Char('u') && c != QLatin1Char('C') && c != QLatin1Char('S'))
                    continue;
                const bool attaccato = k + 1 < t.size();
                if (c == QLatin1Char('S')) {
                    daDividere = valore(t.mid(k + 1), attaccato);
                    if (!daDividere)
                        return true;
                } else if (!attaccato) {
                    ++dopo;
                }
                break;
            }
        }
        if (daDividere) {
            ListaAvvio divisa = a.mid(0, i);
            for (const QString &p : divisaDaEnv(*daDividere))
                divisa.append(ArgomentoAvvio{.testo = p, .file = false});
            divisa.append(a.mid(dopo));
            a = divisa;
            continue;
        }
        i = dopo;
    }
    while (i < a.size() && !a[i].file && a[i].testo.contains(QLatin1Char('=')))
        ++i;
    return avviaProgramma(a, i);
}

// Whether the program that starts at `k` runs the file as a command.
bool avviaProgramma(const ListaAvvio &a, qsizetype k)
{
    if (k >= a.size())
        return false;
    if (a[k].file)
        return true;
    const QString nome = nomeDiProgramma(a[k].testo);
    if (nome == QLatin1String("env"))
        return dopoEnv(a, k + 1);
    if (const SintassiOpzioni *s = sintassiShell(nome)) {
        // The first operand is the command's text after "-c", else the script to read, unless
        // the commands come from an option's value ("fish -c") or from the standard input.
        return leggiOpzioni(a, k + 1, *s, {}, [](const ListaAvvio &l, qsizetype j, Lettura lettura) {
            return j < l.size() && l[j].file && (lettura.comando || !lettura.soloParametri);
        });
    }
    if (const Involucro *w = involucro(nome)) {
        const qsizetype operandi = w->operandi;
        return leggiOpzioni(a, k + 1, w->sintassi, {}, [operandi](const ListaAvvio &l, qsizetype j, Lettura) {
            for (qsizetype n = 0; n < operandi; ++n, ++j)
                if (j >= l.size() || l[j].file)
                    return false;
            return avviaProgramma(l, j);
        });
    }
    return false;
}

} // namespace

bool fileComeComando(const QStringList &argomenti, const QList<bool> &delFile)
{
    ListaAvvio a;
    for (qsizetype i = 0; i < argomenti.size(); ++i)
        a.append(ArgomentoAvvio{.testo = argomenti[i], .file = i < delFile.size() && delFile[i]});
    return avviaProgramma(a, 0);
}

} // namespace om
