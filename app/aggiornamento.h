#pragma once

// The self-update: reads a signed manifest on the drive web server, downloads the announced
// package, checks it, unpacks it next to the installed copy and, once the application has quit,
// swaps the new copy in and starts it.
//
// On this system an installed copy is a per-user install folder holding the marker file
// `marcatoreInstallazione`; a copy that the system's package manager installed has no marker,
// is updated by that manager, and the service here does nothing for it.
//
// Proof of origin: the manifest comes with a detached Ed25519 signature ("versione.json.sig",
// base64) made over its exact bytes; the public key is a build setting (OM_AGG_CHIAVE_PUBBLICA).
// The manifest names the package's SHA-256, which is checked on the bytes as they arrive, before
// anything is unpacked. Without a key no manifest is ever accepted.

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace om {

using namespace std::chrono_literals;

// One manifest entry.
struct InfoVersione {
    QString versione;  // "versione": shown to the user
    qint64 build = 0;  // "build": compared with the running build
    QString pacchetto; // "pacchetto": file name of the package under "/scarica/"
    QString sha256;    // "sha256": 64 lower-case hexadecimal digits
    // "dimensione" (optional): the package's exact size in bytes, covered by the signature like
    // the rest of the manifest.
    std::optional<qint64> dimensione;
};

// The marker file of a per-user install folder.
inline const QString marcatoreInstallazione = QStringLiteral("ombrivex-drive.installazione");

// The waits of the update service; tests shorten them.
struct TempiAggiornamento {
    std::chrono::milliseconds primo = 20s;
    std::chrono::milliseconds periodo = 21600s;
    std::chrono::milliseconds manifesto = 20s;
    std::chrono::milliseconds intestazioni = 120s;
    std::chrono::milliseconds inattivita = 60s;
};

// Whether `firma` (64 raw bytes) is the Ed25519 signature of `dati` under `chiave` (32 raw bytes).
bool firmaValida(const QByteArray &dati, const QByteArray &firma, const QByteArray &chiave);

// The manifest's entry when the body is a JSON object with the keys of the right types, the
// signature (base64 text) checks out, the build is above `buildCorrente`, the digest is 64
// hexadecimal digits, the package is a plain ".tar.xz" file name and the size, when given, is a
// whole number of bytes; none otherwise.
std::optional<InfoVersione> leggiManifesto(const QByteArray &corpo, const QByteArray &firma,
                                           const QByteArray &chiave, qint64 buildCorrente);

// The install folder that holds `eseguibile` (its folder or that folder's parent, whichever holds
// the marker file); none for any other copy.
std::optional<QString> cartellaInstallata(const QString &eseguibile);

// Copies the unpacked application `sorgente` to `destinazione`, which must not exist yet, taking
// only regular files, folders and symbolic links whose target, followed as the system follows it,
// stays inside the copy; set-user-id, set-group-id and others' write permission are dropped from
// every mode. Gives why the package is refused (or why the copy failed), or none once the copy is
// whole; what a refused copy left is the caller's to remove. Reads the disk: run it off the UI
// thread.
std::optional<QString> copiaControllata(const QString &sorgente, const QString &destinazione);

// The arguments of "/bin/bash" for the swap: a fixed script text and, as positional parameters,
// the process to wait for, the install folder, the new copy and the program to start inside the
// folder afterwards. Nothing of the paths is ever spelled into the script.
QStringList argomentiScambio(qint64 pid, const QString &cartella, const QString &nuova, const QString &programma);

class Aggiornamento : public QObject
{
    Q_OBJECT
public:
    Aggiornamento();
    ~Aggiornamento() override;
    static Aggiornamento &comune();

    QString stato = QStringLiteral("nessuno"); // "nessuno", "scarico", "pronto", "installo", "errore"
    std::optional<InfoVersione> info;
    std::optional<QString> nuovaCopia;
    std::unique_ptr<QTimer> orologio;

    // What the service works on; tests set their own.
    std::optional<QString> cartella;  // the install folder; none: the service does nothing
    QString programma;                // the executable, relative to `cartella`
    QByteArray chiavePubblica;        // Ed25519, 32 raw bytes
    qint64 buildCorrente = 0;
    TempiAggiornamento tempi;
    // The most a package may bring when the manifest gives no size; tests shrink it.
    qint64 pacchettoMassimo = qint64(1) << 30;
    QNetworkAccessManager *client = nullptr;
    // Starts the swap as a detached process; false when it could not start.
    std::function<bool(const QStringList &argomenti)> avviaScambio;
    // Ends the application the way the user's "Esci" does (sync engine stopped first).
    std::function<QCoro::Task<>()> esci;
    // Posts a notification.
    std::function<void(const QString &titolo, const QString &testo)> notifica;
    // The failure of the last attempt, for the log; never shown.
    QString ultimoErrore;

    // Schedules the checks; `prova` answers whether an update may be installed now.
    void avvia(std::function<QCoro::Task<bool>()> prova);
    // One check, with the download when a newer build is announced. Never fails.
    QCoro::Task<> controlla();
    // Starts the swap and quits; does nothing unless a verified copy waits.
    QCoro::Task<> installa();
    // True when the main window is hidden; a window whose visibility cannot be read counts as
    // visible.
    static QCoro::Task<bool> finestraChiusa();

    std::function<QCoro::Task<bool>()> prova;

signals:
    void cambiato();

private:
    QCoro::Task<> _ciclo();
    QCoro::Task<> _scarica(InfoVersione info);
    bool _scrivibile() const;
    void _imposta(const QString &stato);
};

} // namespace om
