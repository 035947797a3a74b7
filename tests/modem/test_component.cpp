// Property rules of the modem component; no device needed.
#include "cp1250.h"
#include "engine_fixture.h"

using namespace celloblip;
using namespace celloblip::testing;

using ComponentTest = EngineTest;

// Each row calls one setter and checks both the value left behind and the message shown. The rows
// build on the defaults: '=' is refused as stop separator only because it is the start separator
// of a new component, so changing a default can break a row that does not mention it.
TEST_F(ComponentTest, SetterRulesAndMessages) {
    struct Case {
        const char* name;
        std::function<void(TOxGSM&)> set;
        std::function<bool(const TOxGSM&)> check;
        const char* message; // nullptr: no message expected
    };
    // Refused values do not all end the same way. A timeout of 400 becomes 1000 and an interval of
    // 0 becomes 5, both with a message, while a merge limit of 1 is raised to 2 silently. An
    // illegal separator is cleared to '\0', but a stop separator equal to the start one becomes a
    // dot.
    const Case cases[] = {
        {"ATTimeout below range", [](TOxGSM& g) { g.SetATTimeout(400); },
         [](const TOxGSM& g) { return g.ATTimeout() == 1000; },
         "Możliwe wartości to: 500..3000  [default = 1000]"},
        {"ATTimeout in range", [](TOxGSM& g) { g.SetATTimeout(3000); },
         [](const TOxGSM& g) { return g.ATTimeout() == 3000; }, nullptr},
        {"CheckInterval 0", [](TOxGSM& g) { g.SetCheckInterval(0); },
         [](const TOxGSM& g) { return g.CheckInterval() == 5; }, "Możliwe wartości to: 1..1000 s"},
        {"SMSMergeMax 1", [](TOxGSM& g) { g.SetSMSMergeMax(1); },
         [](const TOxGSM& g) { return g.SMSMergeMax() == 2; }, nullptr},
        {"start separator dot", [](TOxGSM& g) { g.SetRecipientSepStart('.'); },
         [](const TOxGSM& g) { return g.RecipientSepStart() == '\0'; },
         "Illegal character as StartSeparator - SPACE or DOT"},
        {"stop separator equal to start", [](TOxGSM& g) { g.SetRecipientSepStop('='); },
         [](const TOxGSM& g) { return g.RecipientSepStop() == '.'; },
         "StopSeparator can't be the same as StartSeparator"},
        {"stop separator blank", [](TOxGSM& g) { g.SetRecipientSepStop(' '); },
         [](const TOxGSM& g) { return g.RecipientSepStop() == '\0'; },
         "Illegal character as StopSeparator - SPACE"},
        {"empty InitStrings", [](TOxGSM& g) { g.SetInitStrings({}); },
         [](const TOxGSM& g) { return g.InitStrings() == StringList{"AT"}; }, nullptr},
        {"prefix without plus", [](TOxGSM& g) { g.SetPrefixForCountry("48"); },
         [](const TOxGSM& g) { return g.PrefixForCountry() == "+48"; }, nullptr},
        {"blank instance name", [](TOxGSM& g) { g.SetInstanceName("   "); },
         [](const TOxGSM& g) {
             // A blank name is replaced by a generated one, so only its form can be checked: 38
             // characters is the length of a GUID with its braces.
             const std::string n = g.InstanceName();
             return n.size() == 38 && n.front() == '{' && n.back() == '}';
         },
         "Instance unique NAME must be set!"},
        {"read-only phone book", [](TOxGSM& g) { g.SetPhoneBook({"x"}); },
         [](const TOxGSM& g) { return g.PhoneBook().empty(); }, "PhoneBook - ReadOnly property!"},
        {"read-only parts", [](TOxGSM& g) { g.SetTxMessageParts({"x"}); },
         [](const TOxGSM& g) { return g.TxMessageParts().empty(); },
         "TxMessageParts - ReadOnly property!"},
        {"Connected while inactive", [](TOxGSM& g) { g.SetConnected(true); },
         [](const TOxGSM& g) { return !g.Connected() && !g.Active(); },
         "Nie włączona usługa GSM dla portu: COM1"},
        {"ATCommand while inactive", [](TOxGSM& g) { g.SetATCommand("ATI"); },
         [](const TOxGSM& g) { return g.ATCommand().empty(); },
         "Nie można wysłać polecenia AT (brak włączonej usługi GSM)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new component for each row keeps one setter's effect out of the next. It is built
        // before the messages are cleared, so only what the setter itself says is counted.
        TOxGSM g;
        messages.clear();
        c.set(g);
        EXPECT_TRUE(c.check(g));
        if (c.message) {
            // front() below needs an element, so a missing message ends the test here.
            ASSERT_EQ(messages.size(), 1u);
            // The component's texts are CP1250 and the expected ones UTF-8, so Polish letters
            // match only after conversion.
            EXPECT_EQ(Cp1250ToUtf8(messages.front()), c.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

// A host that sets the slot is believed; one that does not gets the number
// its object or instance name carries, as hosts named their devices before.
TEST_F(ComponentTest, SlotIsSetOrReadFromTheNames) {
    struct Case {
        int set;
        const char* objectName;
        const char* instanceName;
        int slot;
    };
    // A slot that was set wins over both names, as in the row with 4. With 0 the object name comes
    // before the instance name, so OxGSM3 beats Cello1, and letter case does not matter. OxGSM12
    // gives 0: a two-digit number is not cut down to its first digit.
    const Case cases[] = {
        {2, "", "{TEST-CELLO}", 2},  {4, "OxGSM1", "Cello1", 4}, {0, "OxGSM3", "Cello1", 3},
        {0, "oxgsm4", "{GUID}", 4},  {0, "", "Cello2", 2},       {0, "OxGSM", "{GUID}", 0},
        {0, "OxGSM12", "{GUID}", 0}, {0, "", "{TEST-CELLO}", 0},
    };
    for (const Case& c : cases) {
        TOxGSM component;
        component.setObjectName(QString::fromLatin1(c.objectName));
        component.SetInstanceName(c.instanceName);
        component.SetSlot(c.set);
        EXPECT_EQ(component.Slot(), c.slot)
            << c.set << " " << c.objectName << " " << c.instanceName;
    }
}

TEST_F(ComponentTest, NormalizeNumber) {
    // A bare number, one with a leading zero and one with blanks around the full form must all end
    // as the same international number.
    const char* same[] = {"601234567", "0601234567", " +48601234567 "};
    for (const char* number : same) {
        gsm->SetSMSNumber(number);
        EXPECT_EQ(gsm->SMSNumber(), "+48601234567") << number;
    }
    // With the syntax check off the number stays as typed, leading zero included.
    gsm->SetCheckNumberSyntax(false);
    gsm->SetSMSNumber("0601234567");
    EXPECT_EQ(gsm->SMSNumber(), "0601234567");
}

TEST_F(ComponentTest, PromoQuestionsMatchCaseInsensitively) {
    gsm->SetPromoQuestions({"CZY", "promo"});
    EXPECT_TRUE(gsm->MatchPromoQuestion("czy chcesz?"));
    EXPECT_TRUE(gsm->MatchPromoQuestion("PROMOCJA"));
    // The text has to hold a whole question; being the beginning of one, as "cz" is of "CZY", is
    // not enough.
    EXPECT_FALSE(gsm->MatchPromoQuestion("cz"));
}

TEST_F(ComponentTest, ActivationStartsAndEndsTheWorker) {
    int activated = 0, deactivated = 0;
    gsm->OnGSMActivate = [&](TOxGSM*) { ++activated; };
    gsm->OnGSMDeActivate = [&](TOxGSM*) { ++deactivated; };
    gsm->SetActive(true);
    gsm->SetActive(true); // a second activation does nothing
    // The counts are read straight after SetActive with no events served in between, so the
    // handlers must have run before it returns.
    EXPECT_EQ(activated, 1);
    EXPECT_TRUE(gsm->Active());
    gsm->SetActive(false);
    EXPECT_FALSE(gsm->Active());
    EXPECT_EQ(deactivated, 1);
    // The component is left active here. TearDown clears the handlers before it switches off, so
    // the lambdas do not touch these counters once they are gone.
    gsm->SetActive(true); // and it can be switched on again
    EXPECT_EQ(activated, 2);
}
