// The state store on a real file: transactions, a kill in the middle of one,
// the file's permissions, and each kind of row across a reopen.
#include "state_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace celloblip {
namespace {

class StoreTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/celloblip_store_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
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

int ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return static_cast<int>(info.st_mode & 0777);
}

TEST_F(StoreTest, MakesAUserOnlyFolderAndFile) {
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(ModeOf(folder_), 0700);
    EXPECT_EQ(ModeOf(store->Path()), 0600);
    ASSERT_TRUE(store->AddOutbox(1, {.text = "x"}, 1));
    EXPECT_EQ(ModeOf(store->Path() + "-wal"), 0600);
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

// A child killed with SIGKILL in the middle of a transaction: the next open
// sees what was committed before it, nothing of the open transaction.
TEST_F(StoreTest, AKillInTheMiddleOfATransactionLeavesTheLastCommittedState) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::string error;
        auto store = StateStore::Open(folder_, &error);
        if (!store || !store->AddOutbox(0, {.text = "committed"}, 1) || !store->AddSeenId("1", 10))
            _exit(2);
        StateStore::Transaction open(*store);
        for (int i = 0; i < 500; ++i)
            if (!store->AddOutbox(0, {.text = "uncommitted " + std::to_string(i)}, 1)) _exit(3);
        store->AddSeenId("2", 10);
        store->AddPart("Cello1", {.line = "part"}, 0, true);
        // Pages of the open transaction spill to the log once the cache is
        // full; make sure some of it is on disk when the kill comes.
        if (write(ready[1], "x", 1) != 1) _exit(4);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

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
