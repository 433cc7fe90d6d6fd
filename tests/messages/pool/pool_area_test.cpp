// Pools: uploads stored with and without approval, the range kept by hide,
// delete and undelete, the record changes after a download, list lines,
// the transfer time, the welcome's first new file, the range rebuilt at
// start-up, uploaders' names as base names, the download menu's choices and
// the web view's hidden files and download link.
#include "areas/tree/area_tree.h"
#include "areas/users/user_settings.h"
#include "messages/pool/pool_transfer.h"
#include "messages/pool/pool_web.h"
#include "messages/wiring.h"
#include "platform/dir_list.h"
#include "core/web/http_server.h"
#include "tests/messages/frame/page_golden.h"
#include "tests/messages/pool/pool_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace kavo::test {
namespace {

using PoolArea = PoolTest;

// Two stored uploads take numbers 1 and 2. The range then runs from start 1 to end 2, and next
// already names 3, the number for the following upload.
TEST_F(PoolArea, UploadIsRenamedIntoThePoolAndRecorded)
{
    EXPECT_EQ(upload("a.txt", "hello\n", "first"), 1);
    // The explicit length is needed because the body begins with a NUL byte; built from the
    // literal alone, the string would be empty.
    EXPECT_EQ(upload("b.bin", std::string("\0\1\2", 3)), 2);
    EXPECT_EQ(pool().start, 1);
    EXPECT_EQ(pool().end, 2);
    EXPECT_EQ(pool().next, 3);
    EXPECT_EQ(slurp("pool/files/f01_0001.lib"), "hello\n");
    // The temporary file is gone after storing: the body is moved to its numbered name, not
    // copied.
    EXPECT_FALSE(path_exists(pl_tmp_path(&pool())));
    INDEX r = file(1);
    EXPECT_EQ(pl_file_name(r), "a.txt");
    EXPECT_EQ(pl_comment(r), "first");
    EXPECT_EQ(r.file_size(), 6);
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(field_view(r.author_id), "taro");
    std::string text;
    ASSERT_EQ(idx_read_text(&pool(), r, text), 0);
    EXPECT_EQ(text, "about it\n");
    EXPECT_EQ(r.text_offset, 12800);
    // The caller's count rises by one for each stored upload.
    const uint32_t uploads = task().user.upload_count;
    EXPECT_EQ(uploads, 2u);
}

TEST_F(PoolArea, HeldUploadStaysOutsideTheRangeUntilUndeleted)
{
    upload("a.txt", "a");
    // With poolregist at 0 an upload is held for approval. The fixture's TearDown restores the
    // setting.
    sys_def.poolregist = 0;
    EXPECT_EQ(upload("held.txt", "h"), 2);
    INDEX r = file(2);
    // The deleted field has three states: 0 is visible, -1 hidden and 1 deleted. A held upload is
    // hidden and also has its checking flag set.
    EXPECT_EQ(r.deleted, -1);
    EXPECT_EQ(r.checking(), 1);
    // The end follows the last visible file while next follows the numbers given out. The held
    // file uses up number 2, so next is 3 although end stays at 1.
    EXPECT_EQ(pool().end, 1);
    EXPECT_EQ(pool().next, 3);

    // A plain caller does not see it listed.
    output();
    EXPECT_EQ(pl_list_line(&pool(), r), 0);
    EXPECT_EQ(out(), "");
    sigop_on();
    output();
    // Undeleting clears both marks and takes the file into the range. The checks below read the
    // record again, so they see what was written to the index.
    EXPECT_EQ(pl_undelete(&pool(), r), 0);
    EXPECT_EQ(file(2).deleted, 0);
    EXPECT_EQ(file(2).checking(), 0);
    EXPECT_EQ(pool().end, 2);
}

TEST_F(PoolArea, DeleteHidesThenRemovesAndKeepsTheRange)
{
    upload("a", "1");
    upload("b", "2");
    upload("c", "3");
    sigop_on();
    INDEX r = file(3);
    // The line is scripted, so the answer to the confirmation has to be queued before pl_delete
    // asks for it.
    line_->type("y\r");
    EXPECT_EQ(pl_delete(&pool(), r), 0);
    EXPECT_EQ(file(3).deleted, -1);
    EXPECT_TRUE(path_exists("pool/files/f01_0003.lib"));
    // Hiding file 3 pulls the end back to 2, although its body and index entry still exist.
    EXPECT_EQ(pool().end, 2);
    // A second delete removes the body and marks the entry deleted.
    r = file(3);
    line_->type("y\r");
    EXPECT_EQ(pl_delete(&pool(), r), 0);
    EXPECT_EQ(file(3).deleted, 1);
    EXPECT_FALSE(path_exists("pool/files/f01_0003.lib"));
    // Hiding the last visible file below a hidden one moves the end past it.
    r = file(2);
    line_->type("y\r");
    pl_delete(&pool(), r);
    // File 3 is deleted and file 2 now hidden, so the search for a visible file goes down to 1.
    EXPECT_EQ(pool().end, 1);
    r = file(1);
    line_->type("y\r");
    pl_delete(&pool(), r);
    // With no visible file left the end drops to 0, which stands for an empty range.
    EXPECT_EQ(pool().end, 0);
}

TEST_F(PoolArea, OnlyTheUploaderOrASigopMayChangeAFile)
{
    upload("a", "1");
    INDEX r = file(1);
    // Any serial other than the uploader's will do; the caller is not a sigop here. The refusal
    // returns 1 and leaves the stored record as it was.
    task().user.serial = 9;
    EXPECT_EQ(pl_delete(&pool(), r), 1);
    EXPECT_NE(out().find("[notyours]"), std::string::npos);
    EXPECT_EQ(file(1).deleted, 0);
}

TEST_F(PoolArea, DownloadChangesOnlyItsFieldsAndTheCountSaturates)
{
    upload("a", "1");
    // This copy is taken before the file is hidden and plays the record that the download held
    // from its start.
    INDEX seen = file(1);
    // A sigop hides the file while the download runs: it stays hidden.
    {
        INDEX hidden = seen;
        hidden.deleted = -1;
        // One more download would overflow a 16-bit count, so it has to stay at SHRT_MAX.
        hidden.downloads() = SHRT_MAX;
        ASSERT_EQ(idx_write(&pool(), hidden), 0);
    }
    // The size is taken over from the download's copy, while that copy's outdated deleted value of
    // 0 must not undo the -1 in the index. Writing the whole record back would make the file
    // visible again.
    seen.file_size() = 1234;
    pl_after_download(&pool(), 1, seen, true);
    INDEX r = file(1);
    EXPECT_EQ(r.deleted, -1);
    EXPECT_EQ(r.downloads(), SHRT_MAX);
    EXPECT_EQ(r.file_size(), 1234);
}

TEST_F(PoolArea, SendFileMarksDeletedOnlyWhenTheBodyIsGone)
{
    upload("a", "1");
    INDEX r = file(1);
    // On a telnet line a caller who is not a sysop gets no local copy.
    task().line_no = 1;
    // Both calls return 1, so the return code does not tell a refused transfer from a missing
    // body. Only the record's deleted field does: it stays 0 while the file exists and becomes 1
    // when it is gone.
    EXPECT_EQ(send_file("pool/files/f01_0001.lib", 255, r, " 0 "), 1);
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(send_file("pool/files/missing.lib", 255, r, "x"), 1);
    EXPECT_EQ(r.deleted, 1);
}

TEST_F(PoolArea, ListLinesShowMarksSizesAndNewFiles)
{
    INDEX r;
    r.number = 7;
    pl_set_title(r, "name.lzh", "comment");
    field_set(r.author_id, "taro");
    // The first six characters are a new mark, the number in four columns and a state mark: blank,
    // "*" for hidden or "-" for deleted. Sizes are rounded up to whole kilobytes, so 1 byte shows
    // as 1K and 1025 bytes as 2K, while 0 stays 0K.
    const struct {
        int32_t size;
        int8_t deleted;
        bool is_new;
        const char* want;
    } cases[] = {
        {1, 0, true, ">   7 "}, {0, -1, false, "    7*"}, {1025, 1, false, "    7-"},
    };
    for (const auto& c : cases) {
        r.file_size() = c.size;
        r.deleted = c.deleted;
        const std::string line = pl_list_text(r, c.is_new, 80);
        EXPECT_EQ(line.substr(0, 6), c.want) << line;
        const std::string kb = c.size == 0 ? "    0K" : c.size == 1 ? "    1K" : "    2K";
        EXPECT_NE(line.find(kb + " taro"), std::string::npos) << line;
        EXPECT_NE(line.find("name.lzh comment\n"), std::string::npos) << line;
    }
}

TEST_F(PoolArea, TransferTimeWithoutAKnownSpeedIsOneSecond)
{
    // A speed of 0 means it is unknown and must not be used as a divisor.
    task().data_bps = 0;
    EXPECT_EQ(xfer_time(1000000), std::string(elapsed_format(1, 1)));
    task().data_bps = 9600;
    // The 11 seconds match ten bits a byte plus one second: 96000 bits at 9600 a second take 10,
    // and one is added.
    EXPECT_EQ(xfer_time(9600), std::string(elapsed_format(11, 1)));
}

TEST_F(PoolArea, WelcomeRaisesAMarkBelowTheFirstFileToJustBelowIt)
{
    upload("a", "1");
    upload("b", "2");
    upload("c", "3");
    // Moving the start to 2 leaves the mark of 0 more than one below the first file. The welcome
    // announces file 2 and sets the mark to start minus 1, which is 1, so file 2 still counts as
    // new.
    pool().start = 2;
    pl_set_mark(&pool(), 0);
    pl_welcome(&pool());
    EXPECT_NE(out().find("[plnew 2]"), std::string::npos);
    EXPECT_EQ(pl_mark(&pool()), 1);
}

TEST_F(PoolArea, RangeIsRebuiltEmptyWhenTheIndexFilesAreGone)
{
    upload("a", "1");
    fs::remove("pool/files/p01_0000.idx");
    // Clearing the pools drops the range held in memory, so pl_init has to work from the disk. The
    // body of file 1 is still there, but the range comes from the index files and is therefore
    // empty.
    pools.fill(BDATA{});
    pl_init(&dirs[DIR_POOL]);
    EXPECT_EQ(pool().end, 0);
}

TEST_F(PoolArea, UploadersNamesBecomeBaseNames)
{
    // Both slash kinds separate directories, leading dots are dropped, and a name with nothing
    // left becomes "file". In the last case the byte 0x5c equals a backslash but is the second
    // half of a two-byte Shift JIS character, so the name must not be cut there.
    const struct {
        std::string_view in;
        std::string_view want;
    } cases[] = {
        {"../../etc/passwd", "passwd"}, {"C:\\dos\\a.txt", "a.txt"}, {"..hidden", "hidden"},
        {"", "file"},                   {"/", "file"},               {"\x95\x5c.txt", "\x95\x5c.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pool_base_name(c.in), c.want) << c.in;
    // The name is reduced to its base before it is joined, so the copy stays inside the given
    // directory.
    EXPECT_EQ(local_copy_default("copies", "../x"), "copies/x");
    EXPECT_EQ(protocol_key(" 2 \t"), "2");
}

TEST_F(PoolArea, WebShowsHiddenFilesOnlyToSigopsAndEncodesTheDownloadName)
{
    upload("a\"<b>?.txt", "1");
    sys_def.poolregist = 0;
    upload("held.txt", "2");
    output();
    pl_www(nullptr, &pool(), "A_DOWNLOAD", ",r,1");
    const std::string link = out();
    // The name sits in the path ahead of the query, so its own "?" must become %3F; left raw it
    // would start the query too early, and a raw quote would end the HREF.
    EXPECT_NE(link.find("/a%22%3Cb%3E%3F.txt?cmd=download,1\""), std::string::npos) << link;
    pl_www(nullptr, &pool(), "MESSAGE", ",r,1");
    // In page text the same name gets HTML entities instead, and the "?" stays as it is.
    EXPECT_NE(out().find("a&quot;&lt;b&gt;?.txt"), std::string::npos);
    pl_www(nullptr, &pool(), "MESSAGE", ",i,1");
    // The caller uploaded the held file himself, yet as a plain caller he does not find it in the
    // index.
    EXPECT_EQ(out().find("held.txt"), std::string::npos);
    sigop_on();
    output();
    pl_www(nullptr, &pool(), "MESSAGE", ",r,2");
    EXPECT_NE(out().find("held.txt"), std::string::npos);
}

TEST_F(PoolArea, SettingsProtocolChoiceShowsTheDownloadMenuOnceWired)
{
    const UserSettingsHooks saved_settings = user_settings_hooks;
    const AreaSetups saved_setups = area_setups;
    // The hooks are emptied first, so a non-null down_menu can only come from install_messages.
    user_settings_hooks = UserSettingsHooks{};
    install_messages();
    ASSERT_NE(user_settings_hooks.down_menu, nullptr);
    messages[133] = "[downselect %s]\n";
    out();
    user_settings_hooks.down_menu();
    EXPECT_NE(out().find("[downselect"), std::string::npos);
    user_settings_hooks = saved_settings;
    area_setups = saved_setups;
}

TEST_F(PoolArea, WebPagesAreTheRecordedOnes)
{
    // 30 files, 5, 6 and 17 held back (hidden from a plain caller); 20 lines a page.
    for (int i = 1; i <= 30; ++i) {
        // Files 5 and 6 are neighbours, so paging has to step over two hidden files in a row. The
        // last pass sets the value back to 1.
        sys_def.poolregist = (i == 5 || i == 6 || i == 17) ? 0 : 1;
        // Each file gets its own size, 100 bytes times its number, so a mixed-up record shows in
        // the recorded pages. The angle brackets in the comment bring HTML escaping into them.
        upload("file" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>(i) * 100, 'x'),
               "<comment> " + std::to_string(i));
    }
    task().user.lines = 20;
    WWWCONN conn;
    conn.session_string = "&session=7&r=AB";
    // The cases include a held file (5), the last file (30), from which there is no next, and a
    // number past the end (99).
    const std::vector<PageCase> cases = {
        {"MESSAGE", ",i,$"},    {"MESSAGE", ",i,1"},    {"MESSAGE", ",i,4"},    {"A_PREVIOUS", ",i,25"},
        {"A_NEXT", ",i,1"},     {"MESSAGE", ",r,3"},    {"MESSAGE", ",r,5"},    {"A_DOWNLOAD", ",r,3"},
        {"F_TITLE", ",r,4"},    {"A_NEXT", ",r,30"},    {"MESSAGE", ",a,1"},    {"MESSAGE", ",n,3"},
        {"?ISNEW", ",i,1"},     {"MESSAGE", ",r,99"},
    };
    const std::string pages = golden_pages(cases, [&](const char* tag, const char* arg) {
        // The cases share one connection, so index reads kept from the previous tag are cleared
        // and cannot affect this one.
        conn.index_reads = IndexReads{}; // each tag a request of its own
        out();
        const int rc = pl_www(&conn, &pool(), tag, arg);
        return std::to_string(rc) + ":" + out();
    });
    expect_golden("pool/pool_pages_golden.txt", pages);
}

} // namespace
} // namespace kavo::test
