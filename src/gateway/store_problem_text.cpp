/*
 * Puts the state store's problems and the outcome of a salvage into Polish sentences for the user.
 * The table holds cause and advice in UTF-16, and the public functions return them in code page
 * 1250. StoreProblemLine builds a full line from the cause, the reason, what happens meanwhile and
 * the advice; SalvageLine lists what was recovered.
 */
#include "store_problem_text.h"

#include "cp1250.h"

#include <array>
#include <string_view>

namespace celloblip {

namespace {

struct ProblemText {
    StoreProblem problem;
    std::u16string_view cause;
    std::u16string_view advice;
};

// One row per kind; None never reaches a line.
constexpr std::array<ProblemText, 7> kProblemTexts = {{
    {StoreProblem::None, u"baza działa", u""},
    {StoreProblem::FolderNotWritable, u"folder danych nie pozwala na zapis",
     u"nadaj użytkownikowi programu prawo zapisu do folderu danych (albo zamontuj go do "
     u"zapisu); program sam spróbuje ponownie"},
    {StoreProblem::NotReadable, u"brak praw do odczytu lub zapisu pliku bazy",
     u"nadaj użytkownikowi programu prawa do pliku (właściciel i tryb 600); program sam "
     u"spróbuje ponownie"},
    {StoreProblem::DiskFull, u"brak wolnego miejsca na dysku",
     u"zwolnij miejsce na dysku; program sam wznowi zapis"},
    {StoreProblem::Damaged, u"plik bazy jest uszkodzony i nie udało się go odzyskać",
     u"przenieś plik w inne miejsce i uruchom program ponownie (README: odzyskiwanie bazy)"},
    {StoreProblem::Newer, u"baza zapisana przez nowszą wersję programu",
     u"uruchom tę nowszą wersję albo przenieś plik w inne miejsce (README: odzyskiwanie "
     u"bazy); plik zostaje nietknięty"},
    {StoreProblem::Other, u"nie można używać bazy", u"sprawdź wolne miejsce i prawa zapisu"},
}};

// Searches by kind, so the order of the rows is free except for the last one, Other, whose text
// serves any kind without a row. Keep it last, and keep the array size equal to the number of
// rows: a size too large would add blank rows at the end and make the fallback empty.
const ProblemText& TextOf(StoreProblem problem) {
    for (const ProblemText& text : kProblemTexts)
        if (text.problem == problem) return text;
    return kProblemTexts.back();
}

} // namespace

std::string StoreProblemCause(StoreProblem problem) {
    return Utf16ToCp1250(TextOf(problem).cause);
}

std::string StoreProblemAdvice(StoreProblem problem) {
    return Utf16ToCp1250(TextOf(problem).advice);
}

std::string StoreProblemLine(StoreProblem problem, const std::string& path,
                             const std::string& reason) {
    // Newer is the one kind whose line says the program does not start; for the others it says
    // that SMS stay in the phones and the list is held.
    const std::string meanwhile =
        problem == StoreProblem::Newer
            ? Utf16ToCp1250(u"program nie startuje")
            : Utf16ToCp1250(u"SMS zostają w telefonach, lista wstrzymana");
    // `path` and `reason` are joined as they come, without conversion, so both must already be in
    // code page 1250.
    return Utf16ToCp1250(u"Baza ") + path + ": " + StoreProblemCause(problem) + " (" + reason +
           "); " + meanwhile + "; " + StoreProblemAdvice(problem);
}

std::string SalvageLine(const std::string& path, const SalvageReport& report) {
    // Each count stands before its own noun, so a new one needs its words added with it. A count
    // of 0 is still written, and the path, damage and set-aside name go in unconverted.
    const auto n = [](int count) { return std::to_string(count); };
    return Utf16ToCp1250(u"Baza ") + path + Utf16ToCp1250(u" była uszkodzona (") + report.damage +
           Utf16ToCp1250(u"); odłożona jako ") + report.setAside +
           Utf16ToCp1250(u", odzyskano do nowej bazy: ") + n(report.outbox) +
           Utf16ToCp1250(u" raportów w skrzynce nadawczej, ") + n(report.deadLetters) +
           Utf16ToCp1250(u" martwych listów, ") + n(report.seenIds) +
           Utf16ToCp1250(u" identyfikatorów listy, ") + n(report.parts) +
           Utf16ToCp1250(u" części SMS do wysłania, ") + n(report.waiting) +
           Utf16ToCp1250(u" SMS listy czekających, ") + n(report.texts) +
           Utf16ToCp1250(u" zapisanych stanów (wyniki, limity), ") + n(report.counters) +
           Utf16ToCp1250(u" liczników");
}

} // namespace celloblip
