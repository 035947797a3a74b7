/*
 * Joins a configured script URL with the query the gateway adds, and builds a masked form of the
 * result for logs. LoggedScriptUrl() masks the configured URL first and joins the query
 * afterwards; the other order would mask the gateway's values too. The functions work on text
 * positions alone, without decoding escapes, and keep no state.
 */
#include "script_url.h"

namespace celloblip {

namespace {

constexpr std::string_view kMask = "***";

// Where the host part starts: after "scheme://", or at the start of a URL
// written without a scheme ("user:pw@host/x.php").
std::size_t AuthorityStart(std::string_view url) {
    const std::size_t marker = url.find("://");
    if (marker == std::string_view::npos) return 0;
    for (std::size_t i = 0; i < marker; ++i) {
        const char c = url[i];
        const bool schemeChar =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!schemeChar) return 0;
    }
    return marker + 3;
}

// Each "name=value" keeps its name; an item without "=" is all value.
std::string MaskQuery(std::string_view query) {
    std::string masked;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query.find('&', start);
        const std::string_view item = query.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only the first "=" splits an item, so "a=b=c" becomes "a=***". Empty items and empty
        // values stay as they are: "a=1&&k&b=" gives "a=***&&***&b=".
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            masked += item.empty() ? std::string_view() : kMask;
        else if (equals + 1 == item.size())
            masked += item;
        else
            (masked += item.substr(0, equals + 1)) += kMask;
        if (end == std::string_view::npos) break;
        masked += '&';
        start = end + 1;
    }
    return masked;
}

} // namespace

std::string JoinScriptQuery(std::string_view scriptUrl, std::string_view query) {
    // The fragment is set aside first, so a "?" inside it is not taken for the start of a query:
    // "x.php#p" with "b=1" gives "x.php?b=1#p".
    const std::size_t hash = scriptUrl.find('#');
    const std::string_view base = scriptUrl.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : scriptUrl.substr(hash);
    std::string joined(base);
    if (!query.empty()) {
        if (base.find('?') == std::string_view::npos)
            joined += '?';
        else if (!base.ends_with('?') && !base.ends_with('&'))
            joined += '&';
        joined += query;
    }
    joined += fragment;
    return joined;
}

std::string MaskScriptUrl(std::string_view scriptUrl) {
    std::string masked;
    const std::size_t authority = AuthorityStart(scriptUrl);
    // Ending the host part here keeps an "@" in the path or query from being read as the end of a
    // user name.
    const std::size_t authorityEnd = scriptUrl.find_first_of("/?#", authority);
    const std::string_view host = scriptUrl.substr(authority, authorityEnd == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : authorityEnd - authority);
    masked += scriptUrl.substr(0, authority);
    // The last "@" counts, so a password with a raw "@" is hidden whole: "u:p@w@host" becomes
    // "***@host".
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        (masked += kMask) += host.substr(at);
    else
        masked += host;
    if (authorityEnd == std::string_view::npos) return masked;

    const std::string_view rest = scriptUrl.substr(authorityEnd);
    const std::size_t question = rest.find('?');
    const std::size_t hash = rest.find('#');
    // A "?" after the "#" belongs to the fragment, so there is no query to mask.
    if (question == std::string_view::npos || (hash != std::string_view::npos && hash < question))
        return masked += rest;
    masked += rest.substr(0, question + 1);
    // For "/x?k=1#f" the "?" is at 2 and the "#" at 6, so three characters, "k=1", are masked and
    // "#f" is copied after them.
    const std::size_t queryEnd = hash == std::string_view::npos ? rest.size() : hash;
    masked += MaskQuery(rest.substr(question + 1, queryEnd - question - 1));
    masked += rest.substr(queryEnd);
    return masked;
}

std::string LoggedScriptUrl(std::string_view scriptUrl, std::string_view query) {
    return JoinScriptQuery(MaskScriptUrl(scriptUrl), query);
}

} // namespace celloblip
