#pragma once

// The details of one drive item: a preview, its name and kind, the usual actions, its
// properties, its stored versions with download and restore, shortcuts for staff and its latest
// events. The panel loads the item's detail from the service whenever it is given another item,
// or a new version or name of the same one; a detail that arrives for an item it no longer shows
// is dropped. It stands beside the listing with a header of its own, or inside a sheet without.

#include "app/modelli.h"
#include "app/ui/azioni.h"
#include "app/ui/componenti.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace om {

class StatoApp;

// ---- decisions ---------------------------------------------------------------------------------

// Files from this size on get no picture in the panel, only their file-type picture.
inline constexpr qint64 limiteImmagineDettagli = 26214400;

// Whether the panel shows the item's picture: a raster format ("png", "jpg", "jpeg", "gif",
// "webp") below limiteImmagineDettagli.
bool immagineDettagli(const Nodo &nodo);

// "Giulia Ferri ha caricato il file": the phrase of an event after its author; for "Tu" the
// first "ha " becomes "hai ", and an action the panel does not know shows as it came.
QString fraseEvento(const QString &azione, const QString &chi);

// One property row of the panel.
struct Proprieta {
    QString etichetta;
    QString valore;
};
// The property rows, in order: the item as the caller knows it, its loaded detail and whether
// the user is staff.
QList<Proprieta> proprietaDettagli(const Nodo &nodo, const Dettaglio &dettaglio, bool staff);

// The staff shortcuts the item offers, by label, in display order; none for others, for items in
// the trash and for items that are not of the drive.
QStringList scorciatoieStaff(const Nodo &nodo, bool staff);

// The entries of an earlier version's menu: "scarica" when the item may be downloaded,
// "ripristina" when it may be changed.
QList<VoceMenu> vociVersione(const Nodo &nodo);

// ---- controls ----------------------------------------------------------------------------------

// A text button: its label in the accent colour, no frame, a pointing hand.
class PulsanteTesto : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PulsanteTesto(const QString &testo, Azione azione = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
};

// ---- the panel ---------------------------------------------------------------------------------

class PannelloDettagli : public QWidget
{
    Q_OBJECT
public:
    // `incorporato`: inside a sheet, without a header and without a background of its own.
    PannelloDettagli(StatoApp &app, const Nodo &nodo, bool incorporato, QWidget *parent = nullptr);
    ~PannelloDettagli() override;

    // The item as the caller knows it now. Another id, version or name loads the detail again;
    // anything else (the favourite mark) only redraws.
    void setNodo(const Nodo &nodo);

    const Nodo &nodo() const { return _nodo; }
    bool incorporato() const { return _incorporato; }
    const std::optional<Dettaglio> &dettaglio() const { return _dettaglio; }
    const std::optional<QString> &errore() const { return _errore; }
    // Loads of the detail started so far (each new item starts one).
    int caricamenti() const { return _caricamenti; }

signals:
    // The panel shows a new state: loaded, failed, or back to loading.
    void statoCambiato();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    static QCoro::Task<> carica(QPointer<PannelloDettagli> pannello, StatoApp *app, qint64 id);
    void _carica();
    void _costruisci();
    QWidget *_anteprima();
    QWidget *_pulsanti();
    QWidget *_proprieta();
    QWidget *_versioni();
    QWidget *_scorciatoie();
    QWidget *_eventi();
    QWidget *titolo(const QString &testo);
    void _menuVersione(QAbstractButton *pulsante, qint64 versione);

    StatoApp &_app;
    Nodo _nodo;
    bool _incorporato;
    std::optional<Dettaglio> _dettaglio;
    std::optional<QString> _errore;
    int _caricamenti = 0;
    QString _firma; // what the content was last built from
    QScrollArea *_scorri = nullptr;
    QVBoxLayout *_colonna = nullptr;
    QWidget *_contenuto = nullptr;
};

} // namespace om
