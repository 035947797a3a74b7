// Joining the gateway's query to a script URL, and the URL the logs show.
#include "script_url.h"

#include <gtest/gtest.h>

using namespace celloblip;

namespace {

struct ScriptUrlCase {
    const char* name;
    const char* scriptUrl;
    const char* query;
    const char* requested; // what goes on the wire
    const char* logged;    // what the call log, the journal and the modem log show
};

class ScriptUrlTest : public ::testing::TestWithParam<ScriptUrlCase> {};

TEST_P(ScriptUrlTest, JoinsAndMasks) {
    const ScriptUrlCase& row = GetParam();
    EXPECT_EQ(JoinScriptQuery(row.scriptUrl, row.query), row.requested);
    EXPECT_EQ(LoggedScriptUrl(row.scriptUrl, row.query), row.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptUrlTest,
    ::testing::Values(
        ScriptUrlCase{"NoQuery", "http://host/forward.php", "cello=1&txt=a",
                      "http://host/forward.php?cello=1&txt=a",
                      "http://host/forward.php?cello=1&txt=a"},
        // The script's key stays whole on the wire and hidden in the logs.
        ScriptUrlCase{"OwnQuery", "http://host/forward.php?key=SECRET", "cello=1&txt=a",
                      "http://host/forward.php?key=SECRET&cello=1&txt=a",
                      "http://host/forward.php?key=***&cello=1&txt=a"},
        ScriptUrlCase{"SeveralOwnValues", "https://host/f.php?key=S1&site=S2&empty=", "par1=600",
                      "https://host/f.php?key=S1&site=S2&empty=&par1=600",
                      "https://host/f.php?key=***&site=***&empty=&par1=600"},
        ScriptUrlCase{"BareToken", "http://host/f.php?S3CR3T", "getsmslist=1",
                      "http://host/f.php?S3CR3T&getsmslist=1",
                      "http://host/f.php?***&getsmslist=1"},
        ScriptUrlCase{"EndsWithQuestionMark", "http://host/f.php?", "getsmslist=1",
                      "http://host/f.php?getsmslist=1", "http://host/f.php?getsmslist=1"},
        ScriptUrlCase{"EndsWithAmpersand", "http://host/f.php?key=K&", "getsmslist=1",
                      "http://host/f.php?key=K&getsmslist=1",
                      "http://host/f.php?key=***&getsmslist=1"},
        ScriptUrlCase{"UserAndPassword", "https://gate:pa55@host:8443/f.php", "par1=600",
                      "https://gate:pa55@host:8443/f.php?par1=600",
                      "https://***@host:8443/f.php?par1=600"},
        ScriptUrlCase{"NoSchemeUserOnly", "token@host/f.php?k=v", "par1=600",
                      "token@host/f.php?k=v&par1=600", "***@host/f.php?k=***&par1=600"},
        // A "@" in the path or query is no user name.
        ScriptUrlCase{"AtInPath", "host/a@b.php", "par1=6", "host/a@b.php?par1=6",
                      "host/a@b.php?par1=6"},
        // The query goes before the fragment, which the browser keeps to itself.
        ScriptUrlCase{"Fragment", "http://host/f.php?key=K#top", "par1=6",
                      "http://host/f.php?key=K&par1=6#top", "http://host/f.php?key=***&par1=6#top"},
        ScriptUrlCase{"HostOnly", "host", "par1=6", "host?par1=6", "host?par1=6"},
        ScriptUrlCase{"EmptyQuery", "http://host/f.php?key=K", "", "http://host/f.php?key=K",
                      "http://host/f.php?key=***"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
