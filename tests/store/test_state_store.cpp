// The state store on a real file: transactions, a kill in the middle of one,
// the file's permissions, and each kind of row across a reopen.
#include "state_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace celloblip {
namespace {

#ifdef _WIN32
long ProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

// Wine keeps no access lists on files (it shows ones made from the Unix
// modes), so only a Windows runner can check them.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The access list gives the process's user full access and no one else
// anything, and takes nothing from the parent folder.
void ExpectUserOnly(const std::string& path) {
    if (UnderWine()) GTEST_SKIP() << "wine keeps no access lists of files";
    const std::wstring wide = std::filesystem::path(path).wstring();
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list, nullptr, &descriptor),
              ERROR_SUCCESS)
        << path;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << path;
    ASSERT_NE(list, nullptr) << path;
    ASSERT_EQ(list->AceCount, 1) << path;
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(list, 0, &entry));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS)) << path;
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user)->User.Sid))
        << path;
    LocalFree(descriptor);
}
#else
long ProcessId() {
    return static_cast<long>(getpid());
}

void ExpectUserOnly(const std::string& path) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, S_ISDIR(info.st_mode) ? 0700u : 0600u) << path;
}
#endif

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> count{0};
        const auto base =
            std::filesystem::temp_directory_path() /
            ("celloblip_store_" + std::to_string(ProcessId()) + "_" + std::to_string(count++));
        std::filesystem::remove_all(base);
        ASSERT_TRUE(std::filesystem::create_directory(base));
        base_ = base.generic_string();
        folder_ = base_ + "/data";
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    std::unique_ptr<StateStore> Open() {
        std::string error;
        auto store = StateStore::Open(folder_, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    std::string base_;
    std::string folder_;
};

TEST_F(StoreTest, MakesAUserOnlyFolderAndFile) {
    auto store = Open();
    ASSERT_TRUE(store);
    ExpectUserOnly(folder_);
    ExpectUserOnly(store->Path());
    ASSERT_TRUE(store->AddOutbox(1, {.text = "x"}, 1));
    ExpectUserOnly(store->Path() + "-wal");
}

TEST_F(StoreTest, EveryKindOfRowSurvivesAReopen) {
    const WaitingRow kWaiting{0, "600100200", std::string("a;\0b", 4), true, false, "77", "x;%", 2};
    std::int64_t first = 0;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        first = store->AddOutbox(0, {.text = std::string("a\0;b\r\n", 6)}, 100).value_or(0);
        ASSERT_TRUE(store->AddOutbox(2, {.text = "report"}, 200));
        ASSERT_TRUE(store->AddSeenId("17", 3));
        ASSERT_TRUE(store->AddPart("Cello1", {.line = "12;ABCD;;0"}, 1, true));
        ASSERT_TRUE(store->AddWaiting(kWaiting));
        ASSERT_TRUE(store->PutText("outcomes", "one\ntwo"));
        ASSERT_TRUE(store->AddToCounter("forwards", 2));
        ASSERT_TRUE(store->AddToCounter("forwards", 3));
        ASSERT_TRUE(store->MarkImported("seen_sms_ids.txt"));
    }
    auto store = Open();
    ASSERT_TRUE(store);
    const auto outbox = store->Outbox();
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].id, first);
    EXPECT_EQ(outbox[0].report.text, std::string("a\0;b\r\n", 6));
    EXPECT_EQ(outbox[0].created, 100);
    EXPECT_EQ(outbox[1].kind, 2);
    EXPECT_EQ(store->SeenIds(), std::vector<std::string>{"17"});
    const auto parts = store->Parts("Cello1");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].part.line, "12;ABCD;;0");
    EXPECT_EQ(parts[0].retries, 1);
    EXPECT_TRUE(parts[0].onAir);
    EXPECT_TRUE(store->Parts("Cello2").empty());
    ASSERT_EQ(store->Waiting().size(), 1u);
    EXPECT_EQ(store->Waiting()[0], (WaitingRow{store->Waiting()[0].id, kWaiting.number,
                                               kWaiting.text, true, false, "77", "x;%", 2}));
    EXPECT_EQ(store->Text("outcomes"), "one\ntwo");
    EXPECT_FALSE(store->Text("other"));
    EXPECT_EQ(store->Counter("forwards"), 5);
    EXPECT_EQ(store->Counter("never"), 0);
    EXPECT_TRUE(store->WasImported("seen_sms_ids.txt"));
    EXPECT_FALSE(store->WasImported("forward_outbox.txt"));
}

// Ids are never reused, also after the newest row left: a script that drops
// repeats by id must never take a new report for an old one.
TEST_F(StoreTest, OutboxIdsAreNeverReused) {
    std::int64_t last = 0;
    {
        auto store = Open();
        last = store->AddOutbox(0, {.text = "a"}, 1).value_or(0);
        ASSERT_TRUE(store->RemoveOutbox({last}));
    }
    auto store = Open();
    EXPECT_GT(store->AddOutbox(0, {.text = "b"}, 1).value_or(0), last);
}

TEST_F(StoreTest, SeenIdsKeepTheNewestOnly) {
    auto store = Open();
    for (const char* id : {"1", "2", "3", "4"})
        ASSERT_TRUE(store->AddSeenId(id, 3));
    EXPECT_EQ(store->SeenIds(), (std::vector<std::string>{"2", "3", "4"}));
}

// A state replaced keeps its place, so a client paging through sees each SMS
// once; pages run newest first and take their filters.
TEST_F(StoreTest, SmsStatesKeepTheirPlaceAndPageNewestFirst) {
    auto store = Open();
    const auto put = [&](const char* key, const char* source, const char* state,
                         std::int64_t created) {
        ASSERT_TRUE(store->PutSmsStatus({0, key, source, state, created, created, key}));
    };
    put("api:a", "api", "queued", 100);
    put("list:7", "list", "sent", 150);
    put("api:b", "api", "sent", 200);
    put("api:c", "api", "queued", 300);
    put("api:a", "api", "delivered", 100); // replaced: still the oldest
    const auto keys = [&](SmsStatusQuery query) {
        std::vector<std::string> found;
        for (const SmsStatusRow& row : store->SmsStatusPage(query))
            found.push_back(row.key);
        return found;
    };
    const struct {
        SmsStatusQuery query;
        std::vector<std::string> keys;
    } cases[] = {
        {{"api", "", "", 0, 0, 10}, {"api:c", "api:b", "api:a"}},
        {{"", "", "", 0, 0, 10}, {"api:c", "api:b", "list:7", "api:a"}},
        {{"api", "delivered", "", 0, 0, 10}, {"api:a"}},
        {{"", "sent", "queued", 0, 0, 10}, {"api:c", "api:b", "list:7"}},
        {{"api", "", "", 200, 0, 10}, {"api:c", "api:b"}},
        {{"api", "", "", 0, 0, 2}, {"api:c", "api:b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys(c.query), c.keys);
    const std::int64_t secondSeq = store->SmsStatusPage({"api", "", "", 0, 0, 2}).back().seq;
    EXPECT_EQ(keys({"api", "", "", 0, secondSeq, 10}), (std::vector<std::string>{"api:a"}));
    EXPECT_EQ(store->SmsStatus("api:a")->state, "delivered");
    EXPECT_FALSE(store->SmsStatus("api:zzz"));
    ASSERT_TRUE(store->RemoveSmsStatusBefore(150));
    EXPECT_EQ(keys({"", "", "", 0, 0, 10}), (std::vector<std::string>{"api:c", "api:b", "list:7"}));
}

TEST_F(StoreTest, DeadLettersLeaveTheOutboxAndKeepTheirId) {
    auto store = Open();
    const auto old = store->AddOutbox(0, {.text = "old"}, 10).value_or(0);
    const auto young = store->AddOutbox(0, {.text = "young"}, 20).value_or(0);
    ASSERT_TRUE(store->MoveToDeadLetters({old}, 30));
    ASSERT_TRUE(store->AddDeadLetter(9, {.line = "unreadable"}, 40, 40));
    ASSERT_EQ(store->Outbox().size(), 1u);
    EXPECT_EQ(store->Outbox()[0].id, young);
    EXPECT_EQ(store->DeadLetterCount(), 2);
    const auto dead = store->DeadLetters();
    EXPECT_EQ(dead[0].id, old);
    EXPECT_EQ(dead[0].report.text, "old");
    EXPECT_EQ(dead[1].report.line, "unreadable");
}

TEST_F(StoreTest, AnOuterTransactionTakesTheInnerChangesWholeOrNotAtAll) {
    auto store = Open();
    {
        StateStore::Transaction outer(*store);
        ASSERT_TRUE(store->AddSeenId("5", 10));
        ASSERT_TRUE(store->AddPart("Cello1", {.line = "line"}, 0, false));
        ASSERT_TRUE(outer.Commit());
    }
    {
        StateStore::Transaction outer(*store);
        ASSERT_TRUE(store->AddSeenId("6", 10));
        ASSERT_TRUE(store->AddPart("Cello1", {.line = "line 6"}, 0, false));
        // Not committed: rolled back at the end of the scope.
    }
    EXPECT_EQ(store->SeenIds(), std::vector<std::string>{"5"});
    EXPECT_EQ(store->Parts("Cello1").size(), 1u);
}

// Another program holding the write lock makes every change fail, named,
// and the store works again once it lets go.
TEST_F(StoreTest, AChangeThatCannotBeWrittenIsNamedAndKeptNowhere) {
    auto store = Open();
    auto other = Open();
    {
        StateStore::Transaction hold(*other);
        EXPECT_FALSE(store->AddOutbox(0, {.text = "a"}, 1));
        EXPECT_TRUE(store->Failing());
        EXPECT_NE(store->Failure().find(store->Path()), std::string::npos) << store->Failure();
    }
    EXPECT_TRUE(store->Outbox().empty());
    EXPECT_TRUE(store->AddOutbox(0, {.text = "b"}, 1));
    EXPECT_FALSE(store->Failing());
}

TEST_F(StoreTest, AStoreThatCannotBeOpenedSaysWhy) {
    std::filesystem::create_directories(folder_ + "/" + std::string(StateStore::kFileName));
    std::string error;
    EXPECT_FALSE(StateStore::Open(folder_, &error));
    EXPECT_NE(error.find(std::string(StateStore::kFileName)), std::string::npos) << error;
}

// What the killed child does: one change committed, then a large one left
// open. Pages of the open transaction spill to the log once the cache is
// full, so some of it is on disk when the kill comes; `ready` says so.
template <typename Ready>
[[noreturn]] void WriteUntilKilled(const std::string& folder, Ready ready) {
    std::string error;
    auto store = StateStore::Open(folder, &error);
    if (!store || !store->AddOutbox(0, {.text = "committed"}, 1) || !store->AddSeenId("1", 10))
        std::_Exit(2);
    StateStore::Transaction open(*store);
    for (int i = 0; i < 500; ++i)
        if (!store->AddOutbox(0, {.text = "uncommitted " + std::to_string(i)}, 1)) std::_Exit(3);
    store->AddSeenId("2", 10);
    store->AddPart("Cello1", {.line = "part"}, 0, true);
    ready();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifdef _WIN32
constexpr const wchar_t* kChildFolderVariable = L"CELLOBLIP_STORE_TEST_CHILD";

// Windows has no fork: the child is this program again, told by its
// environment to be the child before any test runs.
const bool kNotTheChild = [] {
    wchar_t folder[MAX_PATH];
    if (GetEnvironmentVariableW(kChildFolderVariable, folder, MAX_PATH) == 0) return true;
    const std::filesystem::path data(folder);
    WriteUntilKilled(data.string(), [&data] {
        std::FILE* mark = _wfopen((data.wstring() + L".ready").c_str(), L"w");
        if (mark) std::fclose(mark);
    });
}();

// Starts the child on `folder`, waits until it is ready, ends it as a kill
// does (TerminateProcess: no clean-up of any kind) and returns its exit code.
DWORD KillTheChildWhenReady(const std::string& folder) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    SetEnvironmentVariableW(kChildFolderVariable, std::filesystem::path(folder).wstring().c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableW(kChildFolderVariable, nullptr);
    if (!started) return 0;
    const std::filesystem::path ready(folder + ".ready");
    for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i)
        if (WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) break;
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}
#endif

// A child killed in the middle of a transaction (SIGKILL; TerminateProcess
// on Windows): the next open sees what was committed before it, nothing of
// the open transaction.
TEST_F(StoreTest, AKillInTheMiddleOfATransactionLeavesTheLastCommittedState) {
#ifdef _WIN32
    ASSERT_TRUE(kNotTheChild);
    ASSERT_EQ(KillTheChildWhenReady(folder_), 9u) << "the child ended before the kill";
#else
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        WriteUntilKilled(folder_, [&ready] {
            if (write(ready[1], "x", 1) != 1) _exit(4);
        });
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
#endif

    auto store = Open();
    ASSERT_TRUE(store);
    const auto outbox = store->Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].report.text, "committed");
    EXPECT_EQ(store->SeenIds(), std::vector<std::string>{"1"});
    EXPECT_TRUE(store->Parts("Cello1").empty());
    // And it takes changes again.
    EXPECT_TRUE(store->AddOutbox(0, {.text = "after"}, 1));
}

// The worker threads and the main thread share the connection: changes from
// several threads at once all land, none half.
TEST_F(StoreTest, ChangesFromSeveralThreadsAllLand) {
    auto store = Open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&store, t] {
            const std::string device = "Cello" + std::to_string(t + 1);
            for (int i = 0; i < 50; ++i) {
                const auto id = store->AddPart(device, {.line = std::to_string(i)}, 0, false);
                if (id && i % 2 == 0) store->RemovePart(*id);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t <= 3; ++t)
        EXPECT_EQ(store->Parts("Cello" + std::to_string(t)).size(), 25u);
}

} // namespace
} // namespace celloblip
