// The state store at its open: a file of every older layout brought up to
// date, a damaged one salvaged into a fresh store and set aside, a newer
// one left alone, and each cause of an unusable store told apart (a folder
// that refuses writes, a full disk), on real files and file systems.
#include "state_store.h"
#ifndef _WIN32
#include "small_disk.h"
#endif

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace celloblip {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs SQL on a file with SQLite itself, as another program (or an older
// version of ours) would.
void RunSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

int IntOf(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

class StoreOpenTest : public testing::Test {
protected:
    void SetUp() override {
        base_ = (fs::temp_directory_path() /
                 ("celloblip_open_" + std::to_string(std::random_device{}())))
                    .string();
        folder_ = base_ + "/data";
        fs::create_directories(folder_);
        path_ = folder_ + "/" + std::string(StateStore::kFileName);
    }
    void TearDown() override { fs::remove_all(base_); }

    std::unique_ptr<StateStore> Open(StoreProblem* problem = nullptr) {
        error_.clear();
        return StateStore::Open(folder_, &error_, problem);
    }

    // A store of the current layout with enough rows for many pages, closed
    // so that everything is in the file itself.
    void MakeFullStore(int rows) {
        auto store = Open();
        ASSERT_TRUE(store) << error_;
        StateStore::Transaction transaction(*store);
        for (int i = 0; i < rows; ++i) {
            const std::string n = std::to_string(i);
            store->AddOutbox(0, {.text = "forward " + n + std::string(300, 'f')}, i);
            store->AddSeenId("id" + n, 100000);
            store->AddPart("Cello1", {.line = "part " + n + std::string(200, 'p')}, 0, false);
        }
        store->AddWaiting({0, "600100200", "waiting", false, false, "9", "waiting", 0});
        store->PutText("outcomes", "kept");
        store->AddToCounter("sms", 7);
        ASSERT_TRUE(transaction.Commit());
    }

    std::vector<std::string> SetAside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().find(".damaged-") != std::string::npos)
                names.push_back(entry.path().generic_string());
        return names;
    }

    std::string base_;
    std::string folder_;
    std::string path_;
    std::string error_;
};

// The file version 1 of the program left (its schema and a row of each
// kind, as tests/store/fixtures/store_v1.sql has it) opens with everything
// in its place, the waiting listed SMS in columns of their own.
TEST_F(StoreOpenTest, AFileOfLayoutOneComesUpToDateWithEveryRow) {
    std::ifstream fixture(CELLOBLIP_STORE_FIXTURES "/store_v1.sql");
    ASSERT_TRUE(fixture);
    std::stringstream sql;
    sql << fixture.rdbuf();
    RunSql(path_, sql.str());
    ASSERT_EQ(IntOf(path_, "PRAGMA user_version"), 1);

    {
        auto store = Open();
        ASSERT_TRUE(store) << error_;
        EXPECT_FALSE(store->Salvaged());
        const auto outbox = store->Outbox();
        ASSERT_EQ(outbox.size(), 2u);
        // The old lines read into their columns once, here.
        EXPECT_EQ(outbox[0].report, (OutboxReport{.device = "1",
                                                  .sender = "+48600100200",
                                                  .timeStamp = "17.12.2026 10:00:00",
                                                  .text = "Za\xBF\xF3\xB3\xE6"}));
        EXPECT_EQ(outbox[1].kind, 1);
        EXPECT_EQ(outbox[1].report,
                  (OutboxReport{.caller = "600100200", .ownNumber = "500600700"}));
        const auto dead = store->DeadLetters();
        ASSERT_EQ(dead.size(), 1u);
        EXPECT_EQ(dead[0].id, 3);
        EXPECT_EQ(dead[0].report.line, "x"); // never a report of its kind: kept as it was
        EXPECT_EQ(store->SeenIds(), (std::vector<std::string>{"101", "api:a-1"}));
        const auto parts = store->Parts("Cello1");
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_TRUE(parts[0].onAir);
        EXPECT_EQ(parts[0].part,
                  (PartFields{"18", "0011000B914806001002F00000AA06C8329BFD0E01", "Hello, 1%n",
                              "list:7", "1", "2", "+48600100200", ""}));
        EXPECT_EQ(parts[1].part, (PartFields{"20", "0011000B914806001002F00008AA0400D30417", "?",
                                             "", "2", "2", "+48600100200", "00D30417"}));
        EXPECT_EQ(parts[1].retries, 1);
        const auto waiting = store->Waiting();
        ASSERT_EQ(waiting.size(), 2u);
        EXPECT_EQ(waiting[0],
                  (WaitingRow{1, "600100200", "Tekst; z %", true, false, "77", "Tekst; z %", 0}));
        EXPECT_EQ(waiting[1], (WaitingRow{2, "600100300", "limit", false, true, "78", "limit", 2}));
        EXPECT_EQ(store->Text("listed_outcomes"), "outcomes");
        EXPECT_TRUE(store->WasImported("forward_outbox.txt"));
        EXPECT_EQ(store->Counter("sms_received_1"), 5);
        // Ids go on after the highest ever given, the dead letter's included.
        EXPECT_EQ(store->AddOutbox(0, {.text = "new"}, 1), 4);
        EXPECT_EQ(store->AddWaiting(waiting[0]), 3);
    }
    EXPECT_EQ(IntOf(path_, "PRAGMA user_version"), StateStore::kSchemaVersion);
    EXPECT_EQ(IntOf(path_, "PRAGMA auto_vacuum"), 2); // incremental: space is given back
}

// Each kind of damage: the file is set aside whole under a dated name, a
// fresh store takes its place with every row still readable, and the next
// open finds nothing wrong.
TEST_F(StoreOpenTest, ADamagedStoreIsSetAsideAndWhatCanBeReadIsSaved) {
    constexpr int kRows = 200;
    struct Damage {
        const char* name;
        void (*apply)(const std::string& path);
        bool somethingReadable;
    };
    const Damage damages[] = {
        {"truncated to half",
         [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }, true},
        {"pages overwritten in the middle",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 3));
             const std::string garbage(8 * 1024, '\xA5');
             file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         true},
        {"header overwritten",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.write("this is not a store at all", 26);
         },
         false},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(folder_);
        MakeFullStore(kRows);
        damage.apply(path_);
        const std::string damaged = ReadAll(path_);

        auto store = Open();
        ASSERT_TRUE(store) << error_;
        ASSERT_TRUE(store->Salvaged());
        const SalvageReport& report = *store->Salvaged();
        const std::vector<std::string> aside = SetAside();
        ASSERT_EQ(aside, std::vector<std::string>{fs::path(report.setAside).generic_string()});
        EXPECT_EQ(ReadAll(report.setAside), damaged); // kept as it was
        EXPECT_FALSE(report.damage.empty());
        const auto outbox = store->Outbox();
        EXPECT_EQ(report.outbox, static_cast<int>(outbox.size()));
        EXPECT_EQ(report.seenIds, static_cast<int>(store->SeenIds().size()));
        EXPECT_EQ(report.parts, static_cast<int>(store->Parts("Cello1").size()));
        if (damage.somethingReadable) {
            EXPECT_GT(report.outbox + report.seenIds + report.parts, 0);
            EXPECT_LT(report.outbox, kRows);
        } else {
            EXPECT_EQ(report.outbox + report.seenIds + report.parts, 0);
        }
        // What was saved is what was written, not garbage.
        for (const OutboxRow& row : outbox)
            EXPECT_EQ(row.report.text,
                      "forward " + std::to_string(row.created) + std::string(300, 'f'));
        // A new report never takes an id the damaged store had given.
        const auto id = store->AddOutbox(0, {.text = "after"}, 1);
        ASSERT_TRUE(id);
        if (!outbox.empty()) {
            EXPECT_GT(*id, outbox.back().id);
        }
        store.reset();

        auto again = Open();
        ASSERT_TRUE(again) << error_;
        EXPECT_FALSE(again->Salvaged());
        EXPECT_EQ(SetAside().size(), 1u);
    }
}

TEST_F(StoreOpenTest, AStoreOfANewerVersionIsNamedAndLeftUntouched) {
    MakeFullStore(3);
    RunSql(path_, "PRAGMA user_version=99");
    const std::string before = ReadAll(path_);
    StoreProblem problem = StoreProblem::None;
    EXPECT_FALSE(Open(&problem));
    EXPECT_EQ(problem, StoreProblem::Newer);
    EXPECT_NE(error_.find("99"), std::string::npos) << error_;
    EXPECT_NE(error_.find(path_), std::string::npos) << error_;
    EXPECT_EQ(ReadAll(path_), before);
    EXPECT_TRUE(SetAside().empty());
}

// A backlog delivered: the file gives its pages back instead of staying at
// its largest.
TEST_F(StoreOpenTest, ADrainedBacklogGivesItsSpaceBack) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<std::int64_t> ids;
    {
        StateStore::Transaction transaction(*store);
        for (int i = 0; i < 4000; ++i)
            ids.push_back(store->AddOutbox(0, {.text = std::string(400, 'x')}, i).value_or(0));
        ASSERT_TRUE(transaction.Commit());
    }
    const int fullPages = IntOf(path_, "PRAGMA page_count");
    for (std::size_t i = 0; i < ids.size(); i += 20)
        ASSERT_TRUE(store->RemoveOutbox({ids.begin() + static_cast<std::ptrdiff_t>(i),
                                         ids.begin() + static_cast<std::ptrdiff_t>(i + 20)}));
    store.reset();
    EXPECT_LT(IntOf(path_, "PRAGMA page_count"), fullPages / 4) << fullPages;
    EXPECT_LT(fs::file_size(path_), 400u * 1024u);
}

#ifndef _WIN32
// The causes a user can act on are told apart, and a store whose disk was
// full works again once there is room, with nothing it had lost.
TEST_F(StoreOpenTest, AFullDiskAndAReadOnlyFolderAreNamedAsSuch) {
    test::SmallDisk disk(1024);
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    folder_ = disk.Path() + "/data";
    StoreProblem problem = StoreProblem::None;

    disk.Fill();
    EXPECT_FALSE(Open(&problem));
    EXPECT_EQ(problem, StoreProblem::DiskFull) << error_;
    disk.Free();

    auto store = Open();
    ASSERT_TRUE(store) << error_;
    ASSERT_TRUE(store->AddOutbox(0, {.text = "before"}, 1));
    disk.Fill();
    bool failed = false;
    for (int i = 0; i < 200 && !failed; ++i)
        failed = !store->AddOutbox(0, {.text = std::string(2000, 'y')}, 2);
    EXPECT_TRUE(failed);
    EXPECT_EQ(store->Problem(), StoreProblem::DiskFull) << store->Failure();
    disk.Free();
    EXPECT_TRUE(store->Check());
    EXPECT_EQ(store->Problem(), StoreProblem::None);
    EXPECT_EQ(store->Outbox().at(0).report.text, "before");
    store.reset();

    ASSERT_TRUE(disk.SetReadOnly(true));
    EXPECT_FALSE(Open(&problem));
    EXPECT_EQ(problem, StoreProblem::FolderNotWritable) << error_;
    ASSERT_TRUE(disk.SetReadOnly(false));
    store = Open();
    ASSERT_TRUE(store) << error_;
    EXPECT_EQ(store->Outbox().at(0).report.text, "before");
}

#endif

} // namespace
} // namespace celloblip
