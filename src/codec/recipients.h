#pragma once

#include <string>
#include <vector>

// Recipient tags in received texts ("=anna. hello", "=!Shop?.", "=@Info.").
namespace celloblip {

struct RecipientRules {
    char sepStart = '=';
    char sepStop = '.';
    std::vector<std::string> table;  // known recipient names
    std::vector<std::string> groups; // recipient group names
};

/// Looks names up ("a,b" lists too; a final "?" is kept as "#?"). Empty
/// optional-like result: returns false when nothing was found.
bool ResolveRecipientNames(const RecipientRules& rules, std::string names, std::string& result);

/// Finds the recipient tag, removes it from text and returns the recipient
/// ("system#...", "virtual#...", "email#..."), or "" leaving text unchanged.
std::string ExtractRecipient(const RecipientRules& rules, std::string& text);

/// The part number and count of a "(xxzxx)" bracket marker at the start of a
/// text longer than seven characters.
bool ReadBracketMarker(const std::string& text, int& part, int& count);

/// The reference shared by all bracket-marked parts from one sender with the
/// same part count.
int MarkerReference(const std::string& sender, int count);

} // namespace celloblip
