#pragma once

// The progress of one operation, returned by the extension the moment the system asks and
// advanced by the extension's work. The system watches it to know when the work is over; an
// operation ends with its completed count at its total, on failure too.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace om::piattaforma::fp {

class Progresso
{
public:
    explicit Progresso(qint64 totale) : _totale(totale) {}
    Progresso(const Progresso &) = delete;
    Progresso &operator=(const Progresso &) = delete;

    qint64 totale() const { return _totale; }
    qint64 completati() const { return _completati; }
    bool finito() const { return _totale > 0 && _completati >= _totale; }

    // Sets the completed count and tells the watcher. Used on the thread that runs the event loop
    // of the extension's work, like everything of this protocol here.
    void impostaCompletati(qint64 n);

    // The system's watcher, called after every change of the completed count.
    void osserva(std::function<void()> osservatore) { _osservatore = std::move(osservatore); }

private:
    qint64 _totale;
    qint64 _completati = 0;
    std::function<void()> _osservatore;
};

using ProgressoPtr = std::shared_ptr<Progresso>;

} // namespace om::piattaforma::fp
