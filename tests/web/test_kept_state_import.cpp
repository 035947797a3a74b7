// The files earlier versions kept, read into the state store at the first
// start: every kind, nothing lost, each read once.
#include "forward_outbox.h"
#include "kept_send_queue.h"
#include "kept_state_import.h"
#include "listed_sms_reporter.h"
#include "outbox_row_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

void Write(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

class KeptStateImportTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::string error;
        store_ = StateStore::Open(dir_.path().toStdString(), &error);
        ASSERT_TRUE(store_) << error;
    }
    QString File(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    KeptFiles Files() const {
        return DefaultKeptFiles(dir_.path(), File("forward_outbox.txt"), {"Cello1", "Cello2"});
    }

    QTemporaryDir dir_;
    std::unique_ptr<StateStore> store_;
};

TEST_F(KeptStateImportTest, EveryFileIsReadOnceAndRenamed) {
    const ForwardedSms sms{"2", "+48600100200", "t", "a;b\r\nc"};
    const std::string forward = FormatOutboxLine(sms);
    const std::string blip = FormatBlipLine({"600100200", "500600700"});
    const std::string outcome = FormatOutcomeLine("smsid=7&status=sent");
    Write(File("forward_outbox.txt"), "# CelloBlip forward outbox 1\n" + forward + "\n" + blip +
                                          "\nnot a forward\n" + outcome + "\n");
    Write(File("seen_sms_ids.txt"), "5\n6\n\n7\n");
    Write(File("listed_sms_outcomes.txt"), "outcomes as they were\n");
    const std::deque<QueuedPart> parts{{"12,00AB,\"x\",\"list:7\",1,2,+48601", 0},
                                       {"12,00CD,\"y\",\"list:7\",2,2,+48601", 2}};
    Write(File("send_queue_Cello2.txt"), FormatKeptSendQueue(parts, true));

    const std::vector<std::string> lines = ImportKeptFiles(*store_, Files());
    EXPECT_EQ(lines.size(), 4u);

    const std::vector<OutboxRow> outbox = store_->Outbox();
    ASSERT_EQ(outbox.size(), 3u);
    EXPECT_EQ(test::LineOf(outbox[0]), forward);
    EXPECT_EQ(outbox[0].kind, static_cast<int>(ForwardOutbox::Kind::Forward));
    EXPECT_EQ(test::LineOf(outbox[1]), blip);
    EXPECT_EQ(outbox[1].kind, static_cast<int>(ForwardOutbox::Kind::Blip));
    EXPECT_EQ(test::LineOf(outbox[2]), outcome);
    EXPECT_EQ(outbox[2].kind, static_cast<int>(ForwardOutbox::Kind::Outcome));
    // A line no version could read is not dropped either.
    ASSERT_EQ(store_->DeadLetters().size(), 1u);
    EXPECT_EQ(test::LineOf(store_->DeadLetters()[0]), "not a forward");
    EXPECT_EQ(store_->SeenIds(), (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_EQ(store_->Text(ListedSmsReporter::kKeptTextName), "outcomes as they were\n");
    const std::vector<KeptPartRow> kept = store_->Parts("Cello2");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(QueueLineOf(kept[0].part), parts[0].line);
    EXPECT_TRUE(kept[0].onAir); // reported at the next start, never resent
    EXPECT_EQ(QueueLineOf(kept[1].part), parts[1].line);
    EXPECT_EQ(kept[1].retries, 2);
    EXPECT_FALSE(kept[1].onAir);
    EXPECT_TRUE(store_->Parts("Cello1").empty());

    for (const char* name : {"forward_outbox.txt", "seen_sms_ids.txt", "listed_sms_outcomes.txt",
                             "send_queue_Cello2.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(QFile::exists(File(name)));
        EXPECT_TRUE(QFile::exists(File(name) + QStringLiteral(".imported")));
    }

    // A second start reads nothing; a file put back after its import (the
    // program died between the commit and the rename) is only renamed.
    EXPECT_TRUE(ImportKeptFiles(*store_, Files()).empty());
    ASSERT_TRUE(QFile::copy(File("seen_sms_ids.txt.imported"), File("seen_sms_ids.txt")));
    EXPECT_TRUE(ImportKeptFiles(*store_, Files()).empty());
    EXPECT_FALSE(QFile::exists(File("seen_sms_ids.txt")));
    EXPECT_EQ(store_->SeenIds().size(), 3u);
    EXPECT_EQ(store_->Outbox().size(), 3u);
}

// A file that cannot be read stays where it is and is named; it is read at a
// later start.
TEST_F(KeptStateImportTest, AFileThatCannotBeReadIsLeftAndNamed) {
    ASSERT_TRUE(QDir().mkpath(File("seen_sms_ids.txt"))); // a folder: no file to read
    const std::vector<std::string> lines = ImportKeptFiles(*store_, Files());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("seen_sms_ids.txt"), std::string::npos) << lines[0];
    EXPECT_TRUE(QFileInfo(File("seen_sms_ids.txt")).isDir());
    EXPECT_FALSE(store_->WasImported(File("seen_sms_ids.txt").toStdString()));
}

} // namespace
} // namespace celloblip
