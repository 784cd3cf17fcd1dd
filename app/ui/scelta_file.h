#pragma once

// The system's file and folder chooser, opened without a nested event loop and awaited.

#include <QCoroTask>

#include <QFileDialog>
#include <QString>
#include <QStringList>

class QWidget;

namespace om {

struct OpzioniSceltaFile {
    QString titolo;
    QFileDialog::FileMode modo = QFileDialog::ExistingFiles;
    // Where the chooser opens; empty: the folder this account last chose from, else the home folder.
    QString cartella;
    QStringList filtri;
    // Who chooses ("admin:1"): each account's last folder is its own; empty for no account.
    QString account;
};

// The chosen local paths; empty when the chooser was cancelled or its screen went away.
QCoro::Task<QStringList> sceltaFile(QWidget *contesto, OpzioniSceltaFile opzioni);

} // namespace om
