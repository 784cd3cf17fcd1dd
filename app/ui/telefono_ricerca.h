#pragma once

// The search page of the compact layout. It searches as the user types, 350 ms after the last
// change, and shows the hits in two groups: matches in the name and matches inside documents,
// the latter with the passage and the searched words highlighted. It never changes the
// application state's view: the results live in the page, and the state changes only when a
// folder is opened from them.

#include "app/stato.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace om {

// ---- decisions ---------------------------------------------------------------------------------

// One highlighted piece of an excerpt: where it starts and how long it is.
struct Intervallo {
    int inizio = 0;
    int lunghezza = 0;
    bool operator==(const Intervallo &) const = default;
};
// The pieces of `testo` that match a word of `ricerca` (words of two characters or more, matched
// literally and whatever their case), from left to right without overlap; where two words match
// at the same place the one earlier in the search wins.
QList<Intervallo> intervalliEvidenza(const QString &testo, const QString &ricerca);

// A hit is a content hit when the service sent an excerpt with it.
bool perContenuto(const Nodo &nodo);

// ---- the page ----------------------------------------------------------------------------------

class PaginaRicercaTelefono : public QWidget
{
    Q_OBJECT
public:
    PaginaRicercaTelefono(QWidget *contesto, StatoApp &app);

    QLineEdit *campo() const { return _campo; }
    const std::optional<QList<Nodo>> &risultati() const { return _risultati; }
    bool cercando() const { return _cercando; }
    // Closes the page (also its pending search); `cartella`, when given, is opened afterwards.
    void chiudi(std::optional<Nodo> cartella = std::nullopt);

    // How the page asks the service; tests replace it.
    static std::function<QCoro::Task<QList<Nodo>>(StatoApp &app, QString testo)> cercaServizio;
    // The pause after the last change before a search starts, in milliseconds.
    static int &attesa();

signals:
    void chiusa(std::optional<Nodo> cartella);

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    void _cerca(const QString &testo);
    void _avvia(const QString &testo);
    static QCoro::Task<> _chiedi(QPointer<PaginaRicercaTelefono> pagina, StatoApp *app, QString testo, quint64 generazione);
    void _ridisegna();
    QWidget *_risultato(const Nodo &nodo);

    StatoApp &_app;
    QPointer<QWidget> _finestra;
    QLineEdit *_campo;
    QTimer *_attesa;
    QProgressBar *_barra;
    QWidget *_corpo;
    QVBoxLayout *_corpoLayout;
    QWidget *_contenuto = nullptr;
    QString _inAttesa;
    std::optional<QList<Nodo>> _risultati;
    bool _cercando = false;
    quint64 _generazione = 0;
    bool _chiusa = false;
};

// Opens the search page over the compact screen; returns when it is closed.
QCoro::Task<> apriRicercaTelefono(QWidget *contesto, StatoApp &app);

} // namespace om
