/*
 * Timers started by avvia run _ciclo, which awaits controlla and then, if a copy is ready and the
 * caller's test agrees, installa. controlla fetches the manifest and its signature, and
 * leggiManifesto turns them into an entry only when the signature holds and the build is newer.
 * _scarica then fetches, checks, unpacks and copies the package beside the install folder. The
 * string stato is the gate between these steps: controlla does nothing while it reads "scarico",
 * "pronto" or "installo", and installa acts only on "pronto". The swap itself is left to a
 * detached bash, because it must outlive this process.
 */
#include "app/aggiornamento.h"

#include "app/api.h"
#include "app/asincrono.h"
#include "app/errori.h"
#include "app/cartelle_sicure.h"
#include "app/inattivita.h"
#include "app/json.h"
#include "app/main.h"
#include "app/notifiche.h"
#include "app/preferenze.h"
#include "app/rete.h"
#include "app/scrittura_flusso.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroTimer>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent>

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#ifndef OM_AGG_CHIAVE_PUBBLICA
#define OM_AGG_CHIAVE_PUBBLICA ""
#endif

namespace om {

namespace {

// Deleters for unique_ptr, so that the early returns and throws below still release the OpenSSL
// objects.
struct LiberaChiave {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct LiberaContesto {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// The swap, run by bash after the application has quit. $1 the process to wait for, $2 the
// install folder, $3 the new copy, $4 the program inside the folder to start afterwards.
const QString testoScambio = QStringLiteral(R"(p="$1"; a="$2"; n="$3"; e="$4"
while kill -0 "$p" 2>/dev/null; do sleep 0.3; done
rm -rf -- "$a.vecchia"
if mv -T -- "$a" "$a.vecchia"; then
  if mv -T -- "$n" "$a"; then
    rm -rf -- "$a.vecchia"
  elif [ -d "$a.vecchia" ]; then
    rm -rf -- "$a"
    mv -T -- "$a.vecchia" "$a"
  fi
fi
exec "$a/$e" </dev/null >/dev/null 2>&1
)");

// A private folder in the shared temporary folder: mkdtemp makes it 0700 under a name nobody can
// guess or take first.
QString cartellaTemporanea()
{
    // mkdtemp writes the chosen name over the six X's in place, so the template must be a
    // modifiable buffer, and the same buffer is what is returned afterwards.
    QByteArray modello = QFile::encodeName(QDir::tempPath() + QStringLiteral("/om-drive-agg-XXXXXX"));
    if (!::mkdtemp(modello.data()))
        throw ErroreFile(QStringLiteral("cartella temporanea non creata"), QString::fromLocal8Bit(strerror(errno)));
    return QFile::decodeName(modello);
}

// Runs a tool with an argument list and waits; its exit status, -1 when it did not run.
QCoro::Task<int> esegui(QString programma, QStringList argomenti)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    auto processo = qCoro(p);
    // Results go into named values first: g++ 12 mislays a coroutine's frame when a co_await
    // stands in the condition of an if.
    const bool partito = co_await processo.start(programma, argomenti);
    if (!partito)
        co_return -1;
    // A tool that hangs would leave the service in "scarico", where every later check returns at
    // once; after ten minutes the tool is killed and counts as not run.
    const bool finito = co_await processo.waitForFinished(std::chrono::minutes(10));
    if (!finito) {
        p.kill();
        // Waits for the killed process to be gone, since destroying a QProcess that still runs
        // blocks the calling thread.
        co_await processo.waitForFinished(10s);
        co_return -1;
    }
    // A tool ended by a signal has no meaningful exit code, so it is reported as -1 too, and
    // callers need only compare with 0.
    co_return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString hex(const unsigned char *dati, unsigned int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(dati), int(n)).toHex());
}

} // namespace

bool firmaValida(const QByteArray &dati, const QByteArray &firma, const QByteArray &chiave)
{
    // The lengths are checked here because the raw key and signature are passed on as bare
    // pointers; a missing or badly decoded key ends here as an invalid signature.
    if (chiave.size() != 32 || firma.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, LiberaChiave> k(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(chiave.constData()), size_t(chiave.size())));
    std::unique_ptr<EVP_MD_CTX, LiberaContesto> c(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 hashes the message itself; OpenSSL supports
    // it only through the one-shot EVP_DigestVerify, not through update calls.
    if (!k || !c || EVP_DigestVerifyInit(c.get(), nullptr, nullptr, nullptr, k.get()) != 1)
        return false;
    // The result must be compared with 1: a mismatch gives 0, but other errors can give negative
    // values, which would count as true in a plain test.
    return EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char *>(firma.constData()), size_t(firma.size()),
                            reinterpret_cast<const unsigned char *>(dati.constData()), size_t(dati.size()))
        == 1;
}

std::optional<InfoVersione> leggiManifesto(const QByteArray &corpo, const QByteArray &firma, const QByteArray &chiave,
                                           qint64 buildCorrente)
{
    // Surrounding white space, such as a final newline in the signature file, is tolerated; a
    // wrong character inside the base64 text refuses the manifest instead of being skipped.
    const auto f = QByteArray::fromBase64Encoding(firma.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The signature is checked over the raw bytes before parsing, so the JSON parser sees only
    // signed content. Parsing and serialising again before this check would change the bytes and
    // break it.
    if (!f || !firmaValida(corpo, *f, chiave))
        return std::nullopt;
    Json j;
    try {
        j = Json::parse(corpo.constData(), corpo.constData() + corpo.size());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!j.is_object())
        return std::nullopt;
    // Gives none for a key that is absent or not a string, so a wrong type refuses the manifest
    // instead of making get throw outside the try above.
    const auto testoDi = [&j](const char *k) -> std::optional<QString> {
        const auto it = j.find(k);
        if (it == j.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto b = j.find("build");
    if (b == j.end() || !b->is_number())
        return std::nullopt;
    InfoVersione info;
    const auto versione = testoDi("versione");
    const auto pacchetto = testoDi("pacchetto");
    const auto sha = testoDi("sha256");
    if (!versione || !pacchetto || !sha)
        return std::nullopt;
    info.versione = *versione;
    // A build written as a fraction is cut towards zero: 57.0 and 57.9 both count as 57.
    info.build = b->is_number_float() ? qint64(b->get<double>()) : b->get<qint64>();
    info.pacchetto = *pacchetto;
    // Lowered before the pattern below is applied, and because _scarica compares it as text with
    // the lower-case output of hex.
    info.sha256 = sha->toLower();
    // Leaving the size out is allowed, but a size of the wrong type or below zero refuses the
    // whole manifest rather than being ignored.
    if (const auto d = j.find("dimensione"); d != j.end()) {
        if (!d->is_number_integer() || d->get<qint64>() < 0)
            return std::nullopt;
        info.dimensione = d->get<qint64>();
    }
    static const QRegularExpression impronta(QStringLiteral("^[0-9a-f]{64}$"));
    // The name is appended to the download address, so slashes are not in the allowed set:
    // "drive-1.2.tar.xz" passes, "../drive.tar.xz" does not.
    static const QRegularExpression nome(QStringLiteral("^[A-Za-z0-9_.-]+\\.tar\\.xz$"));
    // The build must be strictly higher: with 57 running, a validly signed manifest for 57 or 56
    // gives none, so an old manifest cannot bring a downgrade.
    if (buildCorrente >= info.build || !impronta.match(info.sha256).hasMatch() || !nome.match(info.pacchetto).hasMatch())
        return std::nullopt;
    return info;
}

std::optional<QString> cartellaInstallata(const QString &eseguibile)
{
    const QFileInfo fi(eseguibile);
    // Links are resolved first, so a program started through a link elsewhere still finds its real
    // folder; the result is empty when the file does not exist.
    const QString reale = fi.canonicalFilePath();
    if (reale.isEmpty())
        return std::nullopt;
    QDir d = QFileInfo(reale).dir();
    // Two rounds, the program's own folder and then its parent: for "/x/drive/bin/app" the marker
    // is looked for in "/x/drive/bin", then in "/x/drive", and no higher.
    for (int i = 0; i < 2; ++i) {
        if (QFileInfo(d.filePath(marcatoreInstallazione)).isFile())
            return d.absolutePath();
        if (!d.cdUp())
            break;
    }
    return std::nullopt;
}

QStringList argomentiScambio(qint64 pid, const QString &cartella, const QString &nuova, const QString &programma)
{
    // With "bash -c", the first argument after the script becomes $0, so the fixed name has to
    // stand there for the process id to arrive as $1. The order of the rest must match the
    // variables at the top of testoScambio.
    return {QStringLiteral("-c"), testoScambio, QStringLiteral("om-drive-aggiorna"), QString::number(pid), cartella, nuova,
            programma};
}

Aggiornamento::Aggiornamento()
{
    chiavePubblica = QByteArray::fromHex(QByteArrayLiteral(OM_AGG_CHIAVE_PUBBLICA));
    bool ok = false;
    // A build text that is not a number counts as 0, so a manifest with any build above 0 is then
    // newer.
    buildCorrente = buildApp.toLongLong(&ok);
    if (!ok)
        buildCorrente = 0;
    const QString exe = QCoreApplication::applicationFilePath();
    cartella = cartellaInstallata(exe);
    // Kept relative so that the same path works inside the new copy after the swap. The canonical
    // path is used because cartella was derived from it too; mixing in an unresolved path could
    // give a result that climbs out with "..".
    if (cartella)
        programma = QDir(*cartella).relativeFilePath(QFileInfo(exe).canonicalFilePath());
    avviaScambio = [](const QStringList &argomenti) {
        return QProcess::startDetached(QStringLiteral("/bin/bash"), argomenti);
    };
    esci = [] { return esciDaDrive(); };
    notifica = [](const QString &titolo, const QString &testo) { om::avvia(Notifiche::comune().mostra(titolo, testo)); };
}

Aggiornamento::~Aggiornamento() = default;

Aggiornamento &Aggiornamento::comune()
{
    static Aggiornamento *unico = new Aggiornamento; // lives as long as the process
    return *unico;
}

void Aggiornamento::_imposta(const QString &s)
{
    // For changes that listeners should see at once. _scarica sets its final state directly
    // instead and emits a single signal after its cleanup.
    stato = s;
    emit cambiato();
}

void Aggiornamento::avvia(std::function<QCoro::Task<bool>()> p)
{
    prova = std::move(p);
    if (!cartella)
        return;
    // The first check has its own short delay; the repeating timer counts from this call, not from
    // that check. With the default waits, checks come after 20 seconds and then every 6 hours.
    QTimer::singleShot(tempi.primo, this, [this] { om::avvia(_ciclo()); });
    orologio = std::make_unique<QTimer>();
    orologio->setInterval(tempi.periodo);
    connect(orologio.get(), &QTimer::timeout, this, [this] { om::avvia(_ciclo()); });
    orologio->start();
}

QCoro::Task<> Aggiornamento::_ciclo()
{
    // When a copy is already waiting, controlla returns at once and the test below is asked again,
    // so an update refused because the moment was wrong gets another chance at each period.
    co_await controlla();
    if (stato != QLatin1String("pronto") || !prova)
        co_return;
    // Awaited into a named value, never inside the if (see esegui).
    const std::function<QCoro::Task<bool>()> test = prova;
    // The local copy of the function keeps whatever it captured alive while its coroutine is
    // suspended, even if prova is replaced meanwhile.
    const bool consentito = co_await test();
    if (consentito)
        co_await installa();
}

bool Aggiornamento::_scrivibile() const
{
    if (!cartella)
        return false;
    // The probe goes into the parent folder, not the install folder: the swap renames entries
    // there, and the ".nuova" copy is created there as well.
    const QByteArray sonda =
        QFile::encodeName(QFileInfo(*cartella).dir().filePath(QStringLiteral(".om-drive-prova-%1").arg(::getpid())));
    // Whatever lies at the name (left by an earlier run with this id, or put there) goes as the
    // name it is; the probe is then a file of its own, never what a link there names.
    ::unlink(sonda.constData());
    const int fd = ::open(sonda.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // One byte is really written and synced, so a full or failing disk shows up here, which
    // looking at permission bits would not reveal.
    const bool ok = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
    const bool chiuso = ::close(fd) == 0;
    // The unlink comes first in the condition so that the probe is removed even when the write or
    // the close failed.
    return ::unlink(sonda.constData()) == 0 && ok && chiuso;
}

QCoro::Task<> Aggiornamento::controlla()
{
    // Keeps overlapping checks from starting a second download or replacing a copy that is ready
    // or being swapped. "errore" is not in the list, so a failed attempt is repeated at the next
    // check.
    if (!cartella || stato == QLatin1String("scarico") || stato == QLatin1String("installo")
        || stato == QLatin1String("pronto"))
        co_return;
    QNetworkAccessManager *c = client ? client : (client = nuovoClientHttp(this));
    std::optional<InfoVersione> trovata;
    try {
        const auto chiedi = [c, this](const QString &percorso) {
            QNetworkRequest r(QUrl(indirizzoDriveWeb() + percorso));
            r.setRawHeader("Cache-Control", "no-cache");
            return invia(c, r, OpzioniRichiesta{.metodo = "GET", .tempoMassimo = tempi.manifesto, .massimoCorpo = 1 << 20});
        };
        const RispostaHttp m = co_await chiedi(QStringLiteral("/scarica/versione.json"));
        if (m.stato != 200)
            co_return;
        // The two files are fetched separately; if the server changes them in between, the
        // signature does not match, the check ends without a change and the next one tries again.
        const RispostaHttp f = co_await chiedi(QStringLiteral("/scarica/versione.json.sig"));
        if (f.stato != 200)
            co_return;
        trovata = leggiManifesto(m.corpo, f.corpo, chiavePubblica, buildCorrente);
    } catch (const std::exception &) {
        co_return; // a manifest that cannot be read changes nothing
    }
    if (!trovata)
        co_return;
    info = trovata;
    emit cambiato();
    // Tested before the download, so that no package is fetched that could not be put in place.
    if (_scrivibile()) {
        co_await _scarica(*trovata);
        co_return;
    }
    ultimoErrore = QStringLiteral("cartella non scrivibile");
    _imposta(QStringLiteral("errore"));
    auto p = preferenze();
    const QString chiave = QStringLiteral("agg_non_scrivibile_avvisato");
    // The build last announced is remembered in the preferences, so the periodic checks do not
    // repeat the notice: after one for build 58, another 58 stays silent and 59 notifies again,
    // even across restarts.
    if (!p.contains(chiave) || p.value(chiave).toLongLong() != trovata->build) {
        p.setValue(chiave, trovata->build);
        p.sync();
        if (notifica)
            notifica(QStringLiteral("Nuova versione di Drive (") + trovata->versione + QLatin1Char(')'),
                     QStringLiteral("Non posso installarla da solo: la cartella dell'app non è scrivibile da questo utente. "
                                    "Scaricala da ")
                         + QUrl(indirizzoDriveWeb()).host() + QStringLiteral("/scarica."));
    }
}

// Expects cartella to be set and client to exist, both of which controlla ensures before calling.
// The entry is taken by value because it must survive the suspensions.
QCoro::Task<> Aggiornamento::_scarica(InfoVersione v)
{
    _imposta(QStringLiteral("scarico"));
    // A sibling of the install folder, so that the script's mv can be a plain rename rather than a
    // long copy.
    const QString nuova = *cartella + QStringLiteral(".nuova");
    QString temporanea;
    std::exception_ptr guasto;
    try {
        temporanea = cartellaTemporanea();
        const QString pacchetto = temporanea + QStringLiteral("/drive.tar.xz");
        QNetworkRequest r(QUrl(indirizzoDriveWeb() + QStringLiteral("/scarica/") + v.pacchetto));
        // Size and digest describe the package file itself, so the body must arrive without a
        // transfer compression that Qt would undo on the way.
        r.setRawHeader("Accept-Encoding", "identity");
        ReplyPtr risposta = co_await apriFlusso(client, r, tempi.intestazioni);
        const int s = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (s != 200)
            throw ErroreApi(QStringLiteral("download non riuscito (%1)").arg(s), s);
        // Never more than the signed manifest announces, or the fixed cap without a size there:
        // a body that does not end must not fill the disk before the digest can refuse it.
        const qint64 limite = v.dimensione.value_or(pacchettoMassimo);
        const QString troppo = QStringLiteral("pacchetto più grande del previsto");
        // Refuses early when the server announces too much. The announcement can be absent or
        // wrong, which is why the loop below counts the bytes as well.
        if (const auto annunciata = lunghezzaAnnunciata(risposta.get()); annunciata && *annunciata > limite)
            throw ErroreApi(troppo);
        {
            QFile file(pacchetto);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw ErroreFile(QStringLiteral("pacchetto non scritto"), file.errorString());
            std::unique_ptr<EVP_MD_CTX, LiberaContesto> h(EVP_MD_CTX_new());
            if (!h || EVP_DigestInit_ex(h.get(), EVP_sha256(), nullptr) != 1)
                throw ErroreApi(QStringLiteral("SHA-256 non disponibile"));
            auto flusso = conInattivita(risposta.get(), tempi.inattivita);
            qint64 scritti = 0;
            for (;;) {
                const std::optional<QByteArray> pezzo = co_await flusso.prossimo();
                if (!pezzo)
                    break;
                // Tested before writing: with a limit of 1000 and 900 bytes written, a piece of
                // 200 is refused and the file stays at 900.
                if (scritti + pezzo->size() > limite)
                    throw ErroreApi(troppo);
                scritti += pezzo->size();
                if (file.write(*pezzo) != pezzo->size())
                    throw ErroreFile(QStringLiteral("pacchetto non scritto"), file.errorString());
                EVP_DigestUpdate(h.get(), pezzo->constData(), size_t(pezzo->size()));
            }
            // QFile buffers its writes, so a full disk may show only here, after every write call
            // has reported success.
            if (!file.flush())
                throw ErroreFile(QStringLiteral("pacchetto non scritto"), file.errorString());
            // A longer body was already refused in the loop, so a difference here means that the
            // transfer ended early.
            if (v.dimensione && scritti != *v.dimensione)
                throw ErroreApi(QStringLiteral("pacchetto più corto del previsto"));
            file.close();
            std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
            unsigned int n = 0;
            EVP_DigestFinal_ex(h.get(), d.data(), &n);
            if (hex(d.data(), n) != v.sha256)
                throw ErroreApi(QStringLiteral("il file scaricato non corrisponde (impronta diversa)"));
        }
        risposta.reset();

        // Only a package whose signed digest matched gets this far.
        const QString volume = temporanea + QStringLiteral("/volume");
        if (!QDir().mkdir(volume))
            throw ErroreFile(QStringLiteral("cartella non creata"), volume);
        // GCC cannot take a braced list inside a co_await expression; hence the named lists.
        const QStringList argTar{QStringLiteral("-x"), QStringLiteral("-J"), QStringLiteral("-f"), pacchetto,
                                 QStringLiteral("-C"), volume, QStringLiteral("--no-same-owner")};
        const int esitoTar = co_await esegui(QStringLiteral("tar"), argTar);
        if (esitoTar != 0)
            throw ErroreApi(QStringLiteral("non riesco ad aprire il pacchetto"));
        QString trovata;
        // Takes the first real folder, by name, that holds the marker. Without the marker the new
        // copy would not be recognised by cartellaInstallata and would get no further updates.
        for (const QFileInfo &e : QDir(volume).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            if (!e.isSymLink() && QFileInfo(e.filePath() + QLatin1Char('/') + marcatoreInstallazione).isFile()) {
                trovata = e.filePath();
                break;
            }
        }
        if (trovata.isEmpty())
            throw ErroreApi(QStringLiteral("app non trovata nel pacchetto"));
        // As "rm -rf": a link at the name goes, what it names stays untouched.
        if (!rimuoviAlbero(nuova))
            throw ErroreFile(QStringLiteral("copia non riuscita"), nuova);
        // The digest says who made the package, not what it holds: only files, folders and links
        // that stay inside go into the new copy, without set-id bits or others' write permission.
        const QFuture<std::optional<QString>> copia = QtConcurrent::run(copiaControllata, trovata, nuova);
        // The copy runs on a pool thread, so the event loop keeps serving the window while this
        // coroutine waits.
        const std::optional<QString> rifiutata = co_await copia;
        if (rifiutata)
            throw ErroreApi(*rifiutata);
        // Set only once the copy is whole; together with "pronto" this is what installa requires.
        nuovaCopia = nuova;
        stato = QStringLiteral("pronto");
    } catch (...) {
        guasto = std::current_exception();
    }
    if (guasto) {
        ultimoErrore = testoErrore(guasto);
        qWarning().noquote() << "Aggiornamento non riuscito:" << ultimoErrore;
        // A partial copy must not stay behind, and nuovaCopia must not name it.
        rimuoviAlbero(nuova);
        nuovaCopia.reset();
        stato = QStringLiteral("errore");
    }
    // Runs after success and failure alike; the finished copy lies outside this folder and does
    // not depend on it.
    if (!temporanea.isEmpty())
        rimuoviAlbero(temporanea);
    emit cambiato();
}

QCoro::Task<> Aggiornamento::installa()
{
    if (stato != QLatin1String("pronto") || !nuovaCopia || !cartella)
        co_return;
    // Set before the script starts, so that a check or a second call arriving while the
    // application is quitting finds nothing to do.
    _imposta(QStringLiteral("installo"));
    const QStringList argomenti = argomentiScambio(QCoreApplication::applicationPid(), *cartella, *nuovaCopia, programma);
    // Started while the application still runs, since nothing here could start it afterwards; the
    // script polls the process id and touches no folder until that process is gone. If it cannot
    // start, the state returns to "pronto" and a later cycle can try again with the same copy.
    if (!avviaScambio || !avviaScambio(argomenti)) {
        ultimoErrore = QStringLiteral("scambio non avviato");
        _imposta(QStringLiteral("pronto"));
        co_return;
    }
    if (esci)
        co_await esci();
}

QCoro::Task<bool> Aggiornamento::finestraChiusa()
{
    const auto finestre = QApplication::topLevelWidgets();
    for (QWidget *w : finestre)
        if (qobject_cast<QMainWindow *>(w))
            co_return !w->isVisible();
    // No main window at all also gives false, so it is not taken as permission to install.
    co_return false;
}

} // namespace om
