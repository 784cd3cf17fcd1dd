#pragma once

// The quota banner: it warns when the account's storage space is nearly full or full, and takes
// no room at all otherwise. Every banner of the process shares one reading of the storage use,
// kept for ten minutes and only for the account it was made for, so that opening another screen
// does not ask the service again.
//
// Built by plain construction with the state: the home screen's content, the compact layout's
// home tab and the settings panel each make their own.

#include "app/modelli.h"
#include "app/modelli_extra.h"

#include <QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace om {

class StatoApp;
class EtichettaOm;

// ---- decisions ---------------------------------------------------------------------------------

// What a banner shows for a reading; none when it shows nothing.
struct AspettoAvvisoSpazio {
    bool pieno = false;
    QString titolo;
    QString riga;
    double valore = 0; // of the bar, 0 to 1
};
std::optional<AspettoAvvisoSpazio> aspettoAvvisoSpazio(const std::optional<InfoSpazio> &info);

// The account a reading belongs to: the user's kind, ":" and id ("admin:12"); none when nobody
// is signed in.
std::optional<QString> chiaveAccountSpazio(const StatoApp &app);

// The reading made from the spaces of the state when the service gives none: the first space
// with a quota of at least one byte and a known use.
std::optional<InfoSpazio> infoDaSpazi(const QList<Spazio> &spazi);

// The space used as every place shows it, in bytes.
struct UsoSpazio {
    qint64 usato = 0;
    qint64 quota = 0;
    bool operator==(const UsoSpazio &) const = default;
};

// The account's figure: the service's reading when it has a quota, else the first space of the
// state that has a quota (its use 0 when unknown). None when neither gives a quota.
std::optional<UsoSpazio> usoAccount(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi);

// One figure per space of the state that has a quota, in list order. The first of them is the
// account's own space (the one the reading stands in for): it shows the account's figure, so the
// same bytes read the same everywhere.
QList<UsoSpazio> usiSpazi(const std::optional<InfoSpazio> &lettura, const QList<Spazio> &spazi);

// ---- the reading -------------------------------------------------------------------------------

// The one storage reading of the process: the quota banners, the sidebar's "Spazio usato" and the
// settings panel show this one figure, the service's answer to "drive/spazio" (else the spaces of
// the state). It is made again, with the spaces' own figures, whenever the storage used changed
// through the application (an upload, a deletion, a restore), and it says so.
class LetturaSpazio : public QObject
{
    Q_OBJECT
public:
    static LetturaSpazio &comune();

    // The reading for the account signed in on `app`; none when nothing is known for it.
    std::optional<InfoSpazio> info(const StatoApp &app) const;
    // Reads again after every change of the storage used that `app` counts.
    void segui(StatoApp &app);
    // Reads now for the account signed in; the reading is stored only while that account stays.
    static QCoro::Task<> carica(QPointer<StatoApp> app);
    // After a change of the storage used: the spaces' figures of the state, then the reading.
    static QCoro::Task<> rileggi(QPointer<StatoApp> app);

signals:
    void cambiato();

private:
    QPointer<StatoApp> _app;
    quint64 _modifiche = 0;
};

// ---- the banner --------------------------------------------------------------------------------

class AvvisoSpazio : public QWidget
{
    Q_OBJECT
public:
    // `inCima`: the banner stands at the top of a content (its margin below it); false puts the
    // margin above it.
    AvvisoSpazio(StatoApp &app, bool inCima, QWidget *parent = nullptr);

    // The reading shown, none when nothing is shown.
    const std::optional<InfoSpazio> &info() const { return _info; }

    // The process-wide reading, shared by every banner.
    struct Cache {
        std::optional<InfoSpazio> info;
        std::optional<QDateTime> salvataIl;
        std::optional<QString> account;
    };
    static Cache &cache();
    // How long a reading is used without asking again.
    static constexpr qint64 validitaMs = 600000;

signals:
    // The banner appeared or went away: a slot that holds it can follow.
    void visibilitaCambiata(bool visibile);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void mostra(const std::optional<InfoSpazio> &info);
    void controllaAccount();

    StatoApp &_app;
    bool _inCima;
    std::optional<InfoSpazio> _info;
    bool _pieno = false;
    double _valore = 0;
    QWidget *_scatola = nullptr;
    QWidget *_icona = nullptr;
    QWidget *_barra = nullptr;
    EtichettaOm *_titolo = nullptr;
    EtichettaOm *_riga = nullptr;
};

} // namespace om
