#pragma once

// The Sodalis portal and the Word drive as the test service keeps them: pending code steps,
// failed sign-ins, the lifetime of Word-drive tokens and one tree of documents per account.
// Read and changed under Servizio::mutex().

#include "servizio.h"

#include <map>
#include <string>
#include <vector>

namespace om::prova {

struct NodoWordProva {
    std::string id;
    std::string nome;
    std::string tipo = "file"; // or "cartella"
    std::string formato = "binario"; // "binario", "word", "excel", ...
    std::string mime = "application/octet-stream";
    std::string genitore; // empty for a root
    std::string contenuto; // the bytes of a file; for "word" the DOCX form
    long long proprietario = 0;
    long long modificatoIl = 0;
    std::string modificatoDa;
    bool sistema = false;
    bool cestinato = false;

    bool cartella() const { return tipo == "cartella"; }
};

struct WordProva {
    std::map<std::string, NodoWordProva> nodi;
    long long prossimo = 1;
    std::map<std::string, long long> sfide; // pending code steps: challenge -> account
    std::map<std::string, int> tentativi;   // wrong passwords in a row, by e-mail
    int tentativiMassimi = 5;
    std::string codice = "123456";          // the authenticator's current code, for every account
    std::vector<std::string> recupero{"RECU-0001-PERO", "RECU-0002-PERO"}; // recovery codes, used once
    long long durataGettone = 900;          // seconds a Word-drive token lives

    // The account's top folder, made on first use.
    NodoWordProva &radice(Servizio &s, long long account);
    NodoWordProva &aggiungi(NodoWordProva n);
    NodoWordProva *trova(const std::string &id);
    // Trashed, or inside a trashed folder.
    bool nascosto(const NodoWordProva &n);
};

// A minimal DOCX (stored ZIP) whose body holds one paragraph per text.
std::string docxMinimo(const std::vector<std::string> &paragrafi);

} // namespace om::prova
