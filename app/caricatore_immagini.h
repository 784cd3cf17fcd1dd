#pragma once

// The one loader of pictures from the service that every screen shares (the listing's tiles, the
// details panel, the viewer): a GET with the session's bearer token, redirects never followed,
// the picture decoded and scaled on the thread pool, kept by address in a cache bounded in bytes.
// Requests for an address that is already on its way wait for that one; an address that failed
// stays failed until the session changes hands, when everything is forgotten.

#include "app/modelli.h"

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace om {

class DriveApi;
class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

// The largest file that gets a thumbnail; a file of exactly this size still gets one.
inline constexpr qint64 limiteAnteprima = 15728640;
// The width thumbnails are decoded at, whatever size they are shown at.
inline constexpr int larghezzaAnteprima = 440;

// Whether an item's thumbnail is asked of the service: drive files of a raster format ("png",
// "jpg", "jpeg", "gif", "webp") up to limiteAnteprima. Folders, items of the Word drive and of
// linked clouds keep their file-type picture.
bool vuoleAnteprima(const Nodo &nodo);

// The address of an item's picture: "drive/scarica" with its id, "inline" = "1" and "v" = its
// version (each version its own address, so an updated file gets a fresh picture), and
// "anteprima" = "1" for items that may not be downloaded.
QUrl indirizzoImmagine(const Nodo &nodo);

// ---- the loader --------------------------------------------------------------------------------

class CaricatoreImmagini : public QObject
{
    Q_OBJECT
public:
    enum class Stato { assente, inCorso, pronta, fallita };

    explicit CaricatoreImmagini(DriveApi &api, QObject *genitore = nullptr);
    ~CaricatoreImmagini() override;

    // The loader of a state, made on first use as its child; it forgets everything whenever the
    // state's session changes hands (sign-out, sign-in, expiry).
    static CaricatoreImmagini &di(StatoApp &app);

    // The picture of `indirizzo` decoded at most `larghezza` pixels wide, when it is at hand.
    // Otherwise starts loading it (unless it is on its way or failed already) and gives none:
    // `pronta` says when to ask again. Without a token nothing is asked and none is given.
    std::optional<QImage> immagine(const QUrl &indirizzo, int larghezza = larghezzaAnteprima);

    // The same to wait for: the picture, or a null image for any failure.
    QFuture<QImage> carica(const QUrl &indirizzo, int larghezza = larghezzaAnteprima);

    Stato stato(const QUrl &indirizzo, int larghezza = larghezzaAnteprima) const;

    // Forgets the pictures, the failures and the answers still on their way.
    void svuota();

    // The cache's bound in bytes of decoded pictures (64 MiB unless changed).
    void impostaLimite(qint64 byte);
    // How long one picture's request may take before it counts as failed (a minute unless
    // changed); for the requests started after the change.
    void impostaTempoMassimo(std::chrono::milliseconds tempo) { _tempoMassimo = tempo; }
    qint64 byteInCache() const;
    int quanteInCache() const { return int(_cache.count()); }
    int quanteInVolo() const { return int(_inVolo.size()); }

signals:
    // The load of `indirizzo` at `larghezza` has ended, well or not.
    void pronta(const QUrl &indirizzo, int larghezza);

private:
    static QString chiave(const QUrl &indirizzo, int larghezza);
    void _controllaSessione();
    QFuture<QImage> _avvia(const QString &k, const QUrl &indirizzo, int larghezza);

    DriveApi &_api;
    std::chrono::milliseconds _tempoMassimo{60000};
    quint64 _sessione = 0;
    quint64 _generazione = 0; // of the cache: answers of an earlier one are dropped
    QCache<QString, QImage> _cache;
    QHash<QString, QFuture<QImage>> _inVolo;
    QSet<QString> _fallite;
};

} // namespace om
