// Index records read once per page: the same records as single reads, each
// file read once, and the single read's reports for missing or cut files.
#include "core/files/index_reads.h"

#include "core/base/task.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

IndexArea described;

class IndexReadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kavo_idxr_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("errors");
        fs::create_directory("bd");
        saved_task_ = cur_task;
        line_ = std::make_unique<TASK>();
        field_set(line_->tty, "ttyN01");
        cur_task = line_.get();
        saved_ops_ = index_area_ops;
        described = IndexArea{};
        described.kind = 1;
        described.serial = 5;
        described.directory = "bd";
        index_area_ops.describe = [](const BDATA*) { return described; };
    }
    void TearDown() override
    {
        index_area_ops = saved_ops_;
        cur_task = saved_task_;
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    std::string errors() const
    {
        std::ifstream in(dir_ / "errors" / "errors.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Items 1-150 in two files, a few of them written.
    void fill()
    {
        described.next = 151;
        ASSERT_EQ(idx_create_for(described, 1), 0);
        ASSERT_EQ(idx_create_for(described, 101), 0);
        for (int32_t n : {1, 50, 100, 101, 150}) {
            INDEX r;
            r.number = n;
            r.time = 1000u + static_cast<uint32_t>(n);
            r.deleted = n == 50 ? 1 : 0;
            field_set(r.title, "title " + std::to_string(n));
            ASSERT_EQ(idx_write(described, r), 0);
        }
    }

    const BDATA* area() const { return reinterpret_cast<const BDATA*>(&dir_); }

    fs::path dir_;
    fs::path old_cwd_;
    std::unique_ptr<TASK> line_;
    TASK* saved_task_ = nullptr;
    IndexAreaOps saved_ops_;
};

} // namespace

TEST_F(IndexReadsTest, SameRecordsAsSingleReadsEachFileReadOnce)
{
    fill();
    IndexReads reads;
    for (int32_t n = 0; n <= 151; ++n) {
        INDEX want, got;
        const int rc = idx_read(described, n, want);
        ASSERT_EQ(reads.read(area(), n, got), rc) << n;
        if (rc == 0) {
            EXPECT_EQ(index_encode(got), index_encode(want)) << n;
        }
    }
    // Both tables are kept: the files are not opened again for this page.
    fs::remove("bd/b05_0000.idx");
    fs::remove("bd/b05_0001.idx");
    INDEX r;
    ASSERT_EQ(reads.read(area(), 150, r), 0);
    EXPECT_STREQ(r.title, "title 150");
    EXPECT_EQ(r.number, 150);
    // A new page reads them afresh and reports the missing file.
    IndexReads next_page;
    EXPECT_EQ(next_page.read(area(), 150, r), 1);
    EXPECT_NE(errors().find("b05_0001.idx"), std::string::npos) << errors();
}

TEST_F(IndexReadsTest, TextsComeFromTheFileTheRecordsCameFrom)
{
    // A page's text is read through the file its records were read from:
    // no second open, and a file replaced meanwhile does not mix two
    // versions on one page. A text past the end is still reported.
    described.next = 2;
    INDEX written;
    written.number = 1;
    field_set(written.title, "with text");
    ASSERT_EQ(idx_append(described, written, "the first text\n"), 0);
    IndexReads reads;
    INDEX r;
    ASSERT_EQ(reads.read(area(), written.number, r), 0);
    fs::remove("bd/b05_0000.idx");
    std::string text;
    ASSERT_EQ(reads.read_text(area(), r, text), 0);
    EXPECT_EQ(text, "the first text\n");
    INDEX past = r;
    past.text_length += 1000;
    EXPECT_EQ(reads.read_text(area(), past, text), 1);
    EXPECT_NE(errors().find("text past end of file"), std::string::npos) << errors();
    IndexReads next_page; // nothing read yet: opened for the text, and missing
    EXPECT_EQ(next_page.read_text(area(), r, text), 1);
}

TEST_F(IndexReadsTest, CutFilesAreReadRecordByRecord)
{
    fill();
    fs::resize_file("bd/b05_0000.idx", 5000);
    IndexReads reads;
    INDEX r;
    ASSERT_EQ(reads.read(area(), 1, r), 0); // slot 0 is still whole
    EXPECT_STREQ(r.title, "title 1");
    EXPECT_EQ(reads.read(area(), 100, r), 1);
    EXPECT_NE(errors().find("short index file"), std::string::npos) << errors();
    EXPECT_EQ(reads.read(nullptr, 1, r), 1);
}

TEST_F(IndexReadsTest, TimeWordsComeWithTheRecordsOrAlone)
{
    fill();
    IndexReads reads;
    std::array<uint32_t, index_slots> words{};
    // Alone for a file whose records the page has not read; with the records
    // (one read) for the other: both kept for the page.
    ASSERT_TRUE(reads.time_words(area(), 5, words));
    EXPECT_EQ(words[0], 1001u);
    EXPECT_EQ(words[99], 1100u);
    INDEX r;
    ASSERT_EQ(reads.read(area(), 150, r), 0);
    fs::remove("bd/b05_0000.idx");
    fs::remove("bd/b05_0001.idx");
    ASSERT_TRUE(reads.time_words(area(), 150, words));
    EXPECT_EQ(words[0], 1101u);
    EXPECT_EQ(words[49], 1150u);
    ASSERT_TRUE(reads.time_words(area(), 100, words));
    ASSERT_EQ(reads.read(area(), 1, r), 1); // the records of the first file were never read
    // No file, a file cut inside the time words, an area kind without them:
    // the caller reads for itself.
    IndexReads next_page;
    EXPECT_FALSE(next_page.time_words(area(), 1, words));
    fill();
    fs::resize_file("bd/b05_0001.idx", 12900);
    EXPECT_FALSE(next_page.time_words(area(), 101, words));
    ASSERT_EQ(next_page.read(area(), 150, r), 0); // its records are whole
    described.kind = 2;
    EXPECT_FALSE(IndexReads().time_words(area(), 1, words));
}

TEST_F(IndexReadsTest, FilesUnderOtherNamesAreReadOncePerPage)
{
    fill();
    fs::copy_file("bd/b05_0000.idx", "box.idx");
    IndexReads reads;
    for (int slot : {0, 49, 99}) {
        INDEX want, got;
        ASSERT_EQ(index_file_read("box.idx", slot, want), 0);
        ASSERT_EQ(reads.read_file("box.idx", slot, got), 0) << slot;
        EXPECT_EQ(index_encode(got), index_encode(want)) << slot;
    }
    fs::remove("box.idx");
    INDEX r;
    ASSERT_EQ(reads.read_file("box.idx", 99, r), 0); // kept for the page
    EXPECT_STREQ(r.title, "title 100");
    EXPECT_EQ(reads.read_file("box.idx", 100, r), 1); // no such slot
    EXPECT_EQ(IndexReads().read_file("box.idx", 0, r), 1);
    EXPECT_NE(errors().find("box.idx"), std::string::npos) << errors();
}
