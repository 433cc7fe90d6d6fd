// The line editor on a scripted line: input mode and its '.' rule, the
// line and byte limits, the line commands, wildcard replace, the work file
// kept between runs, the copies into article and mail files, and the file
// commands.
#include "core/editor/line_editor.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/text/fixed_str.h"
#include "core/text/jis.h"

#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace kavo;
using kavo::test::TimedLine;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, std::string_view bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t count_of(const std::string& hay, std::string_view needle)
{
    std::size_t n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// A scripted line in a fresh working directory, with the work and transfer
// files there, a 500-line, 20000-byte editor and tagged message texts.
class Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kavo_ed_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("errors");
        line_ = std::make_unique<TimedLine>();
        TASK& t = line_->task();
        field_set(t.tty, "ttyN01");
        field_set(t.edtfile, (dir_ / "k_edt01.tmp").string());
        field_set(t.trnfile, (dir_ / "k_trn01.tmp").string());
        t.user.edit_mode = 'a';
        sys_def.edit_lines = 500;
        sys_def.edit_size = 20000;
        sys_def.edit_width = 4;
        const std::pair<int, const char*> tags[] = {
            {6, "[delete]\n"},        {7, "[notdeleted]\n"},  {41, "[typewrite]\n"},
            {44, "[denied]\n"},       {98, "[help%s]\n"},     {99, "+sysop"},
            {100, "[add]\n"},         {101, "[nospace]\n"},   {102, "[toolong %d]\n"},
            {103, "search? "},        {104, "change? "},      {105, "ok? "},
            {106, "[changed %d]\n"},  {108, "[toomany]\n"},   {109, "delall? "},
            {110, "[autosig %s]\n"},  {111, "[illegal]\n"},   {150, "quit? "},
            {151, "[endisw]\n"},      {190, "[cantopen]\n"},  {233, "[read %d %d]\n"},
            {290, "name? "},          {303, "askdelete? "},   {304, "[linedelete %d]\n"},
            {305, " Y/N> "},          {444, "[notimpl]\n"},
        };
        for (const auto& [n, text] : tags)
            messages[static_cast<std::size_t>(n)] = text;
    }
    void TearDown() override
    {
        line_.reset();
        editor_hooks = EditorHooks{};
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    TASK& task() { return line_->task(); }
    int run(std::string_view keys, int keep = 0, int signature = 0)
    {
        line_->type(keys);
        try {
            return editor(keep, signature);
        } catch (const SessionDrop&) {
            ADD_FAILURE() << "dropped; output: " << line_->output();
            throw;
        }
    }
    // Keys up to a ^C, then keys typed after it (a ^C drops what is queued).
    int run_cancelled(std::string_view keys, std::string_view after, int keep = 0)
    {
        line_->type(keys);
        line_->type(after, line_->elapsed() + 1);
        return run("", keep);
    }
    std::string text(int rules = 0)
    {
        std::string s;
        copy_editor_text(s, rules);
        return s;
    }
    std::string out() { return line_->take_output(); }
    fs::path work() const { return dir_ / "k_edt01.tmp"; }

    fs::path dir_;
    fs::path old_cwd_;
    std::unique_ptr<TimedLine> line_;
};

} // namespace

TEST_F(Editor, InputModeAndSave)
{
    EXPECT_EQ(run("a\rhello\rworld\r.\rw\r"), 2);
    EXPECT_EQ(text(), "hello\nworld\n");
    const std::string o = out();
    EXPECT_NE(o.find("EDITOR>> "), std::string::npos);
    EXPECT_NE(o.find("[add]"), std::string::npos);
    EXPECT_NE(o.find("   1: hello"), std::string::npos);
    EXPECT_NE(o.find("   3: "), std::string::npos);
    EXPECT_EQ(task().in_editor, 0);
    EXPECT_EQ(task().edit_free, 20000 - 12);
    EXPECT_EQ(task().user.edit_mode, 'a');
    // Unnumbered input shows no numbers and is remembered.
    fs::remove(work());
    EXPECT_EQ(run("u\rone\r.w\r"), 1);
    EXPECT_EQ(task().user.edit_mode, 'u');
    EXPECT_EQ(out().find("1: "), std::string::npos);
}

TEST_F(Editor, DotRuleInInputMode)
{
    sys_def.directedit = 1;
    // ".l" lists and input resumes; ".5" and ". x" are text; ".w" saves.
    EXPECT_EQ(run("first\r.l\r.5\r. x\r.w\r"), 3);
    EXPECT_EQ(slurp(work()), "first\n.5\n. x\n");
    const std::string o = out();
    EXPECT_NE(o.find("   1: first"), std::string::npos);
    EXPECT_EQ(count_of(o, "[add]"), 2u);
    EXPECT_EQ(o.find("EDITOR>> "), std::string::npos); // never at the prompt
    // '.' alone returns to the prompt; the command line may start with '.'.
    fs::remove(work());
    EXPECT_EQ(run("a\r.\r.W\r"), 1); // the empty text line counts
}

TEST_F(Editor, LineLimitEndsInputMode)
{
    sys_def.edit_lines = 3;
    EXPECT_EQ(run("a\r1\r2\r3\rw\r"), 3);
    EXPECT_EQ(count_of(out(), "[toomany]"), 1u);
    EXPECT_EQ(text(), "1\n2\n3\n");
    // A work file of exactly edit_lines lines still loads; input is refused.
    EXPECT_EQ(run("a\rw\r"), 3);
    EXPECT_NE(out().find("[toomany]"), std::string::npos);
}

TEST_F(Editor, ByteBudgetKeepsTheLastLineAndRefusesMore)
{
    sys_def.edit_size = 700;
    const std::string long_line(150, 'x');
    EXPECT_EQ(run("a\r" + long_line + "\r" + long_line + "\rnot typed\r.w\r"), 2);
    std::string o = out();
    EXPECT_EQ(count_of(o, "[nospace]"), 1u);
    EXPECT_EQ(text(), long_line + "\n" + long_line + "\n");
    EXPECT_EQ(task().edit_free, 700 - 302);
    // Input mode is not entered again; the text is kept whole.
    EXPECT_EQ(run("a\rw\r", 1), 2);
    o = out();
    EXPECT_NE(o.find("[nospace]"), std::string::npos);
    EXPECT_EQ(o.find("[add]"), std::string::npos);
}

TEST_F(Editor, OverBudgetWorkFileIsKeptAndTold)
{
    sys_def.edit_size = 6000;
    const std::string big = std::string(5800, 'y') + "\n";
    spit(work(), big);
    EXPECT_EQ(run(""), 0);
    EXPECT_NE(out().find("[nospace]"), std::string::npos);
    EXPECT_EQ(slurp(work()), big); // nothing lost
    EXPECT_EQ(task().in_editor, 0);
}

TEST_F(Editor, LoadingAWorkFileWithoutFinalLineEnd)
{
    spit(work(), "one\r\ntwo");
    EXPECT_EQ(run("a\rthree\r.w\r"), 3);
    EXPECT_EQ(text(), "one\r\ntwo\nthree\n");
}

TEST_F(Editor, DeleteRangesAndDeleteAll)
{
    ASSERT_EQ(run("a\r1\r2\r3\r4\r5\r6\r.w\r"), 6);
    EXPECT_EQ(run("d 5-2\rw\r", 1), 2);
    EXPECT_EQ(text(), "1\n6\n");
    EXPECT_NE(out().find("[linedelete 4]"), std::string::npos);
    EXPECT_EQ(run("d\rn\rw\r", 1), 2); // asked and refused
    EXPECT_NE(out().find("delall? "), std::string::npos);
    EXPECT_EQ(text(), "1\n6\n");
    EXPECT_EQ(run("d\ry\rw\r", 1), 0);
    EXPECT_EQ(task().edit_free, 20000);
    EXPECT_EQ(fs::file_size(work()), 0u);
    // A single line goes without a question.
    out();
    EXPECT_EQ(run("a\ronly\r.d\r.w\r", 1), 0);
    EXPECT_EQ(out().find("delall?"), std::string::npos);
    EXPECT_EQ(run("d x\rw\r", 1), 0);
}

TEST_F(Editor, ListRangesAndBadRange)
{
    ASSERT_EQ(run("a\ra\rb\rc\rd\r.w\r"), 4);
    out();
    EXPECT_EQ(run("l $\rw\r", 1), 4);
    std::string o = out();
    EXPECT_NE(o.find("   4: d"), std::string::npos);
    EXPECT_EQ(o.find("   3: c"), std::string::npos);
    run("l 3,\rw\r", 1);
    o = out();
    EXPECT_NE(o.find("   3: c"), std::string::npos);
    EXPECT_NE(o.find("   4: d"), std::string::npos);
    EXPECT_EQ(o.find("   2: b"), std::string::npos);
    run("p 2\rl x\rw\r", 1);
    o = out();
    EXPECT_NE(o.find("\r\nb\r\n"), std::string::npos);
    EXPECT_NE(o.find("[illegal]"), std::string::npos);
}

TEST_F(Editor, InsertDeleteEmptyAndModify)
{
    ASSERT_EQ(run("a\rone\r\rthree\r.w\r"), 3);
    EXPECT_EQ(run("i 2\rtwo\r.\rn\rw\r", 1), 3);
    EXPECT_EQ(text(), "one\ntwo\nthree\n");
    EXPECT_NE(out().find("[linedelete 1]"), std::string::npos);
    // 'm' with no change writes in place and costs nothing.
    const int free_before = task().edit_free;
    EXPECT_EQ(run("m 2\r\rw\r", 1), 3);
    EXPECT_EQ(task().edit_free, free_before);
    EXPECT_NE(out().find("   2: two"), std::string::npos); // old text offered
    // A longer text moves to the end of the work file and costs its bytes.
    EXPECT_EQ(run("m 2\r\x15twenty two\rw\r", 1), 3);
    EXPECT_EQ(text(), "one\ntwenty two\nthree\n");
    EXPECT_EQ(task().edit_free, free_before - 11);
    // A shorter one stays in place.
    EXPECT_EQ(run("m 2\r\x15" "2\rw\r", 1), 3);
    EXPECT_EQ(text(), "one\n2\nthree\n");
    EXPECT_EQ(task().edit_free, free_before - 11);
}

TEST_F(Editor, ReplaceAsksAndStopsAtLongLines)
{
    ASSERT_EQ(run("a\rcat hat\rbat\r.w\r"), 2);
    out();
    // y for the first match, n for the second, a for the rest.
    EXPECT_EQ(run("e\r?at\rXY\ry\rn\ra\rw\r", 1), 2);
    EXPECT_EQ(text(), "XY hat\nXY\n");
    std::string o = out();
    EXPECT_NE(o.find("   1: XY hat"), std::string::npos);
    EXPECT_NE(o.find("[changed 2]"), std::string::npos);
    // Anchors, and a cancel restores the line and ends.
    EXPECT_EQ(run("e\r^XY\rZ\ra\rw\r", 1), 2);
    EXPECT_EQ(text(), "Z hat\nZ\n");
    EXPECT_EQ(run_cancelled("e\rhat\rcap\r\x03", "w\r", 1), 2);
    EXPECT_EQ(text(), "Z hat\nZ\n");
    EXPECT_NE(out().find("[changed 0]"), std::string::npos);
    // A line that would pass 511 bytes stops the command.
    fs::remove(work());
    ASSERT_EQ(run("a\r" + std::string(511, 'a') + "\r.w\r"), 1);
    out();
    EXPECT_EQ(run("e\ra\rbb\rw\r", 1), 1);
    EXPECT_NE(out().find("[toolong 1]"), std::string::npos);
    EXPECT_EQ(text(), std::string(511, 'a') + "\n");
}

TEST_F(Editor, ReplaceEmptyMatchOncePerLine)
{
    ASSERT_EQ(run("a\rab\rcd\r.w\r"), 2);
    EXPECT_EQ(run("e\r^\r> \ra\rw\r", 1), 2);
    EXPECT_EQ(text(), "> ab\n> cd\n");
    EXPECT_EQ(run("e 2\r$\r!\ra\rw\r", 1), 2);
    EXPECT_EQ(text(), "> ab\n> cd!\n");
}

TEST_F(Editor, QuitKeepAndReload)
{
    EXPECT_EQ(run("q\r"), 0); // an empty text quits at once
    EXPECT_EQ(run("a\rkeep me\r.q\rn\r.q\ry\r"), 0);
    EXPECT_NE(out().find("[endisw]"), std::string::npos);
    // The text is on disk, in order, and comes back with or without keep.
    EXPECT_EQ(run("w\r", 1), 1);
    EXPECT_EQ(run("a\rsecond\r.i\rzero\r.\rm 2\r\x15" "changed\rd 3\rw\r", 1), 2);
    EXPECT_EQ(slurp(work()), "zero\nchanged\n");
    EXPECT_EQ(run("w\r", 0), 2);
    EXPECT_EQ(text(), "zero\nchanged\n");
}

TEST_F(Editor, PromptAnswersAndHelp)
{
    EXPECT_EQ(run("\r!\r?\rw\r"), 0);
    const std::string o = out();
    EXPECT_EQ(count_of(o, "[typewrite]"), 1u);
    EXPECT_NE(o.find("[notimpl]"), std::string::npos); // no call to answer
    EXPECT_NE(o.find("[help+sysop]"), std::string::npos);
    task().kind = LINE_NET;
    run("?\rw\r");
    EXPECT_NE(out().find("[help]"), std::string::npos);
    // Commands separated by ';' run in turn.
    EXPECT_EQ(run("a\rx\r.\rl;w\r"), 1);
}

TEST_F(Editor, SignatureHooks)
{
    spit("sig.txt", "-- \nTaro\n");
    editor_hooks.signature_path = [] { return std::string("sig.txt"); };
    std::string called;
    static std::string* answered;
    answered = &called;
    editor_hooks.answer_call = [](std::string_view t) { *answered = std::string(t); };
    task().user.autosignature = 1;
    EXPECT_EQ(run("a\rbody\r.w\r", 0, 1), 3);
    EXPECT_EQ(text(), "body\n-- \nTaro\n");
    EXPECT_NE(out().find("[read 2 9]"), std::string::npos);
    fs::remove(work());
    // z turns it off; x adds it now; '!' answers a call.
    EXPECT_EQ(run("a\rbody\r.z\r.!see you\r.x\r.w\r", 0, 1), 3);
    EXPECT_NE(out().find("[autosig off]"), std::string::npos);
    EXPECT_EQ(called, "see you");
    // Without the signature flag the switch starts off.
    fs::remove(work());
    EXPECT_EQ(run("a\rbody\r.w\r", 0, 0), 1);
}

TEST_F(Editor, DropLeavesTheWorkFileAndTheFlag)
{
    line_->type("a\rdraft\r");
    EXPECT_THROW(editor(0, 0), SessionDrop);
    EXPECT_EQ(task().in_editor, 1);
    EXPECT_EQ(slurp(work()), "draft\n");
    EXPECT_EQ(task().edit_count, 1);
}

// ---- copies ----

TEST_F(Editor, CopyRulesForArticles)
{
    spit(work(), "hello\n.end\n");
    ASSERT_EQ(run("w\r"), 2);
    EXPECT_EQ(text(0), "hello\n .end\n");
    EXPECT_EQ(text(1), "\nhello\n .end\n");
    sys_def.edit_autospace = 1;
    EXPECT_EQ(text(1), "\nhello\n .end\n\n");
    EXPECT_EQ(copy_editor(-1, 1), 14);
    const int fd = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(copy_editor(fd, 1), 14);
    ::close(fd);
    EXPECT_EQ(slurp("out.txt"), "\nhello\n .end\n\n");
    // A text that starts with an empty line gets no second one, nor one at
    // the end after an empty last line.
    fs::remove(work());
    ASSERT_EQ(run("a\r\rbody\r\r.w\r"), 3);
    EXPECT_EQ(text(1), "\nbody\n\n");
}

TEST_F(Editor, CopyForMailIsJis)
{
    sys_def.edit_autospace = 1;
    spit(work(), "\x93\xfa\x96\x7b\n.x\n");
    ASSERT_EQ(run("w\r"), 2);
    std::FILE* fp = std::fopen("mail.txt", "wb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(copy_editor2(fp), 0);
    std::fclose(fp);
    const std::string want = "\n" + sjis_to_jis("\x93\xfa\x96\x7b\n") + ".x\n\n";
    EXPECT_EQ(slurp("mail.txt"), want);
    EXPECT_NE(slurp("mail.txt").find("\x1b$B"), std::string::npos);
}

TEST_F(Editor, CopyWriteErrorIsReported)
{
    ASSERT_EQ(run("a\rtext\r.w\r"), 1);
    const int fd = ::open("ro.txt", O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(copy_editor(fd, 0), 0); // closes fd
    EXPECT_NE(slurp("errors/errors.txt").find("in copy_editor()"), std::string::npos);
}

// ---- file commands ----

TEST_F(Editor, ReadAndQuoteAFile)
{
    spit("in.txt", "alpha\r\nbeta\n" + std::string(600, 'z') + "\n");
    EXPECT_EQ(run("r in.txt\ry in.txt\rw\r"), 8);
    const std::string t = text();
    EXPECT_EQ(t.substr(0, 11), "alpha\nbeta\n");
    EXPECT_NE(t.find(">alpha\n>beta\n>" + std::string(509, 'z') + "\n>" + std::string(91, 'z') + "\n"),
              std::string::npos);
    EXPECT_NE(out().find("[read 4 613]"), std::string::npos);
    run("r missing.txt\rw\r", 1);
    EXPECT_NE(out().find("[cantopen]"), std::string::npos);
}

TEST_F(Editor, SaveReplacesOnlyWhenToldAndWhole)
{
    ASSERT_EQ(run("a\rnew text\r.w\r"), 1);
    spit("old.txt", "old\n");
    run("s old.txt\rn\rw\r", 1);
    EXPECT_NE(out().find("Overwrite"), std::string::npos);
    EXPECT_EQ(slurp("old.txt"), "old\n");
    run("s old.txt\ry\rw\r", 1);
    EXPECT_NE(out().find("Write 1 lines."), std::string::npos);
    EXPECT_EQ(slurp("old.txt"), "new text\n");
    // A place that cannot be written: told, nothing made.
    run("s nodir/x.txt\rw\r", 1);
    EXPECT_NE(out().find("[cantopen]"), std::string::npos);
    // The transfer file, taken by default, is replaced without a question.
    spit(dir_ / "k_trn01.tmp", "previous\n");
    run("s\r\rw\r", 1);
    const std::string o = out();
    EXPECT_EQ(o.find("Overwrite"), std::string::npos);
    EXPECT_NE(o.find("Write 1 lines."), std::string::npos);
    EXPECT_EQ(slurp(dir_ / "k_trn01.tmp"), "new text\n");
}

TEST_F(Editor, KillAFile)
{
    spit("gone.txt", "x");
    run_cancelled("k gone.txt\ry\rk gone.txt\rk .\r\x03", "w\r");
    const std::string o = out();
    EXPECT_NE(o.find("[delete]"), std::string::npos);
    EXPECT_EQ(count_of(o, "[notdeleted]"), 1u);
    EXPECT_FALSE(fs::exists("gone.txt"));
}

TEST_F(Editor, FileNamesForCallersWithoutFileRights)
{
    task().kind = LINE_NET;
    task().user.level = 1;
    sys_def.filelevel = 5;
    std::array<char, 80> name{};
    EXPECT_EQ(get_filename(name, nullptr, 1, 0), 1);
    EXPECT_NE(out().find("[denied]"), std::string::npos);
    sys_def.filelevel = 1;
    EXPECT_EQ(get_filename(name, "other.txt", 1, 0), 1);
    spit(dir_ / "k_trn01.tmp", "x");
    EXPECT_EQ(get_filename(name, nullptr, 1, 0), 0);
    EXPECT_EQ(field_view(name), (dir_ / "k_trn01.tmp").string());
    EXPECT_TRUE(fs::exists(dir_ / "k_trn01.tmp"));
    EXPECT_EQ(get_filename(name, nullptr, 1, 1), 0);
    EXPECT_FALSE(fs::exists(dir_ / "k_trn01.tmp")); // removed as asked
    // Their file list shows only the transfer file, under a plain heading.
    spit(dir_ / "k_trn01.tmp", "12345");
    spit("secret.txt", "x");
    run("f\rf *.txt\rw\r");
    const std::string o = out();
    EXPECT_NE(o.find("File list"), std::string::npos);
    EXPECT_NE(o.find("k_trn01.tmp"), std::string::npos);
    EXPECT_EQ(o.find("secret.txt"), std::string::npos);
    EXPECT_EQ(o.find("Directory:"), std::string::npos);
}

TEST_F(Editor, FileListAndPatterns)
{
    spit("a.txt", "12345");
    spit(".hidden", "x");
    fs::create_directory("sub");
    run("f .\rw\r");
    std::string o = out();
    EXPECT_NE(o.find("Directory: ./*.*"), std::string::npos);
    EXPECT_NE(o.find("       5 a.txt"), std::string::npos);
    EXPECT_NE(o.find("   <DIR> sub"), std::string::npos);
    EXPECT_EQ(o.find(".hidden"), std::string::npos);
    // Asking for a name lists a pattern and asks again.
    std::array<char, 80> name{};
    line_->type("*.txt\r\x15" "a.txt\r");
    EXPECT_EQ(ask_filename(name, 0, 0), 0);
    EXPECT_EQ(field_view(name), "a.txt");
    o = out();
    EXPECT_EQ(count_of(o, "name? "), 2u);
    EXPECT_NE(o.find("a.txt"), std::string::npos);
    line_->type("\r");
    EXPECT_EQ(ask_filename(name, 1, 0), 0); // the default stands
    name[0] = '\0';
    line_->type("\r");
    EXPECT_EQ(ask_filename(name, 1, 0), 1);
    line_->type("\x03");
    EXPECT_EQ(ask_filename(name, 1, 0), -1);
}

TEST(EditorPaths, WildPathTurnsDirectoriesIntoPatterns)
{
    TASK t;
    TASK* saved = cur_task;
    cur_task = &t;
    struct Case {
        const char* in;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"", 0, "*.*"},
        {".", 0, "./*.*"},
        {"..", 0, "../*.*"},
        {"dir/", 0, "dir/*.*"},
        {"dir\\", 0, "dir/*.*"},
        {"a:", 0, "a:/*.*"},
        {"/tmp", 0, "/tmp/*.*"},
        {"file.txt", 1, "file.txt"},
        {"name.", 1, "name."},
        {"*.txt", 0, "*.txt"},
        {"a?c", 0, "a?c"},
    };
    for (const Case& c : cases) {
        std::array<char, 80> p{};
        field_set(p, c.in);
        EXPECT_EQ(edit_wild_path(p), c.result) << c.in;
        EXPECT_EQ(field_view(p), c.out) << c.in;
    }
    std::array<char, 80> longp{};
    field_set(longp, std::string(76, 'n'));
    EXPECT_EQ(edit_wild_path(longp), 0);
    cur_task = saved;
}

namespace {

// Lets files grow only to `bytes` while alive (writes past it fail).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_{};
    void (*handler_)(int) = nullptr;
};

} // namespace

TEST_F(Editor, WorkFileWriteFailureKeepsTheTextAndStopsInput)
{
    ASSERT_EQ(run("a\rfirst\r.w\r"), 1);
    out();
    {
        FileSizeLimit limit(20);
        EXPECT_EQ(run("a\r" + std::string(100, 'x') + "\rmore\r.w\r", 1), 1);
    }
    // (The error log itself cannot be written under the limit.)
    EXPECT_EQ(task().edit_free, 0);
    EXPECT_EQ(text(), "first\n");
    // No further input is taken, and the text is still there to list.
    EXPECT_EQ(run("a\rl\rw\r", 1), 1);
    const std::string o2 = out();
    EXPECT_NE(o2.find("[nospace]"), std::string::npos);
    EXPECT_NE(o2.find("   1: first"), std::string::npos);
}

TEST_F(Editor, FailedSaveLeavesTheOldFile)
{
    ASSERT_EQ(run("a\r" + std::string(300, 'n') + "\r.w\r"), 1);
    spit("old.txt", "old\n");
    {
        FileSizeLimit limit(100);
        EXPECT_EQ(edit_save("old.txt", false), -1);
    }
    EXPECT_EQ(slurp("old.txt"), "old\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
        ++files;
    EXPECT_EQ(files, 3u); // errors, the work file and old.txt: no temporary left
}
