/*
 * Gives the main window its explicit starting size; showing it is left to others.
 */
#include "host/finestra_principale.h"

namespace om {

FinestraPrincipale::FinestraPrincipale(QWidget *parent)
    : QMainWindow(parent)
{
    resize(dimensioneIniziale);
}

} // namespace om
